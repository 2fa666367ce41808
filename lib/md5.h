// MD5 message digest (RFC 1321) and its hexadecimal text form.
#ifndef LIB_MD5_H
#define LIB_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>

// Incremental digest state.
struct MD5_STATE {
    std::uint32_t abcd[4];
    std::uint64_t length_bytes;  // bytes appended so far
    unsigned char pending[64];   // start of an incomplete block
};

void md5_init(MD5_STATE& state);
void md5_append(MD5_STATE& state, const void* data, std::size_t n);
// Writes the 16 digest bytes; the state must be initialised again for reuse.
void md5_finish(MD5_STATE& state, unsigned char digest[16]);

// Digest of n bytes as 32 lower-case hex digits and a NUL into `out` (at least
// 33 bytes); returns 0.
int md5_block(const void* data, std::size_t n, char* out);
// The same 32-digit text as a string.
std::string md5_string(const void* data, std::size_t n);
std::string md5_string(const std::string& text);

#endif
