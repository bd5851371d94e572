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

SecretValueSet& SecretValueSet::operator=(SecretValueSet&& other) noexcept {
  if (this != &other) {
    wipe();
    set_ = std::move(other.set_);
    filter_ = std::move(other.filter_);
    filtered_ = std::exchange(other.filtered_, 0);
    other.set_.clear();
    other.filter_.wipe();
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
  if (set_.size() > filtered_)
    refilter();
  else
    filter_.add(filter_hash(text));
}

void SecretValueSet::add_all(std::span<const std::string_view> texts) {
  set_.reserve(set_.size() + texts.size());
  const std::size_t before = set_.size();
  for (const std::string_view text : texts) set_.emplace(text);
  if (set_.size() == before) return;
  ++version_;
  if (set_.size() > filtered_) {
    refilter();
    return;
  }
  // Only the texts new to the set are missing from the filter; adding one
  // twice changes nothing.
  for (const std::string_view text : texts) filter_.add(filter_hash(text));
}

void SecretValueSet::refilter() {
  filtered_ = std::max<std::size_t>(1024, set_.size() * 2);
  filter_ = base::HashFilter(filtered_);
  for (const auto& element : set_) filter_.add(filter_hash(element));
}

bool SecretValueSet::contains(const Raw& raw) const {
  const auto* text = std::get_if<std::string>(&raw);
  return text != nullptr && contains(std::string_view(*text));
}

void SecretValueSet::wipe() {
  ++version_;
  // Each node and each heap buffer of an element is cleansed by the secure
  // allocator as it is freed; the bucket array holds only pointers.
  set_.clear();
  filter_.wipe();
  filtered_ = 0;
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
