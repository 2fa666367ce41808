// The checkpoint file's round trip and atomic replacement, and the reading of
// the guest's progress file.
#include "vmcradle/checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "vmcradle/vbox.h"

namespace {

class CheckpointTest : public testing::Test {
protected:
    VBOX_TEMP_SLOT slot;
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
};

TEST_F(CheckpointTest, WrittenCheckpointReadsBack) {
    restore_ports_from_checkpoint(vm, 7000, 5901);
    write_checkpoint(100.5, 80.25, vm);
    EXPECT_EQ("100.500000 80.250000 7000 5901\n", slot.read("vbox_checkpoint.txt"));
    EXPECT_FALSE(slot.exists("vbox_checkpoint.txt.new"));

    VBOX_JOB_CONFIG restarted_config;
    VBOX_VM restarted{restarted_config};
    restarted_config.pf_host_port = 1234;  // from the job description: not the one in use
    double elapsed = -1, cpu = -1;
    read_checkpoint(elapsed, cpu, restarted);
    EXPECT_EQ(100.5, elapsed);
    EXPECT_EQ(80.25, cpu);
    EXPECT_EQ(7000, restarted.ports().pf_host_port);
    EXPECT_EQ(5901, restarted.ports().remote_desktop_port);
}

TEST_F(CheckpointTest, IncompleteOrMissingCheckpointRestoresNothing) {
    const char* contents[] = {nullptr, "", "100.5 80.25 7000\n", "garbage\n"};
    for (std::size_t i = 0; i < sizeof(contents) / sizeof(contents[0]); ++i) {
        unlink("vbox_checkpoint.txt");
        if (contents[i]) slot.write("vbox_checkpoint.txt", contents[i]);
        restore_ports_from_checkpoint(vm, 1234, 99);
        double elapsed = -1, cpu = -1;
        read_checkpoint(elapsed, cpu, vm);
        EXPECT_EQ(0, elapsed) << "case " << i;
        EXPECT_EQ(0, cpu) << "case " << i;
        EXPECT_EQ(0, vm.ports().pf_host_port) << "case " << i;
        EXPECT_EQ(0, vm.ports().remote_desktop_port) << "case " << i;
    }
}

TEST_F(CheckpointTest, FailedWriteLeavesThePreviousCheckpoint) {
    write_checkpoint(10, 5, vm);
    // Nothing can be written beside it: the new checkpoint is dropped whole.
    ASSERT_EQ(0, mkdir("vbox_checkpoint.txt.new", 0755));
    write_checkpoint(20, 9, vm);
    EXPECT_EQ("10.000000 5.000000 0 0\n", slot.read("vbox_checkpoint.txt"));
    rmdir("vbox_checkpoint.txt.new");
    write_checkpoint(20, 9, vm);
    EXPECT_EQ("20.000000 9.000000 0 0\n", slot.read("vbox_checkpoint.txt"));
}

TEST_F(CheckpointTest, ProgressIsTheLastNumberedLineOfTheTail) {
    const struct {
        std::string content;
        double fraction;
    } cases[] = {
        {"0.25\n0.5\ndone\n", 0.5},
        {"0.1\n1.7\n", 1},
        {"0.1\n-0.2\n", 0},
        {"0.75", 0.75},
        {"", 0},
        {"0.9\n" + std::string(40, 'x') + "\n", 0},  // no number within the last 32 bytes
        {std::string(100, 'y') + "\n0.33\n", 0.33},
        {"0.4\nnan\n", 0.4},
        {std::string("\x00\xff\x01\x80garbage\x00\n\xfe", 14) + std::string(5000, '\x7f'), 0},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        slot.write("progress.txt", cases[i].content);
        config.fraction_done_filename = "progress.txt";
        double fraction = -1;
        read_fraction_done(fraction, vm);
        EXPECT_DOUBLE_EQ(cases[i].fraction, fraction) << "case " << i;
    }
}

TEST_F(CheckpointTest, ProgressFileThatCannotBeReadLeavesTheFraction) {
    ASSERT_EQ(0, mkfifo((slot.slot() + "/pipe").c_str(), 0600));
    ASSERT_EQ(0, mkdir((slot.slot() + "/dir").c_str(), 0755));
    for (const char* name : {"missing.txt", "pipe", "dir"}) {
        config.fraction_done_filename = name;
        double fraction = 0.6;
        read_fraction_done(fraction, vm);  // a pipe must not block
        EXPECT_EQ(0.6, fraction) << name;
    }
}

// The guest writes into "shared": a link it plants there, as the file or as a
// directory on its path, must not make a host file's number the progress.
TEST_F(CheckpointTest, ProgressFileIsNeverReadThroughALink) {
    const std::string host_file = slot.write("host/secret", "0.42\n");
    slot.write("host/progress", "0.42\n");
    slot.write("shared/real/progress", "0.8\n");
    ASSERT_EQ(0, symlink(host_file.c_str(), slot.slot_file("shared/progress").c_str()));
    ASSERT_EQ(0, symlink((slot.slot() + "/host").c_str(), slot.slot_file("shared/sub").c_str()));
    const struct {
        const char* name;
        double expected;
    } cases[] = {
        {"shared/progress", 0.6},       // a link to a host file
        {"shared/sub/progress", 0.6},   // a link to a host directory on the way
        {"shared/real/progress", 0.8},  // a real directory on the way
        {"./shared//real/progress", 0.8},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        config.fraction_done_filename = cases[i].name;
        double fraction = 0.6;
        read_fraction_done(fraction, vm);
        EXPECT_EQ(cases[i].expected, fraction) << "row " << i << ": " << cases[i].name;
    }
}

}  // namespace
