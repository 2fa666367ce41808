// The short English message of each platform error code.
#include "lib/error_text.h"

#include <cstdio>

namespace {

struct ERROR_MESSAGE {
    int code;
    const char* text;
};

const ERROR_MESSAGE error_messages[] = {
#define PLATFORM_ERROR(name, code, text) {code, text},
#define PLATFORM_TEXT(code, text) {code, text},
#include "lib/error_codes.def"
#undef PLATFORM_TEXT
#undef PLATFORM_ERROR
};

}  // namespace

const char* gantoerror(int code) {
    for (const ERROR_MESSAGE& entry : error_messages) {
        if (entry.code == code && entry.text) return entry.text;
    }
    // Per thread, so that the timer thread cannot garble a text the main
    // thread is printing; within a thread the next unknown code overwrites it.
    thread_local char unknown[128];
    std::snprintf(unknown, sizeof(unknown), "Error %d", code);
    return unknown;
}
