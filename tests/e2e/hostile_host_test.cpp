// End to end: what the host does to a slot behind the job's back. The
// client's init data is broken after the client wrote it; the slot's disk
// fills up while the job runs. Each row checks the status and exit files the
// client sees, what stays registered, that nothing of the job is left
// running, and the log line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/error_numbers.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "tests/support/reliability_child.h"

namespace {

class E2eHostileHost : public E2E_TEST {};

// The client wrote a whole init_data.xml; something cuts it short before the
// wrapper reads it. The wrapper is started through a script that does the
// cutting in the slot (the emulator starts its wrapper there) and then
// becomes the real wrapper. That is no standalone run: the job leaves for
// later, naming the file, and touches no machine.
TEST_F(E2eHostileHost, InitDataCutShortAfterTheClientWroteIt) {
    job.write_job("");
    const std::string script = job.outside("cut_init_data.sh");
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(nullptr, f) << std::strerror(errno);
    std::fprintf(
        f,
        "#!/bin/sh\n"
        "printf '<app_init_data>\\n<result_name>emu_job_0</result_name>\\n' > init_data.xml\n"
        "exec '%s/vmcradle' \"$@\"\n",
        VMCRADLE_BIN_DIR);
    ASSERT_EQ(0, std::fclose(f));
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755));

    E2E_SESSION session = job.run_client({"--wrapper", script}, 60);

    ASSERT_EQ(1u, session.run_count()) << session.describe();
    EXPECT_EQ(0, session.last_exit_status()) << session.describe();
    EXPECT_EQ("temporary_exit", session.outcome(0)) << session.describe();
    EXPECT_EQ("600\nCan't parse init_data.xml\n", job.read("ganto_temporary_exit"));
    EXPECT_FALSE(job.exists("ganto_finish_called"));
    EXPECT_EQ(1, job.log_count("Can't read init_data.xml (-112) - exiting")) << job.log();
    EXPECT_EQ(0, job.trace_count("createvm")) << "no machine is made";
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(nothing_left_running(job));
}

// A small tmpfs over the slot, mounted in a mount namespace of this test
// process (each test runs in a process of its own), so nothing else sees it
// and it goes with the process whatever happens. The wrapper, the emulator
// and the stand-in, started from here, all see it.
class SLOT_TMPFS {
public:
    // Empty, or why no tmpfs can be mounted here. What the slot held is
    // hidden under the mount.
    std::string mount_over(const std::string& slot, const std::string& options) {
        std::string why = mount_private_tmpfs(slot, options);
        if (why.empty()) slot_ = slot;
        return why;
    }
    // Runs after the job has ended its session and powered off its machine.
    // The job's removal of its directory stopped at the mounted slot; the
    // rest goes here.
    ~SLOT_TMPFS() {
        if (slot_.empty()) return;
        (void)::umount2(slot_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(slot_).parent_path(), ignored);
    }

private:
    std::string slot_;
};

const char TRIGGER[] = "result_trickle";
const char TRIGGER_KEPT[] = "trickle trigger file result_trickle kept for the next check";

// A disk full of data, or one whose every inode is taken: files there grow
// within their last block, or not at all.
struct FULL_DISK {
    const char* name;
    const char* options;
    bool inodes;  // filled with empty files rather than one of data
};

void PrintTo(const FULL_DISK& c, std::ostream* out) { *out << c.name; }

