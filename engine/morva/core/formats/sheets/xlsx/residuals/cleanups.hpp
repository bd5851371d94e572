// The cleanups of places where a workbook's data survives outside its cells
// while the part itself stays: document properties, comments and their
// persons, chart caches, external-link caches, worksheet headers and footers,
// worksheet hyperlinks and their relationships.
//
// Each is a pure function from bytes to bytes, lexical: only the bytes of a
// matched element change, everything else (declaration, namespaces, attribute
// order, white space, line ends) is copied, and a part or tail without a match
// comes back byte-identical. Elements are found by linear scanners whatever
// their namespace prefix, and a rebuilt element keeps its prefix. None of them
// fails; any number of threads may run them.
#pragma once

#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx {

// The text of every cleaned comment: an em dash.
inline constexpr std::string_view COMMENT_TEXT = "\xE2\x80\x94";

// Core properties: creator, last modifier, title, subject, description,
// keywords, category, content status, identifier, language, version and
// revision become empty elements that keep their attributes; dates stay.
std::string clean_core(std::string_view data);
// Extended properties: HeadingPairs and TitlesOfParts go whole; Company,
// Manager, HyperlinkBase and Template are emptied.
std::string clean_app(std::string_view data);
// Custom properties: every property goes; the empty list stays.
std::string clean_custom(std::string_view data);
// Comments (legacy, or threaded when "threadedComment" is in the first 2000
// bytes): every text becomes COMMENT_TEXT, every author "Author N" (N from 1
// in document order, per part).
std::string clean_comments(std::string_view data);
// Persons of threaded comments: displayName "Person N", userId "personN",
// providerId "None", written last in the start tag; the id stays.
std::string clean_persons(std::string_view data);
// Charts: every string, number and multi-level string cache goes; the
// series' formulas stay, so the cells fill them again on open.
std::string clean_chart(std::string_view data);
// External links: the cached cells of the linked workbook (sheetDataSet) go.
std::string clean_external_link(std::string_view data);
// A worksheet tail: every header and footer text of headerFooter goes; the
// element and its attributes stay.
std::string clean_header_footer(std::string_view tail);
// A worksheet tail: the hyperlinks element goes whole.
std::string clean_hyperlinks(std::string_view tail);
// A worksheet's relationships: every relationship whose Type ends in
// "/hyperlink" goes, self-closing or written out with an end tag.
std::string clean_hyperlink_rels(std::string_view data);

}  // namespace morva::core::formats::sheets::xlsx
