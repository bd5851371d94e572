/*
 * Finds, for each file, the columns outside its zones that hold texts the other files' zones
 * replace. A first pass over all members collects the positions and normalised texts of their
 * zones; it must finish before the second, which looks up each file's values outside its zones in
 * the union of the others' texts. The adapter may do that lookup itself, else the file is read
 * value by value; both ways fill the same counts and labels.
 */
#include "morva/jobs/pipeline/cross.hpp"

#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <unordered_set>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/report/job.hpp"

namespace morva::core::pipeline {

namespace {

using Positions = std::unordered_set<Where, WhereHash>;

// The length in bytes of the white space (as Python's str.isspace() sees
// it) that begins at `s[i]`, 0 when none does.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d) || (b >= 0x1c && b <= 0x1f)) return 1;
  // substr stops at the end of the text, so a sequence cut short there compares unequal instead of
  // being read past the end.
  auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (is("\xc2\x85") || is("\xc2\xa0")) return 2;
  if (is("\xe1\x9a\x80") || is("\xe2\x80\xa8") || is("\xe2\x80\xa9") || is("\xe2\x80\xaf") ||
      is("\xe2\x81\x9f") || is("\xe3\x80\x80")) {
    return 3;
  }
  // U+2003 is e2 80 83 and passes; U+200B, e2 80 8b, lies just past the range and does not.
  if (i + 2 < s.size() && b == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x8a) {
    return 3;  // U+2000..U+200A
  }
  return 0;
}

// Code points of the text once surrounding white space is dropped.
std::size_t trimmed_length(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t chars = 0;
  // The count as it stood at the last character that was not white space: inner spaces count,
  // trailing ones do not. " ab c " gives 4, and white space alone gives 0.
  std::size_t chars_at_end = 0;
  for (std::size_t i = begin; i < s.size();) {
    const std::size_t n = space_at(s, i);
    if (n != 0) {
      i += n;
      ++chars;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    i += len;
    ++chars;
    chars_at_end = chars;
  }
  return chars_at_end;
}

std::string normalized(std::string_view text) {
  return replace::normalize(text);
}

// The destructor empties the sets, so a cancel or an adapter error thrown midway clears them as a
// plain return does.
struct Working {
  std::vector<base::SecretSet> texts;
  std::vector<Positions> inside;
  base::SecretSet others;
  ~Working() {
    for (base::SecretSet& t : texts) t.clear();
    for (Positions& p : inside) p.clear();
    others.clear();
  }
};

}  // namespace

std::string to_string(const CrossColumn& column) {
  return "CrossColumn(group=" + column.group + ", count=" + std::to_string(column.count) + ")";
}

std::ostream& operator<<(std::ostream& os, const CrossColumn& column) {
  return os << to_string(column);
}

std::vector<std::vector<CrossColumn>> cross_file_values(const formats::FormatAdapter& adapter,
                                                        const std::vector<CrossMember>& members,
                                                        CancelToken* cancel) {
  Working w;
  w.texts.resize(members.size());
  w.inside.resize(members.size());

  for (std::size_t i = 0; i < members.size(); ++i) {
    base::Pull<LocatedValue> values =
        adapter.iter_values_any_order(*members[i].f, members[i].targets);
    while (std::optional<LocatedValue> v = values.next()) {
      // Recorded before the text and length tests: a number or a short text in a zone is still
      // inside it, and must not be taken for an outside value later.
      w.inside[i].insert(v->where());
      if (const std::string* text = v->value().text();
          text != nullptr && trimmed_length(*text) >= report::CROSS_MIN_LEN) {
        w.texts[i].insert(base::SecretString(normalized(*text)));
      }
      if (cancel != nullptr) cancel->check(0);
    }
  }

  std::vector<std::vector<CrossColumn>> result(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    w.others.clear();
    for (std::size_t j = 0; j < members.size(); ++j) {
      // A text in this file's own zones takes part only if another file's zones hold it too.
      if (j != i) w.others.insert(w.texts[j].begin(), w.texts[j].end());
    }
    // Nothing to look for: the file is not read again, and its result stays the empty list.
    if (w.others.empty()) continue;
    formats::OpenFile& f = *members[i].f;
    // Ordered by key, which gives the result its ascending order.
    std::map<std::string, std::int64_t> counts;
    std::map<std::string, std::string> labels;
    // A family with its own indexes counts them there; any other is read
    // value by value.
    const std::optional<formats::OutsideMatches> matches =
        adapter.cross_outside(f, w.inside[i], w.others, normalized);
    if (matches) {
      for (const auto& [group, n] : matches->counts) counts[group] += n;
      for (const auto& [group, label] : matches->labels) labels.emplace(group, label);
    } else {
      base::Pull<LocatedValue> values = adapter.iter_values_any_order(f, adapter.whole(f));
      while (true) {
        if (cancel != nullptr) cancel->check(0);
        std::optional<LocatedValue> v = values.next();
        if (!v) break;
        if (w.inside[i].contains(v->where())) continue;
        const std::string* text = v->value().text();
        if (text == nullptr || !w.others.contains(normalized(*text))) continue;
        ++counts[v->group()];
        // emplace keeps the first label met for a group.
        labels.emplace(v->group(), v->label());
      }
    }
    // A group counted without a label gets an empty one.
    for (const auto& [group, n] : counts) {
      const auto label = labels.find(group);
      result[i].push_back(
          CrossColumn{group, label == labels.end() ? std::string() : label->second, n});
    }
  }
  return result;
}

}  // namespace morva::core::pipeline
