// The byte encoding of the records that cross to pool processes: integers
// little-endian in 8 bytes, flags and tags in one, texts with their length
// first. Reading checks every length against the bytes left before it takes
// or allocates anything, so a broken message is E_INTERNAL "bad_message" and
// never a crash or a huge allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"

namespace morva::core::formats::sheets::xlsx::wire {

[[noreturn]] inline void bad_message() {
  raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
}

class Out {
 public:
  void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  // Grown once per integer, not once per byte: an answer holds millions.
  void u64(std::uint64_t v) {
    const std::size_t at = bytes.size();
    bytes.resize(at + 8);
    base::store_le64(bytes.data() + at, v);
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void flag(bool v) { u8(v ? 1 : 0); }
  void str(std::string_view v) {
    u64(v.size());
    bytes.append(v);
  }
  void opt_str(const std::optional<base::SecretString>& v) {
    flag(v.has_value());
    if (v) str(*v);
  }
  void ints(const std::set<std::int64_t>& values) {
    u64(values.size());
    for (std::int64_t v : values) i64(v);
  }
  void strs(const std::set<std::string>& values) {
    u64(values.size());
    for (const std::string& v : values) str(v);
  }
  void indexes(const IndexSet& set) {
    u64(set.words().size());
    for (const std::uint64_t word : set.words()) u64(word);
    ints(set.beyond());
  }

  std::string bytes;
};

class In {
 public:
  explicit In(std::string_view bytes) : rest_(bytes) {}

  std::uint8_t u8() {
    need(1);
    const auto v = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return v;
  }
  std::uint64_t u64() {
    need(8);
    const std::uint64_t v = base::load_le64(rest_.data());
    rest_.remove_prefix(8);
    return v;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  bool flag() {
    const std::uint8_t v = u8();
    if (v > 1) bad_message();
    return v == 1;
  }
  std::string_view view() {
    const std::uint64_t n = u64();
    need(n);
    std::string_view v = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return v;
  }
  std::string str() { return std::string(view()); }
  base::SecretString secret() {
    std::string_view v = view();
    return base::SecretString(v.data(), v.size());
  }
  std::optional<base::SecretString> opt_secret() {
    if (!flag()) return std::nullopt;
    return secret();
  }
  // A count of items that each take at least `item_bytes` bytes: never more
  // than the bytes left allow, so no loop or reservation outgrows the message.
  std::size_t count(std::size_t item_bytes = 1) {
    const std::uint64_t n = u64();
    if (n > rest_.size() / item_bytes) bad_message();
    return static_cast<std::size_t>(n);
  }
  std::set<std::int64_t> ints() {
    std::set<std::int64_t> out;
    for (std::size_t n = count(8); n > 0; --n) out.insert(i64());
    return out;
  }
  IndexSet indexes() {
    const std::size_t n = count(8);
    if (n > static_cast<std::size_t>(IndexSet::BIT_LIMIT / 64)) bad_message();
    std::vector<std::uint64_t> words(n);
    for (std::uint64_t& word : words) word = u64();
    return IndexSet(std::move(words), ints());
  }
  std::set<std::string> strs() {
    std::set<std::string> out;
    for (std::size_t n = count(8); n > 0; --n) out.emplace(view());
    return out;
  }
  void end() const {
    if (!rest_.empty()) bad_message();
  }
  // The bytes not read yet.
  std::string_view rest() const { return rest_; }

 private:
  void need(std::uint64_t n) const {
    if (n > rest_.size()) bad_message();
  }
  std::string_view rest_;
};

}  // namespace morva::core::formats::sheets::xlsx::wire
