// A full disk: "ganto_temporary_exit" is written whole or not at all (an
// empty file would tell the client to start the job again at once), and a
// trickle trigger whose message cannot be written waits for the next check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/runtime_state.h"
#include "tests/support/reliability_child.h"
#include "vmcradle/vbox.h"

namespace {

int exits_taken = 0;
void record_exit(int) { ++exits_taken; }

// On a tmpfs of 64 KiB mounted for the child alone: the disk filled, a
// temporary exit that cannot be written, then one once space is free.
std::string full_disk_scenario(const std::string& dir, const std::string& options) {
    std::string why = mount_private_tmpfs(dir, options);
    if (!why.empty()) return "skip: " + why;
    if (chdir(dir.c_str()) != 0) return "cannot enter the tmpfs";
    ganto_runtime::reset_runtime_state();
    ganto_set_exit_function(record_exit);
    if (fill_file_system(dir, "filler") <= 0) return "the tmpfs could not be filled";
    int retval = ganto_temporary_exit(86400, "VM job unmanageable, restarting later.", false);
    if (retval == 0) return "the temporary exit was taken on a full disk";
    if (exits_taken != 0) return "the process exit was taken";
    std::string listing = directory_listing(dir);
    if (listing != "filler") return "left behind: " + listing;
    if (unlink("filler") != 0) return "cannot free the tmpfs";
    if (ganto_temporary_exit(86400, "VM job unmanageable, restarting later.", false) != 0) {
        return "no temporary exit once space was free again";
    }
    std::string text = read_whole_file("ganto_temporary_exit");
    if (text != "86400\nVM job unmanageable, restarting later.\n") return "written: " + text;
    if (directory_listing(dir) != "ganto_temporary_exit") return "left: " + directory_listing(dir);
    return "ok";
}

TEST(FullDiskTest, TemporaryExitIsWrittenWholeOrNotAtAll) {
    // Without free inodes once the filler is there.
    expect_ok_on_each_tmpfs(full_tmpfs_cases(1), full_disk_scenario,
                            "the full-disk exit-file test");
}

// The guest's trigger file fits; the message file written from it does not.
std::string trickle_scenario(const std::string& dir, const std::string& options) {
    std::string why = mount_private_tmpfs(dir, options);
    if (!why.empty()) return "skip: " + why;
    if (chdir(dir.c_str()) != 0) return "cannot enter the tmpfs";
    ganto_runtime::reset_runtime_state();
    if (mkdir("shared", 0755) != 0) return "cannot make shared";
    std::FILE* f = std::fopen("shared/result.xml", "w");
    if (!f) return "cannot plant the trigger";
    std::fputs("<result>42</result>", f);
    std::fclose(f);
    if (fill_file_system(dir, "filler") <= 0) return "the tmpfs could not be filled";
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    config.trickle_trigger_files = {"result.xml"};
    vm.check_trickle_triggers();
    if (read_whole_file("shared/result.xml") != "<result>42</result>") {
        return "the trigger was removed unsent";
    }
    if (unlink("filler") != 0) return "cannot free the tmpfs";
    vm.check_trickle_triggers();
    if (read_whole_file("shared/result.xml") != "<missing>") return "the trigger was not sent";
    std::string sent = read_whole_file("trickle_up.xml");
    if (sent != "<variety>result.xml</variety>\n<result>42</result>") return "sent: " + sent;
    return "ok";
}

TEST(FullDiskTest, TrickleTriggerWaitsUntilItsMessageCanBeWritten) {
    // Without free inodes once "shared", the trigger and the filler are there.
    expect_ok_on_each_tmpfs(full_tmpfs_cases(3), trickle_scenario, "the full-disk trickle test");
}

}  // namespace
