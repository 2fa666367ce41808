// Files the guest writes into the slot, at their worst: trickle trigger files
// of several gigabytes (sparse), at and beyond the body limit, binary, pipes,
// directories and links; progress files of binary garbage, odd numbers,
// pipes and devices. The wrapper reads a bounded amount, never blocks, and
// goes on supervising.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/runtime_fixture.h"
#include "tests/support/supervisor_harness.h"
#include "vmcradle/checkpoint.h"
#include "vmcradle/triggers.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;

namespace {

// Two table-driven tests call the trigger check and the progress reader directly, and a third runs
// a whole supervised job in which such files appear partway. Each table row carries a function
// that creates one file, and the loop then makes the call and compares the outcome with the row.
// The rows of a table share one slot directory and one machine object, so traces of the previous
// row must be gone before the next file is made.
constexpr off_t FOUR_GIB = off_t(4) << 30;

// Creates `path` as a sparse file of `size` bytes ending in `tail`.
bool make_sparse(const std::string& path, off_t size, const std::string& tail = "") {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The tail is written so that its last byte is the file's last. An empty tail makes this a
    // zero-byte write that returns 0, which still counts as success; a tail longer than `size`
    // would give a negative offset and fail.
    bool ok = ftruncate(fd, size) == 0 &&
              pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
                  static_cast<ssize_t>(tail.size());
    close(fd);
    return ok;
}

// Linux reports this figure in KiB. It is a high-water mark that does not fall when memory is
// freed.
long peak_rss_kib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class GuestFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, mkdir("shared", 0771)); }

    CURRENT_TEMP_DIR slot_;
    // Declared ahead of `vm_`, which is constructed from it. The tests fill in its fields later
    // and expect `vm_` to act on them.
    VBOX_JOB_CONFIG config;
    VBOX_VM vm_{config};
};

// What the guest leaves as shared/trigger, and whether it is sent.
struct TRIGGER_CASE {
    const char* what;
    std::function<bool()> make;  // creates shared/trigger
    bool sent;
    const char* body;  // the message body when sent (null: not checked)
    const char* log;   // a part of the log line
};

TEST_F(GuestFilesTest, TrickleTriggersAreBoundedAndAlwaysRemoved) {
    // Must outlive the table: one row keeps a pointer into this string as its expected body.
    const std::string limit(TRICKLE_BODY_MAX, 'a');
    const TRIGGER_CASE cases[] = {
        {"sparse 4 GiB", [] { return make_sparse("shared/trigger", FOUR_GIB, "end"); }, false,
         nullptr, "is larger than 65536 bytes; removing it"},
        {"one byte over the limit",
         [&] {
             slot_.write("shared/trigger", limit + "b");
             return true;
         },
         false, nullptr, "is larger than 65536 bytes"},
        {"exactly the limit",
         [&] {
             slot_.write("shared/trigger", limit);
             return true;
         },
         true, limit.c_str(), "sent trickle-up of variety trigger"},
        {"binary with a NUL",
         [&] {
             // The explicit length carries the NUL into the file, where a plain literal would end
             // at it. The expected body stops just before that NUL.
             slot_.write("shared/trigger", std::string("\xff\x01<x>\0after", 10));
             return true;
         },
         true, "\xff\x01<x>", "sent trickle-up"},
        {"a named pipe", [] { return mkfifo("shared/trigger", 0644) == 0; }, false, nullptr,
         "is not a regular file; removing it"},
        {"a directory", [] { return mkdir("shared/trigger", 0755) == 0; }, false, nullptr,
         "is not a regular file"},
        {"a link out of the slot", [] { return symlink("/etc/passwd", "shared/trigger") == 0; },
         false, nullptr, "is not a regular file"},
    };
    config.trickle_trigger_files = {"trigger"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const TRIGGER_CASE& c = cases[i];
        // A message left by an earlier row would make an unsent trigger look sent.
        unlink("trickle_up.xml");
        ASSERT_TRUE(c.make()) << c.what;
        // The difference taken below is 0 unless the call sets a new peak; the bound of 64 * 1024
        // KiB is 64 MiB, far under the 4 GiB file.
        const long rss_before = peak_rss_kib();
        testing::internal::CaptureStderr();
        vm_.check_trickle_triggers();
        const std::string log = testing::internal::GetCapturedStderr();
        struct stat info;
        // lstat looks at the link itself, so a link left behind is noticed whatever its target.
        EXPECT_NE(0, lstat("shared/trigger", &info)) << "row " << i << ": " << c.what << " kept";
        EXPECT_EQ(c.sent, slot_.exists("trickle_up.xml")) << "row " << i << ": " << c.what;
        if (c.body) {
            EXPECT_EQ(std::string("<variety>trigger</variety>\n") + c.body,
                      slot_.read("trickle_up.xml"))
                << "row " << i << ": " << c.what;
        }
        EXPECT_THAT(log, HasSubstr(c.log)) << "row " << i << ": " << c.what;
        // Reading a trigger never costs more than a few times its limit.
        EXPECT_LT(peak_rss_kib() - rss_before, 64 * 1024) << "row " << i << ": " << c.what;
    }
}

