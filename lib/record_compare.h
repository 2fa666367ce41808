// Equality of one field of a plain record, for comparing records field by
// field through their field lists.
#ifndef LIB_RECORD_COMPARE_H
#define LIB_RECORD_COMPARE_H

#include <cstring>

template <typename T>
bool same_value(const T& a, const T& b) {
    return a == b;
}

// NUL-terminated texts; bytes after the terminator do not count.
inline bool same_text(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

#endif
