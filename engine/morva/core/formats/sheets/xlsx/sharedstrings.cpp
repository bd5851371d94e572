#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"

#include <algorithm>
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
  for (const std::string& value : values) push_back(value, false);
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

void SharedStrings::reserve(std::size_t text_bytes) {
  texts_.reserve(text_bytes);
}

void SharedStrings::push_back(std::string_view text, bool rich) {
  if (rich) rich_.insert(size());
  texts_.append(text);
  ends_.push_back(texts_.size());
}

std::string_view SharedStrings::at(std::int64_t index) const {
  if (index < 0 || index >= size())
    raise_error(ErrorCode::INTERNAL, reason::BAD_SHARED_STRING_INDEX);
  const auto i = static_cast<std::size_t>(index);
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  return texts_.view().substr(start, ends_[i] - start);
}

void SharedStrings::wipe() {
  texts_.wipe();
  ends_.clear();
  ends_.shrink_to_fit();
}

std::size_t text_reserve(std::uint64_t part_bytes) {
  constexpr std::uint64_t kMostReserved = std::uint64_t{64} << 20;
  return static_cast<std::size_t>(std::min(part_bytes, kMostReserved));
}

namespace {

// The table of the entries `each_of` hands over, read from a part of
// `part_bytes`. The texts are read into cleansing storage, so a failure
// part-way (a corrupt entry, a guard tripping) or a growth of the buffer
// leaves none of them behind.
template <typename EachOf>
SharedStrings collect(std::uint64_t part_bytes, const EachOf& each_of) {
  SharedStrings table;
  table.reserve(text_reserve(part_bytes));
  each_of([&](std::int64_t, std::string_view text, bool rich) { table.push_back(text, rich); });
  return table;
}

// The uncompressed size of `part`, 0 when there is none.
std::uint64_t part_size(const OoxmlPackage& pkg, std::optional<std::string_view> part) {
  return part && pkg.has(*part) ? pkg.size(*part) : 0;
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
  return collect(part_size(pkg, part), [&](const SharedStringVisitor& each) {
    each_shared_string_by_tree(pkg, part, each);
  });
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
  return collect(part_size(pkg, part),
                 [&](const SharedStringVisitor& each) { each_shared_string(pkg, part, each); });
}

}  // namespace morva::core::formats::sheets::xlsx
