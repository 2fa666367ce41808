// Tests of memory files and of printing through MIOFILE.
#include "lib/mem_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test writes into its own temporary directory.
class MemFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with an empty
    // directory path.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // Only builds the name; the file itself appears when a test opens it for writing.
    std::string path(const std::string& name) const { return dir_.file(name); }
    // The file's bytes, "<missing>" when there is no such file.
    static std::string content(const std::string& path) {
        std::string text;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return "<missing>";
        // c is an int so that a 0xFF byte is not mistaken for EOF. Zero bytes are kept too, which
        // GrowsAndReadsBack depends on.
        for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
        fclose(f);
        return text;
    }

private:
    TEMP_DIR dir_;
};

TEST_F(MemFileTest, AppendsThenFlushesInOnePiece) {
    std::string out = path("out.xml");
    MFILE mf;
    ASSERT_EQ(mf.open(out.c_str(), "w"), 0);
    EXPECT_EQ(mf.printf("a"), 1);
    EXPECT_EQ(mf.printf("%s", "bc"), 2);
    // len counts the text without the terminating NUL, while buf stays usable as a C string.
    EXPECT_EQ(mf.len, 3);
    EXPECT_STREQ(mf.buf, "abc");
    // Empty rather than "<missing>": open has already created the file, but the printed text is
    // still only in memory.
    EXPECT_EQ(content(out), "");
    EXPECT_EQ(mf.flush(), 0);
    EXPECT_EQ(mf.len, 0);
    EXPECT_EQ(content(out), "abc");
    // The position counts what has reached the file; once the file is closed there is none, and
    // tell gives -1.
    EXPECT_EQ(mf.tell(), 3);
    EXPECT_EQ(mf.close(), 0);
    EXPECT_EQ(mf.tell(), -1);
}

TEST_F(MemFileTest, GrowsAndReadsBack) {
    std::string out = path("big.txt");
    std::string expected;
    {
        MFILE mf;
        ASSERT_EQ(mf.open(out.c_str(), "wb"), 0);
        for (int i = 0; i < 6000; ++i) {
            // printf returns the characters added by this call: the 13 fixed ones plus the digits,
            // so 15 for i = 42.
            ASSERT_EQ(mf.printf("<line n=\"%d\"/>\n", i),
                      static_cast<int>(strlen("<line n=\"\"/>\n")) +
                          static_cast<int>(std::to_string(i).size()));
            expected += "<line n=\"" + std::to_string(i) + "\"/>\n";
        }
        // The zero in the middle shows that write goes by the count given and does not stop at a
        // NUL.
        const char bytes[] = {'x', 0, 'y'};
        EXPECT_EQ(mf.write(bytes, 1, 3), 3u);
        expected.append(bytes, 3);
        EXPECT_EQ(mf._putchar('!'), '!');
        // The return value is the length of the text. Unlike the C library's puts, no newline is
        // added, as the expected text shows.
        EXPECT_EQ(mf.puts("end\n"), 4);
        expected += "!end\n";
        // Guards the test's own premise: the lines must add up to more than 64 KiB, here 100898
        // bytes, so that the buffer has to hold a large text.
        ASSERT_GT(expected.size(), 65536u);
        EXPECT_EQ(mf.len, static_cast<int>(expected.size()));
        // Built from pointer and length, because a C string comparison would end at the zero byte
        // written above.
        EXPECT_EQ(std::string(mf.buf, mf.len), expected);
        EXPECT_EQ(mf.close(), 0);
    }
    EXPECT_EQ(content(out), expected);
}

