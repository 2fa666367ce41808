// Small text and number helpers shared by the whole program.
#ifndef LIB_STR_UTIL_H
#define LIB_STR_UTIL_H

// False for infinities and NaN (numbers read from outside are checked with it).
bool ganto_is_finite(double x);

#endif
