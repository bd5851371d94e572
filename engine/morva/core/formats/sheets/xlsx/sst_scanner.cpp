#include "morva/core/formats/sheets/xlsx/sst_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/namespaces.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/xml_subset.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

// Bytes asked of the member per read; a token that does not fit asks for as
// much again as it already holds, so a long token costs linear time.
constexpr std::size_t kReadBytes = 256 * 1024;
// Well inside the general reader's bounds (container/xml.hpp), so that a part
// this reader takes is never one the general reader refuses for its size: a
// token or a run of idle bytes, the nesting, and the bytes the general reader
// keeps in its tree (estimated high here).
constexpr std::size_t kMaxToken = 16 * 1024 * 1024;
constexpr std::size_t kMaxDepth = 256;
constexpr std::uint64_t kMaxKept = 64 * 1024 * 1024;
constexpr std::uint64_t kElementCost = 512;
constexpr std::uint64_t kAttrCost = 128;

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";

using xml_subset::is_name_start;
using xml_subset::is_space;
using xml_subset::read_attribute_value;
using xml_subset::read_text;
using xml_subset::scan_name;
using xml_subset::Unsure;
using xml_subset::unsure;

// A piece of the bytes read ahead, [from, to), and what its reader found:
// its entries' texts end to end, where each ends and whether it is rich.
struct Piece {
  std::size_t from = 0;
  std::size_t to = 0;
  base::SecretString texts;
  std::vector<std::size_t> ends;
  std::vector<bool> rich;
  // What the piece added to the estimate of what the general reader keeps,
  // and the most it had added at any moment.
  std::uint64_t kept = 0;
  std::uint64_t peak = 0;
  bool read = false;  // to its end, sure of all of it
};

class Scanner {
 public:
  Scanner(container::MemberStream& stream, const SharedStringVisitor& each, std::int64_t& handed,
          const ScanSplit& split)
      : stream_(&stream), each_(each), handed_(handed), split_(split) {}
  // A reader of the piece [from, to) of `bytes`, which begins between two
  // entries of the root: it starts in the state `outer` is in there.
  Scanner(const Scanner& outer, const char* bytes, std::size_t from, std::size_t to,
          const SharedStringVisitor& each, std::int64_t& handed)
      : stream_(nullptr),
        each_(each),
        handed_(handed),
        shared_(bytes),
        pos_(from),
        end_(to),
        eof_(true),
        phase_(Phase::CONTENT),
        stack_(outer.stack_),
        names_(outer.names_),
        bindings_(outer.bindings_) {}
  ~Scanner() {
    base::cleanse_capacity(buf_);
    base::cleanse_capacity(text_);
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  void run();
  // Reads the whole piece, which must end between two entries of the root.
  void run_piece();

 private:
  // What an open element is to the entry around it.
  enum class Kind : std::uint8_t { OTHER, ENTRY, RUN };
  struct Frame {
    std::size_t name_at;
    std::size_t name_len;
    std::size_t bindings;  // namespace declarations it made
    Kind kind;
    bool collecting;  // a text element whose text is still being read
    bool saw_text_element;
  };
  struct Binding {
    std::string prefix;  // "" for the default namespace
    std::string uri;
  };
  struct Attribute {
    std::string_view name;
    std::size_t colon;
    std::string_view value;
    bool literal;
  };

  const char* data() const { return shared_ != nullptr ? shared_ : buf_.data(); }
  bool refill();
  std::size_t read_member(char* at, std::size_t want);
  void read_ahead(std::size_t want);
  void fill(base::SecretString& bytes, std::size_t want);
  bool split_ready() const;
  void read_side_by_side();
  std::vector<Piece> cut_pieces(std::size_t most) const;
  void read_piece(Piece& piece) const;
  void hand_over(Piece& piece);
  void start_document();
  bool read_prolog_or_epilog();
  bool read_markup(const char* p, const char* e);
  bool read_start_tag(const char* p, const char* e);
  bool read_end_tag(const char* p, const char* e);
  void open_element(std::string_view name, std::size_t colon, bool empty);
  void close_element();
  const std::string* resolve(std::string_view prefix) const;
  void charge(std::uint64_t cost);

  container::MemberStream* stream_;  // none for a piece
  const SharedStringVisitor& each_;
  std::int64_t& handed_;
  ScanSplit split_;
  bool split_tried_ = false;
  std::string entry_end_;  // the first entry's end tag, as written

  const char* shared_ = nullptr;  // a piece's bytes, read in place
  base::SecretString buf_;        // [pos_, end_) is read and not yet parsed
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;

  enum class Phase { PROLOG, CONTENT, EPILOG } phase_ = Phase::PROLOG;
  std::uint64_t idle_ = 0;
  std::vector<Frame> stack_;
  std::string names_;  // the open elements' names, one after the other
  std::vector<Binding> bindings_;
  std::vector<Attribute> attributes_;
  base::SecretString text_;  // the entry being read
  bool rich_ = false;
  bool in_entry_ = false;
  std::uint64_t kept_ = 0;
  std::uint64_t entry_kept_ = 0;
  std::uint64_t peak_ = 0;
};

// Reads up to `want` bytes of the member to `at`; 0 at its end. A member
// stream error leaves the table to the general reader.
std::size_t Scanner::read_member(char* at, std::size_t want) {
  std::size_t got = 0;
  try {
    got = stream_->read(at, want);
  } catch (...) {
    unsure();
  }
  if (got == 0) eof_ = true;
  return got;
}

// Moves the unparsed bytes to the front and reads more after them; false at
// the member's end.
bool Scanner::refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ > kMaxToken) unsure();
  const std::size_t want = std::max(kReadBytes, end_);
  if (buf_.size() < end_ + want) buf_.resize(end_ + want);
  const std::size_t got = read_member(buf_.data() + end_, want);
  end_ += got;
  return got != 0;
}

