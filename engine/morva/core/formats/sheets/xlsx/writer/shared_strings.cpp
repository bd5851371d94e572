// The shared-string table of an anonymised copy: bookkeeping and the streamed
// rewrite. The table is handled on its raw bytes, never parsed into a tree.
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"

#include <algorithm>
#include <utility>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

constexpr std::size_t npos = std::string_view::npos;

// Fakes are element text: "&", "<" and ">" become references, quotes stay,
// as in the inline strings the cell re-encoders write.
constexpr container::XmlEscape kElementText{};

// \s(?:count|uniqueCount)="[^"]*": one count attribute with its blank.
const base::Regex& re_count_attrs() {
  static const base::Regex re = base::Regex::bytes("\\s(?:count|uniqueCount)=\"[^\"]*\"");
  return re;
}

bool at(std::string_view s, std::size_t pos, std::string_view literal) {
  return pos <= s.size() && s.substr(pos).starts_with(literal);
}

// Searches for entries of one segment, left to right. An entry is
// <(P)?si(?:\s[^>]*?)?(?:/>|>.*?</(P)?si>) with "." matching line ends: the
// attribute text is taken up to the first "/>" or ">", so an empty entry
// written "<si />" or "<si a=\"1\"/>" is one entry and does not run on to the
// next end tag. Hand-written so that a hostile segment costs linear time: once
// a search for ">" or for an end tag has failed from some offset, every later
// start fails the same way without searching again.
class EntryFinder {
 public:
  explicit EntryFinder(std::string_view s) : s_(s) {}

  // [start, end) of the first entry at or after `pos`.
  std::optional<std::pair<std::size_t, std::size_t>> next(std::size_t pos) {
    for (std::size_t i = s_.find('<', pos); i != npos; i = s_.find('<', i + 1)) {
      std::size_t j = i + 1;
      j += prefix_len(s_, j);
      if (!at(s_, j, "si")) continue;
      j += 2;
      if (j >= s_.size()) return std::nullopt;
      std::size_t gt = 0;
      if (s_[j] == '>') {
        gt = j;
      } else if (s_[j] == '/') {
        if (at(s_, j, "/>")) return std::pair{i, j + 2};
        continue;
      } else if (is_ws(s_[j])) {
        if (j >= no_gt_from_) continue;
        gt = s_.find('>', j);
        if (gt == npos) {
          no_gt_from_ = j;
          continue;
        }
        if (s_[gt - 1] == '/') return std::pair{i, gt + 1};
      } else {
        continue;
      }
      if (const auto end = end_tag(gt + 1)) return std::pair{i, *end};
    }
    return std::nullopt;
  }

