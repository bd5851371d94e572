// The XML layer of the package reader, on Expat: the element tree that every
// reader of package XML works on, built whole (parse_xml) or incrementally
// from a byte source with detaching of finished elements (xml_events).
//
// Safety: a document type declaration aborts the parse wherever it stands;
// parameter and external entities are never read; only the predefined
// entities and character references expand. Nesting deeper than
// kMaxXmlDepth, a tree that keeps more than kMaxRetainedBytes, and a single
// token longer than kMaxTokenBytes are refused, so hostile input cannot make
// memory grow without bound. Documents in UTF-8, UTF-16, ISO-8859-1 and ASCII
// are read natively; the single-byte code pages that base::Codec knows (for
// example windows-1252, which older writers declare) are read through
// Expat's unknown-encoding hook, with the page's undefined bytes invalid.
//
// Names are qualified as "{namespace}local"; prefixes play no role and
// namespace declarations are not attributes. Comments and processing
// instructions are dropped.
//
// Every failure of a parse (not well-formed, a document type or entity
// declaration, too deep, too large, no root element) is MorvaError
// E_FILE_CORRUPT "bad_xml" with the folder of the part being parsed as
// "part". No exception ever unwinds through Expat: its callbacks catch
// everything, stop the parser, and the failure is raised once Expat has
// returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::container {

inline constexpr std::size_t kMaxXmlDepth = 1024;
inline constexpr std::uint64_t kMaxRetainedBytes = 268'435'456;
inline constexpr std::uint64_t kMaxTokenBytes = 67'108'864;

// The bounds of one parse; tests shrink them.
struct XmlLimits {
  std::size_t max_depth = kMaxXmlDepth;
  // Approximate bytes of the elements kept in the tree (text, names, overhead).
  std::uint64_t max_retained = kMaxRetainedBytes;
  // Bytes fed without any element or text coming out (one huge token).
  std::uint64_t max_token = kMaxTokenBytes;
};

// How text is written into package XML. The default escapes element text:
// "&", "<" and ">" become entity references, a carriage return "&#13;" (a
// parser would read it bare as a line feed), and nothing else changes.
struct XmlEscape {
  // An attribute value: '"' also becomes "&quot;", and tab and line feed
  // become character references (a reader's attribute-value normalisation
  // would otherwise read them back as spaces).
  bool attribute = false;
  // The spreadsheet escape (the ST_Xstring form) for what XML cannot carry:
  // the controls XML 1.0 forbids (all below U+0020 but tab and line feed),
  // U+FFFE and U+FFFF, and the carriage return that parsers turn into a line
  // feed, become "_xHHHH_"; an underscore that already starts such a sequence
  // becomes "_x005F_", so the text reads back unchanged; each ill-formed
  // UTF-8 sequence becomes U+FFFD instead of being copied through.
  bool xstring = false;
};

// Appends `text` to `out`, escaped as `how` says.
void append_xml_escaped(std::string& out, std::string_view text, XmlEscape how = {});
std::string xml_escape(std::string_view text, XmlEscape how = {});
namespace detail {
struct TreeBuilder;
}

// One element of a parsed tree. Owns its children. Holds document text, so it
// has no printed form.
class Element {
 public:
  explicit Element(std::string tag_) : tag(std::move(tag_)) {}
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrib;  // document order
  std::optional<std::string> text;
  std::optional<std::string> tail;

  // The attribute's value, or nullptr.
  const std::string* attr(std::string_view name) const;
  std::string get(std::string_view name, std::string_view fallback = {}) const;

  const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
  // First direct child with `tag`, or nullptr.
  const Element* find(std::string_view tag) const;
  // Direct children with `tag`, in order.
  std::vector<const Element*> findall(std::string_view tag) const;
  // This element and its descendants with `tag`, in document order.
  std::vector<const Element*> iter(std::string_view tag) const;

  Element& append(std::unique_ptr<Element> child);
  // Detaches and destroys `child`; false when it is not a direct child.
  bool remove(const Element* child);
  // Drops children, attributes, text and tail.
  void clear();

 private:
  // The incremental reader takes a finished element off the end of its
  // parent's children, where it stands when it ends.
  friend struct detail::TreeBuilder;

  std::vector<std::unique_ptr<Element>> children_;
};

// Parses a whole document; `part` is the package member it comes from (only
// its folder reaches an error).
std::unique_ptr<Element> parse_xml(std::string_view bytes, std::string_view part,
                                   const XmlLimits& limits = {});

enum class XmlEvent { START, END };

struct XmlItem {
  XmlEvent event;
  Element* element;
};

// What xml_events hands out: the requested tags and events.
struct XmlEventFilter {
  std::vector<std::string> tags;
  bool want_start = false;
  bool want_end = true;
};

// Incremental parse of `source` (the bytes of `part`) into (event, element)
// pairs for the requested tags, read in reads of `chunk` bytes (a short read
// is fine; an empty one is the end). An element of a requested tag leaves its
// parent's children as soon as it ends, at a constant cost whatever the
// number of its siblings, and is destroyed when the pair after its last pair
// is asked for; the root is never taken out, and elements of other tags stay
// in the tree. So a document streamed by a repeated element holds only those
// of one read. A handed-out element stays valid until the next call of
// next(). Pairs found before a failure are handed out
// first; then the failure is raised: "bad_xml" for the document, a source's
// own error unchanged. The source is released when the sequence ends, fails,
// is closed or is dropped. One consumer thread.
base::Pull<XmlItem> xml_events(std::unique_ptr<io::ByteSource> source, std::string part,
                               XmlEventFilter filter, std::size_t chunk = 65536,
                               const XmlLimits& limits = {});

}  // namespace morva::core::formats::container
