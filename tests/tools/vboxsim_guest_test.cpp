// The stand-in's scripted guest: log lines, progress and trigger files in
// the shared folder, the floppy channel, powering off and crashing, and a
// guest that continues from a restored snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

#include "tests/support/result_code_text.h"
#include "tests/support/vboxsim_harness.h"

namespace {

// True when `text` has the line "HH:MM:SS.<fraction digits> <rest>".
bool has_stamped_line(const std::string& text, const std::string& rest, size_t fraction_digits) {
    std::istringstream lines(text);
    std::string line;
    // For six fraction digits the shape is "dd:dd:dd.dddddd ", 16 characters, where 'd' stands for
    // a digit and the rest must match as it is.
    const std::string shape = "dd:dd:dd." + std::string(fraction_digits, 'd') + " ";
    while (std::getline(lines, line)) {
        // The length test comes first because compare() throws when its position lies past the end
        // of a short line. It also keeps line[i] in range below and makes this a whole-line match,
        // so an extra prefix or suffix fails.
        if (line.size() != shape.size() + rest.size() ||
            line.compare(shape.size(), rest.size(), rest) != 0)
            continue;
        bool fits = true;
        for (size_t i = 0; i < shape.size(); ++i) {
            bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
            fits = fits && (shape[i] == 'd' ? digit : line[i] == shape[i]);
        }
        if (fits) return true;
    }
    return false;
}

class SimGuest : public ::testing::Test {
protected:
    void SetUp() override { sim.create_machine("vm"); }
    SIM_RESULT vbm(const std::vector<std::string>& args) const { return sim.run(args, env); }
    std::string log() const { return sim.read("slot/vm/Logs/VBox.log"); }
    void script(const std::string& text) const { sim.write("home/vboxsim-guest", text); }
    // A failed ASSERT returns from this helper, not from the test that called it.
    void start() const {
        SIM_RESULT r = vbm({"startvm", "vm", "--type", "headless"});
        ASSERT_EQ(r.status, 0) << r.all();
    }
    // The machine writes its log while the test runs, so the text has to be polled for. Reading
    // the log once could come too early.
    bool logged(const std::string& text) const {
        return sim.wait_until([&] { return log().find(text) != std::string::npos; });
    }

    VBOXSIM_HARNESS sim;
    // Handed to the harness with each vbm() call, so a test that needs another variable appends it
    // before start().
    std::vector<std::string> env = {"VBOXSIM_TIME_SCALE=200"};
};

TEST_F(SimGuest, StepsWriteTheLogAndTheSharedFolderThenPowerOff) {
    // The doubled backslash reaches the script as backslash and n, which the guest turns into a
    // line break in notes.txt. The first progress step names no file; the second one does, and its
    // value is what progress.txt holds.
    script(
        "# a short job\n"
        "at 1 log job stage 1 of 3 finished\n"
        "progress 0.25\n"
        "after 1 progress 0.5 progress.txt\n"
        "at 3 trickle trickle_up <result>42</result>\n"
        "at 4 write out/notes.txt line one\\nline two\n"
        "at 5 vboxlog EXIT_OUT_OF_MEMORY\n"
        "at 6 complete finished\n"
        "at 30 poweroff\n");
    start();
    // Poweroff is the last step, so once this state is seen the earlier steps have run and the
    // files can be read without polling.
    ASSERT_TRUE(sim.wait_for_state("vm", "poweroff")) << log();
    std::string text = log();
    EXPECT_TRUE(has_stamped_line(text, "VMMDev: Guest Log: job stage 1 of 3 finished", 6)) << text;
    EXPECT_TRUE(has_stamped_line(text, "EXIT_OUT_OF_MEMORY", 6)) << text;
    EXPECT_EQ(sim.read("slot/shared/progress.txt"), "0.5\n");
    EXPECT_EQ(sim.read("slot/shared/trickle_up"), "<result>42</result>");
    EXPECT_EQ(sim.read("slot/shared/out/notes.txt"), "line one\nline two");
    EXPECT_TRUE(sim.exists("slot/shared/finished"));
    EXPECT_NE(text.find("Machine state changed to 'PoweredOff'"), std::string::npos);
}

TEST_F(SimGuest, GuestLinesAndStampsFollowTheRelease) {
    struct Case {
        const char* version;
        const char* line;
        size_t fraction_digits;
    } cases[] = {
        {"7.0.14r161095", "VMMDev: Guest Log: hello", 6},
        {"4.3.12r93733", "Guest Log: hello", 6},
        {"4.1.44r104028", "Guest Log: hello", 3},
    };
    // One script serves the three releases. What varies is the "VMMDev: " prefix and the stamp,
    // six fraction digits or three.
    script("at 1 log hello\n");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        sim.set_faults(std::string("version ") + cases[i].version + "\n");
        start();
        // This text is common to the three expected lines, so the wait works for each release. The
        // whole-line check after it tells them apart: a "VMMDev: " prefix under 4.3.12 would fail
        // there.
        ASSERT_TRUE(logged("Guest Log: hello")) << i;
        std::string text = log();
        EXPECT_TRUE(has_stamped_line(text, cases[i].line, cases[i].fraction_digits)) << i << text;
        EXPECT_NE(text.find(" Process ID: "), std::string::npos) << i;
        // The machine has to be off before the next round can start it under another version.
        ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0) << i;
    }
}

