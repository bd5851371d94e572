#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"

#include <bit>
#include <nlohmann/json.hpp>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/wire.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

enum class TaskTag : std::uint8_t { COLLECT = 1, FIRSTS = 2, REWRITE = 3 };
enum class AnswerTag : std::uint8_t {
  COLLECTED = 1,
  FIRSTS = 2,
  REWRITTEN = 3,
  MORVA_ERROR = 10,
  OS_ERROR = 11,
  OTHER_ERROR = 12,
};

using wire::bad_message;
using wire::In;
using wire::Out;

// ------------------------------------------------------------ pieces

void put_key(Out& o, const CacheKeyRef& key) {
  o.str(key.target_id);
  o.i64(key.col);
  o.u8(static_cast<std::uint8_t>(key.type));
  o.i64(key.style);
  o.flag(key.body.has_value());
  if (key.body) o.str(*key.body);
}

// The key's texts are seen in the message's bytes.
CacheKeyRef get_key_ref(In& in) {
  CacheKeyRef key;
  key.target_id = in.view();
  key.col = in.i64();
  const std::uint8_t type = in.u8();
  if (type > static_cast<std::uint8_t>(CellType::DATE_ISO)) bad_message();
  key.type = static_cast<CellType>(type);
  key.style = in.i64();
  if (in.flag()) key.body = in.view();
  return key;
}

CacheKey get_key(In& in) {
  return keep_key(get_key_ref(in));
}

void put_entry(Out& o, const Entry& e) {
  o.i64(e.chunk);
  o.i64(e.offset);
  o.i64(e.row);
  o.i64(e.col);
  o.str(e.prefix);
  o.str(e.attrs);
  o.opt_str(e.body);
}

Entry get_entry(In& in) {
  Entry e;
  e.chunk = in.i64();
  e.offset = in.i64();
  e.row = in.i64();
  e.col = in.i64();
  e.prefix = in.str();
  e.attrs = in.str();
  e.body = in.opt_secret();
  return e;
}

void put_date(Out& o, const base::Date& d) {
  o.i64(d.year);
  o.i64(d.month);
  o.i64(d.day);
}

void put_time(Out& o, const base::Time& t) {
  o.i64(t.hour);
  o.i64(t.minute);
  o.i64(t.second);
  o.i64(t.microsecond);
}

int get_int(In& in) {
  const std::int64_t v = in.i64();
  if (v < -2147483648LL || v > 2147483647LL) bad_message();
  return static_cast<int>(v);
}

base::Date get_date(In& in) {
  base::Date d;
  d.year = get_int(in);
  d.month = get_int(in);
  d.day = get_int(in);
  return d;
}

base::Time get_time(In& in) {
  base::Time t;
  t.hour = get_int(in);
  t.minute = get_int(in);
  t.second = get_int(in);
  t.microsecond = get_int(in);
  return t;
}

