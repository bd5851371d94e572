#include "morva/core/formats/container/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <new>

#include "morva/base/codepages.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/reasons.hpp"
#include "morva/core/formats/container/xml_encoding.hpp"

namespace morva::core::formats::container {

// ---- Escaping --------------------------------------------------------------

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" at text[i]: the form a reader would decode.
bool starts_xstring_escape(std::string_view text, std::size_t i) {
  return i + 6 < text.size() && text[i] == '_' && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
         is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_';
}

// XML 1.0 cannot carry these; a carriage return would come back as a line feed.
bool needs_xstring_escape(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A) || cp == 0xFFFE || cp == 0xFFFF;
}

void append_xstring_escape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
  out.push_back('_');
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text, XmlEscape how) {
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80 && how.xstring) {
      const base::Utf8Step step = base::decode_utf8_at(text, i);
      if (needs_xstring_escape(step.cp)) {
        append_xstring_escape(out, step.cp);
      } else if (step.cp == base::kReplacementChar) {
        base::append_utf8(out, step.cp);  // ill-formed bytes are never copied through
      } else {
        out.append(text.substr(i, step.length));
      }
      i += step.length;
      continue;
    }
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (how.attribute && c == '"') {
      out += "&quot;";
    } else if (how.attribute && c == '\t') {
      out += "&#9;";
    } else if (how.attribute && c == '\n') {
      out += "&#10;";
    } else if (how.xstring && c == '_' && starts_xstring_escape(text, i)) {
      out += "_x005F_";
    } else if (how.xstring && needs_xstring_escape(b)) {
      append_xstring_escape(out, b);
    } else if (c == '\r') {
      // A parser reads a bare carriage return as a line feed.
      out += "&#13;";
    } else {
      out.push_back(c);
    }
    ++i;
  }
}

std::string xml_escape(std::string_view text, XmlEscape how) {
  std::string out;
  append_xml_escaped(out, text, how);
  return out;
}

// ---- Element ---------------------------------------------------------------

const std::string* Element::attr(std::string_view name) const {
  for (const auto& [key, value] : attrib) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string Element::get(std::string_view name, std::string_view fallback) const {
  const std::string* value = attr(name);
  return value ? *value : std::string(fallback);
}

const Element* Element::find(std::string_view wanted) const {
  for (const auto& child : children_) {
    if (child->tag == wanted) return child.get();
  }
  return nullptr;
}

std::vector<const Element*> Element::findall(std::string_view wanted) const {
  std::vector<const Element*> out;
  for (const auto& child : children_) {
    if (child->tag == wanted) out.push_back(child.get());
  }
  return out;
}

std::vector<const Element*> Element::iter(std::string_view wanted) const {
  // Depth-first without recursion: trees may be as deep as kMaxXmlDepth.
  std::vector<const Element*> out;
  std::vector<std::pair<const Element*, std::size_t>> stack{{this, 0}};
  if (tag == wanted) out.push_back(this);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children_.size()) {
      stack.pop_back();
      continue;
    }
    const Element* child = node->children_[next++].get();
    if (child->tag == wanted) out.push_back(child);
    stack.emplace_back(child, 0);
  }
  return out;
}

Element& Element::append(std::unique_ptr<Element> child) {
  children_.push_back(std::move(child));
  return *children_.back();
}

