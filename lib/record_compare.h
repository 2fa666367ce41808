// Equality of one field of a plain record, by its type, for comparing
// records field by field through their field lists.
#ifndef LIB_RECORD_COMPARE_H
#define LIB_RECORD_COMPARE_H

#include <cstddef>
#include <cstring>

template <typename T>
bool same_field(const T& a, const T& b) {
    return a == b;
}

// NUL-terminated texts; bytes after the terminator do not count.
template <std::size_t N>
bool same_field(const char (&a)[N], const char (&b)[N]) {
    return std::strcmp(a, b) == 0;
}

#endif
