// The element scanners of the restore: string items, text runs, phonetic
// runs and formula elements found in the raw bytes of workbook XML that an AI
// or a person produced. Stage: restore.
//
// Such XML is outside input of any size (a shared-strings part may be
// hundreds of megabytes), so elements are found by hand scanners that look at
// each byte a bounded number of times, never by a backtracking pattern. An
// element is "<", an optional namespace prefix (an XML name and a colon),
// its name, then ">" or "/>" or white space, attributes up to the first ">"
// and that ">". A start tag whose last byte before ">" is "/" is an empty
// element: it has no content and ends there, whatever follows it. Any other
// start tag opens content that runs to the first end tag of the same name
// with any prefix ("</" prefix? name ">"); a start tag with no such end tag
// after it is no element, and the scan goes on after its "<".
//
// Pure functions of their arguments, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morva::core::formats::sheets::restore {

// One element found in a byte string; offsets are into that string.
struct XmlElement {
  std::size_t start = 0;    // its "<"
  std::size_t end = 0;      // just past its last byte
  std::string_view prefix;  // the start tag's prefix with its colon, or empty
  std::string_view attrs;   // the start tag's bytes after the name, before ">" or "/>"
  std::size_t tag_end = 0;  // just past the start tag's ">"
  std::optional<std::string_view> content;  // nullopt for an empty element
  std::string_view end_tag;                 // the end tag as written; empty for an empty element
};

// Finds elements of one name left to right without overlap. The scanner
// remembers where no end tag is left, so a whole pass stays linear.
class ElementScanner {
 public:
  ElementScanner(std::string_view data, std::string_view name);
  std::optional<XmlElement> next();

 private:
  // Where the end tag starts at or after `from`, with its length; npos when
  // none.
  std::pair<std::size_t, std::size_t> find_end(std::size_t from);

  std::string_view data_;
  std::string_view name_;
  std::size_t pos_ = 0;
  std::size_t no_end_from_;
};

// The bytes with every element of `name` replaced by what `edit` returns for
// it (nullopt keeps it); the bytes between elements are copied. Returns
// nullopt when nothing changed.
template <class Edit>
std::optional<std::string> replace_elements(std::string_view data, std::string_view name,
                                            Edit&& edit) {
  ElementScanner scanner(data, name);
  std::optional<std::string> out;
  std::size_t copied = 0;
  while (std::optional<XmlElement> el = scanner.next()) {
    std::optional<std::string> with = edit(*el);
    if (!with) continue;
    if (!out) out.emplace();
    out->append(data.substr(copied, el->start - copied));
    out->append(*with);
    copied = el->end;
  }
  if (out) out->append(data.substr(copied));
  return out;
}

// An ASCII white-space byte of XML text patterns: space, tab, line feed,
// carriage return, form feed, vertical tab.
bool is_xml_space(char c);

// The length of the namespace prefix (an XML name and its colon) that starts
// at `pos`; 0 when none does.
std::size_t prefix_length(std::string_view data, std::size_t pos);

// `body` without its phonetic runs ("rPh" elements, content and all).
std::string without_phonetic_runs(std::string_view body);

// The text an XML element's bytes stand for: character references and the
// five named entities resolved. FILE_CORRUPT "bad_utf8" (no part) when the
// bytes are not UTF-8, "bad_char_ref" for a reference no text can hold.
std::string element_text(std::string_view bytes);

}  // namespace morva::core::formats::sheets::restore