bool Element::remove(const Element* child) {
  const auto it = std::find_if(children_.begin(), children_.end(),
                               [child](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

void Element::clear() {
  children_.clear();
  attrib.clear();
  text.reset();
  tail.reset();
}

// ---- tree building on Expat -------------------------------------------------

bool fill_single_byte_encoding(const XML_Char* name, XML_Encoding* info) {
  const auto codec = base::Codec::find(name);
  if (!codec || codec->kind() != base::CodecKind::SINGLE_BYTE) return false;
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = codec->decode_byte(static_cast<unsigned char>(b));
    info->map[b] = cp == base::detail::kUndefinedByte ? -1 : static_cast<int>(cp);
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return true;
}

namespace detail {

namespace {

constexpr std::uint64_t kElementCost = sizeof(Element) + 64;
constexpr std::uint64_t kAttrCost = 64;

std::uint64_t footprint(const Element& root) {
  std::uint64_t total = 0;
  std::vector<const Element*> stack{&root};
  while (!stack.empty()) {
    const Element* e = stack.back();
    stack.pop_back();
    total += kElementCost + e->tag.size();
    for (const auto& [k, v] : e->attrib) total += kAttrCost + k.size() + v.size();
    if (e->text) total += e->text->size();
    if (e->tail) total += e->tail->size();
    for (const auto& c : e->children()) stack.push_back(c.get());
  }
  return total;
}

// "uri}local" (Expat's form with '}' as the separator) becomes "{uri}local".
std::string qualify(const XML_Char* name) {
  const std::string_view n(name);
  if (n.find('}') == std::string_view::npos) return std::string(n);
  std::string out;
  out.reserve(n.size() + 1);
  out.push_back('{');
  out.append(n);
  return out;
}

}  // namespace

// A pair waiting to be handed out, or an element waiting to be destroyed
// (DETACH). A requested element leaves its parent's children when it ends and
// is owned by the entry of its END (or DETACH) from then on.
struct Queued {
  enum class Kind { START, END, DETACH } kind;
  Element* element;
  std::unique_ptr<Element> owned;
};

struct TreeBuilder {
  XML_Parser parser = nullptr;
  std::unique_ptr<Element> root;
  std::vector<Element*> stack;
  std::vector<bool> matched;  // beside `stack`: is the element's tag requested
  Element* last = nullptr;    // where character data goes
  bool in_tail = false;
  std::uint64_t retained = 0;
  std::uint64_t callbacks = 0;

  bool events = false;
  bool want_start = false;
  bool want_end = false;
  std::vector<std::string> tags;
  std::deque<Queued> queue;

  XmlLimits limits;
  std::string part;
  bool refused = false;                // the document broke a rule or a bound
  std::exception_ptr abort_exception;  // a callback failed

  TreeBuilder(const XmlLimits& limits_, std::string part_)
      : limits(limits_), part(std::move(part_)) {
    parser = XML_ParserCreateNS(nullptr, '}');
    if (!parser) raise_error(ErrorCode::OUT_OF_MEMORY);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &TreeBuilder::on_start, &TreeBuilder::on_end);
    XML_SetCharacterDataHandler(parser, &TreeBuilder::on_text);
    XML_SetStartDoctypeDeclHandler(parser, &TreeBuilder::on_doctype);
    XML_SetEntityDeclHandler(parser, &TreeBuilder::on_entity);
    XML_SetExternalEntityRefHandler(parser, &TreeBuilder::on_external);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, &TreeBuilder::on_unknown_encoding, this);
  }
  // The tree is at most kMaxXmlDepth deep, so its recursive destruction is safe.
  ~TreeBuilder() { XML_ParserFree(parser); }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Stops the parse for a document that breaks a rule or a bound.
  void refuse() noexcept {
    if (!abort_exception) refused = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Bounds are checked inside the callbacks; the error thrown there is kept
  // by guarded() and raised after Expat returns.
  void charge(std::uint64_t bytes) {
    retained += bytes;
    if (retained > limits.max_retained) fail_document();
  }

  [[noreturn]] void fail_document() const {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XML, part);
  }

  bool is_requested(const std::string& tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    if (stack.size() >= limits.max_depth) {
      fail_document();
    }
    auto owned = std::make_unique<Element>(qualify(name));
    std::uint64_t cost = kElementCost + owned->tag.size();
    for (const XML_Char** a = atts; *a; a += 2) {
      owned->attrib.emplace_back(qualify(a[0]), a[1]);
      cost += kAttrCost + owned->attrib.back().first.size() + owned->attrib.back().second.size();
    }
    Element* e = owned.get();
    if (stack.empty()) {
      root = std::move(owned);
    } else {
      stack.back()->append(std::move(owned));
    }
    const bool wanted = events && is_requested(e->tag);
    stack.push_back(e);
    matched.push_back(wanted);
    last = e;
    in_tail = false;
    charge(cost);
    if (wanted && want_start) queue.push_back({Queued::Kind::START, e, nullptr});
  }

  void end() {
    Element* e = stack.back();
    const bool wanted = matched.back();
    stack.pop_back();
    matched.pop_back();
    last = e;
    in_tail = true;
    if (wanted) {
      // A finished element is its parent's last child: taking it off the
      // back costs the same however many siblings the read brought.
      std::unique_ptr<Element> owned;
      if (!stack.empty()) {
        auto& siblings = stack.back()->children_;
        owned = std::move(siblings.back());
        siblings.pop_back();
      }
      queue.push_back({want_end ? Queued::Kind::END : Queued::Kind::DETACH, e, std::move(owned)});
    }
  }

  void data(const XML_Char* s, int len) {
    if (!last || len <= 0) return;
    std::optional<std::string>& slot = in_tail ? last->tail : last->text;
    if (!slot) slot.emplace();
    slot->append(s, static_cast<std::size_t>(len));
    charge(static_cast<std::uint64_t>(len));
  }

  // Destroys an element taken out of the tree when it ended (the root, never
  // taken out, stays).
  void detach(std::unique_ptr<Element> owned) {
    if (!owned) return;
    if (last == owned.get()) last = nullptr;
    retained -= std::min(retained, footprint(*owned));
  }

  // Runs a callback's work. Nothing may unwind through Expat's C frames: a
  // failure is kept, the parser stopped, and raise() throws it once
  // XML_Parse has returned.
  template <typename F>
  void guarded(F&& body) noexcept {
    ++callbacks;
    if (refused || abort_exception) return;
    try {
      body();
    } catch (...) {
      abort_exception = std::current_exception();
      XML_StopParser(parser, XML_FALSE);
    }
  }

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<TreeBuilder*>(self);
    b->guarded([&] { b->start(name, atts); });
  }
  static void XMLCALL on_end(void* self, const XML_Char*) {
    auto* b = static_cast<TreeBuilder*>(self);
    b->guarded([&] { b->end(); });
  }
  static void XMLCALL on_text(void* self, const XML_Char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(self);
    b->guarded([&] { b->data(s, len); });
  }
  // Document type and entity declarations are refused wherever they stand.
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    static_cast<TreeBuilder*>(self)->refuse();
  }
  static void XMLCALL on_entity(void* self, const XML_Char*, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
    static_cast<TreeBuilder*>(self)->refuse();
  }
  static int XMLCALL on_external(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
    return XML_STATUS_ERROR;
  }
  static int XMLCALL on_unknown_encoding(void* self, const XML_Char* name, XML_Encoding* info) {
    auto* b = static_cast<TreeBuilder*>(self);
    bool known = false;
    b->guarded([&] { known = fill_single_byte_encoding(name, info); });
    return known ? XML_STATUS_OK : XML_STATUS_ERROR;
  }

  // After a failed XML_Parse*: the failure kept by a callback, else the
  // document's.
  [[noreturn]] void raise() const {
    if (abort_exception) std::rethrow_exception(abort_exception);
    fail_document();
  }
};

}  // namespace detail

