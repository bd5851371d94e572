#include "morva/core/fake/drbg.hpp"

#include <openssl/sha.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/fake/reasons.hpp"

namespace morva::core::fake {
namespace {

// The reference generator's two seeding routines (mt19937ar, 2002). The
// first always starts from the same seed, so its state is made once per
// process and copied: a fake's generator pays for the keyed half only.
using State = std::array<std::uint32_t, 624>;

State init_genrand(std::uint32_t seed) {
  State mt{};
  mt[0] = seed;
  for (std::uint32_t i = 1; i < 624; ++i) mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
  return mt;
}

const State& base_state() {
  static const State state = init_genrand(19650218U);
  return state;
}

// The digest read as a big-endian integer, cut into 32-bit words from its
// least significant end, without the zero words above its highest set bit.
struct KeyWords {
  std::array<std::uint32_t, 8> words{};
  std::size_t size = 0;
};

KeyWords key_words(const Digest& d) {
  KeyWords out;
  for (int w = 7; w >= 0; --w) {
    const std::size_t at = static_cast<std::size_t>(w) * 4;
    out.words[out.size++] = (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
                            (std::uint32_t{d[at + 2]} << 8) | std::uint32_t{d[at + 3]};
  }
  while (out.size > 1 && out.words[out.size - 1] == 0) --out.size;
  return out;
}

void init_by_array(State& mt, const KeyWords& key) {
  mt = base_state();
  std::size_t i = 1;
  std::size_t j = 0;
  const std::size_t n = 624;
  for (std::size_t k = std::max(n, key.size); k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key.words[j] +
            static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
    if (j >= key.size) j = 0;
  }
  for (std::size_t k = n - 1; k > 0; --k) {
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000U;
}

// init_by_array for several keys side by side, one lane per key, eight
// lanes to a vector. Each lane is its own chain of dependent steps, so a
// vector's steps cost about one key's. A step waits on its multiply, so a
// batch of kWide keys runs as several such vectors at once, whose chains the
// processor overlaps. Short batches (a date's few redraws) take one vector.
// Lane l's state is written to out[l].
using Lane8 = std::uint32_t __attribute__((vector_size(32)));
constexpr std::size_t kNarrow = 8;
constexpr std::size_t kGroups = 4;
constexpr std::size_t kWide = kNarrow * kGroups;

// Eight vectors holding words w..w+7 of eight lanes, turned into eight
// vectors each holding one lane's eight words, stored into its state.
[[gnu::always_inline]] inline void store_transposed(const Lane8* r, std::uint32_t* const* out,
                                                    std::size_t w) {
  // Pairs of words, then of pairs, then of halves, interleaved from two rows.
  std::array<Lane8, 8> t;
  for (std::size_t j = 0; j < 8; j += 2) {
    t[j] = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[j + 1] = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  std::array<Lane8, 8> u;
  for (std::size_t j = 0; j < 8; j += 4) {
    u[j] = __builtin_shufflevector(t[j], t[j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[j + 1] = __builtin_shufflevector(t[j], t[j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[j + 2] = __builtin_shufflevector(t[j + 1], t[j + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[j + 3] = __builtin_shufflevector(t[j + 1], t[j + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (std::size_t l = 0; l < 4; ++l) {
    const Lane8 low = __builtin_shufflevector(u[l], u[l + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    const Lane8 high = __builtin_shufflevector(u[l], u[l + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    std::memcpy(out[l] + w, &low, sizeof low);
    std::memcpy(out[l + 4] + w, &high, sizeof high);
  }
}

template <std::size_t G>
[[gnu::always_inline]] inline void seed_lanes(std::uint32_t* const* out, const KeyWords* keys) {
  constexpr std::size_t lanes = kNarrow * G;
  constexpr std::size_t n = 624;
  static_assert(n % 8 == 0);
  using Row = std::array<Lane8, G>;
  const State& base = base_state();
  Row mt[n];
  for (std::size_t i = 0; i < n; ++i)
    for (Lane8& v : mt[i]) v = Lane8{} + base[i];
  // What step t of the keyed loop adds in each lane: key word t mod the
  // key's length, plus that index. Keys of one length (nearly always eight
  // words) repeat every `period` steps, so those few rows are all it takes;
  // keys of different lengths wrap at different steps and get a row per step.
  std::size_t period = keys[0].size;
  for (std::size_t l = 0; l < lanes; ++l)
    if (keys[l].size != period) period = n;
  std::array<Row, 8> few;
  std::vector<Row> every;
  Row* add = few.data();
  if (period > few.size()) {
    every.resize(period);
    add = every.data();
  }
  for (std::size_t l = 0; l < lanes; ++l) {
    const KeyWords& key = keys[l];
    for (std::size_t t = 0; t < period; ++t)
      add[t][l / kNarrow][l % kNarrow] =
          key.words[t % key.size] + static_cast<std::uint32_t>(t % key.size);
  }
  // Each step reads the word the step before wrote (after a wrap, word 0,
  // which is that same word): it is carried in registers, not read back from
  // memory, which would add a store's round trip to every step.
  Row prev = mt[0];
  std::size_t i = 1;
  for (std::size_t t = 0, row = 0; t < n; ++t) {
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
      prev[g] = (mt[i][g] ^ ((prev[g] ^ (prev[g] >> 30)) * 1664525U)) + add[row][g];
      mt[i][g] = prev[g];
    }
    if (++row == period) row = 0;
    if (++i >= n) {
      mt[0] = prev;
      i = 1;
    }
  }
  for (std::size_t k = n - 1; k > 0; --k) {
    const auto index = static_cast<std::uint32_t>(i);
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
      prev[g] = (mt[i][g] ^ ((prev[g] ^ (prev[g] >> 30)) * 1566083941U)) - index;
      mt[i][g] = prev[g];
    }
    if (++i >= n) {
      mt[0] = prev;
      i = 1;
    }
  }
  for (Lane8& v : mt[0]) v = Lane8{} + 0x80000000U;
  // Eight words of eight lanes at a time into the lanes' states: each vector
  // is read once and every state is written in order.
  for (std::size_t g = 0; g < G; ++g) {
    for (std::size_t w = 0; w < n; w += 8) {
      std::array<Lane8, 8> r;
      for (std::size_t j = 0; j < 8; ++j) r[j] = mt[w + j][g];
      store_transposed(r.data(), out + g * kNarrow, w);
    }
  }
}

// Each width built for processors with 256-bit integer vectors and for any
// other; the loader picks one at start-up.
__attribute__((target_clones("avx2", "default"))) void seed_narrow(std::uint32_t* const* out,
                                                                   const KeyWords* keys) {
  seed_lanes<1>(out, keys);
}

__attribute__((target_clones("avx2", "default"))) void seed_wide(std::uint32_t* const* out,
                                                                 const KeyWords* keys) {
  seed_lanes<kGroups>(out, keys);
}

}  // namespace

// The keyed state is plain memory: the two hash states left after the
// key's inner and outer blocks (RFC 2104). A digest copies them on the stack,
// which costs no allocation (a digest is taken for every fake and for every
// text outside the zones), and every copy is wiped when it is done with.
// OpenSSL's plain SHA-256 context is used for its speed: it runs on the
// processor's SHA instructions, about six times libsodium's portable code on
// the short messages digested here, and its state can be copied as bytes,
// which the provider-based interface cannot do without an allocation. That
// context is deprecated in OpenSSL 3 but kept there, hence the pragmas.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct KeyedMac::Ctx {
  SHA256_CTX inner;
  SHA256_CTX outer;
  Ctx() = default;
  Ctx(const Ctx&) = default;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() {
    base::cleanse(&inner, sizeof inner);
    base::cleanse(&outer, sizeof outer);
  }
};

namespace {

constexpr std::size_t kBlock = 64;

// One padded key block XORed with `pad`, hashed into `ctx`.
void start_with(SHA256_CTX& ctx, const std::array<std::uint8_t, kBlock>& key, std::uint8_t pad) {
  std::array<std::uint8_t, kBlock> block;
  for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<std::uint8_t>(key[i] ^ pad);
  const bool ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, block.data(), block.size()) == 1;
  base::cleanse(block.data(), block.size());
  if (!ok) raise_error(ErrorCode::INTERNAL, reason::CRYPTO);
}

}  // namespace

KeyedMac::KeyedMac(std::span<const std::uint8_t> key) : ctx_(std::make_unique<Ctx>()) {
  // A key longer than the hash's block is hashed first; a shorter one is
  // padded with zeros.
  std::array<std::uint8_t, kBlock> padded{};
  struct Forget {
    std::array<std::uint8_t, kBlock>& bytes;
    ~Forget() { base::cleanse(bytes.data(), bytes.size()); }
  } forget{padded};
  if (key.size() > kBlock) {
    if (SHA256(key.data(), key.size(), padded.data()) == nullptr)
      raise_error(ErrorCode::INTERNAL, reason::CRYPTO);
  } else if (!key.empty()) {
    std::memcpy(padded.data(), key.data(), key.size());
  }
  start_with(ctx_->inner, padded, 0x36);
  start_with(ctx_->outer, padded, 0x5c);
}

KeyedMac::KeyedMac(const KeyedMac& other) : ctx_(std::make_unique<Ctx>(*other.ctx_)) {}

KeyedMac& KeyedMac::operator=(const KeyedMac& other) {
  if (this != &other) ctx_ = std::make_unique<Ctx>(*other.ctx_);
  return *this;
}

KeyedMac::KeyedMac(KeyedMac&&) noexcept = default;
KeyedMac& KeyedMac::operator=(KeyedMac&&) noexcept = default;
KeyedMac::~KeyedMac() = default;

Digest KeyedMac::digest(std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> more) const {
  // One working state, the inner hash's then the outer's, and the inner
  // digest beside it: wiped together, once (a digest is taken for every
  // fake and every run of words outside the zones, and wiping is a good
  // part of its cost).
  struct Work {
    SHA256_CTX state;
    Digest inner;
  } work;
  Digest out{};
  work.state = ctx_->inner;
  bool ok = SHA256_Update(&work.state, message.data(), message.size()) == 1 &&
            (more.empty() || SHA256_Update(&work.state, more.data(), more.size()) == 1) &&
            SHA256_Final(work.inner.data(), &work.state) == 1;
  if (ok) {
    work.state = ctx_->outer;
    ok = SHA256_Update(&work.state, work.inner.data(), work.inner.size()) == 1 &&
         SHA256_Final(out.data(), &work.state) == 1;
  }
  base::cleanse(&work, sizeof work);
  if (!ok) raise_error(ErrorCode::INTERNAL, reason::CRYPTO);
  return out;
}

#pragma GCC diagnostic pop

KeyedMac keyed(std::span<const std::uint8_t> key) {
  return KeyedMac(key);
}

Drbg::Drbg(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label)
    : Drbg(KeyedMac(key), label) {}

Drbg::Drbg(const KeyedMac& key, std::span<const std::uint8_t> label) : Drbg(key.digest(label)) {}

Drbg::Drbg(const Digest& seed) {
  init_by_array(state_, key_words(seed));
}

std::vector<Drbg> Drbg::many(std::span<const Digest> seeds) {
  std::vector<Drbg> out;
  // Every generator in place before its state is written: no later one
  // moves the earlier ones.
  out.reserve(seeds.size());
  // Where an idle lane's state goes, thrown away. Like a generator's own
  // state, it stays on this thread's stack.
  State idle;
  for (std::size_t from = 0; from < seeds.size();) {
    const std::size_t left = seeds.size() - from;
    const std::size_t width = left > kNarrow ? kWide : kNarrow;
    const std::size_t lanes = std::min(width, left);
    std::array<KeyWords, kWide> keys;
    std::array<std::uint32_t*, kWide> states;
    for (std::size_t l = 0; l < width; ++l) {
      // An idle lane runs on the first lane's key, so that every lane's key
      // is as long as the others' as often as possible.
      keys[l] = key_words(seeds[from + (l < lanes ? l : 0)]);
      states[l] = l < lanes ? out.emplace_back(Unseeded{}).state_.data() : idle.data();
    }
    if (width == kWide) {
      seed_wide(states.data(), keys.data());
    } else {
      seed_narrow(states.data(), keys.data());
    }
    from += lanes;
  }
  return out;
}

// Each word is twisted in place at the moment it is output. Twisting word k
// reads words k + 1 (not yet twisted) and k + 397 mod 624 (twisted already
// when it lies before k), exactly what the reference's batch regeneration
// reads, so the outputs are identical while a generator that serves one fake
// twists only the few words it uses.
std::uint32_t Drbg::next_u32() {
  constexpr std::uint32_t kUpper = 0x80000000U;
  constexpr std::uint32_t kLower = 0x7fffffffU;
  constexpr std::uint32_t kMatrix = 0x9908b0dfU;
  const std::size_t k = index_;
  const std::uint32_t mixed = (state_[k] & kUpper) | (state_[(k + 1) % 624] & kLower);
  state_[k] = state_[(k + 397) % 624] ^ (mixed >> 1) ^ ((mixed & 1U) ? kMatrix : 0U);
  index_ = (k + 1) % 624;
  std::uint32_t y = state_[k];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

double Drbg::random() {
  const std::uint32_t a = next_u32() >> 5;
  const std::uint32_t b = next_u32() >> 6;
  return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) *
         (1.0 / 9007199254740992.0);
}

std::uint64_t Drbg::scaled(std::uint64_t factor) {
  const double u = random();
  const double product = u * static_cast<double>(factor);
  return static_cast<std::uint64_t>(std::trunc(product));
}

void Drbg::empty_choice() {
  raise_error(ErrorCode::INTERNAL, reason::EMPTY_CHOICE);
}

std::int64_t Drbg::below(std::int64_t n) {
  if (n <= 0) raise_error(ErrorCode::INTERNAL, reason::EMPTY_RANGE);
  return static_cast<std::int64_t>(scaled(static_cast<std::uint64_t>(n)));
}

std::int64_t Drbg::between(std::int64_t lo, std::int64_t hi) {
  const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1U;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + scaled(span));
}

double Drbg::uniform(double lo, double hi) {
  const double d = hi - lo;
  const double du = d * random();
  return lo + du;
}

std::string Drbg::choice(std::string_view text) {
  const double u = random();
  // Code points are counted by their lead bytes, so the index is the same as
  // over the decoded text.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) starts.push_back(i);
  const auto index = static_cast<std::size_t>(std::trunc(u * static_cast<double>(starts.size())));
  if (index >= starts.size()) empty_choice();
  const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : text.size();
  return std::string(text.substr(starts[index], end - starts[index]));
}

char Drbg::digit(bool nonzero) {
  if (nonzero) return DIGITS[1 + scaled(9)];
  return DIGITS[scaled(10)];
}

char Drbg::letter(bool upper) {
  return (upper ? UPPER : LOWER)[scaled(26)];
}

std::size_t Drbg::below_by_rejection(std::size_t n) {
  const int k = static_cast<int>(std::bit_width(n));
  std::uint32_t r = 0;
  do {
    r = next_u32() >> (32 - k);
  } while (r >= n);
  return r;
}

std::string to_string(const Drbg&) {
  return "Drbg(<keyed>)";
}
std::ostream& operator<<(std::ostream& os, const Drbg& drbg) {
  return os << to_string(drbg);
}

}  // namespace morva::core::fake
