// The platform error codes the program returns, each named once after its
// message in lib/error_codes.def ("fopen() failed" is ERR_FOPEN). Results
// are 0 for success or one of these.
#ifndef LIB_ERROR_NUMBERS_H
#define LIB_ERROR_NUMBERS_H

#define PLATFORM_ERROR(name, code, text) constexpr int name = code;
#define PLATFORM_TEXT(code, text)
#include "lib/error_codes.def"
#undef PLATFORM_TEXT
#undef PLATFORM_ERROR

#endif