// The byte order mark and XML declaration: only UTF-8 (declared or not). A
// document type anywhere in the head is left to the general reader, which
// refuses it before any entry.
void Scanner::start_document() {
  while (end_ < DTD_HEAD_BYTES && refill()) {
  }
  std::string_view head(buf_.data(), end_);
  if (head.substr(0, DTD_HEAD_BYTES).find("<!") != std::string_view::npos) unsure();
  if (head.starts_with("\xEF\xBB\xBF")) {
    head.remove_prefix(3);
    pos_ = 3;
  }
  if (!head.starts_with("<?")) return;
  if (head.size() < 6 || !head.starts_with("<?xml") || !is_space(head[5])) unsure();
  std::size_t at = 5;
  auto skip_spaces = [&] {
    const std::size_t from = at;
    while (at < head.size() && is_space(head[at])) ++at;
    return at > from;
  };
  // One pseudo-attribute `name="value"` (either quote), its value returned.
  auto pseudo = [&](std::string_view name) -> std::string_view {
    if (head.substr(at, name.size()) != name) return {};
    std::size_t q = at + name.size();
    if (q + 1 >= head.size() || head[q] != '=' || (head[q + 1] != '"' && head[q + 1] != '\''))
      unsure();
    const char quote = head[q + 1];
    const std::size_t close = head.find(quote, q + 2);
    if (close == std::string_view::npos) unsure();
    at = close + 1;
    return head.substr(q + 2, close - q - 2);
  };
  skip_spaces();
  if (pseudo("version") != "1.0") unsure();
  bool seen_encoding = false;
  bool seen_standalone = false;
  for (;;) {
    const bool spaced = skip_spaces();
    if (head.substr(at, 2) == "?>") {
      pos_ += at + 2;
      return;
    }
    if (!spaced) unsure();
    if (!seen_encoding && !seen_standalone && head.substr(at, 8) == "encoding") {
      std::string value(pseudo("encoding"));
      for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (value != "utf-8") unsure();
      seen_encoding = true;
    } else if (!seen_standalone && head.substr(at, 10) == "standalone") {
      const std::string_view value = pseudo("standalone");
      if (value != "yes" && value != "no") unsure();
      seen_standalone = true;
    } else {
      unsure();
    }
  }
}

void Scanner::run() {
  start_document();
  for (;;) {
    bool progressed = true;
    while (progressed) {
      if (phase_ == Phase::CONTENT) {
        if (split_ready()) read_side_by_side();
        const char* b = data();
        progressed = pos_ < end_ && read_markup(b + pos_, b + end_);
      } else {
        progressed = read_prolog_or_epilog();
      }
    }
    if (!refill()) break;
  }
  if (pos_ != end_ || phase_ != Phase::EPILOG) unsure();
}

void Scanner::run_piece() {
  while (phase_ == Phase::CONTENT && pos_ < end_ && read_markup(data() + pos_, data() + end_)) {
  }
  if (phase_ != Phase::CONTENT || pos_ != end_ || stack_.size() != 1) unsure();
}

// Moves the unparsed bytes to the front and reads until `want` of them are
// held or the member ends.
void Scanner::read_ahead(std::size_t want) {
  buf_.erase(0, pos_);
  buf_.resize(end_ - pos_);
  pos_ = 0;
  fill(buf_, want);
  end_ = buf_.size();
}

