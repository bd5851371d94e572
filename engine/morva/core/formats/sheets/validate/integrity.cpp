// The package integrity checks.
#include "morva/core/formats/sheets/validate/integrity.hpp"

#include <expat.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml_encoding.hpp"
#include "morva/core/formats/sheets/xlsx/reachable.hpp"

namespace morva::core::formats::sheets {

namespace {

// Expat takes int lengths: larger pieces go in several calls.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Folds case byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char above 0x7F can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the argument, so the argument's storage must outlive it.
std::string_view strip_slashes(std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  return name;
}

}  // namespace

// The Expat handle with the state its callbacks write. Expat gets this object's address as user
// data, so the object must stay in place while the handle lives; XmlChecker holds it by
// unique_ptr.
struct XmlChecker::Parser {
  XML_Parser p = nullptr;
  bool refused = false;
  int depth = 0;
  // A byte offset counted over all pieces fed, not within the current one.
  std::int64_t end_tag_end = -1;

  explicit Parser(bool track) {
    p = XML_ParserCreate(nullptr);
    if (!p) raise_error(ErrorCode::OUT_OF_MEMORY);
    XML_SetUserData(p, this);
    XML_SetStartDoctypeDeclHandler(p, &Parser::on_doctype);
    XML_SetEntityDeclHandler(p, &Parser::on_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(p, &Parser::on_unknown_encoding, nullptr);
    // Without these handlers depth stays 0 and end_tag_end stays -1.
    if (track) XML_SetElementHandler(p, &Parser::on_start, &Parser::on_end);
  }
  ~Parser() { XML_ParserFree(p); }
  // A copy would free the same handle twice, and the callbacks would still write to the first
  // object.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // A declaration stops the parse: the document is refused, never thrown through Expat.
  void refuse() noexcept {
    refused = true;
    // XML_FALSE makes the stop final rather than a resumable pause, so the running XML_Parse
    // returns an error to feed().
    XML_StopParser(p, XML_FALSE);
  }
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    static_cast<Parser*>(self)->refuse();
  }
  static void XMLCALL on_entity(void* self, const XML_Char*, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
    static_cast<Parser*>(self)->refuse();
  }
  static void XMLCALL on_start(void* self, const XML_Char*, const XML_Char**) {
    ++static_cast<Parser*>(self)->depth;
  }
  static void XMLCALL on_end(void* self, const XML_Char*) {
    auto* me = static_cast<Parser*>(self);
    --me->depth;
    // An empty-element tag's end is no event of its own: it has no bytes.
    const int count = XML_GetCurrentByteCount(me->p);
    // For "<a><b/></a>" the end of b has count 0 and is passed over; "</a>" starts at byte 7 with
    // count 4, giving 11.
    if (count > 0) me->end_tag_end = XML_GetCurrentByteIndex(me->p) + count;
  }
  static int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
    try {
      return container::fill_single_byte_encoding(name, info) ? XML_STATUS_OK : XML_STATUS_ERROR;
    } catch (...) {
      // An exception must not cross Expat's C frames; the error status makes the parse fail
      // instead.
      return XML_STATUS_ERROR;
    }
  }
};

XmlChecker::XmlChecker(bool track) : parser_(std::make_unique<Parser>(track)) {}
XmlChecker::~XmlChecker() = default;

int XmlChecker::depth() const {
  return parser_->depth;
}

std::int64_t XmlChecker::end_tag_end() const {
  return parser_->end_tag_end;
}

