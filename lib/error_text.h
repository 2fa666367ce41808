// The short English message of a platform error code.
#ifndef LIB_ERROR_TEXT_H
#define LIB_ERROR_TEXT_H

// A constant text for each known code; "Error %d" otherwise, formatted into a
// per-thread buffer that the next unknown code overwrites.
const char* gantoerror(int code);

#endif