TEST_F(SimGuest, FloppyReadTakesTheHostAreaAndFloppyWriteAnswers) {
    // The offsets used below split the image into a host area at 0 to 14334, a guest area at 14335
    // to 28669, and their control bytes at 28670 and 28671: 2 * 14335 + 2 = 28672.
    std::string image(28672, '\0');
    std::string sent = "<app_init_data>\n<slot>3</slot>\n</app_init_data>\n";
    // Replacing as many bytes as are put in keeps the image at its full size, so the control bytes
    // stay at their offsets.
    image.replace(0, sent.size(), sent);
    image[28670] = 1;
    sim.write("slot/vm_floppy.img", image);
    script("at 1 floppy-read copy.xml\nat 2 floppy-write done\\n\n");
    start();
    // The guest's control byte is set by the second step, so by then the read at second 1 is over
    // too.
    ASSERT_TRUE(sim.wait_until([&] { return sim.read("slot/vm_floppy.img")[28671] == 1; }))
        << log();
    std::string text = log();
    // The count is the length of the text, 16 + 15 + 17 = 48 bytes; the zeros that fill the rest
    // of the host area are not counted.
    EXPECT_NE(text.find("Guest Log: floppy-read: " + std::to_string(sent.size()) +
                        " bytes, control byte 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Guest Log: floppy-read: first line: <app_init_data>\n"), std::string::npos)
        << text;
    EXPECT_EQ(sim.read("slot/shared/copy.xml"), sent);
    std::string after = sim.read("slot/vm_floppy.img");
    ASSERT_EQ(after.size(), 28672u);
    // Reading clears the host's control byte, while the host's text itself stays in place, as the
    // last check shows.
    EXPECT_EQ(after[28670], 0);
    // The explicit length 6 keeps the null in the expected string; built from the literal alone it
    // would stop after "done\n". The null shows that nothing follows the answer.
    EXPECT_EQ(after.substr(14335, 6), std::string("done\n\0", 6));
    EXPECT_EQ(after.substr(0, sent.size()), sent);
}

TEST_F(SimGuest, CrashLeavesTheMachineAborted) {
    script("at 2 crash\n");
    start();
    EXPECT_TRUE(sim.wait_for_state("vm", "aborted"));
    EXPECT_NE(vbm({"controlvm", "vm", "poweroff"}).err.find("is not currently running"),
              std::string::npos);
}

