// The prefix of the runtime's log lines: the local time and the process.
#include "api/msg_prefix.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

char* ganto_msg_prefix(char* buf, std::size_t size) {
    if (size == 0) return buf;
    const std::time_t now = std::time(nullptr);
    struct tm local;
    char clock_text[64];
    if (now == static_cast<std::time_t>(-1)) {
        std::snprintf(buf, size, "time() failed");
    } else if (!localtime_r(&now, &local)) {
        std::snprintf(buf, size, "localtime() failed");
    } else if (std::strftime(clock_text, sizeof(clock_text), "%H:%M:%S", &local) == 0) {
        std::snprintf(buf, size, "strftime() failed");
    } else if (std::snprintf(buf, size, "%s (%d):", clock_text, static_cast<int>(getpid())) < 0) {
        std::snprintf(buf, size, "sprintf() failed");
    }
    return buf;
}
