// The element scanners of the restore.
#include "morva/core/formats/sheets/restore/xml_items.hpp"

#include <cstring>

#include "morva/base/codepages.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns the prefix together with its colon, so a caller can add it to `pos` and land on the
// local name: "x:si>" at 0 gives 2. "si>" gives 0, because the name run stops at ">" and not at a
// colon, and so does a name that runs to the end of the data.
std::size_t prefix_length(std::string_view data, std::size_t pos) {
  if (pos >= data.size() || !is_name_start(data[pos])) return 0;
  std::size_t i = pos + 1;
  while (i < data.size() && is_name_char(data[i])) ++i;
  return i < data.size() && data[i] == ':' ? i + 1 - pos : 0;
}

// `no_end_from_` starts one past the size, beyond any offset find_end() is given, so the first
// search is never skipped.
ElementScanner::ElementScanner(std::string_view data, std::string_view name)
    : data_(data), name_(name), no_end_from_(data.size() + 1) {}

std::pair<std::size_t, std::size_t> ElementScanner::find_end(std::size_t from) {
  // A search that failed from an earlier offset has already covered everything after it. Without
  // this test, a part full of unclosed start tags would be scanned to its end once for each of
  // them.
  if (from >= no_end_from_) return {std::string_view::npos, 0};
  for (std::size_t at = data_.find("</", from); at != std::string_view::npos;
       at = data_.find("</", at + 2)) {
    const std::size_t name_at = at + 2 + prefix_length(data_, at + 2);
    // The byte after the name must be ">", so a search for "t" passes over "</tab>".
    if (data_.substr(name_at, name_.size()) == name_ && name_at + name_.size() < data_.size() &&
        data_[name_at + name_.size()] == '>') {
      return {at, name_at + name_.size() + 1 - at};
    }
  }
  no_end_from_ = from;
  return {std::string_view::npos, 0};
}

std::optional<XmlElement> ElementScanner::next() {
  const std::size_t n = data_.size();
  while (pos_ < n) {
    const void* hit = std::memchr(data_.data() + pos_, '<', n - pos_);
    if (hit == nullptr) break;
    const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - data_.data());
    // Moved past this "<" before any check, so each `continue` below resumes right behind it and
    // the loop always advances.
    pos_ = lt + 1;
    const std::size_t plen = prefix_length(data_, lt + 1);
    const std::size_t name_at = lt + 1 + plen;
    // Only a first filter: "<tab>" passes it for "t" and is turned away below by the byte after
    // the name.
    if (data_.substr(name_at, name_.size()) != name_) continue;
    std::size_t i = name_at + name_.size();
    if (i >= n) continue;
    XmlElement el;
    el.start = lt;
    el.prefix = data_.substr(lt + 1, plen);
    bool empty = false;
    if (data_[i] == '>') {
      el.tag_end = i + 1;
    } else if (data_[i] == '/') {
      if (i + 1 >= n || data_[i + 1] != '>') continue;
      el.tag_end = i + 2;
      empty = true;
    } else if (is_xml_space(data_[i])) {
      const std::size_t gt = data_.find('>', i);
      if (gt == std::string_view::npos) continue;
      el.tag_end = gt + 1;
      empty = data_[gt - 1] == '/';
    } else {
      continue;
    }
    // For `<t a="1"/>`, i is 2 and tag_end 10, so the length is 10 - 2 - 2 = 6 and attrs is `
    // a="1"`, leading space included.
    el.attrs = data_.substr(i, el.tag_end - (empty ? 2 : 1) - i);
    if (empty) {
      el.end = el.tag_end;
      pos_ = el.end;
      return el;
    }
    const auto [end_at, end_len] = find_end(el.tag_end);
    if (end_at == std::string_view::npos) continue;
    el.content = data_.substr(el.tag_end, end_at - el.tag_end);
    el.end_tag = data_.substr(end_at, end_len);
    el.end = end_at + end_len;
    // Resuming behind the end tag means an element of the same name inside the content is not
    // reported on its own.
    pos_ = el.end;
    return el;
  }
  pos_ = n;
  return std::nullopt;
}

std::string without_phonetic_runs(std::string_view body) {
  // An element of this name must contain these bytes, prefixed or not, so text without them skips
  // the scan.
  if (body.find("rPh") == std::string_view::npos) return std::string(body);
  // The empty string deletes the run; returning nullopt here would keep it.
  std::optional<std::string> out = replace_elements(
      body, "rPh", [](const XmlElement&) { return std::optional<std::string>(""); });
  return out ? std::move(*out) : std::string(body);
}

std::string element_text(std::string_view bytes) {
  if (!base::is_strict_utf8(bytes)) raise_error(ErrorCode::FILE_CORRUPT, xlsx::reason::BAD_UTF8);
  return xlsx::xml_unescape(bytes);
}

}  // namespace morva::core::formats::sheets::restore