struct PROGRESS_CASE {
    const char* what;
    std::function<bool()> make;  // creates shared/progress
    double expected;             // the fraction afterwards (it was 0.3 before)
};

TEST_F(GuestFilesTest, ProgressFileOfAnyContentGivesAFractionWithoutBlocking) {
    auto write = [this](std::string content) {
        // `content` is captured by value since the returned function runs after the parameter is
        // gone.
        return [this, content] {
            slot_.write("shared/progress", content);
            return true;
        };
    };
    std::string garbage;
    // Even positions hold NUL and odd ones 0x81 to 0xff (i = 1 gives 0x81, i = 127 gives 0xff), so
    // the text has no digit and no line feed.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>(i % 2 ? 0x80 + i % 128 : 0);
    // The last line decides: garbage after 0.5 gives 0, while 0.625 after garbage counts. Results
    // stay within 0 to 1, so infinity and 1e999 give 1. Pipes, directories, devices and a missing
    // file leave the old value.
    const PROGRESS_CASE cases[] = {
        {"binary garbage", write(garbage), 0},
        {"numbers followed by garbage", write("0.25\n0.5\n" + garbage.substr(0, 40)), 0},
        {"garbage followed by a number", write(garbage + "\n0.625\n"), 0.625},
        {"a number without a line feed", write("0.75"), 0.75},
        {"not a number", write("nan\n"), 0},
        {"infinity", write("inf\n"), 1},
        {"minus infinity", write("-inf\n"), 0},
        {"beyond the range of a double", write("1e999\n"), 1},
        {"a NUL before the number",
         write(std::string("\0"
                           "0.9\n",
                           5)),
         0},
        {"sparse 4 GiB ending in a number",
         [] { return make_sparse("shared/progress", FOUR_GIB, "\n0.5\n"); }, 0.5},
        {"sparse 4 GiB of zeros", [] { return make_sparse("shared/progress", FOUR_GIB); }, 0},
        {"a named pipe", [] { return mkfifo("shared/progress", 0644) == 0; }, 0.3},
        {"a directory", [] { return mkdir("shared/progress", 0755) == 0; }, 0.3},
        {"a link to a device", [] { return symlink("/dev/zero", "shared/progress") == 0; }, 0.3},
        {"missing", [] { return true; }, 0.3},
    };
    config.fraction_done_filename = "shared/progress";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const PROGRESS_CASE& c = cases[i];
        // unlink clears a file, pipe or link and rmdir a directory; whichever does not apply fails
        // harmlessly. The "missing" row depends on this.
        unlink("shared/progress");
        rmdir("shared/progress");
        ASSERT_TRUE(c.make()) << c.what;
        // No row expects 0.3 from a file that is read, so finding it afterwards means the value
        // was left alone.
        double fraction = 0.3;
        read_fraction_done(fraction, vm_);
        EXPECT_DOUBLE_EQ(c.expected, fraction) << "row " << i << ": " << c.what;
    }
}

// A whole supervised run while the guest misbehaves from elapsed second 20:
// a 4 GiB trigger file, a pipe as the other trigger, garbage as progress.
TEST(GuestFilesRunTest, SupervisionGoesOnThroughHostileGuestFiles) {
    SUPERVISOR_HARNESS job;
    job.write_job(
        "<job_duration>60</job_duration><enable_shared_directory/>"
        "<trickle_trigger_file>big</trickle_trigger_file>"
        "<trickle_trigger_file>pipe</trickle_trigger_file>"
        "<fraction_done_filename>shared/progress</fraction_done_filename>");
    job.at_elapsed(20, [&] {
        // A failed ASSERT here leaves only this callback, and the run goes on.
        ASSERT_TRUE(make_sparse(job.slot() + "/shared/big", FOUR_GIB, "x"));
        ASSERT_EQ(0, mkfifo((job.slot() + "/shared/pipe").c_str(), 0644));
        job.write("shared/progress", std::string("\x00\xff\xfe garbage \x01", 13));
    });
    EXPECT_EQ(0, job.run());
    EXPECT_EQ(0, job.exit_status());
    EXPECT_FALSE(job.exists("shared/big"));
    EXPECT_FALSE(job.exists("shared/pipe"));
    EXPECT_FALSE(job.exists("trickle_up.xml"));
    EXPECT_THAT(job.log(), HasSubstr("trickle trigger file big is larger than 65536 bytes"));
    EXPECT_THAT(job.log(), HasSubstr("trickle trigger file pipe is not a regular file"));
    // back() on an empty list would be undefined, hence the ASSERT.
    ASSERT_FALSE(job.statuses.empty());
    // The files appear at second 20 of 60, so a last report at 50 or later shows at least 30 more
    // seconds of supervision.
    EXPECT_GE(job.statuses.back().elapsed, 50) << "status reports stopped";
}

}  // namespace
