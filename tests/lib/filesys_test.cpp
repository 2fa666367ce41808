// File helpers: type tests, opening, deleting, copying, directory creation
// and whole-file reads.
#include "lib/filesys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the file helpers on real files in a temporary directory and compares return codes, contents
// and permission bits with what is expected. Time is faked: the fixture installs a clock that
// records each pause, so the retry loops can be tested without waiting, and an empty list of
// pauses proves that a call did not retry. Tests build their files through the directory object,
// call one helper, then look at the result with plain system calls or with other helpers from the
// same library.
class FilesysTest : public ::testing::Test {
protected:
    // Uses lstat, so a symbolic link would give its own mode and not its target's. The mask drops
    // the file type and keeps the permission, set-id and sticky bits; st starts zeroed, so a
    // missing path gives 0.
    mode_t mode_of(const std::string& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    TEMP_DIR dir;
    FAKE_CLOCK clock;
    // Must be declared after clock: members are destroyed in reverse order, so the fake is
    // uninstalled before the object it refers to goes away.
    SCOPED_CLOCK installed{clock};
};

TEST_F(FilesysTest, TypeTestsFollowLinksOnlyWhereTheySay) {
    const std::string file = dir.write("file", "x");
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(symlink(file.c_str(), dir.file("link_to_file").c_str()), 0);
    ASSERT_EQ(symlink(sub.c_str(), dir.file("link_to_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);

    // The first three flags look at the name itself, the next three at what it leads to, and the
    // last accepts either. A dangling link therefore counts as a link and as an existing name, but
    // not as an existing file.
    const struct {
        const char* name;
        bool file, directory, link, file_follow, dir_follow, exists, name_exists;
    } cases[] = {
        {"file", true, false, false, true, false, true, true},
        {"sub", false, true, false, false, true, true, true},
        {"link_to_file", false, false, true, true, false, true, true},
        {"link_to_dir", false, false, true, false, true, true, true},
        {"dangling", false, false, true, false, false, false, true},
        {"missing", false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        const char* p = path.c_str();
        EXPECT_EQ(is_file(p), c.file) << c.name;
        EXPECT_EQ(is_dir(p), c.directory) << c.name;
        EXPECT_EQ(is_symlink(p), c.link) << c.name;
        EXPECT_EQ(is_file_follow_symlinks(p), c.file_follow) << c.name;
        EXPECT_EQ(is_dir_follow_symlinks(p), c.dir_follow) << c.name;
        EXPECT_EQ(ganto_file_exists(p), c.exists) << c.name;
        EXPECT_EQ(ganto_file_or_symlink_exists(p), c.name_exists) << c.name;
    }
}

TEST_F(FilesysTest, IsDirEmptyIgnoresOnlyDotEntries) {
    EXPECT_TRUE(is_dir_empty(dir.path().c_str()));
    // A directory that cannot be opened counts as empty too, so a true result does not prove that
    // the directory exists.
    EXPECT_TRUE(is_dir_empty(dir.file("missing").c_str()));
    dir.write(".hidden", "");
    EXPECT_FALSE(is_dir_empty(dir.path().c_str()));
}

TEST_F(FilesysTest, FopenOfMissingFileForReadingFailsWithoutPause) {
    for (const char* mode : {"r", "rb", "r+"}) {
        EXPECT_EQ(ganto_fopen(dir.file("missing").c_str(), mode), nullptr) << mode;
    }
    // No recorded pause means that a missing file is reported at once, without going through a
    // retry loop.
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FilesysTest, FopenGivesCloseOnExecStreams) {
    for (const char* mode : {"w", "r", "a+", "rb"}) {
        SCOPED_FILE f(ganto_fopen(dir.file("out").c_str(), mode));
        ASSERT_TRUE(f) << mode;
        // Without this flag the stream's descriptor would stay open in programs started by exec.
        // The modes cover writing, reading, appending and binary; "w" comes first because it
        // creates the file that "r" needs.
        EXPECT_TRUE(fcntl(fileno(f.get()), F_GETFD) & FD_CLOEXEC) << mode;
    }
}

TEST_F(FilesysTest, FopenFailureOtherThanInterruptIsNotRetried) {
    EXPECT_EQ(ganto_fopen(dir.file("no/such/dir").c_str(), "w"), nullptr);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FilesysTest, DeleteFileRemovesFilesAndDanglingLinks) {
    // Deleting what is not there counts as success, so callers need no existence check first.
    EXPECT_EQ(ganto_delete_file(dir.file("missing").c_str()), 0);
    const std::string file = dir.write("file", "x");
    EXPECT_EQ(ganto_delete_file(file.c_str()), 0);
    EXPECT_FALSE(ganto_file_or_symlink_exists(file.c_str()));
    const std::string link = dir.file("dangling");
    ASSERT_EQ(symlink("nowhere", link.c_str()), 0);
    EXPECT_EQ(ganto_delete_file(link.c_str()), 0);
    EXPECT_FALSE(ganto_file_or_symlink_exists(link.c_str()));
    EXPECT_TRUE(clock.sleeps().empty());
}

// A directory cannot be unlinked: the call retries for 5 seconds of (fake)
// time in pauses of at most 2 seconds, then gives up.
TEST_F(FilesysTest, DeleteFileGivesUpAfterFiveSeconds) {
    const double start = dtime();
    EXPECT_EQ(ganto_delete_file(dir.path().c_str()), ERR_UNLINK);
    EXPECT_GE(dtime() - start, 5.0);
    // The upper bound is the limit plus one longest pause: a last pause that starts just before 5
    // seconds and lasts 2 ends just before 7.
    EXPECT_LT(dtime() - start, 7.0);
    ASSERT_FALSE(clock.sleeps().empty());
    for (double pause : clock.sleeps()) {
        EXPECT_GE(pause, 0.0);
        EXPECT_LE(pause, 2.0);
    }
}

TEST_F(FilesysTest, CopyKeepsBytesAndMode) {
    std::string content(200000, '\0');
    // The pattern runs through all 256 byte values, since 7 and 256 share no factor. Zero bytes
    // and bytes above 127 are thus included, and a copy that treated the data as text would be
    // noticed.
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7);
    const std::string src = dir.write("src", content);
    ASSERT_EQ(chmod(src.c_str(), 0640), 0);
    EXPECT_EQ(ganto_copy(src.c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(dir.read("dst"), content);
    EXPECT_EQ(mode_of(dir.file("dst")), 0640u);
}

TEST_F(FilesysTest, CopyOfEmptyFileCreatesEmptyFile) {
    const std::string src = dir.write("empty", "");
    // The old content is longer than the new, so a copy that did not truncate the target would
    // leave it behind.
    dir.write("dst", "old content");
    EXPECT_EQ(ganto_copy(src.c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(dir.read("dst"), "");
}

// A slot file may be a link to the project's copy; the copy takes the mode
// of the real file, not the link's rwxrwxrwx.
TEST_F(FilesysTest, CopyThroughLinkTakesTheTargetsMode) {
    const std::string target = dir.write("target", "data");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ganto_copy(link.c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(dir.read("dst"), "data");
    EXPECT_EQ(mode_of(dir.file("dst")), 0600u);
}

TEST_F(FilesysTest, CopyFailsWhenEitherEndCannotBeOpened) {
    const std::string src = dir.write("src", "x");
    EXPECT_EQ(ganto_copy(dir.file("missing").c_str(), dir.file("dst").c_str()), ERR_FOPEN);
    EXPECT_EQ(ganto_copy(src.c_str(), dir.file("no/dir/dst").c_str()), ERR_FOPEN);
}

TEST_F(FilesysTest, CopyReportsDataThatCouldNotBeWritten) {
    // On Linux each write to this device fails for lack of space. Where the device is missing the
    // test is skipped.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // So few bytes can sit in a stdio buffer until it is flushed, so the error may appear only
    // when the output is flushed or closed; a copy that checked just its write calls could miss
    // it.
    const std::string src = dir.write("src", "some data");
    EXPECT_EQ(ganto_copy(src.c_str(), "/dev/full"), ERR_FWRITE);
}

TEST_F(FilesysTest, MkdirGivesExactModeWhateverTheUmask) {
    // With this umask a plain mkdir asking for 0771 would give 0751, so the mode check below fails
    // unless the helper gets round the mask.
    const mode_t previous = umask(022);
    EXPECT_EQ(ganto_mkdir(dir.file("new").c_str()), 0);
    // The umask belongs to the whole process, so it is put back before the checks and later tests
    // are not affected.
    umask(previous);
    EXPECT_TRUE(is_dir(dir.file("new").c_str()));
    EXPECT_EQ(mode_of(dir.file("new")), 0771u);
}

TEST_F(FilesysTest, MkdirOnExistingDirectoryLeavesItAlone) {
    const std::string sub = dir.file("sub");
    // Made with 0700, which differs from the 0771 of a new directory, so a changed mode on an
    // existing one would show.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_EQ(ganto_mkdir(sub.c_str()), 0);
    EXPECT_EQ(mode_of(sub), 0700u);
}

TEST_F(FilesysTest, MkdirFailures) {
    const std::string file = dir.write("file", "x");
    EXPECT_EQ(ganto_mkdir(file.c_str()), ERR_MKDIR);
    // Only the last component is created; a missing parent is an error.
    EXPECT_EQ(ganto_mkdir(dir.file("a/b").c_str()), ERR_MKDIR);
}

TEST_F(FilesysTest, FileSize) {
    double size = -1;
    EXPECT_EQ(file_size(dir.write("f", std::string(1234, 'x')).c_str(), size), 0);
    EXPECT_EQ(size, 1234.0);
    EXPECT_EQ(file_size(dir.file("missing").c_str(), size), ERR_NOT_FOUND);
}

TEST_F(FilesysTest, RelativeToAbsoluteAppendsToTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    std::string out;
    EXPECT_EQ(relative_to_absolute("", out), 0);
    // An empty relative path gives the directory itself, with no slash added at the end.
    EXPECT_EQ(out, cwd);
    EXPECT_EQ(relative_to_absolute("a/b", out), 0);
    EXPECT_EQ(out, std::string(cwd) + "/a/b");
}

TEST_F(FilesysTest, ReadFileStringWholeHeadAndTail) {
    std::string content;
    // The period of 23 makes head and tail differ: the last 8192 bytes start at offset 1808, and
    // 1808 % 23 is 14, so the tail starts with 'O' while the head starts with 'A'.
    for (int i = 0; i < 10000; i++) content += static_cast<char>('A' + i % 23);
    const std::string path = dir.write("log", content);
    const struct {
        // Zero means no limit, and a limit above the file size (20000 against 10000) gives the
        // whole file.
        std::size_t max_len;
        bool tail;
        std::string expected;
    } cases[] = {
        {0, false, content},
        {0, true, content},
        {8192, true, content.substr(10000 - 8192)},
        {8192, false, content.substr(0, 8192)},
        {20000, true, content},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        // Old text in the output shows that the read replaces it and does not append.
        std::string text = "stale";
        EXPECT_EQ(read_file_string(path.c_str(), text, cases[i].max_len, cases[i].tail), 0)
            << "case " << i;
        EXPECT_EQ(text, cases[i].expected) << "case " << i;
    }
}

TEST_F(FilesysTest, ReadFileStringStopsAtNulAndReportsMissingFile) {
    // The length of 12 (6 + 1 + 5) is needed: without it the string would end at the zero byte and
    // "after" would never reach the file.
    const std::string path = dir.write("nul", std::string("before\0after", 12));
    std::string text;
    EXPECT_EQ(read_file_string(path.c_str(), text), 0);
    EXPECT_EQ(text, "before");
    text = "stale";
    EXPECT_EQ(read_file_string(dir.file("missing").c_str(), text), ERR_NOT_FOUND);
    // A failed read still empties the output, so callers cannot go on with old text by mistake.
    EXPECT_EQ(text, "");
}

}  // namespace
