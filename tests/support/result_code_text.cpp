// VirtualBox's result codes as VBoxManage shows them: the stand-in's own
// printing, so that canned answers and the stand-in's read the same.
#include "tests/support/result_code_text.h"

#include <cstdint>

#include "tools/vboxsim/sim_errors.h"

std::string code_hex(int code) {
    return vboxsim::hex_code(static_cast<std::uint32_t>(code), false);
}

std::string code_in_parens(int code) { return "(" + code_hex(code) + ")"; }

std::string named_code(int code) { return vboxsim::code_text(static_cast<std::uint32_t>(code)); }