std::unique_ptr<Element> parse_xml(std::string_view bytes, std::string_view part,
                                   const XmlLimits& limits) {
  detail::TreeBuilder builder(limits, std::string(part));
  // Expat takes an int length; feed larger inputs in pieces.
  constexpr std::size_t kPiece = 1 << 30;
  do {
    const std::size_t n = std::min(bytes.size(), kPiece);
    const bool final = n == bytes.size();
    if (XML_Parse(builder.parser, bytes.data(), static_cast<int>(n), final) != XML_STATUS_OK) {
      builder.raise();
    }
    bytes.remove_prefix(n);
  } while (!bytes.empty());
  if (!builder.root) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XML, part);
  return std::move(builder.root);
}

// ---- incremental reading ------------------------------------------------------

namespace {

// Reads are fed to Expat whole; its lengths are ints.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// The state of one xml_events sequence, shared by its generator and its
// close hook.
class EventParse {
 public:
  EventParse(std::unique_ptr<io::ByteSource> source, std::string part, XmlEventFilter filter,
             std::size_t chunk, const XmlLimits& limits)
      : source_(std::move(source)),
        chunk_(std::clamp<std::size_t>(chunk, 1, kMaxChunk)),
        limits_(limits),
        builder_(std::make_unique<detail::TreeBuilder>(limits, std::move(part))) {
    builder_->events = true;
    builder_->tags = std::move(filter.tags);
    builder_->want_start = filter.want_start;
    builder_->want_end = filter.want_end;
  }