bool Scanner::split_ready() const {
  return !split_tried_ && split_.threads > 1 && split_.piece_bytes > 0 && stack_.size() == 1 &&
         !entry_end_.empty();
}

// Reads the table from here in rounds: each cuts a piece for every thread
// and two more from the bytes read ahead, reads them side by side while the
// next round's bytes are read from the member, then hands their entries
// over in order. A piece is cut after the last end tag of an entry in its
// bytes; its reader checks that the cut fell between two entries of the
// root, and reads the piece exactly as this reader would have, from the
// same state. A piece it is not sure of ends the table's reading where the
// pieces before it end, as this reader would have ended it further on; the
// kept estimate is checked against its bound as one reader would have.
// Near the end, or where no piece can be cut, this reader reads on alone.
void Scanner::read_side_by_side() {
  split_tried_ = true;
  const std::size_t per_round = split_.threads + 2;
  const std::size_t round_bytes = per_round * split_.piece_bytes;
  read_ahead(round_bytes);
  base::SecretString next;
  for (;;) {
    std::vector<Piece> pieces = cut_pieces(per_round);
    // Fewer than two pieces are not worth the threads.
    if (pieces.size() < 2) return;
    std::exception_ptr failure;
    std::optional<std::jthread> reading;
    try {
      reading.emplace([&] {
        try {
          platform::run_parts(split_.threads, pieces.size(),
                              [&](std::size_t i) { read_piece(pieces[i]); });
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      return;  // no thread to be had: read on alone
    }
    // What follows the last piece, then the member's next bytes.
    const std::size_t rest = pieces.back().to;
    next.assign(buf_.data() + rest, end_ - rest);
    fill(next, round_bytes);
    reading.reset();
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::system_error&) {
        // Helpers the system refused: this reader reads on alone from the
        // first piece, every byte read ahead kept after it.
        buf_.resize(rest);
        buf_.append(next);
        end_ = buf_.size();
        return;
      }
    }
    for (Piece& piece : pieces) hand_over(piece);
    buf_.swap(next);
    pos_ = 0;
    end_ = buf_.size();
  }
}

std::vector<Piece> Scanner::cut_pieces(std::size_t most) const {
  std::vector<Piece> pieces;
  std::size_t at = pos_;
  while (pieces.size() < most && end_ - at >= split_.piece_bytes) {
    const std::string_view window(buf_.data() + at, split_.piece_bytes);
    const std::size_t close = window.rfind(entry_end_);
    if (close == std::string_view::npos) break;
    Piece& piece = pieces.emplace_back();
    piece.from = at;
    piece.to = at + close + entry_end_.size();
    at = piece.to;
  }
  return pieces;
}

// Reads into `bytes`, after what it holds, until it holds `want` or the
// member ends.
void Scanner::fill(base::SecretString& bytes, std::size_t want) {
  std::size_t held = bytes.size();
  if (held < want) bytes.resize(want);
  while (!eof_ && held < want) held += read_member(bytes.data() + held, want - held);
  bytes.resize(held);
}

void Scanner::read_piece(Piece& piece) const {
  std::int64_t count = 0;
  const SharedStringVisitor keep = [&piece](std::int64_t, std::string_view text, bool rich) {
    piece.texts.append(text);
    piece.ends.push_back(piece.texts.size());
    piece.rich.push_back(rich);
  };
  Scanner reader(*this, buf_.data(), piece.from, piece.to, keep, count);
  try {
    reader.run_piece();
  } catch (const Unsure&) {
    return;
  }
  piece.kept = reader.kept_;
  piece.peak = reader.peak_;
  piece.read = true;
}

void Scanner::hand_over(Piece& piece) {
  if (!piece.read || kept_ + piece.peak > kMaxKept) unsure();
  kept_ += piece.kept;
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.ends.size(); ++i) {
    each_(handed_, std::string_view(piece.texts).substr(start, piece.ends[i] - start),
          piece.rich[i]);
    ++handed_;
    start = piece.ends[i];
  }
  base::cleanse(piece.texts.data(), piece.texts.size());
  pos_ = piece.to;
}

// Spaces around the root element, and the root's start tag. False when the
// buffer needs more bytes.
bool Scanner::read_prolog_or_epilog() {
  const char* b = data();
  const char* p = b + pos_;
  const char* e = b + end_;
  const char* from = p;
  while (p < e && is_space(*p)) ++p;
  idle_ += static_cast<std::uint64_t>(p - from);
  if (idle_ > kMaxToken) unsure();
  pos_ = static_cast<std::size_t>(p - b);
  if (p == e) return false;
  if (phase_ == Phase::EPILOG || *p != '<') unsure();
  if (e - p < 2) return false;
  if (!is_name_start(p[1])) unsure();  // comments, instructions, an end tag
  return read_start_tag(p, e);
}

