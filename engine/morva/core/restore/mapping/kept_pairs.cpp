/*
 * Keeps confirmed pairs as one run of bytes, each value a kind byte followed by its content, with
 * no index or separators. Pairs can therefore only be read from the start, in the order added, and
 * count_ must agree with the bytes in pairs_. add writes through put_raw; for_each, and fill on
 * top of it, read back through Reader. bytes wraps the run in a record with counts, order and
 * names, and parse checks such a record in full before returning it. Malformed input ends in
 * bad(), an INTERNAL error.
 */
#include "morva/core/restore/mapping/kept_pairs.hpp"

#include <bit>
#include <cstring>
#include <ostream>
#include <string_view>
#include <utility>
#include <variant>

#include "morva/base/dates.hpp"
#include "morva/core/errors.hpp"

namespace morva::core::restore {

namespace {

// The record's first bytes; a reader of another layout refuses it.
constexpr std::string_view MAGIC = "MKP1";
constexpr const char* BAD_PAIRS = "bad_pairs";

[[noreturn]] void bad() {
  raise_error(ErrorCode::INTERNAL, BAD_PAIRS);
}

// Lowest byte first, by shifts, so the encoding does not depend on the machine's byte order: 258
// is written as 2, 1 and six zeros.
template <typename Bytes>
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <typename Bytes>
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length goes first in four bytes, so a text may hold any byte, zero included: "abc" takes
// seven bytes here. A text whose length does not fit in 32 bits is refused rather than cut.
template <typename Bytes>
void put_text(Bytes& out, std::string_view text) {
  if (text.size() > UINT32_MAX) bad();
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

template <typename Bytes>
void put_date(Bytes& out, const base::Date& d) {
  put_u32(out, static_cast<std::uint32_t>(d.year));
  out.push_back(static_cast<std::uint8_t>(d.month));
  out.push_back(static_cast<std::uint8_t>(d.day));
}

template <typename Bytes>
void put_time(Bytes& out, const base::Time& t) {
  out.push_back(static_cast<std::uint8_t>(t.hour));
  out.push_back(static_cast<std::uint8_t>(t.minute));
  out.push_back(static_cast<std::uint8_t>(t.second));
  put_u32(out, static_cast<std::uint32_t>(t.microsecond));
}

// One raw value: its kind (the variant's index) and its content.
void put_raw(base::SecretBytes& out, const Raw& raw) {
  // The kind byte is the variant's index, so the order of Raw's alternatives is part of the
  // encoding and must match the cases in Reader::raw.
  out.push_back(static_cast<std::uint8_t>(raw.index()));
  // An absent value matches no branch and adds nothing after its kind byte. One byte is thus the
  // smallest value and two the smallest pair, which parse uses to bound the count.
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          put_text(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          put_u64(out, static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          // The bit pattern is stored, not a decimal text, so negative zero and every fraction
          // come back exactly.
          put_u64(out, std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, base::Date>) {
          put_date(out, v);
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          put_date(out, v.date);
          put_time(out, v.time);
        } else if constexpr (std::is_same_v<T, base::Time>) {
          put_time(out, v);
        }
      },
      raw);
}

// Reads what the writer above wrote; every length is checked against the
// bytes left before it is used.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ == bytes_.size(); }

  std::span<const std::uint8_t> take(std::size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could overflow
    // for a huge n.
    if (n > bytes_.size() - pos_) bad();
    const std::span<const std::uint8_t> out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::uint8_t u8() { return take(1)[0]; }
  std::uint32_t u32() {
    const auto b = take(4);
    std::uint32_t v = 0;
    // Starts at the highest byte and shifts it up, undoing put_u32: the bytes 2, 1, 0, 0 give 0,
    // 0, 1 and then 258.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
    return v;
  }
  std::uint64_t u64() {
    const auto b = take(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
    return v;
  }
  // The result points into the record's own bytes, so it must be copied before they are freed or
  // changed.
  std::string_view text() {
    const std::uint32_t n = u32();
    const auto b = take(n);
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  // A date or a time of day as the readers make them, or no record: the
  // maps that are filled with them count on it.
  base::Date date() {
    base::Date d;
    // Going through a signed 32-bit value brings a negative year back as negative, and the range
    // check below then refuses it.
    d.year = static_cast<int>(static_cast<std::int32_t>(u32()));
    d.month = u8();
    d.day = u8();
    if (d.year < 1 || d.year > 9999 || !base::is_valid_date(d.year, d.month, d.day)) bad();
    return d;
  }
  base::Time time() {
    base::Time t;
    t.hour = u8();
    t.minute = u8();
    t.second = u8();
    const std::uint32_t micro = u32();
    // The latest time accepted is 23:59:59.999999. The microseconds are compared while still
    // unsigned, before they are narrowed to int.
    if (t.hour > 23 || t.minute > 59 || t.second > 59 || micro > 999'999) bad();
    t.microsecond = static_cast<int>(micro);
    return t;
  }

  // One raw value into `raw`; a text reuses the string `raw` already holds,
  // so a walk over many pairs does not scatter copies of them in freed memory.
  void raw(Raw& raw) {
    // These numbers are the indexes put_raw wrote; an unknown one is refused, since its content's
    // length cannot be known.
    switch (u8()) {
      case 0: {
        const std::string_view t = text();
        if (auto* s = std::get_if<std::string>(&raw)) {
          s->assign(t);
        } else {
          raw.emplace<std::string>(t);
        }
        return;
      }
      case 1:
        raw = static_cast<std::int64_t>(u64());
        return;
      case 2:
        raw = std::bit_cast<double>(u64());
        return;
      case 3: {
        const std::uint8_t b = u8();
        // Only 0 and 1 are ever written, so another value shows that the bytes are no valid
        // record.
        if (b > 1) bad();
        raw = b == 1;
        return;
      }
      case 4:
        raw = date();
        return;
      case 5: {
        const base::Date d = date();
        raw = base::DateTime{d, time()};
        return;
      }
      case 6:
        raw = time();
        return;
      case 7:
        raw = std::monostate{};
        return;
      default:
        bad();
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A kind added to Raw stops the build here until writer and reader handle it. Only the number of
// kinds is checked, so reordering them would pass unnoticed.
static_assert(std::variant_size_v<Raw> == 8, "the encoding names every kind of raw value");

}  // namespace

// The source's count is set to zero along with the loss of its bytes; otherwise a later walk over
// it would try to read pairs that are gone.
KeptPairs::KeptPairs(KeptPairs&& other) noexcept
    : pairs_(std::move(other.pairs_)),
      count_(std::exchange(other.count_, 0)),
      containers_(std::move(other.containers_)),
      stats_(std::exchange(other.stats_, {})),
      order_(std::move(other.order_)) {}

KeptPairs& KeptPairs::operator=(KeptPairs&& other) noexcept {
  // Without this test, moving an object onto itself would wipe the very pairs it should keep.
  if (this != &other) {
    wipe();
    pairs_ = std::move(other.pairs_);
    count_ = std::exchange(other.count_, 0);
    containers_ = std::move(other.containers_);
    stats_ = std::exchange(other.stats_, {});
    order_ = std::move(other.order_);
  }
  return *this;
}

// The original goes first, then the fake; for_each and the check in parse read two values per pair
// and rely on that.
void KeptPairs::add(const Raw& original, const Raw& fake) {
  put_raw(pairs_, original);
  put_raw(pairs_, fake);
  ++count_;
}

void KeptPairs::finish(const ReverseMap& reverse, const ReplayStats& stats,
                       std::vector<std::uint32_t> order) {
  // Clearing first makes a second call replace the names instead of adding to them. The pairs are
  // not touched.
  containers_.clear();
  for (const auto& [copy, original] : reverse.containers) containers_.emplace_back(copy, original);
  stats_ = stats;
  order_ = std::move(order);
}

void KeptPairs::append(KeptPairs&& later) {
  // Inserting a vector's own range into itself is undefined, and the wipe at the end would empty
  // the result.
  if (this == &later) return;
  // Encoded pairs hold no positions, so joining the bytes joins the lists: three pairs followed by
  // two read as five.
  pairs_.insert(pairs_.end(), later.pairs_.begin(), later.pairs_.end());
  count_ += later.count_;
  containers_ = std::move(later.containers_);
  stats_ = later.stats_;
  order_ = std::move(later.order_);
  later.wipe();
}

// Both values are reused for each pair, so a sink must copy what it wants to keep beyond its call.
// The catch block lets the texts be cleansed even when the sink or the reader throws.
void KeptPairs::for_each(const PairSink& sink) const {
  Reader reader(pairs_);
  Raw original;
  Raw fake;
  try {
    for (std::size_t i = 0; i < count_; ++i) {
      reader.raw(original);
      reader.raw(fake);
      sink(original, fake);
    }
  } catch (...) {
    cleanse_text(original);
    cleanse_text(fake);
    throw;
  }
  cleanse_text(original);
  cleanse_text(fake);
}

void KeptPairs::fill(ReverseMap& reverse) const {
  for_each([&reverse](const Raw& original, const Raw& fake) { reverse.add(original, fake); });
  for (const auto& [copy, original] : containers_) {
    // A copy name already present in the map takes the original name kept here.
    reverse.containers.insert_or_assign(copy, original);
  }
}

// parse reads these fields in exactly this order, so a change to the layout has to be made in
// both.
base::SecretBytes KeptPairs::bytes() const {
  base::SecretBytes out;
  out.reserve(MAGIC.size() + 40 + pairs_.size());
  out.insert(out.end(), MAGIC.begin(), MAGIC.end());
  put_u64(out, count_);
  put_u64(out, static_cast<std::uint64_t>(stats_.verified));
  put_u64(out, static_cast<std::uint64_t>(stats_.unverified));
  put_u64(out, order_.size());
  for (const std::uint32_t i : order_) put_u32(out, i);
  put_u64(out, containers_.size());
  for (const auto& [copy, original] : containers_) {
    put_text(out, copy);
    put_text(out, original);
  }
  put_u64(out, pairs_.size());
  out.insert(out.end(), pairs_.begin(), pairs_.end());
  return out;
}

KeptPairs KeptPairs::parse(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto magic = reader.take(MAGIC.size());
  if (std::memcmp(magic.data(), MAGIC.data(), MAGIC.size()) != 0) bad();
  KeptPairs out;
  const std::uint64_t count = reader.u64();
  out.stats_.verified = static_cast<std::int64_t>(reader.u64());
  out.stats_.unverified = static_cast<std::int64_t>(reader.u64());
  const std::uint64_t files = reader.u64();
  // Each entry takes four bytes, so a 40-byte input can never hold more than ten; a larger count
  // is refused before the loop grows the vector.
  if (files > bytes.size() / 4) bad();
  for (std::uint64_t i = 0; i < files; ++i) out.order_.push_back(reader.u32());
  const std::uint64_t names = reader.u64();
  // No bound is needed on this count: each round consumes at least the eight bytes of two lengths,
  // so a false count soon runs out of input and fails.
  for (std::uint64_t i = 0; i < names; ++i) {
    const std::string_view copy = reader.text();
    const std::string_view original = reader.text();
    out.containers_.emplace_back(base::SecretString(copy), base::SecretString(original));
  }
  const std::uint64_t size = reader.u64();
  const auto pairs = reader.take(size);
  if (!reader.at_end()) bad();
  // Each pair takes at least two bytes: a count beyond that is no record.
  if (count > pairs.size() / 2) bad();
  out.pairs_.assign(pairs.begin(), pairs.end());
  out.count_ = static_cast<std::size_t>(count);
  // The pairs are read through once, so that a record that does not hold
  // exactly `count` of them is refused here, not halfway through a use.
  Reader check(out.pairs_);
  Raw value;
  try {
    // Doubling cannot overflow, because the count was already limited to half the size of the
    // pairs.
    for (std::size_t i = 0; i < out.count_ * 2; ++i) check.raw(value);
  } catch (...) {
    cleanse_text(value);
    throw;
  }
  cleanse_text(value);
  // Bytes left over mean that the count is smaller than the number of pairs stored.
  if (!check.at_end()) bad();
  return out;
}

void KeptPairs::wipe() {
  // The swap releases the storage at once; clear() alone would keep the allocation and the user
  // data in it.
  base::SecretBytes().swap(pairs_);
  count_ = 0;
  containers_.clear();
  containers_.shrink_to_fit();
  stats_ = {};
  order_.clear();
}

std::string to_string(const KeptPairs& kept) {
  return "KeptPairs(pairs=" + std::to_string(kept.size()) + ")";
}

std::ostream& operator<<(std::ostream& os, const KeptPairs& kept) {
  return os << to_string(kept);
}

}  // namespace morva::core::restore
