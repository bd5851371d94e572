#include "morva/core/secrets.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace morva::core {

SecretValueSet::SecretValueSet(const std::vector<std::string>& texts) {
  for (const auto& t : texts) add(t);
}

SecretValueSet::SecretValueSet(std::initializer_list<std::string_view> texts) {
  for (auto t : texts) add(t);
}

SecretValueSet::SecretValueSet(SecretValueSet&& other) noexcept
    : set_(std::move(other.set_)),
      filter_(std::move(other.filter_)),
      version_(other.version_),
      index_(std::move(other.index_)),
      index_version_(other.index_version_) {
  // The set moved from holds other elements now (none): what indexed them
  // must not take it for the one it indexed.
  other.set_.clear();
  ++other.version_;
}

SecretValueSet& SecretValueSet::operator=(SecretValueSet&& other) noexcept {
  if (this != &other) {
    wipe();
    set_ = std::move(other.set_);
    filter_ = std::move(other.filter_);
    other.set_.clear();
    other.drop_index();
    ++version_;
    ++other.version_;
  }
  return *this;
}

SecretValueSet::~SecretValueSet() {
  wipe();
}

void SecretValueSet::add(std::string_view text) {
  // Nearly every text added is new: one search places it or finds it there.
  if (!set_.emplace(text).second) return;
  ++version_;
  drop_index();
  grown(std::span<const std::string_view>(&text, 1));
}

void SecretValueSet::add_all(std::span<const std::string_view> texts) {
  set_.reserve(set_.size() + texts.size());
  const std::size_t before = set_.size();
  for (const std::string_view text : texts) set_.emplace(text);
  if (set_.size() == before) return;
  ++version_;
  drop_index();
  // A text the set held already is in the filter already: adding it again
  // changes nothing.
  grown(texts);
}

void SecretValueSet::grown(std::span<const std::string_view> fresh) {
  filter_.grown(
      set_.size(),
      [fresh](const auto& add) {
        for (const std::string_view text : fresh) add(base::text_hash(text));
      },
      [this](const auto& add) {
        for (const auto& element : set_) add(base::text_hash(element));
      });
}

bool SecretValueSet::contains(const Raw& raw) const {
  const auto* text = std::get_if<std::string>(&raw);
  return text != nullptr && contains(std::string_view(*text));
}

void SecretValueSet::wipe() {
  ++version_;
  drop_index();
  // Each node and each heap buffer of an element is cleansed by the secure
  // allocator as it is freed; the bucket array holds only pointers.
  set_.clear();
  filter_.wipe();
}

std::shared_ptr<const void> SecretValueSet::word_index() const {
  const std::lock_guard<std::mutex> lock(index_mutex_);
  return index_version_ == version_ ? index_ : nullptr;
}

void SecretValueSet::keep_word_index(std::shared_ptr<const void> index) const {
  const std::lock_guard<std::mutex> lock(index_mutex_);
  index_ = std::move(index);
  index_version_ = version_;
}

void SecretValueSet::drop_index() {
  // The owner's thread alone changes the set, and nobody reads it meanwhile.
  index_.reset();
}

std::string to_string(const SecretValueSet& set) {
  std::string out = "SecretValueSet(<";
  out += std::to_string(set.size());
  out += " redacted>)";
  return out;
}

std::ostream& operator<<(std::ostream& os, const SecretValueSet& set) {
  return os << to_string(set);
}

}  // namespace morva::core