 private:
  // The end of the first </(P)?si> at or after `from`.
  std::optional<std::size_t> end_tag(std::size_t from) {
    if (from >= no_close_from_) return std::nullopt;
    for (std::size_t q = s_.find("</", from); q != npos; q = s_.find("</", q + 2)) {
      const std::size_t k = q + 2 + prefix_len(s_, q + 2);
      if (at(s_, k, "si>")) return k + 3;
    }
    no_close_from_ = from;
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t no_gt_from_ = npos;
  std::size_t no_close_from_ = npos;
};

void append_entry(base::SecretString& out, std::string_view prefix, std::string_view text) {
  const bool preserve = base::strip(text).size() != text.size();
  std::string body;
  base::ScopedCleanse body_guard(body);
  // Room for the longest escape of every byte ("&amp;"), so the escaped fake
  // is never reallocated and left behind uncleansed.
  body.reserve(text.size() * 5);
  container::append_xml_escaped(body, text, kElementText);
  out += '<';
  out += prefix;
  out += "si><";
  out += prefix;
  out += 't';
  if (preserve) out += " xml:space=\"preserve\"";
  out += '>';
  out += body;
  out += "</";
  out += prefix;
  out += "t></";
  out += prefix;
  out += "si>";
}

void append_entries(base::SecretString& out, std::string_view prefix,
                    const SharedStringBook& book) {
  for (const auto& [text, none] : book.texts()) append_entry(out, prefix, text);
}

// The offset in `tail` where appended entries go: before the table's
// extension list when it has one (the schema keeps it last), else `end`.
std::size_t insertion_point(std::string_view tail, std::size_t end, std::string_view prefix) {
  std::string open = "<";
  open += prefix;
  open += "extLst";
  for (std::size_t k = tail.find(open); k != npos && k < end; k = tail.find(open, k + 1)) {
    const std::size_t after = k + open.size();
    if (after < tail.size() && ends_name(tail[after])) return k;
  }
  return end;
}

void copy_table(io::ByteSource& src, io::ByteSink& dst, const SharedStringBook& book,
                std::string_view part, std::size_t chunk_size) {
  SegmentReader reader(src, sst_start(), "si>", chunk_size);
  std::string prefix;
  std::string blank;
  bool opened = false;
  bool appended = false;
  std::int64_t index = 0;
  base::SecretString out;
  while (auto next = reader.next()) {
    std::string segment = std::move(*next);
    base::ScopedCleanse segment_guard(segment);
    const std::string_view seg(segment);
    out.clear();
    out.reserve(seg.size());
    std::size_t pos = 0;
    if (!opened) {
      const auto m = sst_start().search(seg);
      if (!m) {
        // A stray end tag before the table can end a segment early; the
        // bytes before the table are copied whatever the segments.
        dst.write(seg);
        continue;
      }
      const std::size_t gt = seg.find('>', m->end());
      if (gt == npos) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_SHARED_STRINGS, part);
      if (m->matched(1)) prefix = m->group(1);
      const std::string_view tag = seg.substr(m->start(), gt - m->start());
      std::string head =
          re_count_attrs().sub(tag, [](const base::Match&) { return std::string(); });
      while (!head.empty() && head.back() == '/') head.pop_back();
      while (!head.empty() && is_ws(head.back())) head.pop_back();
      out.append(seg.substr(0, m->start()));
      out += head;
      out += " count=\"" + std::to_string(book.refs()) + "\" uniqueCount=\"" +
             std::to_string(book.unique_count()) + "\">";
      pos = gt + 1;
      opened = true;
      blank = "<" + prefix + "si><" + prefix + "t/></" + prefix + "si>";
      if (tag.ends_with('/')) {
        // A table without entries: reopened, the texts, then its own end tag.
        append_entries(out, prefix, book);
        out += "</" + prefix + "sst>";
        appended = true;
        out.append(seg.substr(pos));
        dst.write(out);
        continue;
      }
    }
    EntryFinder entries(seg);
    while (const auto e = entries.next(pos)) {
      out.append(seg.substr(pos, e->first - pos));
      if (book.is_referenced(index)) {
        out.append(seg.substr(e->first, e->second - e->first));
      } else {
        out += blank;
      }
      pos = e->second;
      ++index;
    }
    const std::string_view tail = seg.substr(pos);
    const std::size_t end = appended ? npos : tail.rfind("</" + prefix + "sst>");
    if (end != npos) {
      const std::size_t cut = insertion_point(tail, end, prefix);
      out.append(tail.substr(0, cut));
      append_entries(out, prefix, book);
      out.append(tail.substr(cut));
      appended = true;
    } else {
      out.append(tail);
    }
    dst.write(out);
  }
  if (!opened) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_SHARED_STRINGS, part);
  // The indices given to appended texts rest on the reader's count.
  if (index != book.original_count())
    raise_error(ErrorCode::FILE_CORRUPT, reason::SHARED_STRINGS_COUNT, part);
  // Cells name appended indices: a table that never ends would not hold them.
  if (!appended && !book.texts().empty())
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_SHARED_STRINGS, part);
}

}  // namespace

std::optional<std::int64_t> shared_string_index(std::string_view text) {
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  return digits_value(text);
}

SharedStringBook::SharedStringBook(std::int64_t original_count, bool present)
    : present_(present),
      original_count_(original_count),
      referenced_(static_cast<std::size_t>(std::max<std::int64_t>(original_count, 0)), false) {}

SharedStringBook::~SharedStringBook() {
  wipe();
}

bool SharedStringBook::is_referenced(std::int64_t index) const {
  return index >= 0 && static_cast<std::size_t>(index) < referenced_.size() &&
         referenced_[static_cast<std::size_t>(index)];
}

void SharedStringBook::keep(std::int64_t index) {
  note_referenced(index);
  ++refs_;
}

void SharedStringBook::keep_ref(const CellToken& token) {
  if (token.type() != CellType::SHARED_STRING) return;
  const std::optional<std::string> value = token.raw_value();
  if (!value) return;
  if (const auto index = shared_string_index(*value)) keep(*index);
}

std::int64_t SharedStringBook::add(std::string_view text) {
  const std::int64_t index = assign(text);
  ++refs_;
  return index;
}

std::int64_t SharedStringBook::assign(std::string_view text) {
  // Nearly every text asked for is new: one search finds or places it.
  const auto at = texts_.try_emplace(text).first;
  return original_count_ + (at - texts_.begin());
}

void SharedStringBook::add_refs(std::int64_t count) {
  refs_ += count;
}

void SharedStringBook::note_referenced(std::int64_t index) {
  if (index >= 0 && static_cast<std::size_t>(index) < referenced_.size())
    referenced_[static_cast<std::size_t>(index)] = true;
}

void SharedStringBook::wipe() {
  texts_.clear();
  referenced_.assign(referenced_.size(), false);
}

std::string shared_string_entry(std::string_view prefix, std::string_view text) {
  base::SecretString out;
  append_entry(out, prefix, text);
  return std::string(out);
}

void write_shared_strings(io::ByteSource& src, io::ByteSink& dst, const SharedStringBook& book,
                          std::string_view part, std::size_t chunk_size) {
  try {
    copy_table(src, dst, book, part, chunk_size);
  } catch (...) {
    try {
      dst.abandon();
    } catch (...) {
      // The rewrite's own failure is the one to report.
    }
    throw;
  }
}

}  // namespace morva::core::formats::sheets::xlsx
