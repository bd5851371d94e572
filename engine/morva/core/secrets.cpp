#include "morva/core/secrets.hpp"

#include <openssl/crypto.h>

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

void SecretValueSet::add(std::string text) {
  if (set_.find(std::string_view(text)) != set_.end()) {
    // The caller's copy is theirs; ours is not kept.
    return;
  }
  set_.insert(std::move(text));
  ++version_;
}

bool SecretValueSet::contains(const Raw& raw) const {
  const auto* text = std::get_if<std::string>(&raw);
  return text != nullptr && contains(std::string_view(*text));
}

void SecretValueSet::wipe() {
  ++version_;
  while (!set_.empty()) {
    auto node = set_.extract(set_.begin());
    std::string& s = node.value();
    // Grow to the whole buffer (no reallocation) so bytes past the end that a
    // longer earlier content left behind are overwritten too.
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
  }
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
