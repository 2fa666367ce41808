// MD5 message digest, written from RFC 1321, and its hexadecimal text form.
#include "lib/md5.h"

#include <cstring>

namespace {

// Per-round left-rotation amounts.
const int shift_amounts[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// T[i] = floor(2^32 * abs(sin(i + 1))).
const std::uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must stay between 1 and 31, since shifting a 32-bit value by 32 is undefined; the amounts in
// the table above run from 4 to 23.
std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word byte by byte, so the result depends neither on the host's byte order nor on p's
// alignment: bytes 01 02 03 04 give 0x04030201. The casts come before the shifts to keep the
// arithmetic unsigned.
std::uint32_t load_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void store_le32(std::uint32_t v, unsigned char* p) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The four rounds of sixteen operations over one 64-byte block.
void transform(std::uint32_t abcd[4], const unsigned char block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = load_le32(block + 4 * i);
    std::uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    for (int i = 0; i < 64; i++) {
        std::uint32_t f;
        int k;
        // Each round mixes b, c and d with its own function and visits the sixteen words in its
        // own order, each word once. The second round starts at words 1, 6, 11, the third at 5, 8,
        // 11 and the fourth at 0, 7, 14.
        if (i < 16) {
            f = (b & c) | (~b & d);
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
        }
        // Must be worked out before the variables move along, because it needs the old a. The sums
        // wrap modulo 2^32, as the algorithm requires.
        std::uint32_t rotated = rotate_left(a + f + sine_table[i] + x[k], shift_amounts[i]);
        // The order matters: each variable is copied on before it is overwritten, and b changes
        // last because c takes its old value.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // The block's result is added to the state it started from, so every block depends on all
    // those before it.
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

void to_hex(const unsigned char digest[16], char* out) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // The high half of the byte comes first, so 0x0f becomes "0f".
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xf];
    }
    out[32] = '\0';
}

}  // namespace

void md5_init(MD5_STATE& state) {
    state.abcd[0] = 0x67452301;
    state.abcd[1] = 0xefcdab89;
    state.abcd[2] = 0x98badcfe;
    state.abcd[3] = 0x10325476;
    state.length_bytes = 0;
}

void md5_append(MD5_STATE& state, const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Taken before length_bytes grows, as it tells how much of pending is already filled.
    std::size_t used = state.length_bytes % 64;
    state.length_bytes += n;
    if (used) {
        std::size_t take = n < 64 - used ? n : 64 - used;
        std::memcpy(state.pending + used, p, take);
        p += take;
        n -= take;
        // The block is still incomplete, so its bytes wait in pending. With 60 bytes held and 10
        // added, 4 complete the block and the other 6 go on below.
        if (used + take < 64) return;
        transform(state.abcd, state.pending);
    }
    for (; n >= 64; p += 64, n -= 64) transform(state.abcd, p);
    // Nothing is pending here, so the remainder, at most 63 bytes, starts at the front of the
    // buffer.
    if (n) std::memcpy(state.pending, p, n);
}

void md5_finish(MD5_STATE& state, unsigned char digest[16]) {
    // Padding: one 1 bit, zeros up to 56 bytes modulo 64, then the bit length.
    const std::uint64_t bit_length = state.length_bytes * 8;
    // The first byte is the 1 bit followed by seven zeros; the rest of the array is zero.
    unsigned char padding[64] = {0x80};
    std::size_t used = state.length_bytes % 64;
    // Leaves exactly 8 bytes of a block for the length. With 55 bytes used this pads 1 byte; with
    // 56 there is no room left, so it pads 64 and spills into another block. The range 1 to 64
    // fits the array.
    std::size_t pad_len = used < 56 ? 56 - used : 120 - used;
    md5_append(state, padding, pad_len);
    unsigned char length_le[8];
    for (int i = 0; i < 8; i++) length_le[i] = static_cast<unsigned char>(bit_length >> (8 * i));
    // These 8 bytes complete the last block, so the append runs transform and abcd holds the final
    // value.
    md5_append(state, length_le, 8);
    for (int i = 0; i < 4; i++) store_le32(state.abcd[i], digest + 4 * i);
}

int md5_block(const void* data, std::size_t n, char* out) {
    MD5_STATE state;
    md5_init(state);
    md5_append(state, data, n);
    unsigned char digest[16];
    md5_finish(state, digest);
    to_hex(digest, out);
    return 0;
}

std::string md5_string(const void* data, std::size_t n) {
    // 32 digits and the NUL that to_hex adds.
    char out[33];
    md5_block(data, n, out);
    return out;
}

std::string md5_string(const std::string& text) { return md5_string(text.data(), text.size()); }
