// MD5 digests: the RFC 1321 test suite, incremental use, and a long input
// checked against the system's md5sum.
#include "lib/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks MD5 digests against known answers in three ways: a table of fixed strings, a text of 1000
// letters fed in pieces, and about three million generated bytes. The one-call forms md5_string
// and md5_block are compared with the table. The sequence of init, append and finish must then
// agree with md5_string, and the long input must agree with the md5sum program run as a child
// process.
struct DIGEST_CASE {
    const char* input;
    const char* digest;
};

const DIGEST_CASE rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, GivesTheRfc1321TestSuiteDigests) {
    for (size_t i = 0; i < sizeof(rfc1321_suite) / sizeof(rfc1321_suite[0]); i++) {
        const DIGEST_CASE& c = rfc1321_suite[i];
        EXPECT_EQ(md5_string(std::string(c.input)), c.digest) << "case " << i;
        // Room for 32 hex digits and the terminating NUL that EXPECT_STREQ needs.
        char out[33];
        EXPECT_EQ(md5_block(c.input, std::string(c.input).size(), out), 0) << "case " << i;
        EXPECT_STREQ(out, c.digest) << "case " << i;
    }
}

// Chunks that straddle the 64-byte block and the 56-byte padding boundary.
TEST(Md5, AppendingInPiecesEqualsOneCall) {
    std::string text;
    for (int i = 0; i < 1000; i++) text += static_cast<char>('a' + i % 26);
    const std::string whole = md5_string(text);
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        MD5_STATE state;
        md5_init(state);
        for (size_t at = 0; at < text.size(); at += piece) {
            // The last piece is cut to what is left: with pieces of 127, seven cover 889 bytes and
            // the eighth holds 111.
            md5_append(state, text.data() + at, std::min(piece, text.size() - at));
        }
        unsigned char digest[16];
        md5_finish(state, digest);
        char hex[33];
        // The size of 3 leaves room for a NUL after each pair; the next pair overwrites it, and
        // the last one lands in hex[32].
        for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(hex, whole) << "piece size " << piece;
    }
}

std::string md5sum_of(const std::string& path) {
    CHILD_SPEC spec;
    spec.argv = {"md5sum", path};
    // The digest comes first in md5sum's output. If the program printed nothing, the result is
    // shorter than 32 characters, which the caller checks.
    return run_child(spec).out.substr(0, 32);
}

TEST(Md5, LongBinaryInputMatchesMd5sum) {
    TEMP_DIR dir;
    std::string data;
    unsigned value = 12345;
    // 3000000 is a multiple of 64, so the extra 17 bytes leave a partial last block.
    for (int i = 0; i < 3 * 1000 * 1000 + 17; i++) {
        // Unsigned arithmetic wraps, so every run produces the same bytes, zero bytes included.
        value = value * 1103515245u + 12345u;
        data += static_cast<char>(value >> 16);
    }
    const std::string path = dir.write("long.bin", data);
    const std::string expected = md5sum_of(path);
    ASSERT_EQ(expected.size(), 32u) << "md5sum not available";
    EXPECT_EQ(md5_string(data.data(), data.size()), expected);
}

}  // namespace
