// Machine, medium and snapshot identifiers of the VirtualBox stand-in.
#include "tools/vboxsim/sim_uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

namespace {

// Makes random UUIDs and checks UUIDs that users type. random_bytes() fills the buffer from
// /dev/urandom and lets std::random_device supply whatever is still lacking, so new_uuid() gets a
// full buffer even when the device cannot be opened or a read ends early. Both public functions
// yield the same lower-case form without braces, so their results can be compared as plain
// strings.
void random_bytes(unsigned char* bytes, size_t count) {
    SCOPED_FD fd(retry_on_eintr([] { return ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); }));
    size_t done = 0;
    while (fd.valid() && done < count) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), bytes + done, count - done); });
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < count) {
        std::random_device device;
        for (; done < count; ++done) bytes[done] = static_cast<unsigned char>(device());
    }
}

}  // namespace

std::string new_uuid() {
    unsigned char b[16];
    random_bytes(b, sizeof b);
    // Sets the version bits to 4 and, in the next line, the variant bits to binary 10: 0xab
    // becomes 0x4b, and 0xff becomes 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

bool parse_uuid(const std::string& text, std::string& normalized) {
    std::string body = text;
    // Braces come off only as a pair; with a single one the length is 37 and the next check
    // refuses it.
    if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
    if (body.size() != 36) return false;
    for (size_t i = 0; i < body.size(); ++i) {
        bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        // Refuses both a missing dash at a dash position and a dash anywhere else.
        if (dash_position != (body[i] == '-')) return false;
        if (!dash_position && !std::isxdigit(static_cast<unsigned char>(body[i]))) return false;
        body[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(body[i])));
    }
    // Assigned only after the whole text has passed, so a failed parse leaves the caller's string
    // unchanged.
    normalized = body;
    return true;
}

}  // namespace vboxsim