void put_raw(Out& o, const Raw& raw) {
  o.u8(static_cast<std::uint8_t>(raw.index()));
  std::visit(
      [&o](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          o.str(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          o.i64(x);
        } else if constexpr (std::is_same_v<T, double>) {
          o.u64(std::bit_cast<std::uint64_t>(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          o.flag(x);
        } else if constexpr (std::is_same_v<T, base::Date>) {
          put_date(o, x);
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          put_date(o, x.date);
          put_time(o, x.time);
        } else if constexpr (std::is_same_v<T, base::Time>) {
          put_time(o, x);
        }
      },
      raw);
}

void put_value(Out& o, const Value& value) {
  put_raw(o, value.raw());
  o.u8(static_cast<std::uint8_t>(value.kind()));
  o.flag(value.format_hint().has_value());
  if (value.format_hint()) o.str(*value.format_hint());
}

Raw get_raw(In& in) {
  Raw raw;
  switch (in.u8()) {
    case 0:
      raw = in.str();
      break;
    case 1:
      raw = in.i64();
      break;
    case 2:
      raw = std::bit_cast<double>(in.u64());
      break;
    case 3:
      raw = in.flag();
      break;
    case 4:
      raw = get_date(in);
      break;
    case 5: {
      base::DateTime dt;
      dt.date = get_date(in);
      dt.time = get_time(in);
      raw = dt;
      break;
    }
    case 6:
      raw = get_time(in);
      break;
    case 7:
      raw = std::monostate{};
      break;
    default:
      bad_message();
  }
  return raw;
}

Value get_value(In& in) {
  Raw raw = get_raw(in);
  const std::uint8_t kind = in.u8();
  if (kind > static_cast<std::uint8_t>(ValueKind::UNKNOWN_TEXT)) bad_message();
  std::optional<std::string> hint;
  if (in.flag()) hint = in.str();
  return Value(std::move(raw), static_cast<ValueKind>(kind), std::move(hint));
}

void put_zones(Out& o, const SheetZones& zones) {
  o.str(zones.sheet_id);
  o.u64(zones.by_col.size());
  for (const auto& [col, list] : zones.by_col) {
    o.i64(col);
    o.u64(list.size());
    for (const ColumnEntry& e : list) {
      o.i64(e.order);
      o.i64(e.r1);
      o.i64(e.r2);
      o.str(e.target_id);
    }
  }
  o.u64(zones.wide.size());
  for (const WideEntry& e : zones.wide) {
    o.i64(e.order);
    o.i64(e.r1);
    o.i64(e.r2);
    o.i64(e.c1);
    o.i64(e.c2);
    o.str(e.target_id);
  }
}

SheetZones get_zones(In& in) {
  SheetZones zones(in.str());
  for (std::size_t n = in.count(); n > 0; --n) {
    const std::int64_t col = in.i64();
    std::vector<ColumnEntry>& list = zones.by_col[col];
    for (std::size_t m = in.count(); m > 0; --m) {
      ColumnEntry e;
      e.order = in.i64();
      e.r1 = in.i64();
      e.r2 = in.i64();
      e.target_id = in.str();
      list.push_back(std::move(e));
    }
  }
  for (std::size_t n = in.count(); n > 0; --n) {
    WideEntry e;
    e.order = in.i64();
    e.r1 = in.i64();
    e.r2 = in.i64();
    e.c1 = in.i64();
    e.c2 = in.i64();
    e.target_id = in.str();
    zones.wide.push_back(std::move(e));
  }
  // The lookup relies on sorted lists; whatever came in, they are sorted.
  zones.finish();
  return zones;
}

void put_job(Out& o, const ShardJob& job) {
  o.str(job.part);
  put_zones(o, job.zones);
  o.i64(job.shard);
  o.i64(job.shards);
  o.u64(job.chunk_size);
}

ShardJob get_job(In& in) {
  ShardJob job;
  job.part = in.str();
  job.zones = get_zones(in);
  job.shard = in.i64();
  job.shards = in.i64();
  job.chunk_size = in.u64();
  if (job.shards < 1 || job.shard < 0 || job.shard >= job.shards) bad_message();
  return job;
}

void put_u128(Out& o, CellDigest::Total v) {
  o.u64(static_cast<std::uint64_t>(v));
  o.u64(static_cast<std::uint64_t>(v >> 64));
}

CellDigest::Total get_u128(In& in) {
  const std::uint64_t low = in.u64();
  const std::uint64_t high = in.u64();
  return (static_cast<CellDigest::Total>(high) << 64) | low;
}

// ------------------------------------------------------------ records

void put_prescan(Out& o, const ShardPrescan& p) {
  o.i64(p.formulas);
  o.i64(p.hidden);
  o.u64(p.literals.size());
  for (const auto& [chunk, literal] : p.literals) {
    o.i64(chunk);
    o.u64(literal.strings.size());
    for (const std::string& text : literal.strings) o.str(text);
    o.flag(literal.ref.has_value());
    if (literal.ref) o.str(*literal.ref);
  }
  o.flag(p.tail.has_value());
  if (p.tail) o.str(*p.tail);
}

ShardPrescan get_prescan(In& in) {
  ShardPrescan p;
  p.formulas = in.i64();
  p.hidden = in.i64();
  for (std::size_t n = in.count(); n > 0; --n) {
    const std::int64_t chunk = in.i64();
    SheetPrescan::Literal literal;
    for (std::size_t m = in.count(); m > 0; --m) literal.strings.push_back(in.str());
    if (in.flag()) literal.ref = in.str();
    p.literals.emplace_back(chunk, std::move(literal));
  }
  if (in.flag()) p.tail = in.str();
  return p;
}

void put_collected(Out& o, const Collected& c) {
  o.u64(c.firsts.size());
  for (const auto& [key, entry] : c.firsts) {
    put_key(o, key);
    put_entry(o, entry);
  }
  o.u64(c.samples.size());
  for (const auto& [pair, list] : c.samples) {
    o.str(pair.first);
    o.i64(pair.second);
    o.u64(list.size());
    for (const auto& [entry, key] : list) {
      put_entry(o, entry);
      put_key(o, key);
    }
  }
  put_prescan(o, c.prescan);
  o.flag(c.texts.has_value());
  if (c.texts) {
    o.indexes(c.texts->shared);
    o.u64(c.texts->others.size());
    for (const Entry& e : c.texts->others) put_entry(o, e);
    o.flag(c.texts->complete);
  }
}

// The fewest bytes a key and an entry take together (their fixed fields):
// lists of them are sized from their count, which the message's length
// bounds this way.
constexpr std::size_t ENTRY_AND_KEY_MIN_BYTES = 75;

// The same for an entry alone.
constexpr std::size_t ENTRY_MIN_BYTES = 49;

// The same for a key and its decision.
constexpr std::size_t KEY_AND_DECISION_MIN_BYTES = 36;

Collected get_collected(In& in) {
  Collected c;
  const std::size_t firsts = in.count(ENTRY_AND_KEY_MIN_BYTES);
  c.firsts.reserve(firsts);
  for (std::size_t n = firsts; n > 0; --n) {
    CacheKey key = get_key(in);
    Entry entry = get_entry(in);
    c.firsts.emplace_back(std::move(key), std::move(entry));
  }
  for (std::size_t n = in.count(); n > 0; --n) {
    std::string tid = in.str();
    const std::int64_t col = in.i64();
    auto& list = c.samples[{std::move(tid), col}];
    for (std::size_t m = in.count(ENTRY_AND_KEY_MIN_BYTES); m > 0; --m) {
      Entry entry = get_entry(in);
      CacheKey key = get_key(in);
      list.emplace_back(std::move(entry), std::move(key));
    }
  }
  c.prescan = get_prescan(in);
  if (in.flag()) {
    CellTexts& texts = c.texts.emplace();
    texts.shared = in.indexes();
    for (std::size_t n = in.count(ENTRY_MIN_BYTES); n > 0; --n)
      texts.others.push_back(get_entry(in));
    texts.complete = in.flag();
  }
  return c;
}

void put_firsts(Out& o, const Firsts& f) {
  o.u64(f.found.size());
  for (const FirstItem& item : f.found) {
    put_entry(o, item.entry);
    put_key(o, item.key);
  }
}

Firsts get_firsts(In& in) {
  Firsts f;
  const std::size_t found = in.count(ENTRY_AND_KEY_MIN_BYTES);
  f.found.reserve(found);
  for (std::size_t n = found; n > 0; --n) {
    FirstItem item;
    item.entry = get_entry(in);
    item.key = get_key(in);
    f.found.push_back(std::move(item));
  }
  return f;
}

void put_rewritten(Out& o, const Rewritten& r) {
  o.str(r.file);
  o.u64(r.chunks.size());
  for (const ChunkSpan& c : r.chunks) {
    o.i64(c.chunk);
    o.i64(c.offset);
    o.i64(c.length);
  }
  put_u128(o, r.digest);
  o.i64(r.refs);
  o.indexes(r.referenced);
  o.u64(r.occurrences.size());
  for (const auto& [slot, n] : r.occurrences) {
    o.i64(slot);
    o.i64(n);
  }
  o.i64(r.cells);
}

Rewritten get_rewritten(In& in) {
  Rewritten r;
  r.file = in.str();
  for (std::size_t n = in.count(); n > 0; --n) {
    ChunkSpan c;
    c.chunk = in.i64();
    c.offset = in.i64();
    c.length = in.i64();
    if (c.chunk < 0 || c.offset < 0 || c.length < 0) bad_message();
    r.chunks.push_back(c);
  }
  r.digest = get_u128(in);
  r.refs = in.i64();
  r.referenced = in.indexes();
  for (std::size_t n = in.count(); n > 0; --n) {
    const std::int64_t slot = in.i64();
    const std::int64_t count = in.i64();
    if (slot < 0 || count < 0) bad_message();
    r.occurrences.emplace_back(slot, count);
  }
  r.cells = in.i64();
  return r;
}

void put_decision(Out& o, const WireDecision& d) {
  o.u8(static_cast<std::uint8_t>(d.code));
  o.flag(d.fake.has_value());
  if (d.fake) put_raw(o, *d.fake);
  o.i64(d.shared);
}

WireDecision get_decision(In& in) {
  WireDecision d;
  const std::uint8_t code = in.u8();
  if (code != 'e' && code != 'k' && code != 'v') bad_message();
  d.code = static_cast<WireDecision::Code>(code);
  if (in.flag()) d.fake = get_raw(in);
  d.shared = in.i64();
  if (d.shared < -1) bad_message();
  return d;
}

}  // namespace

void DecisionTable::add(const CacheKeyRef& key, const WireDecision& decision) {
  Out o;
  put_key(o, key);
  put_decision(o, decision);
  starts_.push_back(bytes_.size());
  bytes_.append(o.bytes.data(), o.bytes.size());
  base::cleanse_capacity(o.bytes);
}

CacheKeyRef DecisionTable::key(std::size_t i) const {
  return decision_row_key(encoded().substr(starts_.at(i)));
}

WireDecision DecisionTable::decision(std::size_t i) const {
  return decision_row(encoded().substr(starts_.at(i)));
}

void DecisionTable::clear() {
  base::SecretString().swap(bytes_);
  starts_.clear();
}

std::string encode_decision_rows(const DecisionTable& rows) {
  Out o;
  // Sized once: the rows hold cell bytes, and a buffer outgrown would be let
  // go unwiped.
  o.bytes.reserve(8 + rows.encoded().size());
  o.u64(rows.size());
  o.bytes.append(rows.encoded());
  return std::move(o.bytes);
}

std::vector<std::size_t> index_decision_rows(std::string_view bytes) {
  In in(bytes);
  std::vector<std::size_t> starts(in.count(KEY_AND_DECISION_MIN_BYTES));
  for (std::size_t& start : starts) {
    start = bytes.size() - in.rest().size();
    (void)get_key_ref(in);
    (void)get_decision(in);
  }
  in.end();
  return starts;
}

CacheKeyRef decision_row_key(std::string_view row) {
  In in(row);
  return get_key_ref(in);
}

WireDecision decision_row(std::string_view row) {
  In in(row);
  (void)get_key_ref(in);
  return get_decision(in);
}

Entry Entry::of(std::int64_t chunk, std::int64_t offset, const CellToken& token) {
  Entry e;
  e.chunk = chunk;
  e.offset = offset;
  e.row = token.row;
  e.col = token.col;
  e.prefix = token.prefix;
  e.attrs = token.attrs;
  if (token.body) e.body.emplace(token.body->data(), token.body->size());
  return e;
}

CellToken Entry::token() const {
  return CellToken(
      row, col, prefix, attrs,
      body ? std::optional<std::string>(std::string(body->data(), body->size())) : std::nullopt);
}

std::string encode_chunk_header(std::int64_t chunk, std::int64_t length) {
  Out o;
  o.i64(chunk);
  o.i64(length);
  return std::move(o.bytes);
}

std::pair<std::int64_t, std::int64_t> decode_chunk_header(std::string_view bytes) {
  if (bytes.size() != CHUNK_HEADER_BYTES) bad_message();
  In in(bytes);
  const std::int64_t chunk = in.i64();
  const std::int64_t length = in.i64();
  in.end();
  if (chunk < 0 || length < 0) bad_message();
  return {chunk, length};
}

std::string encode_task(const ShardTask& task) {
  Out o;
  if (const auto* c = std::get_if<CollectTask>(&task)) {
    o.u8(static_cast<std::uint8_t>(TaskTag::COLLECT));
    put_job(o, c->job);
    o.i64(c->sample);
    o.flag(c->texts.has_value());
    if (c->texts) {
      o.i64(c->texts->rows);
      o.i64(c->texts->cols);
      o.i64(c->texts->shared_count);
    }
    o.flag(c->prescan);
    o.i64(c->from_chunk);
    o.i64(c->to_chunk);
  } else if (const auto* f = std::get_if<FirstsTask>(&task)) {
    o.u8(static_cast<std::uint8_t>(TaskTag::FIRSTS));
    put_job(o, f->job);
  } else {
    const auto& r = std::get<RewriteTask>(task);
    std::string shared = encode_rewrite_shared(r);
    const base::ScopedCleanse wipe(shared);
    return encode_rewrite_task(r.job, r.file, shared);
  }
  return std::move(o.bytes);
}

std::string encode_rewrite_task(const ShardJob& job, std::string_view file,
                                std::string_view shared) {
  Out o;
  o.u8(static_cast<std::uint8_t>(TaskTag::REWRITE));
  put_job(o, job);
  o.str(file);
  o.bytes.reserve(o.bytes.size() + shared.size());
  o.bytes += shared;
  return std::move(o.bytes);
}

std::string encode_rewrite_shared(const RewriteTask& r) {
  Out rest;
  rest.flag(r.strings_present);
  rest.flag(r.renames.has_value());
  if (r.renames) {
    rest.u64(r.renames->size());
    for (const auto& [from, to] : *r.renames) {
      rest.str(from);
      rest.str(to);
    }
  }
  rest.flag(r.date1904);
  return std::move(rest.bytes);
}

ShardTask decode_task(std::string_view bytes) {
  In in(bytes);
  ShardTask task;
  switch (static_cast<TaskTag>(in.u8())) {
    case TaskTag::COLLECT: {
      CollectTask c;
      c.job = get_job(in);
      c.sample = in.i64();
      if (in.flag()) {
        TextNotes& notes = c.texts.emplace();
        notes.rows = in.i64();
        notes.cols = in.i64();
        notes.shared_count = in.i64();
        if (notes.shared_count < 0) bad_message();
      }
      c.prescan = in.flag();
      c.from_chunk = in.i64();
      c.to_chunk = in.i64();
      if (c.from_chunk < 0 || c.to_chunk < -1 || (c.to_chunk >= 0 && c.to_chunk < c.from_chunk))
        bad_message();
      task = std::move(c);
      break;
    }
    case TaskTag::FIRSTS:
      task = FirstsTask{get_job(in)};
      break;
    case TaskTag::REWRITE: {
      RewriteTask r;
      r.job = get_job(in);
      r.file = in.str();
      r.strings_present = in.flag();
      if (in.flag()) {
        std::map<std::string, std::string> renames;
        for (std::size_t n = in.count(); n > 0; --n) {
          std::string from = in.str();
          renames[std::move(from)] = in.str();
        }
        r.renames = std::move(renames);
      }
      r.date1904 = in.flag();
      task = std::move(r);
      break;
    }
    default:
      bad_message();
  }
  in.end();
  return task;
}

std::string encode_answer(const ShardAnswer& answer) {
  Out o;
  if (const auto* c = std::get_if<Collected>(&answer)) {
    o.u8(static_cast<std::uint8_t>(AnswerTag::COLLECTED));
    put_collected(o, *c);
  } else if (const auto* f = std::get_if<Firsts>(&answer)) {
    o.u8(static_cast<std::uint8_t>(AnswerTag::FIRSTS));
    put_firsts(o, *f);
  } else {
    o.u8(static_cast<std::uint8_t>(AnswerTag::REWRITTEN));
    put_rewritten(o, std::get<Rewritten>(answer));
  }
  return std::move(o.bytes);
}

void shard_os_error(int err) {
  raise_error(ErrorCode::WRITE_FAILED, container::reason::ZIP_WRITE, {{"errno", err}});
}

std::string encode_failure(const std::exception_ptr& failure) {
  Out o;
  try {
    std::rethrow_exception(failure);
  } catch (const MorvaError& e) {
    o.u8(static_cast<std::uint8_t>(AnswerTag::MORVA_ERROR));
    o.str(e.to_dict().dump());
  } catch (const std::system_error& e) {
    if (e.code().category() == std::generic_category() ||
        e.code().category() == std::system_category()) {
      o.u8(static_cast<std::uint8_t>(AnswerTag::OS_ERROR));
      o.i64(e.code().value());
    } else {
      o.u8(static_cast<std::uint8_t>(AnswerTag::OTHER_ERROR));
    }
  } catch (...) {
    o.u8(static_cast<std::uint8_t>(AnswerTag::OTHER_ERROR));
  }
  return std::move(o.bytes);
}

ShardAnswer decode_answer(std::string_view bytes) {
  In in(bytes);
  ShardAnswer answer;
  switch (static_cast<AnswerTag>(in.u8())) {
    case AnswerTag::COLLECTED:
      answer = get_collected(in);
      break;
    case AnswerTag::FIRSTS:
      answer = get_firsts(in);
      break;
    case AnswerTag::REWRITTEN:
      answer = get_rewritten(in);
      break;
    case AnswerTag::MORVA_ERROR: {
      nlohmann::ordered_json dict = nlohmann::ordered_json::parse(in.view(), nullptr, false);
      in.end();
      if (dict.is_discarded()) bad_message();
      throw MorvaError::from_dict(dict);
    }
    case AnswerTag::OS_ERROR: {
      const std::int64_t number = in.i64();
      in.end();
      if (number <= 0 || number > 4095) bad_message();
      shard_os_error(static_cast<int>(number));
    }
    case AnswerTag::OTHER_ERROR:
      in.end();
      raise_error(ErrorCode::INTERNAL, reason::WORKER_FAILED);
    default:
      bad_message();
  }
  in.end();
  return answer;
}

std::string encode_value(const Value& value) {
  Out o;
  put_value(o, value);
  return std::move(o.bytes);
}

Value decode_value(std::string_view bytes) {
  In in(bytes);
  Value v = get_value(in);
  in.end();
  return v;
}

std::string encode_zones(const SheetZones& zones) {
  Out o;
  put_zones(o, zones);
  return std::move(o.bytes);
}

SheetZones decode_zones(std::string_view bytes) {
  In in(bytes);
  SheetZones z = get_zones(in);
  in.end();
  return z;
}

}  // namespace morva::core::formats::sheets::xlsx