// Once a piece fails or the final one is taken, later calls do nothing, so callers may go on
// feeding without checking ok().
void XmlChecker::feed(std::string_view data, bool final) {
  if (!ok_ || done_) return;
  // The body runs at least once, so an empty final piece still reaches Expat and ends the
  // document.
  do {
    const std::size_t n = std::min(data.size(), kMaxPiece);
    // Only the last slice may be final: 2.5 GiB goes in as 1, 1 and 0.5 GiB, and just the third
    // can carry the flag.
    const bool last = final && n == data.size();
    if (XML_Parse(parser_->p, data.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK ||
        parser_->refused) {
      ok_ = false;
      break;
    }
    data.remove_prefix(n);
  } while (!data.empty());
  done_ = final;
}

bool well_formed(io::ByteSource& src) {
  XmlChecker checker;
  // The stream is read to its end even after the check has failed, so a read error further on
  // still reaches the caller.
  for (;;) {
    const std::string piece = src.read(WELL_FORMED_CHUNK);
    if (piece.empty()) break;
    checker.feed(piece);
  }
  checker.feed({}, true);
  return checker.ok();
}

std::string CheckedSource::read(std::size_t n) {
  std::string data = src_.read(n);
  // An empty read is what closes the document, so a consumer that stops before getting one leaves
  // done() false and an unclosed root unnoticed.
  checker_.feed(data, data.empty());
  if (on_read_ && !data.empty()) on_read_(data.size());
  return data;
}

// Compares in both directions: overrides against the members, then members against the declared
// types.
std::optional<std::set<std::string>> untyped_parts(const xlsx::OoxmlPackage& pkg) {
  static constexpr std::string_view kTypes = "[Content_Types].xml";
  if (!pkg.has(kTypes)) return std::nullopt;
  std::set<std::string> overrides;
  const auto root = pkg.xml(kTypes);
  for (const auto& child : root->children()) {
    if (!child->tag.ends_with("Override")) continue;
    // Part names start with a slash and member names need not: "/xl/Styles.xml" becomes
    // "xl/styles.xml", matched against names lowered the same way.
    overrides.insert(lower(strip_slashes(child->get("PartName"))));
  }
  std::set<std::string> names;
  for (const std::string& name : pkg.names()) {
    if (!name.ends_with('/')) names.insert(lower(name));
  }
  std::set<std::string> defects;
  for (const std::string& o : overrides) {
    // The prefix keeps a missing part's entry distinct from a member without a type, as both share
    // one set.
    if (!names.contains(o)) defects.insert("override:" + o);
  }
  for (const std::string& name : pkg.names()) {
    if (name.ends_with('/') || name == kTypes) continue;
    if (!pkg.content_type(name)) defects.insert(name);
  }
  return defects;
}

bool content_types_ok(const xlsx::OoxmlPackage& pkg, const xlsx::OoxmlPackage* source) {
  auto defects = untyped_parts(pkg);
  if (!defects) return false;
  if (!defects->empty() && source) {
    // The input is examined only when the output has defects. An input without content types
    // excuses nothing.
    if (const auto before = untyped_parts(*source)) {
      for (const std::string& d : *before) defects->erase(d);
    }
  }
  return defects->empty();
}

std::set<std::pair<std::string, std::string>> broken_relationships(const xlsx::OoxmlPackage& pkg) {
  std::set<std::pair<std::string, std::string>> broken;
  // A relationships member that nothing reaches belongs to no part of the
  // workbook (an archiver's fork named like one): it is not read.
  const xlsx::ReachableParts reached(pkg);
  for (const std::string& name : pkg.names()) {
    if (!name.ends_with(".rels") || !reached.contains(name)) continue;
    const std::size_t slash = name.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    const std::string_view file = slash == std::string::npos
                                      ? std::string_view(name)
                                      : std::string_view(name).substr(slash + 1);
    // Finds the part that owns the relationships: "xl/worksheets/_rels/sheet1.xml.rels" gives
    // owner "xl/worksheets", then source "xl/worksheets/sheet1.xml".
    std::string_view owner = folder;
    if (owner.ends_with("_rels")) {
      owner.remove_suffix(5);
      while (owner.ends_with('/')) owner.remove_suffix(1);
    }
    std::string source;
    // The package's own ".rels" keeps an empty source. Otherwise the last 5 characters are
    // ".rels", since the whole name ends so, and the subtraction cannot wrap.
    if (file != ".rels") {
      std::string joined = std::string(owner) + "/" + std::string(file.substr(0, file.size() - 5));
      // With an empty owner the join begins with a slash: "/foo.xml" becomes "foo.xml".
      source = std::string(strip_slashes(joined));
    }
    for (const xlsx::Relationship& rel : pkg.rels(source)) {
      if (rel.external) continue;
      if (!pkg.has(rel.target)) broken.emplace(source, rel.target);
    }
  }
  return broken;
}

bool relationships_ok(const xlsx::OoxmlPackage& pkg, const xlsx::OoxmlPackage* source) {
  auto broken = broken_relationships(pkg);
  if (!broken.empty() && source) {
    // Source and target must both match, so a target already broken in the input still counts when
    // another part points to it.
    for (const auto& pair : broken_relationships(*source)) broken.erase(pair);
  }
  return broken.empty();
}

bool malformed_before(const xlsx::OoxmlPackage* source, std::string_view name) {
  // With no input, or no such member in it, the answer is false and a malformed output part finds
  // no excuse here.
  if (!source || !source->has(name)) return false;
  container::MemberSource stream(source->open(name));
  return !well_formed(stream);
}

bool structure_same(const xlsx::WorkbookStructure& input, const xlsx::WorkbookStructure& output,
                    const SheetRenameMap* renamed) {
  if (input.sheets.size() != output.sheets.size()) return false;
  for (std::size_t i = 0; i < input.sheets.size(); ++i) {
    const xlsx::SheetPart& a = input.sheets[i];
    const xlsx::SheetPart& b = output.sheets[i];
    // Points at the input's name or the map's value, both of which outlive the comparison, so no
    // string is copied.
    const std::string* wanted = &a.name;
    if (renamed) {
      if (auto it = renamed->find(a.name); it != renamed->end()) wanted = &it->second;
    }
    // Sheets are compared by position: the same sheets in another order fail. With "Jan" renamed
    // to "Feb", the output must say "Feb" at that index.
    if (std::tie(*wanted, a.state, a.kind) != std::tie(b.name, b.state, b.kind)) return false;
  }
  return true;
}

}  // namespace morva::core::formats::sheets
