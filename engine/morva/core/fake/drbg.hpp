// The keyed generator behind every random choice of a fake.
//
// A Drbg is an MT19937 seeded with HMAC-SHA256(key, label), so the same
// original always yields the same draws: in the session that exported it, in
// every worker process rebuilt from the same secret, and in a later restore
// that replays the export. Every step of the seeding and of each draw is fixed
// (the reference init_by_array, 53-bit float draws, truncating integer scaling,
// rejection in shuffled), because changing any of them changes every fake.
//
// A Drbg belongs to one thread. It never shows its state or seed.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morva::core::fake {

inline constexpr std::string_view DIGITS = "0123456789";
inline constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";

using Digest = std::array<std::uint8_t, 32>;

// An HMAC-SHA256 state that has absorbed its key and no message. Copies are
// independent: a copy absorbs a message and yields its digest while the
// original stays reusable. The key itself is not kept.
class KeyedMac {
 public:
  explicit KeyedMac(std::span<const std::uint8_t> key);
  KeyedMac(const KeyedMac& other);
  KeyedMac& operator=(const KeyedMac& other);
  KeyedMac(KeyedMac&&) noexcept;
  KeyedMac& operator=(KeyedMac&&) noexcept;
  ~KeyedMac();

  // HMAC-SHA256(key, message || more), computed on a copy of this state:
  // a message in two parts needs no buffer that joins them.
  Digest digest(std::span<const std::uint8_t> message,
                std::span<const std::uint8_t> more = {}) const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

KeyedMac keyed(std::span<const std::uint8_t> key);

class Drbg {
 public:
  Drbg(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label);
  Drbg(const KeyedMac& key, std::span<const std::uint8_t> label);
  // Seeds from a digest directly; the two constructors above end here.
  explicit Drbg(const Digest& seed);
  // One generator per seed, each the same as Drbg(seed), seeded several at a
  // time side by side: about the cost of one per few seeds.
  static std::vector<Drbg> many(std::span<const Digest> seeds);

  // Integer in [0, n); MorvaError(INTERNAL, reason "empty_range") for n <= 0
  // before drawing.
  std::int64_t below(std::int64_t n);
  // Integer in [lo, hi], both included. Callers never pass hi < lo.
  std::int64_t between(std::int64_t lo, std::int64_t hi);
  // Float in [0, 1) with 53 random bits.
  double random();
  double uniform(double lo, double hi);
  // One element; the draw is taken before the size is read, so an empty
  // sequence still consumes its draw and then throws MorvaError(INTERNAL,
  // reason "empty_choice").
  template <typename T>
  const T& choice(const std::vector<T>& seq) {
    const auto index = static_cast<std::size_t>(scaled(seq.size()));
    if (index >= seq.size()) empty_choice();
    return seq[index];
  }
  // One code point of a UTF-8 text, as UTF-8.
  std::string choice(std::string_view text);
  char digit(bool nonzero = false);
  char letter(bool upper = true);
  template <typename T>
  std::vector<T> shuffled(std::vector<T> items) {
    for (std::size_t i = items.size(); i-- > 1;)
      std::swap(items[i], items[below_by_rejection(i + 1)]);
    return items;
  }

  // The next tempered 32-bit output.
  std::uint32_t next_u32();

 private:
  std::uint64_t scaled(std::uint64_t factor);
  std::size_t below_by_rejection(std::size_t n);
  [[noreturn]] static void empty_choice();
  // The state left unwritten, for many(), which writes it in place at once.
  struct Unseeded {
    explicit Unseeded() = default;
  };

 public:
  explicit Drbg(Unseeded) {}

 private:
  // Written whole by every constructor but the one above.
  std::array<std::uint32_t, 624> state_;
  std::size_t index_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Drbg& drbg);
std::string to_string(const Drbg& drbg);

}  // namespace morva::core::fake
