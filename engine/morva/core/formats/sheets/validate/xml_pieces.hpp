// The well-formedness of a worksheet part checked in pieces, so that the
// processes of a cell check can share it instead of one process reading the
// whole part once more.
//
// The part is cut into segments (segments.hpp: every cut follows a row's end
// tag). Each segment between the first and the last must be well-formed
// element content that ends where more content may follow; the first and
// the last together must be a well-formed document in which the first ends
// right after an end tag inside the root element. When all of that holds, so
// does the whole part: well-formed content put where content may stand keeps
// a document well-formed. The converse fails only where a cut falls inside a
// comment or a CDATA section, or where the part is not in UTF-8: the pieces
// are inconclusive then, and the caller checks the part whole.
#pragma once

#include <optional>
#include <string_view>

namespace morva::core::formats::sheets {

// Whether the part that begins with `head` declares no encoding or UTF-8 (and
// starts with no UTF-16 byte order mark), so that its segments can be parsed
// without their document's declaration.
bool utf8_declared(std::string_view head);

// Whether `segment` is well-formed element content in UTF-8 that ends where
// more content may follow.
bool content_well_formed(std::string_view segment);

// Whether `first` then `last` is a well-formed document with `first` ending
// right after an end tag inside the root element; without `last`, whether
// `first` alone is a well-formed document (a part of one segment).
bool ends_well_formed(std::string_view first, std::optional<std::string_view> last);

}  // namespace morva::core::formats::sheets