// A single printf may produce at most 99999 characters, one less than BUFSIZE. A longer result
// gives -1 and a message on stderr, and the text gathered earlier stays as it was.
TEST_F(MemFileTest, TooLongATextIsRefused) {
    MFILE mf;
    mf.printf("keep");
    std::string huge(150000, 'h');
    testing::internal::CaptureStderr();
    EXPECT_EQ(mf.printf("%s", huge.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: buffer too small in MFILE::vprintf()\n"
              "ERROR: format: %s\n"
              "ERROR: k=150000, BUFSIZE=100000\n");
    EXPECT_EQ(mf.len, 4);
    EXPECT_STREQ(mf.buf, "keep");

    // The limit applies to one call and not to the whole buffer: these 99999 characters are added
    // to the four already there.
    std::string largest(99999, 'l');
    EXPECT_EQ(mf.printf("%s", largest.c_str()), 99999);
    EXPECT_EQ(mf.len, 4 + 99999);
}

// get_buf hands the buffer over to the caller, who must free it, and leaves the MFILE with a null
// buf and a len of 0. Both printf and open must cope with that state.
TEST_F(MemFileTest, GivenAwayBufferIsAllocatedAgain) {
    MFILE mf;
    mf.printf("first");
    char* taken = nullptr;
    int taken_len = -1;
    mf.get_buf(taken, taken_len);
    EXPECT_STREQ(taken, "first");
    EXPECT_EQ(taken_len, 5);
    EXPECT_EQ(mf.buf, nullptr);
    EXPECT_EQ(mf.len, 0);
    free(taken);

    // Printing now starts from a null buffer, so it has to allocate one large enough for all 70000
    // characters.
    std::string text(70000, 't');
    EXPECT_EQ(mf.printf("%s", text.c_str()), 70000);
    EXPECT_EQ(std::string(mf.buf, mf.len), text);

    // Gives the buffer away a second time, so that this time open is what has to supply a new one.
    mf.get_buf(taken, taken_len);
    free(taken);
    std::string out = path("reopened.txt");
    ASSERT_EQ(mf.open(out.c_str(), "w"), 0);
    ASSERT_NE(mf.buf, nullptr);
    mf.puts("again");
    EXPECT_EQ(mf.close(), 0);
    EXPECT_EQ(content(out), "again");
}

// Neither flush nor close is called; leaving the inner scope destroys the MFILE, and that must
// write out the pending text.
TEST_F(MemFileTest, DroppedOwnerStillWritesItsText) {
    std::string out = path("dropped.txt");
    {
        MFILE mf;
        ASSERT_EQ(mf.open(out.c_str(), "w"), 0);
        mf.puts("pending");
    }
    EXPECT_EQ(content(out), "pending");
}

TEST_F(MemFileTest, OpenFailure) {
    MFILE mf;
    // Mode "w" would create a missing file but not a missing directory; mode "r" below fails on
    // the missing file itself.
    EXPECT_EQ(mf.open(path("no-such-dir/f.txt").c_str(), "w"), ERR_FOPEN);
    EXPECT_EQ(mf.open(path("missing.txt").c_str(), "r"), ERR_FOPEN);
}

TEST_F(MemFileTest, FlushFailures) {
    MFILE no_stream;
    no_stream.puts("x");
    // Without an open file there is nowhere to write, and flush reports that as a write error.
    EXPECT_EQ(no_stream.flush(), ERR_FWRITE);

    // The device accepts the buffered write and fails on the flush.
    MFILE full;
    ASSERT_EQ(full.open("/dev/full", "w"), 0);
    full.puts("x");
    EXPECT_EQ(full.flush(), ERR_FFLUSH);
    // The text is dropped from memory even though it never reached the device, so a later flush
    // would not retry it.
    EXPECT_EQ(full.len, 0);

    // A pipe takes the data but cannot be synced.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    MFILE piped;
    // The stream is set directly, without open. It takes over fds[1], which is why only the read
    // end is closed by hand below.
    piped.file = fdopen(fds[1], "w");
    ASSERT_NE(piped.file, nullptr);
    piped.puts("x");
    EXPECT_EQ(piped.flush(), ERR_FSYNC);
    EXPECT_EQ(piped.close(), 0);
    char got = 0;
    // The byte had already gone into the pipe when the sync failed, so ERR_FSYNC does not mean
    // that the data was lost.
    EXPECT_EQ(read(fds[0], &got, 1), 1);
    EXPECT_EQ(got, 'x');
    close(fds[0]);
}

// The same printf call goes to whichever target was set: an MFILE's memory buffer or a plain stdio
// stream. The stream is closed before its content is read, so that stdio's own buffer is written
// out.
TEST_F(MemFileTest, MioFilePrintsToEachTarget) {
    MFILE mf;
    MIOFILE to_mfile;
    to_mfile.init_mfile(&mf);
    to_mfile.printf("<a>%d</a>\n", 5);
    EXPECT_STREQ(mf.buf, "<a>5</a>\n");

    std::string out = path("stream.xml");
    FILE* f = fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    MIOFILE to_file;
    to_file.init_file(f);
    to_file.printf("<b>%s</b>\n", "x");
    fclose(f);
    EXPECT_EQ(content(out), "<b>x</b>\n");
}

// The size includes the terminating NUL, so a size of 10 holds nine characters: "abc" followed by
// "defghijklmn" leaves "abcdefghi". Text that no longer fits is dropped, and a size of 1 leaves
// room for the NUL alone.
TEST(MioFileBuffer, PrintingIsCutToTheBuffer) {
    const struct {
        int size;
        const char* prints[3];
        const char* expected;
    } cases[] = {
        {10, {"abc", "defghijklmn", nullptr}, "abcdefghi"},
        {10, {"abc", "def", "ghi"}, "abcdefghi"},
        {10, {"abcdefghi", "j", nullptr}, "abcdefghi"},
        {4, {"abcdefg", nullptr, nullptr}, "abc"},
        {1, {"abc", nullptr, nullptr}, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char buf[16];
        // The filler makes a write past the given size visible: the byte at buf[size] must still
        // be 'Z' at the end. Sizes in the table must therefore stay below 16.
        memset(buf, 'Z', sizeof buf);
        MIOFILE mio;
        mio.init_buf_write(buf, cases[i].size);
        // Setting the target already ends the string at its first byte, before anything is
        // printed.
        EXPECT_STREQ(buf, "") << "case " << i;
        for (const char* text : cases[i].prints) {
            // Null entries only pad the rows that have fewer than three prints.
            if (text) mio.printf("%s", text);
        }
        EXPECT_STREQ(buf, cases[i].expected) << "case " << i;
        EXPECT_EQ(buf[cases[i].size], 'Z') << "case " << i;
    }
}

}  // namespace
