// What the emulator reads in the slot during a run: the wrapper's lines for
// ignored values, the completion trigger seen, the firmware finding no
// bootable device, a guest without a sign of life, and the elapsed time
// carried on from the checkpoint a run starts from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/client-emu/emu_guest_watch.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const char PREFIX[] = "2027-01-04 13:04:02 (1234): ";

TEST(GuestWatch, KnowsTheLinesOfIgnoredValues) {
    const struct {
        std::string text;
        bool ignored;
    } rows[] = {
        {"parse_job_file(): line 3, <enable_network>: 'yes' is not a boolean; ignored", true},
        {"Refusing file to copy to the shared directory '../x': it is not a name inside", true},
        {"trickle trigger file big is larger than 65536 bytes; removing it", true},
        {"trickle trigger file big kept for the next run: the client has not taken it", false},
        {"failed to copy 'absent' to the shared directory.", true},
        {"Starting VM.", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.ignored ? row.text : "", ignored_value_text(PREFIX + row.text)) << row.text;
    }
    EXPECT_EQ("", ignored_value_text("parse_job_file(): line 3 without a prefix"));
}

TEST(GuestWatch, TellsWhatTheSlotShowsDuringARun) {
    TEMP_DIR slot("guest-watch");
    slot.write("stderr.txt", std::string(PREFIX) + "earlier run's line\n");
    RUN_RECORD previous;
    previous.started = 10;
    previous.elapsed_base = 100;
    previous.checkpoints.push_back({40, 0});
    RUN_RECORD run;
    run.started = 50;
    run.log_start = static_cast<long>(slot.read("stderr.txt").size());
    GUEST_WATCH watch;
    watch.begin(slot.path(), run, &previous, 20);
    EXPECT_DOUBLE_EQ(130, run.elapsed_base);  // the checkpoint 30 s into a run that began at 100

    std::vector<std::string> told;
    auto tell = [&](const std::string& text) { told.push_back(text); };
    slot.append("stderr.txt",
                std::string(PREFIX) + "parse_job_file(): line 2, <frobnicate>: unknown element\n" +
                    PREFIX + "completion trigger file done seen: the job ends in 60 s\n");
    EXPECT_FALSE(watch.look(51, run, tell));
    EXPECT_EQ("completion file seen: ending in 54 s", watch.state(57));
    EXPECT_THAT(run.warnings,
                ElementsAre("parse_job_file(): line 2, <frobnicate>: unknown element"));

    // Firmware lines are no sign of life; 20 s without one is told once.
    slot.write("VBox.log", "00:00:01.000000 VMMDev: Guest Log: BIOS: Booting from Hard Disk...\n");
    EXPECT_FALSE(watch.look(70, run, tell));
    EXPECT_FALSE(watch.look(71, run, tell));
    ASSERT_EQ(2u, told.size());
    EXPECT_THAT(told[1], HasSubstr("no sign of life from the guest in 20 s"));
    slot.append("VBox.log", "00:00:02.000000 VMMDev: Guest Log: BIOS: No bootable device.\n");
    EXPECT_TRUE(watch.look(72, run, tell));
    EXPECT_FALSE(watch.look(73, run, tell));  // aborted once
    EXPECT_THAT(
        run.warnings.back(),
        HasSubstr("the guest's firmware found no bootable device (\"No bootable device.\""));

    slot.append("VBox.log",
                "00:00:03.000000 QEMU: failed to start: qemu-system-x86_64: "
                "cannot set up guest memory 'pc.ram': Cannot allocate memory\n");
    watch.finish(run);
    EXPECT_THAT(run.machine_causes,
                ElementsAre("QEMU: failed to start: qemu-system-x86_64: cannot set up guest "
                            "memory 'pc.ram': Cannot allocate memory"));
}

// A guest line, progress or a new file in shared is a sign of life.
TEST(GuestWatch, GuestLineIsASignOfLife) {
    TEMP_DIR slot("guest-watch");
    RUN_RECORD run;
    GUEST_WATCH watch;
    watch.begin(slot.path(), run, nullptr, 5);
    EXPECT_DOUBLE_EQ(0, run.elapsed_base);
    slot.write("VBox.log", "00:00:01.000000 VMMDev: Guest Log: booting\n");
    std::vector<std::string> told;
    EXPECT_FALSE(watch.look(10, run, [&](const std::string& t) { told.push_back(t); }));
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(run.warnings.empty());
}

}  // namespace