TEST_F(SimGuest, RestoredSnapshotContinuesFromTheCheckpoint) {
    script("at 10 log checkpoint reached\nat 1000000 log far away\n");
    start();
    ASSERT_TRUE(logged("Guest Log: checkpoint reached"));
    // The checkpoint line is already logged, so the guest clock stands at 10 seconds or more when
    // the snapshot is taken.
    ASSERT_EQ(vbm({"controlvm", "vm", "pause"}).status, 0);
    ASSERT_EQ(vbm({"snapshot", "vm", "take", "ganto_10"}).status, 0);
    ASSERT_EQ(vbm({"controlvm", "vm", "resume"}).status, 0);
    ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);

    SIM_RESULT restored = vbm({"snapshot", "vm", "restorecurrent"});
    ASSERT_EQ(restored.status, 0) << restored.all();
    // Restoring leaves the machine in the saved state, which is why the next start goes through
    // 'Restoring' instead of booting.
    EXPECT_EQ(sim.state("vm"), "saved");
    start();
    EXPECT_NE(log().find("Machine state changed to 'Restoring'"), std::string::npos);
    SIM_RESULT stats = vbm({"debugvm", "vm", "statistics", "--pattern", "/TM/VirtualTime"});
    // The counter is in nanoseconds. Skipping the three characters of c=" puts atof at the number,
    // and it stops at the closing quote: 12000000000 gives 12 seconds.
    double guest = std::atof(stats.out.c_str() + stats.out.find("c=\"") + 3) / 1e9;
    EXPECT_GE(guest, 10) << stats.out;
    // The log belongs to the new start, so a checkpoint line in it would mean that the step had
    // run a second time.
    EXPECT_EQ(log().find("checkpoint reached"), std::string::npos) << log();

    // A fresh boot, by contrast, runs the script from its start.
    ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);
    start();
    EXPECT_TRUE(logged("Guest Log: checkpoint reached"));
}

TEST_F(SimGuest, BadScriptsStopTheStart) {
    // The second case has a good first line, which shows that lines are counted from 1 and that a
    // later bad line stops the start as well. The two write cases try to leave the shared folder,
    // by ".." and by an absolute path.
    struct Case {
        const char* script;
        const char* text;
    } cases[] = {
        {"at soon log hi\n", "line 1:"},
        {"log ok\njump high\n", "line 2: unknown command 'jump'"},
        {"write ../escape x\n", "line 1:"},
        {"write /etc/passwd x\n", "line 1:"},
        {"cpu 2\n", "line 1:"},
        {"poweroff now\n", "line 1:"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        script(cases[i].script);
        SIM_RESULT r = vbm({"startvm", "vm"});
        EXPECT_EQ(r.status, 1) << i;
        EXPECT_NE(r.err.find(code_in_parens(VBOX_E_VM_ERROR)), std::string::npos) << i << r.all();
        EXPECT_NE(r.err.find(cases[i].text), std::string::npos) << i << r.all();
        // A refused start leaves the machine off, so the next case begins from the same state.
        EXPECT_EQ(sim.state("vm"), "poweroff") << i;
    }
}

TEST_F(SimGuest, ScriptIsFoundInTheEnvironmentFirst) {
    // Both scripts exist, so the missing home line shows precedence and not just a fallback.
    script("at 1 log from the home\n");
    std::string own = sim.write("own-script", "at 1 log from the environment\n");
    env.push_back("VBOXSIM_GUEST_SCRIPT=" + own);
    start();
    EXPECT_TRUE(logged("Guest Log: from the environment"));
    EXPECT_EQ(log().find("from the home"), std::string::npos);
}

TEST_F(SimGuest, GuestNeverWritesOutsideTheSharedFolder) {
    // The link leads from the shared folder to the harness root, so a write that followed it would
    // create "escaped" there.
    ASSERT_EQ(::symlink(sim.root().c_str(), (sim.slot() + "/shared/link").c_str()), 0);
    script("at 1 write link/escaped x\nat 2 log done\n");
    start();
    // The later step's line proves that the write was already tried, so the absence of the file
    // means something. It also shows that a refused write does not stop the script.
    ASSERT_TRUE(logged("Guest Log: done"));
    EXPECT_FALSE(sim.exists("escaped"));
    EXPECT_NE(log().find("cannot write 'link/escaped'"), std::string::npos) << log();
}

}  // namespace
