// Quoting of values pasted into VBoxManage shell command lines, so that no
// value (a name, a path, a number read from a file) can change the command.
#ifndef VMCRADLE_VBOX_SHELL_QUOTE_H
#define VMCRADLE_VBOX_SHELL_QUOTE_H

#include <string>

// The value in double quotes, with ", \, $ and ` escaped by a backslash:
// "name" stays "name", while a"b becomes "a\"b". Use it where the command
// text shows a value between double quotes.
std::string vbm_quote(const std::string& value);

// The value as a bare word when it holds only characters the shell takes
// literally (letters, digits and _ - . , : / = + @ %), else in single
// quotes. Use it where the command text shows a value without quotes
// (a CPU count, a memory size, a port). An empty value stays empty.
std::string vbm_word(const std::string& value);

#endif
