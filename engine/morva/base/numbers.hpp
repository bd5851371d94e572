// Number text with Python's rules: the engine's behaviour was first pinned
// against Python, and fakes, reports and Keys must print numbers identically.
#pragma once

#include <string>

namespace morva::base {

// repr(float): the shortest text that reads back to the same double, in fixed
// notation for decimal exponents -5 < e < 16 ("12.0", "0.0001") and scientific
// otherwise ("1e+16", "1e-05", "1.5e+16"); "inf", "-inf", "nan".
std::string repr_float(double value);

}  // namespace morva::base
