// Finiteness of numbers read from outside.
#include "lib/str_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs ganto_is_finite over a table in which the extremes a double can hold, denorm_min(), max()
// and lowest(), count as finite while both infinities and NaN do not; the index in the failure
// message identifies the row.
TEST(GantoIsFinite, RejectsInfinityAndNan) {
    const struct {
        double value;
        bool finite;
    } cases[] = {
        {0.0, true},
        {-1.5, true},
        {std::numeric_limits<double>::max(), true},
        {std::numeric_limits<double>::lowest(), true},
        {std::numeric_limits<double>::denorm_min(), true},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::nan(""), false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(ganto_is_finite(cases[i].value), cases[i].finite) << "case " << i;
    }
}

}  // namespace
