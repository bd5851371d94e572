// A quick proof that a piece of a worksheet is well-formed element content:
// for the XML that real writers make (ASCII names, attributes in either
// quote, UTF-8 text, the predefined and numeric references), read without the
// general XML parser, which is several times slower on such content.
#pragma once

#include <string_view>

namespace morva::core::formats::sheets {

// True when `segment`, put inside an element of its own ("<r>" segment
// "</r>"), is certainly a well-formed document: every tag it opens it closes,
// in order, and closes nothing else. False says only that the segment leaves
// the subset read here (a comment, a CDATA section, a non-ASCII name, an
// error): the general parser must judge it then.
bool content_in_subset(std::string_view segment);

}  // namespace morva::core::formats::sheets
