// The cell check of one worksheet.
#include "morva/core/formats/sheets/validate/cell_check.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/validate/xml_pieces.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/cells/shard_chunks.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"
#include "morva/core/io/overlap.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/platform/pool.hpp"

namespace morva::core::formats::sheets {

namespace {

constexpr const char* kPrefix = "(?:[A-Za-z_][\\w.\\-]*:)?";

// A t element: group 1 its content, unmatched for a self-closing one.
const base::Regex& re_t() {
  static const base::Regex re = base::Regex::bytes(
      std::string("<") + kPrefix + "t(?:\\s[^>]*)?(?:/>|>(.*?)</" + kPrefix + "t>)",
      base::RegexFlags::DOTALL);
  return re;
}

// A v element with a start and an end tag: group 1 its content.
const base::Regex& re_v() {
  static const base::Regex re =
      base::Regex::bytes(std::string("<") + kPrefix + "v(?:\\s[^>]*)?>(.*?)</" + kPrefix + "v>",
                         base::RegexFlags::DOTALL);
  return re;
}

std::string read_text(std::string_view raw) {
  if (!base::is_valid_utf8(raw)) raise_error(ErrorCode::FILE_CORRUPT, xlsx::reason::BAD_UTF8);
  return xlsx::xml_unescape(raw);
}

bool is_text_type(xlsx::CellType type) {
  return type == xlsx::CellType::SHARED_STRING || type == xlsx::CellType::INLINE_STRING ||
         type == xlsx::CellType::FORMULA_STRING || type == xlsx::CellType::DATE_ISO;
}

}  // namespace

bool test_parallel() {
  static const bool on = [] {
    const char* v = std::getenv("MORVA_TEST_PARALLEL");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return on;
}

int workers_for(std::uint64_t size, unsigned cpus, bool test_switch) {
  const std::uint64_t threshold = test_switch ? 1 : PARALLEL_MIN_BYTES;
  if (size < threshold) return 1;
  const int n = cpus == 0 ? 1 : static_cast<int>(std::min<unsigned>(cpus, MAX_WORKERS));
  return std::max(1, n);
}

int workers_for(std::uint64_t size) {
  // The processors this process may run on, not every one of the host.
  return workers_for(size, static_cast<unsigned>(platform::processor_count()), test_parallel());
}

std::string keyed(std::string_view text, std::string_view key) {
  if (!base::sodium_ready()) raise_error(ErrorCode::INTERNAL, xlsx::reason::SODIUM_INIT);
  std::string out(KEYED_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return out;
}

std::optional<std::string> cell_text(const xlsx::CellToken& tok) {
  if (!tok.body) return std::nullopt;
  const std::string_view body = *tok.body;
  switch (tok.type()) {
    case xlsx::CellType::INLINE_STRING: {
      std::string text;
      re_t().for_each(body, [&](const base::Match& m) {
        if (m.matched(1)) text += read_text(m.group(1));
        return true;
      });
      return text;
    }
    case xlsx::CellType::FORMULA_STRING:
    case xlsx::CellType::DATE_ISO: {
      const auto m = re_v().search(body);
      if (!m) return std::nullopt;
      return read_text(m->group(1));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> shared_index(const xlsx::CellToken& tok) {
  if (!tok.body || tok.type() != xlsx::CellType::SHARED_STRING) return std::nullopt;
  const auto m = re_v().search(*tok.body);
  if (!m) return std::nullopt;
  return xlsx::shared_string_index(m->group(1));
}

std::string to_string(const CellCheckJob& job) {
  return "CellCheckJob(shard=" + std::to_string(job.shard) +
         ", shards=" + std::to_string(job.shards) +
         ", chunk_size=" + std::to_string(job.chunk_size) +
         ", collect_allowed=" + (job.collect_allowed ? "True" : "False") + ")";
}

KeyedDigests::KeyedDigests(const std::vector<std::string_view>& digests) {
  using Digest = std::array<char, KEYED_BYTES>;
  std::vector<Digest> sorted;
  sorted.reserve(digests.size());
  for (std::string_view d : digests) {
    if (d.size() != KEYED_BYTES) raise_error(ErrorCode::INTERNAL, xlsx::reason::BAD_MESSAGE);
    Digest& copy = sorted.emplace_back();
    std::memcpy(copy.data(), d.data(), KEYED_BYTES);
  }
  // Byte order: memcmp's, which is also std::string's.
  const auto less = [](const Digest& a, const Digest& b) {
    return std::memcmp(a.data(), b.data(), KEYED_BYTES) < 0;
  };
  // A check's processes receive them sorted already.
  if (!std::is_sorted(sorted.begin(), sorted.end(), less))
    std::sort(sorted.begin(), sorted.end(), less);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  bytes_.reserve(sorted.size() * KEYED_BYTES);
  for (const Digest& d : sorted) bytes_.append(d.data(), KEYED_BYTES);
  base::cleanse_capacity(sorted);
}

bool KeyedDigests::contains(std::string_view digest) const {
  if (digest.size() != KEYED_BYTES) return false;
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int order = std::memcmp(bytes_.data() + mid * KEYED_BYTES, digest.data(), KEYED_BYTES);
    if (order == 0) return true;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

std::string_view KeyedDigests::operator[](std::size_t i) const {
  return std::string_view(bytes_).substr(i * KEYED_BYTES, KEYED_BYTES);
}

std::ostream& operator<<(std::ostream& os, const CellCheckJob& job) {
  return os << to_string(job);
}

void CellCheckResult::merge(CellCheckResult&& other) {
  digest += other.digest;
  formula_cache_left = formula_cache_left || other.formula_cache_left;
  leak = leak || other.leak;
  in_zones.merge(other.in_zones);
  outside.merge(other.outside);
  allowed.merge(other.allowed);
  pieces_well_formed = pieces_well_formed && other.pieces_well_formed;
  if (tail.empty()) tail = std::move(other.tail);
}

std::string to_string(const CellCheckResult& result) {
  return std::string("CellCheckResult(formula_cache_left=") +
         (result.formula_cache_left ? "True" : "False") +
         ", leak=" + (result.leak ? "True" : "False") +
         ", in_zones=" + std::to_string(result.in_zones.size()) +
         ", outside=" + std::to_string(result.outside.size()) + ")";
}

std::ostream& operator<<(std::ostream& os, const CellCheckResult& result) {
  return os << to_string(result);
}

namespace {

// Whether a text, normalized, is one of the originals the digests stand for.
bool is_secret(std::string_view text, const CellCheckJob& job, std::string* digest) {
  if (text.empty()) return false;
  std::string norm = replace::normalize(text);
  std::string d = keyed(norm, job.key);
  base::cleanse_capacity(norm);
  if (!job.secrets || !job.secrets->contains(d)) return false;
  if (digest) *digest = std::move(d);
  return true;
}

void check_cell(const xlsx::CellToken& tok, const CellCheckJob& job, xlsx::CellDigest& digest,
                CellCheckResult& out) {
  if (tok.has_formula()) {
    if (tok.body && re_v().found_in(*tok.body)) out.formula_cache_left = true;
    return;
  }
  const std::string* owner = job.zones ? job.zones->lookup(tok.row, tok.col) : nullptr;
  if (!owner) digest.add(tok);
  const xlsx::CellType type = tok.type();
  if (!is_text_type(type)) return;
  if (type == xlsx::CellType::SHARED_STRING) {
    if (const auto index = shared_index(tok)) (owner ? out.in_zones : out.outside).insert(*index);
    return;
  }
  if (!owner) {
    if (!job.collect_allowed) return;
    std::optional<std::string> text;
    try {
      text = cell_text(tok);
    } catch (const MorvaError& e) {
      // A text no reader can hold was copied from the input as it stood.
      if (e.code() == ErrorCode::FILE_CORRUPT) return;
      throw;
    }
    std::string d;
    if (text && is_secret(*text, job, &d)) out.allowed.insert(std::move(d));
    if (text) base::cleanse_capacity(*text);
    return;
  }
  std::optional<std::string> text = cell_text(tok);
  if (text && is_secret(*text, job, nullptr)) out.leak = true;
  // The phonetic reading follows the visible runs in the text above, so a
  // visible original with a reading would pass: the visible text is tested too.
  if (!out.leak && type == xlsx::CellType::INLINE_STRING) {
    std::optional<std::string> visible = tok.inline_text();
    if (visible && visible != text && is_secret(*visible, job, nullptr)) out.leak = true;
    if (visible) base::cleanse_capacity(*visible);
  }
  if (text) base::cleanse_capacity(*text);
}

// A shard's share of the piecewise XML check, segment by segment. Whether a
// segment is the last is known only at the end, so the verdict on an own
// segment waits for the next one: the last belongs to shard 0's check. The
// segments are judged on a thread of their own, beside the chunk reader and
// the cell checks; shard 0 keeps the first and the last for the check of the
// ends.
class PieceCheck {
 public:
  PieceCheck(bool on, bool ends) : on_(on), ends_(ends) {}
  ~PieceCheck() {
    base::cleanse_capacity(first_);
    base::cleanse_capacity(last_);
  }
  PieceCheck(const PieceCheck&) = delete;
  PieceCheck& operator=(const PieceCheck&) = delete;

  // Every segment in order, on the judging thread.
  void judge(std::int64_t index, bool own, std::string_view segment) {
    if (!on_) return;
    if (index == 0) ok_ = utf8_declared(segment);
    if (pending_) ok_ = ok_ && *pending_;
    pending_.reset();
    if (own && index > 0 && ok_) pending_ = content_well_formed(segment);
    ++count_;
  }

  // Every segment in order, on the owner's thread; returns the buffer it no
  // longer needs, bytes and all, for the caller to wipe.
  std::string take(std::int64_t index, std::string segment) {
    if (on_ && ends_ && index == 0) {
      first_.swap(segment);
    } else if (on_ && ends_) {
      last_.swap(segment);
    }
    return segment;
  }

  // Whether every piece judged here is well-formed; shard 0 also hands out
  // what follows the sheet data. Called once every segment is judged.
  bool finish(std::string& tail) {
    if (!on_) return false;
    if (ends_) tail = std::string(xlsx::split_tail(count_ > 1 ? last_ : first_).second);
    if (!ok_ || !ends_) return ok_;
    return ends_well_formed(first_,
                            count_ > 1 ? std::optional<std::string_view>(last_) : std::nullopt);
  }

 private:
  bool on_;
  bool ends_;
  bool ok_ = true;
  std::optional<bool> pending_;
  std::int64_t count_ = 0;
  std::string first_;
  std::string last_;
};

// The judging thread's end of a write-behind: each write is the next segment
// (empty for a skipped one whose bytes the judgement does not read).
class PieceJudge final : public io::ByteSink {
 public:
  PieceJudge(PieceCheck& check, std::int64_t shards, std::int64_t shard)
      : check_(check), shards_(shards), shard_(shard) {}
  void write(std::string_view segment) override {
    check_.judge(index_, index_ % shards_ == shard_, segment);
    ++index_;
  }
  void commit() override {}
  void abandon() override {}

  // Whether the judgement reads this segment's bytes.
  static bool reads(std::int64_t index, bool own) { return own || index == 0; }

 private:
  PieceCheck& check_;
  std::int64_t shards_;
  std::int64_t shard_;
  std::int64_t index_ = 0;
};

}  // namespace

CellCheckResult check_cells(const CellCheckJob& job,
                            const std::function<void(std::size_t)>& on_bytes) {
  return check_cells(job, io::FileSource::open(job.path), on_bytes);
}

CellCheckResult check_cells(const CellCheckJob& job, std::shared_ptr<const io::RandomSource> input,
                            const std::function<void(std::size_t)>& on_bytes) {
  CellCheckResult result;
  xlsx::CellDigest digest;
  xlsx::OoxmlPackage pkg(std::move(input));
  container::MemberSource src(pkg.open(job.part));
  const int shards = std::max(1, job.shards);
  PieceCheck pieces(job.check_xml, job.shard == 0);
  PieceJudge judge(pieces, shards, job.shard);
  std::optional<io::WriteBehind> judging;
  xlsx::ShardChunks::Inspect inspect;
  if (job.check_xml) {
    judging.emplace(judge);
    inspect = [&judging](std::int64_t index, bool own, std::string_view bytes) {
      std::string copy;
      if (PieceJudge::reads(index, own)) {
        copy = judging->spare();
        copy.assign(bytes);
      }
      judging->write(std::move(copy));
    };
  }
  // Process 0 checks the ends of the part: the skipped chunks come with
  // their bytes there, since the last is known only at the end.
  xlsx::ShardChunks chunks(src, job.chunk_size, shards, job.shard, job.check_xml && job.shard == 0,
                           std::move(inspect));
  xlsx::Cursor cur;
  while (auto chunk = chunks.next()) {
    if (!chunk->own) {
      cur.row = chunk->rows.apply(cur.row);
    } else {
      if (on_bytes) on_bytes(chunk->bytes.size());
      xlsx::CellScanner scanner(chunk->bytes, cur, nullptr);
      xlsx::CellItem item;
      while (scanner.next_into(item)) check_cell(item.token, job, digest, result);
    }
    chunks.give_back(pieces.take(chunk->index, std::move(chunk->bytes)));
  }
  result.digest = digest.total();
  chunks.close();
  if (judging) {
    judging->close();
    result.pieces_well_formed = pieces.finish(result.tail);
  }
  return result;
}

}  // namespace morva::core::formats::sheets
