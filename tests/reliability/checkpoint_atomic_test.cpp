// No lost work: the checkpoint file is replaced whole or not at all. A write
// on a file system filled to the brim, or a process killed in the middle of
// writing, leaves the previous checkpoint readable.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "tests/support/reliability_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vbox_state_paths.h"
#include "vmcradle/checkpoint.h"
#include "vmcradle/vbox.h"

namespace {

const char PREVIOUS[] = "100.500000 80.250000 7000 5901\n";
const char NEXT[] = "200.000000 150.000000 7001 5902\n";

// The machines whose checkpoints are written, each with its own host ports
// from an earlier checkpoint. Made before a scenario fills the disk or
// limits the size of files.
struct MACHINES {
    MACHINES() {
        restore_ports_from_checkpoint(previous, 7000, 5901);
        restore_ports_from_checkpoint(next, 7001, 5902);
    }
    VBOX_VM previous, next;
};

void write_previous(const MACHINES& machines) { write_checkpoint(100.5, 80.25, machines.previous); }

void write_next(const MACHINES& machines) { write_checkpoint(200, 150, machines.next); }

// What read_checkpoint restores, as the checkpoint line it would write.
std::string restored() {
    VBOX_VM vm;
    double elapsed = -1, cpu = -1;
    read_checkpoint(elapsed, cpu, vm);
    char line[128];
    std::snprintf(line, sizeof line, "%f %f %d %d\n", elapsed, cpu, vm.ports().pf_host_port,
                  vm.ports().remote_desktop_port);
    return line;
}

// On a tmpfs of 64 KiB mounted for the child alone: a checkpoint, the disk
// filled, a second checkpoint that cannot be written, then space again.
std::string full_disk_scenario(const std::string& dir, const std::string& options) {
    const MACHINES machines;
    std::string why = mount_private_tmpfs(dir, options);
    if (!why.empty()) return "skip: " + why;
    if (chdir(dir.c_str()) != 0) return "cannot enter the tmpfs";
    write_previous(machines);
    if (read_whole_file("vbox_checkpoint.txt") != PREVIOUS)
        return "the first checkpoint was not written";
    if (fill_file_system(dir, "filler") <= 0) return "the tmpfs could not be filled";
    write_next(machines);
    std::string after_failure = read_whole_file("vbox_checkpoint.txt");
    if (after_failure != PREVIOUS)
        return "a failed write changed the checkpoint to: " + after_failure;
    if (restored() != PREVIOUS) return "the previous checkpoint does not read back";
    std::string listing = directory_listing(dir);
    if (listing != "filler vbox_checkpoint.txt") return "left behind: " + listing;
    if (unlink("filler") != 0) return "cannot free the tmpfs";
    write_next(machines);
    if (read_whole_file("vbox_checkpoint.txt") != NEXT)
        return "no checkpoint once space was free again";
    return "ok";
}

TEST(CheckpointAtomicTest, FullFileSystemKeepsThePreviousCheckpoint) {
    // Without free inodes once the checkpoint and the filler are there.
    expect_ok_on_each_tmpfs(full_tmpfs_cases(2), full_disk_scenario,
                            "the full-disk checkpoint test");
}

// The child may write 10 bytes to any file; the 32-byte checkpoint line
// gets that far and then the kernel kills it with SIGXFSZ, in the middle of
// writing the new checkpoint.
std::string killed_mid_write_scenario() {
    const MACHINES machines;
    struct rlimit limit = {10, 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    write_next(machines);
    return "the write was not interrupted";
}

TEST(CheckpointAtomicTest, ProcessKilledWhileWritingKeepsThePreviousCheckpoint) {
    TEMP_DIR slot;
    const MACHINES machines;
    ASSERT_FALSE(slot.path().empty());
    ASSERT_EQ(0, chdir(slot.path().c_str()));
    write_previous(machines);
    ASSERT_EQ(PREVIOUS, slot.read("vbox_checkpoint.txt"));

    CHILD_OUTCOME outcome = run_in_child(killed_mid_write_scenario);
    EXPECT_EQ(SIGXFSZ, outcome.signal_number) << outcome.report;

    EXPECT_EQ(PREVIOUS, slot.read("vbox_checkpoint.txt"));
    EXPECT_EQ(PREVIOUS, restored());
    // The next checkpoint replaces whatever the killed one left beside it.
    write_next(machines);
    EXPECT_EQ(NEXT, slot.read("vbox_checkpoint.txt"));
    EXPECT_EQ("vbox_checkpoint.txt", directory_listing(slot.path()));
    ASSERT_EQ(0, chdir("/"));
}

}  // namespace
