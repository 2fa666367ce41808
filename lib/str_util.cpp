// Small text and number helpers shared by the whole program.
#include "lib/str_util.h"

#include <cmath>

bool ganto_is_finite(double x) { return std::isfinite(x); }
