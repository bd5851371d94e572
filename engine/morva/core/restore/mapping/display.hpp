// The text under which a restored original is written into a sentence or a
// text cell, when a fake stood inside a longer text or a text tool asks for it.
#pragma once

#include <string>

#include "morva/core/values.hpp"

namespace morva::core::restore {

// A text as it is; an integer in decimal; a float with an integral value as
// that integer (12.0 -> "12", -0.0 -> "0", 1e16 -> "10000000000000000"); any
// other float in its shortest round-trip form, positional down to 0.0001 and
// with an exponent below ("1e-05", "1.5e-05"); a date as YYYY-MM-DD; a
// date-time at exactly midnight as its date alone, otherwise
// YYYY-MM-DDTHH:MM:SS with ".ffffff" only when the microseconds are not zero
// (date-times carry no zone, so no offset is ever written); a time of day as
// HH:MM:SS[.ffffff]; a boolean as "True"/"False"; no value as "".
// The result is the caller's user data.
std::string display(const Raw& original);

}  // namespace morva::core::restore
