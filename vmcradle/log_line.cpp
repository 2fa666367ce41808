// The prefix of every log line the wrapper writes, and the lines themselves.
#include "vmcradle/log_line.h"

#include <unistd.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

constexpr int PREFIX_SIZE = 256;

}  // namespace

char* vmcradle_msg_prefix(char* buf, int size) {
    assert(buf != nullptr && size > 0);
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) {
        snprintf(buf, size, "%s", "localtime() failed");
        return buf;
    }
    char when[256];
    if (!strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local)) {
        snprintf(buf, size, "%s", "strftime() failed");
        return buf;
    }
    if (snprintf(buf, size, "%s (%d):", when, static_cast<int>(getpid())) < 0) {
        snprintf(buf, size, "%s", "sprintf() failed");
    } else {
        buf[size - 1] = '\0';
    }
    return buf;
}

std::string vmcradle_log_prefix() {
    char prefix[PREFIX_SIZE];
    return vmcradle_msg_prefix(prefix, sizeof(prefix));
}

void vmcradle_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line = vmcradle_log_prefix() + " ";
    if (length > 0) {
        const std::string::size_type start = line.size();
        line.resize(start + length + 1);
        vsnprintf(&line[start], length + 1, format, args);
        line.resize(start + length);
    }
    va_end(args);
    // One write, as one fprintf made it: standard error is not buffered,
    // and a line written in pieces could be split by another thread's.
    fwrite(line.data(), 1, line.size(), stderr);
}

void vmcradle_log_block(const char* text) {
    const std::string block = vmcradle_log_prefix() + "\n" + text;
    fwrite(block.data(), 1, block.size(), stderr);
}
