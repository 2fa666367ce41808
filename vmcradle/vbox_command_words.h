// The words of a VBoxManage command line. Values are pasted into the line in
// shell quoting, so that the line reads as the command it is (in the trace,
// the replay file and the error report) and no value can change it; the
// runner reads the line back into the argument vector it stands for and
// runs that without a shell.
#ifndef VMCRADLE_VBOX_COMMAND_WORDS_H
#define VMCRADLE_VBOX_COMMAND_WORDS_H

#include <string>
#include <vector>

// The value in double quotes, with ", \, $ and ` escaped by a backslash:
// "name" stays "name", while a"b becomes "a\"b". Use it where the command
// text shows a value between double quotes.
std::string vbm_quote(const std::string& value);

// The value as a bare word when it holds only characters the shell takes
// literally (letters, digits and _ - . , : / = + @ %), else in single
// quotes. Use it where the command text shows a value without quotes
// (a CPU count, a memory size, a port). An empty value stays empty.
std::string vbm_word(const std::string& value);

// The words the shell makes of `line`, for lines written in the forms
// above: blanks between words; bare characters of that literal set; text
// in single quotes; text in double quotes, where a backslash escapes
// " \ $ and `; a backslash before one character outside quotes. False,
// with `words` unspecified, for anything else (an expansion, a
// redirection, a second command, a pattern, an unended quote): such a
// line is not a plain command and is not run.
[[nodiscard]] bool split_command_words(const std::string& line, std::vector<std::string>& words);

#endif
