// Small text and number helpers shared by the whole program.
#pragma once

// False for infinities and NaN (numbers read from outside are checked with it).
bool ganto_is_finite(double x);