  std::optional<XmlItem> next();

  // Releases the source and the tree.
  void close() {
    builder_.reset();
    source_.reset();
  }

 private:
  void feed();
  void fail_document() {
    failed_ = true;
    try {
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XML, builder_->part);
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::unique_ptr<io::ByteSource> source_;
  std::size_t chunk_;
  XmlLimits limits_;
  std::unique_ptr<detail::TreeBuilder> builder_;
  bool done_ = false;
  bool failed_ = false;
  std::exception_ptr error_;
};

std::optional<XmlItem> EventParse::next() {
  if (!builder_) return std::nullopt;
  auto& b = *builder_;
  for (;;) {
    while (!b.queue.empty()) {
      detail::Queued q = std::move(b.queue.front());
      b.queue.pop_front();
      if (q.kind == detail::Queued::Kind::DETACH) {
        b.detach(std::move(q.owned));
        continue;
      }
      if (q.kind == detail::Queued::Kind::END) {
        // Destroyed when the consumer comes back for the next pair.
        b.queue.push_front({detail::Queued::Kind::DETACH, q.element, std::move(q.owned)});
        return XmlItem{XmlEvent::END, q.element};
      }
      return XmlItem{XmlEvent::START, q.element};
    }
    if (failed_) {
      if (error_) std::rethrow_exception(error_);
      return std::nullopt;
    }
    if (done_) return std::nullopt;
    feed();
  }
}

void EventParse::feed() {
  auto& b = *builder_;
  std::uint64_t stalled = 0;
  for (;;) {
    std::string bytes;
    try {
      bytes = source_->read(chunk_);
    } catch (...) {
      failed_ = true;
      error_ = std::current_exception();
      return;
    }
    const std::uint64_t before = b.callbacks;
    // Expat takes int lengths: a read longer than that goes in pieces.
    bool parsed = true;
    std::string_view rest = bytes;
    do {
      const std::size_t n = std::min(rest.size(), kMaxChunk);
      parsed =
          XML_Parse(b.parser, rest.data(), static_cast<int>(n), bytes.empty()) == XML_STATUS_OK;
      rest.remove_prefix(n);
    } while (parsed && !rest.empty());
    if (!parsed) {
      failed_ = true;
      try {
        b.raise();
      } catch (...) {
        error_ = std::current_exception();
      }
      return;
    }
    if (bytes.empty()) {
      done_ = true;
      if (!b.root) fail_document();
      return;
    }
    if (!b.queue.empty()) return;
    // Nothing came out of this chunk: Expat is holding one long token (an
    // attribute, a name, a comment) in its buffer. Bound how long it may get.
    stalled = b.callbacks == before ? stalled + bytes.size() : 0;
    if (stalled > limits_.max_token) {
      fail_document();
      return;
    }
  }
}

}  // namespace

base::Pull<XmlItem> xml_events(std::unique_ptr<io::ByteSource> source, std::string part,
                               XmlEventFilter filter, std::size_t chunk, const XmlLimits& limits) {
  auto parse = std::make_shared<EventParse>(std::move(source), std::move(part), std::move(filter),
                                            chunk, limits);
  return base::Pull<XmlItem>([parse] { return parse->next(); }, [parse] { parse->close(); });
}

}  // namespace morva::core::formats::container
