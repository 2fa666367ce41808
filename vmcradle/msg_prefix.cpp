// The prefix of every log line the wrapper writes: local date and time, then
// the process id.
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "vmcradle/vmcradle.h"

char* vmcradle_msg_prefix(char* buf, int size) {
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
