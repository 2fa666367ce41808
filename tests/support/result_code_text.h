// VirtualBox's result codes as VBoxManage shows them, by name: for canned
// VBoxManage answers and for looking for a code in what the stand-in printed.
#ifndef TESTS_SUPPORT_RESULT_CODE_TEXT_H
#define TESTS_SUPPORT_RESULT_CODE_TEXT_H

#include <string>

#include "vmcradle/vbox_results.h"

// "0x80bb0007", as the stand-in's fault lines take a code.
std::string code_hex(int code);
// "(0x80bb0007)", as an error line ends.
std::string code_in_parens(int code);
// "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)", as a Details line names it.
std::string named_code(int code);

#endif
