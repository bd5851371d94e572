#include "morva/core/secrets.hpp"

#include <ostream>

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
    other.set_.clear();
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
  if (set_.emplace(text).second) ++version_;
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