// One token of the root's content at `p`: character data up to the next
// "<", or a tag. False when the buffer needs more bytes.
bool Scanner::read_markup(const char* p, const char* e) {
  const char* b = data();
  if (*p != '<') {
    const void* lt = std::memchr(p, '<', static_cast<std::size_t>(e - p));
    if (!lt) return false;
    const char* stop = static_cast<const char*>(lt);
    const Frame& top = stack_.back();
    read_text(p, stop, top.collecting ? &text_ : nullptr);
    charge(static_cast<std::uint64_t>(stop - p));
    pos_ = static_cast<std::size_t>(stop - b);
    return true;
  }
  if (e - p < 2) return false;
  if (p[1] == '/') return read_end_tag(p, e);
  if (!is_name_start(p[1])) unsure();  // comments, CDATA, instructions
  return read_start_tag(p, e);
}

bool Scanner::read_start_tag(const char* p, const char* e) {
  std::size_t colon = 0;
  const char* q = scan_name(p + 1, e, colon, " \t\r\n/>");
  if (!q) return false;
  const std::string_view name(p + 1, static_cast<std::size_t>(q - p - 1));
  attributes_.clear();
  bool empty = false;
  for (;;) {
    const char* spaced = q;
    while (q < e && is_space(*q)) ++q;
    if (q >= e) return false;
    if (*q == '>') {
      ++q;
      break;
    }
    if (*q == '/') {
      if (q + 1 >= e) return false;
      if (q[1] != '>') unsure();
      q += 2;
      empty = true;
      break;
    }
    if (q == spaced) unsure();  // attributes are separated by spaces
    Attribute attribute{};
    const char* name_end = scan_name(q, e, attribute.colon, " \t\r\n=");
    if (!name_end) return false;
    attribute.name = std::string_view(q, static_cast<std::size_t>(name_end - q));
    q = name_end;
    while (q < e && is_space(*q)) ++q;
    if (q >= e) return false;
    if (*q != '=') unsure();
    ++q;
    while (q < e && is_space(*q)) ++q;
    if (q >= e) return false;
    if (*q != '"' && *q != '\'') unsure();
    const void* close = std::memchr(q + 1, *q, static_cast<std::size_t>(e - q - 1));
    if (!close) return false;
    const char* value_end = static_cast<const char*>(close);
    attribute.literal = read_attribute_value(q + 1, value_end);
    attribute.value = std::string_view(q + 1, static_cast<std::size_t>(value_end - q - 1));
    attributes_.push_back(attribute);
    q = value_end + 1;
  }
  pos_ = static_cast<std::size_t>(q - data());
  open_element(name, colon, empty);
  return true;
}

bool Scanner::read_end_tag(const char* p, const char* e) {
  std::size_t colon = 0;
  const char* q = scan_name(p + 2, e, colon, " \t\r\n>");
  if (!q) return false;
  const std::string_view name(p + 2, static_cast<std::size_t>(q - p - 2));
  while (q < e && is_space(*q)) ++q;
  if (q >= e) return false;
  if (*q != '>') unsure();
  const Frame& top = stack_.back();
  if (name != std::string_view(names_).substr(top.name_at, top.name_len)) unsure();
  pos_ = static_cast<std::size_t>(q + 1 - data());
  close_element();
  return true;
}

const std::string* Scanner::resolve(std::string_view prefix) const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) return &it->uri;
  }
  return nullptr;
}

void Scanner::charge(std::uint64_t cost) {
  (in_entry_ ? entry_kept_ : kept_) += cost;
  peak_ = std::max(peak_, kept_ + entry_kept_);
  if (kept_ + entry_kept_ > kMaxKept) unsure();
}