class E2eFullDisk : public ::testing::TestWithParam<FULL_DISK> {
protected:
    void SetUp() override {
        ASSERT_TRUE(job.tools_available()) << "vmcradle, client-emu and VBoxManage must be built";
        // The disk image written by the job's constructor would be hidden.
        ASSERT_EQ(0, ::unlink(job.slot_file("vm_image.vdi").c_str()));
        std::string why = tmpfs.mount_over(job.slot(), GetParam().options);
        if (!why.empty()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << why;
        job.write_disk_image();
        job.write_job(std::string("  <trickle_trigger_file>") + TRIGGER +
                      "</trickle_trigger_file>\n");
        // The wrapper's log lives off the small disk, so that what it says
        // while the disk is full can be read.
        const std::string log = job.outside("stderr.txt");
        ASSERT_EQ(0, ::symlink(log.c_str(), job.slot_file("stderr.txt").c_str()));
        // Ten times faster: the trigger is checked every 10 seconds.
        job.set_time_scale(10);
    }
    // Fills the disk; false when nothing more could be put on it.
    bool fill_disk() {
        if (!GetParam().inodes) return fill_file_system(job.slot(), "filler") > 0;
        for (;; ++fillers_) {
            const std::string name = job.slot_file("filler-" + std::to_string(fillers_));
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return fillers_ > 0;
            ::close(fd);
        }
    }
    void free_disk() {
        if (!GetParam().inodes) {
            ASSERT_EQ(0, ::unlink(job.slot_file("filler").c_str()));
            return;
        }
        for (; fillers_ > 0; --fillers_) {
            ASSERT_EQ(0, ::unlink(job.slot_file("filler-" + std::to_string(fillers_ - 1)).c_str()));
        }
    }
    // Names in the slot that start like the temporary-exit file.
    std::string exit_file_leftovers() const {
        std::string found;
        DIR* dir = ::opendir(job.slot().c_str());
        if (!dir) return "<slot unreadable>";
        while (dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "ganto_temporary_exit", 20) == 0) {
                found += std::string(entry->d_name) + " ";
            }
        }
        ::closedir(dir);
        return found;
    }

    // Goes after the job, whose session runs on it (hence no E2E_TEST, whose
    // job would go first).
    SLOT_TMPFS tmpfs;
    E2E_JOB job;

private:
    int fillers_ = 0;
};

// While the disk is full, the guest's trickle trigger stays until its
// message can be written, and is sent once there is room again. The client
// then quits on a full disk: the temporary exit cannot be written, and no
// empty or partial exit file is left in its place; the job ends with the
// error (-108) instead, its machine powered off and still registered.
TEST_P(E2eFullDisk, TriggerWaitsForRoomAndTheExitFileIsWholeOrAbsent) {
    // No checkpoint falls within the run: what a full disk does to one is
    // a row of its own.
    job.start_client({"--checkpoint-period", "36000"}, 150);
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    // The guest writes its trigger under another name and renames it, as
    // a rename needs no room.
    job.write(std::string("shared/") + TRIGGER + ".part", "<result>42</result>");
    ASSERT_TRUE(fill_disk());
    ASSERT_EQ(0, ::rename(job.slot_file(std::string("shared/") + TRIGGER + ".part").c_str(),
                          job.slot_file(std::string("shared/") + TRIGGER).c_str()));
    ASSERT_TRUE(E2E_JOB::wait_until([&] { return job.log_count(TRIGGER_KEPT) >= 2; }, 30))
        << job.log();
    EXPECT_EQ("<result>42</result>", job.read(std::string("shared/") + TRIGGER));
    EXPECT_EQ(0, job.log_count("sent trickle-up of variety result_trickle")) << job.log();

    free_disk();
    ASSERT_TRUE(job.wait_for_log("sent trickle-up of variety result_trickle", 30)) << job.log();
    EXPECT_FALSE(job.exists(std::string("shared/") + TRIGGER));
    // The client has taken the message when it is in its outbox.
    ASSERT_TRUE(E2E_JOB::wait_until([&] { return job.exists("outbox/trickle_up_001.xml"); }, 30))
        << job.log();

    ASSERT_TRUE(fill_disk());
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();

    EXPECT_TRUE(ended_with(job, session, ERR_FOPEN));
    EXPECT_EQ("", exit_file_leftovers());
    EXPECT_EQ(1, job.log_count("Could not record the temporary exit (-108); ending the job."))
        << job.log();
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    const std::vector<std::string> sent = session.trickles(0);
    ASSERT_EQ(1u, sent.size()) << session.describe();
    EXPECT_EQ("<variety>result_trickle</variety>\n<result>42</result>", sent[0]);
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(nothing_left_running(job));
}

const FULL_DISK FULL_DISKS[] = {
    {"NoFreeBlocks", "size=8m", false},
    {"NoFreeInodes", "size=8m,nr_inodes=2048", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eFullDisk, ::testing::ValuesIn(FULL_DISKS),
                         [](const ::testing::TestParamInfo<FULL_DISK>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
