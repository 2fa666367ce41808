// The wrapper's log lines on standard error, each after the prefix of its
// moment: local date and time, then the process id
// ("2024-05-14 09:41:07 (1234):").
#ifndef VMCRADLE_LOG_LINE_H
#define VMCRADLE_LOG_LINE_H

#include <string>

// Writes the prefix, a space, then `format` filled in as by printf:
//   vmcradle_log("Starting VM.\n");
void vmcradle_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the prefix on a line of its own, then `text` as it is (a note of
// several lines).
void vmcradle_log_block(const char* text);

// The prefix alone, for the entries of files other than standard error.
std::string vmcradle_log_prefix();

// Writes the prefix into `buf` of `size` bytes and returns `buf`.
char* vmcradle_msg_prefix(char* buf, int size);

#endif
