#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"

#include <ostream>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/sst_scanner.hpp"

namespace morva::core::formats::sheets::xlsx {

SharedStrings::~SharedStrings() {
  wipe();
}

SharedStrings::SharedStrings(std::vector<std::string>&& values,
                             std::unordered_set<std::int64_t>&& rich)
    : rich_(std::move(rich)) {
  ends_.reserve(values.size());
  for (const std::string& value : values) {
    texts_.append(value);
    ends_.push_back(texts_.size());
  }
  base::cleanse_capacity(values);
}

SharedStrings& SharedStrings::operator=(SharedStrings&& other) noexcept {
  if (this != &other) {
    wipe();
    texts_ = std::move(other.texts_);
    ends_ = std::move(other.ends_);
    rich_ = std::move(other.rich_);
  }
  return *this;
}

std::string_view SharedStrings::at(std::int64_t index) const {
  if (index < 0 || index >= size())
    raise_error(ErrorCode::INTERNAL, reason::BAD_SHARED_STRING_INDEX);
  const auto i = static_cast<std::size_t>(index);
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(texts_).substr(start, ends_[i] - start);
}

void SharedStrings::wipe() {
  base::cleanse_capacity(texts_);
  texts_.shrink_to_fit();
  ends_.clear();
  ends_.shrink_to_fit();
}

namespace {

// The table of the entries `each_of` hands over. The texts are read into
// cleansing storage, so a failure part-way (a corrupt entry, a guard
// tripping) or a growth of the buffer leaves none of them behind.
template <typename EachOf>
SharedStrings collect(const EachOf& each_of) {
  base::SecretString texts;
  std::vector<std::size_t> ends;
  std::unordered_set<std::int64_t> rich;
  each_of([&](std::int64_t index, std::string_view text, bool is_rich) {
    if (is_rich) rich.insert(index);
    texts.append(text);
    ends.push_back(texts.size());
  });
  return SharedStrings(std::move(texts), std::move(ends), std::move(rich));
}

}  // namespace

std::string to_string(const SharedStrings& table) {
  std::string out = "SharedStrings(<";
  out += std::to_string(table.size());
  out += " redacted>)";
  return out;
}

std::ostream& operator<<(std::ostream& os, const SharedStrings& table) {
  return os << to_string(table);
}

void each_shared_string_by_tree(const OoxmlPackage& pkg, std::optional<std::string_view> part,
                                const SharedStringVisitor& each, std::int64_t skip) {
  if (!part || !pkg.has(*part)) return;
  const std::string si_tag = q("si");
  const std::string t_tag = q("t");
  const std::string r_tag = q("r");
  std::int64_t index = 0;
  auto events = pkg.iterparse(*part, {si_tag});
  while (auto item = events.next()) {
    if (index < skip) {
      ++index;
      continue;
    }
    const container::Element& si = *item->element;
    bool rich = false;
    // Cleansing storage: the text is gone once the entry has been handed over.
    base::SecretString text;
    for (const auto& child : si.children()) {
      if (child->tag == t_tag) {
        if (child->text) text += *child->text;
      } else if (child->tag == r_tag) {
        rich = true;
        if (const container::Element* t = child->find(t_tag); t && t->text) text += *t->text;
      }
    }
    each(index, text, rich);
    ++index;
  }
}

SharedStrings load_shared_strings_by_tree(const OoxmlPackage& pkg,
                                          std::optional<std::string_view> part) {
  return collect(
      [&](const SharedStringVisitor& each) { each_shared_string_by_tree(pkg, part, each); });
}

void each_shared_string(const OoxmlPackage& pkg, std::optional<std::string_view> part,
                        const SharedStringVisitor& each) {
  if (!part || !pkg.has(*part)) return;
  // The dedicated reader takes the tables real writers make; whatever it
  // leaves, from where it stopped, is read by the general reader, which also
  // gives every error (so its entries and errors are the general reader's).
  std::int64_t handed = 0;
  {
    const auto stream = pkg.open(*part);
    if (scan_shared_strings(*stream, each, handed) == ScanResult::COMPLETE) return;
  }
  each_shared_string_by_tree(pkg, part, each, handed);
}

SharedStrings load_shared_strings(const OoxmlPackage& pkg, std::optional<std::string_view> part) {
  return collect([&](const SharedStringVisitor& each) { each_shared_string(pkg, part, each); });
}

}  // namespace morva::core::formats::sheets::xlsx