void Scanner::open_element(std::string_view name, std::size_t colon, bool empty) {
  if (stack_.size() >= kMaxDepth) unsure();
  // Namespace declarations first: they hold for the element's own name and
  // attributes.
  const std::size_t bound_before = bindings_.size();
  // The general reader keeps names with their namespace written out.
  std::uint64_t cost = kElementCost + name.size();
  static const std::string kXmlUri(kXmlNs);
  for (const Attribute& a : attributes_) {
    cost += kAttrCost + a.name.size() + a.value.size();
    const bool default_decl = a.name == "xmlns";
    const bool prefix_decl = a.colon == 5 && a.name.starts_with("xmlns:");
    if (!default_decl && !prefix_decl) continue;
    if (!a.literal || a.value == kXmlNs || a.value == kXmlnsNs) unsure();
    std::string prefix;
    if (prefix_decl) {
      prefix = std::string(a.name.substr(6));
      if (prefix == "xml" || prefix == "xmlns" || a.value.empty()) unsure();
    }
    bindings_.push_back(Binding{std::move(prefix), std::string(a.value)});
  }
  // Attribute names repeat neither as written nor once their prefixes are
  // resolved.
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    const Attribute& a = attributes_[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (attributes_[j].name == a.name) unsure();
    }
    if (a.colon == 0 || a.name.starts_with("xmlns:")) continue;
    const std::string_view prefix = a.name.substr(0, a.colon);
    if (prefix == "xmlns") unsure();
    const std::string* uri = prefix == "xml" ? &kXmlUri : resolve(prefix);
    if (!uri) unsure();
    cost += uri->size();
    for (std::size_t j = 0; j < i; ++j) {
      const Attribute& b = attributes_[j];
      if (b.colon == 0 || b.name.starts_with("xmlns:")) continue;
      const std::string_view other = b.name.substr(0, b.colon);
      const std::string* other_uri = other == "xml" ? &kXmlUri : resolve(other);
      if (other_uri && *other_uri == *uri && b.name.substr(b.colon) == a.name.substr(a.colon))
        unsure();
    }
  }
  // The element's namespace: only the main one's "si", "t" and "r" count.
  bool in_main = false;
  std::string_view local = name;
  if (colon == 0) {
    const std::string* uri = resolve("");
    in_main = uri && *uri == NS_MAIN;
    if (uri) cost += uri->size();
  } else {
    const std::string_view prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    if (prefix == "xmlns") unsure();
    const std::string* uri = prefix == "xml" ? &kXmlUri : resolve(prefix);
    if (!uri) unsure();
    in_main = *uri == NS_MAIN;
    cost += uri->size();
  }
  const bool is_entry = in_main && local == "si";
  const bool is_text = in_main && local == "t";
  const bool is_run = in_main && local == "r";

  Frame frame{names_.size(), name.size(), bindings_.size() - bound_before,
              Kind::OTHER,   false,       false};
  if (is_entry) {
    // Only the entries of the root are read here; an entry as the root or
    // inside another element is the general reader's.
    if (stack_.size() != 1) unsure();
    frame.kind = Kind::ENTRY;
    in_entry_ = true;
    entry_kept_ = 0;
    rich_ = false;
    text_.clear();
  } else if (!stack_.empty()) {
    Frame& parent = stack_.back();
    // The text of a text element is what comes before its first child.
    parent.collecting = false;
    if (parent.kind == Kind::ENTRY) {
      if (is_text) frame.collecting = true;
      if (is_run) {
        frame.kind = Kind::RUN;
        rich_ = true;
      }
    } else if (parent.kind == Kind::RUN && is_text) {
      // A run's text is that of its first text element.
      frame.collecting = !parent.saw_text_element;
      parent.saw_text_element = true;
    }
  }
  charge(cost);
  names_.append(name);
  stack_.push_back(frame);
  phase_ = Phase::CONTENT;
  if (empty) close_element();
}

void Scanner::close_element() {
  const Frame frame = stack_.back();
  stack_.pop_back();
  bindings_.resize(bindings_.size() - frame.bindings);
  if (frame.kind == Kind::ENTRY) {
    if (entry_end_.empty()) {
      entry_end_ = "</";
      entry_end_.append(names_, frame.name_at, frame.name_len);
      entry_end_ += '>';
    }
    in_entry_ = false;
    entry_kept_ = 0;
    each_(handed_, std::string_view(text_), rich_);
    ++handed_;
    // The text is gone once the entry has been handed over.
    base::cleanse(text_.data(), text_.size());
    text_.clear();
  }
  names_.resize(frame.name_at);
  if (stack_.empty()) phase_ = Phase::EPILOG;
}

}  // namespace

ScanSplit machine_split() {
  // One thread inflates the member for all of them: past a few readers,
  // the others would wait for bytes.
  constexpr std::size_t kMaxThreads = 4;
  constexpr std::size_t kPieceBytes = 256 * 1024;
  return {std::min(platform::processor_count(), kMaxThreads), kPieceBytes};
}

ScanResult scan_shared_strings(container::MemberStream& stream, const SharedStringVisitor& each,
                               std::int64_t& handed, const ScanSplit& split) {
  Scanner scanner(stream, each, handed, split);
  try {
    scanner.run();
  } catch (const Unsure&) {
    return ScanResult::UNSURE;
  }
  return ScanResult::COMPLETE;
}

}  // namespace morva::core::formats::sheets::xlsx
