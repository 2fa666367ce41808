// Converting real numbers read from files, the command line or the client
// to int without undefined behaviour.
#ifndef LIB_NUMBER_CONVERT_H
#define LIB_NUMBER_CONVERT_H

#include <climits>
#include <cmath>

// Truncates toward zero; values beyond the int range are clamped to it and
// NaN gives 0.
inline int truncate_to_int(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

#endif
