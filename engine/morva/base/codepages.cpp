// Strict codecs for delimited text; see the header for the contract.
#include "morva/base/codepages.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "morva/base/text.hpp"

namespace morva::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

enum class Seq { VALID, INCOMPLETE, INVALID };

// Checks the UTF-8 sequence at p (avail >= 1 bytes, p[0] >= 0x80). VALID sets
// `len` to its length and `cp` to its code point; INVALID sets `len` to the
// maximal subpart (the unit python3's "replace" handler turns into one U+FFFD);
// INCOMPLETE means all `avail` bytes are a valid start of a longer sequence.
Seq check_utf8(const unsigned char* p, std::size_t avail, std::size_t& len, char32_t& cp) {
  unsigned char b0 = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above would pass U+10FFFF. They
  // end in the last branch with stray continuation bytes, as INVALID with a length of 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    // The narrowed second byte rules out bad code points early: overlong forms after 0xE0 and
    // 0xF0, surrogates after 0xED, and values above U+10FFFF after 0xF4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return Seq::INVALID;
  }
  // E2 82 at the end of the input is INCOMPLETE, while E2 82 41 is INVALID with len 2, so the 41
  // is read again as "A".
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) {
      len = avail;
      return Seq::INCOMPLETE;
    }
    unsigned char b = p[i];
    bool ok = (i == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      len = i;
      return Seq::INVALID;
    }
    // For E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need;
  return Seq::VALID;
}

// Length of the leading run of ASCII bytes.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  // Tests eight bytes at once by their top bits, which works in either byte order; memcpy allows
  // for an unaligned p. The byte loop below finds the exact end of the run.
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

std::string normalise_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == ' ') c = '_';
    out.push_back(c);
  }
  return out;
}

// Holds only the bytes a page defines, so a code point missing here is one the page cannot write.
struct ReverseTable {
  std::vector<std::pair<char32_t, unsigned char>> entries;  // sorted by code point
};

// The first call builds the tables of all pages, once even when threads race. `table` must point
// into kSingleByteTables, since its index comes from pointer subtraction; Codec::find gives such a
// pointer to SINGLE_BYTE codecs only.
const ReverseTable& reverse_table(const detail::SingleByteTable* table) {
  static std::once_flag once;
  static std::vector<ReverseTable> tables;
  std::call_once(once, [] {
    tables.resize(detail::kSingleByteTableCount);
    for (std::size_t t = 0; t < detail::kSingleByteTableCount; ++t) {
      auto& entries = tables[t].entries;
      for (int b = 0; b < 128; ++b) {
        char32_t cp = detail::kSingleByteTables[t].high[b];
        if (cp != detail::kUndefinedByte)
          entries.emplace_back(cp, static_cast<unsigned char>(b + 0x80));
      }
      std::sort(entries.begin(), entries.end());
    }
  });
  return tables[static_cast<std::size_t>(table - detail::kSingleByteTables)];
}

}  // namespace

bool is_strict_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  // Stepping over ASCII first keeps the precondition of check_utf8, that its first byte is 0x80 or
  // more.
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i >= n) break;
    std::size_t len;
    char32_t cp;
    // No more bytes will come, so INCOMPLETE fails here just as INVALID does.
    if (check_utf8(p + i, n - i, len, cp) != Seq::VALID) return false;
    i += len;
  }
  return true;
}

std::optional<Codec> Codec::find(std::string_view name) {
  // "Windows-1252" becomes "windows_1252" here, "cp1252" through the aliases, and is then looked
  // up among the pages.
  std::string n = normalise_name(name);
  if (n == "utf_8" || n == "utf8" || n == "u8") return Codec(CodecKind::UTF8, "utf-8", nullptr);
  if (n == "utf_8_sig" || n == "utf8_sig") return Codec(CodecKind::UTF8_SIG, "utf-8-sig", nullptr);
  if (n == "utf_16" || n == "utf16" || n == "u16")
    return Codec(CodecKind::UTF16, "utf-16", nullptr);
  static const std::pair<std::string_view, std::string_view> aliases[] = {
      {"windows_1252", "cp1252"}, {"windows_1251", "cp1251"}, {"windows_1250", "cp1250"},
      {"latin1", "latin_1"},      {"latin", "latin_1"},       {"iso8859_1", "latin_1"},
      {"iso_8859_1", "latin_1"},  {"l1", "latin_1"},          {"iso_8859_2", "iso8859_2"},
      {"latin2", "iso8859_2"},    {"l2", "iso8859_2"},        {"iso_8859_15", "iso8859_15"},
      {"latin9", "iso8859_15"},   {"l9", "iso8859_15"},       {"macroman", "mac_roman"},
      {"macintosh", "mac_roman"},
  };
  for (const auto& [alias, canonical] : aliases) {
    if (n == alias) {
      n = std::string(canonical);
      break;
    }
  }
  for (std::size_t t = 0; t < detail::kSingleByteTableCount; ++t) {
    const auto& table = detail::kSingleByteTables[t];
    // The codec keeps a view of its name, so it is given table.name and not the local n, which
    // ends with this call.
    if (n == table.name) return Codec(CodecKind::SINGLE_BYTE, table.name, &table);
  }
  return std::nullopt;
}

int Codec::encode_char(char32_t cp) const {
  if (cp < 0x80) return static_cast<int>(cp);
  const auto& entries = reverse_table(table_).entries;
  // Entries hold bytes from 0x80 up, so a pair with byte 0 sorts before them and the search lands
  // on the first entry for cp, or on a larger code point that the next check rejects.
  auto it = std::lower_bound(entries.begin(), entries.end(),
                             std::make_pair(cp, static_cast<unsigned char>(0)));
  if (it == entries.end() || it->first != cp) return -1;
  return it->second;
}

Decoder::Decoder(const Codec& codec, DecodeErrors errors) : codec_(codec), errors_(errors) {}

// Tells the caller whether decoding may go on. It does not move the input: the caller skips the
// bad bytes itself.
bool Decoder::fail(std::string& out) {
  if (errors_ == DecodeErrors::STRICT) return false;
  append_utf8(out, kReplacement);
  return true;
}

bool Decoder::decode(std::string_view bytes, bool final, std::string& out) {
  switch (codec_.kind()) {
    case CodecKind::UTF8:
    case CodecKind::UTF8_SIG:
      return decode_utf8(bytes, final, out);
    case CodecKind::UTF16:
      return decode_utf16(bytes, final, out);
    case CodecKind::SINGLE_BYTE:
      // A single byte is never cut by a chunk boundary, so `final` does not matter here.
      return decode_single(bytes, out);
  }
  return false;
}

bool Decoder::decode_utf8(std::string_view bytes, bool final, std::string& out) {
  if (!started_ && codec_.kind() == CodecKind::UTF8_SIG) {
    // The mark may itself be cut by a chunk boundary: wait for three bytes.
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
    // Before the check is done pending_ holds at most two bytes, so the subtraction cannot wrap.
    // With chunks EF and BB BF 41, the first call waits and the second completes the mark and
    // leaves 41.
    std::size_t take = std::min(bytes.size(), 3 - pending_.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < 3 && kMark.starts_with(pending_) && !final) return true;
    if (pending_ == kMark) {
      // The mark gives no text but still counts, so that position() stays an offset into the
      // input.
      position_ += 3;
      pending_.clear();
    }
  }
  started_ = true;
  if (!pending_.empty()) {
    // A sequence cut by the previous chunk (or bytes the mark check held back):
    // decode it together with this chunk. Happens at most once per chunk.
    std::string joined = std::move(pending_);
    // The body may fill pending_ again while it reads its input, so that input has to be a
    // separate string and pending_ must start empty.
    pending_.clear();
    joined.append(bytes);
    return decode_utf8_body(joined, final, out);
  }
  return decode_utf8_body(bytes, final, out);
}

bool Decoder::decode_utf8_body(std::string_view bytes, bool final, std::string& out) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    std::size_t run = ascii_run(p + i, n - i);
    if (run) {
      out.append(bytes.data() + i, run);
      i += run;
      position_ += run;
      continue;
    }
    std::size_t len;
    char32_t cp;
    Seq s = check_utf8(p + i, n - i, len, cp);
    if (s == Seq::VALID) {
      out.append(bytes.data() + i, len);
    } else if (s == Seq::INCOMPLETE && !final) {
      // INCOMPLETE reaches to the end of the chunk, so at most three bytes are kept. They are not
      // counted in position_ until they are decoded.
      pending_.assign(bytes.data() + i, n - i);
      return true;
    } else if (!fail(out)) {
      return false;
    }
    // After a replacement, len is the bad part alone: the maximal subpart, or the whole cut tail
    // when `final` is true.
    i += len;
    position_ += len;
  }
  return true;
}

bool Decoder::decode_utf16(std::string_view bytes, bool final, std::string& out) {
  // All input goes through pending_. The pointer and size are taken after this append, which may
  // move the buffer, and pending_ must stay unchanged until the erase at the end.
  pending_.append(bytes);
  std::size_t i = 0;
  const std::size_t n = pending_.size();
  auto p = reinterpret_cast<const unsigned char*>(pending_.data());
  if (!started_) {
    // A single byte may be half of a mark, so the byte order is not settled yet.
    if (n < 2 && !final) return true;
    started_ = true;
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
      big_endian_ = true;
      i = 2;
    } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
      i = 2;
    }
    position_ += i;
  }
  auto unit = [&](std::size_t at) -> char32_t {
    return big_endian_ ? char32_t((p[at] << 8) | p[at + 1]) : char32_t((p[at + 1] << 8) | p[at]);
  };
  bool ok = true;
  while (i + 2 <= n) {
    char32_t u = unit(i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      i += 2;
    } else if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
      i += 2;
    } else if (u <= 0xDBFF) {
      if (i + 4 > n) {
        // The low half may come with the next chunk; i stays on the high surrogate so that both
        // halves are decoded together.
        if (!final) break;
        if (!fail(out)) {
          ok = false;
          break;
        }
        i += 2;
        continue;
      }
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 4;
      } else {
        if (!fail(out)) {
          ok = false;
          break;
        }
        // Only the high surrogate is skipped; the unit after it is read again, as it may be a
        // plain character or start a pair.
        i += 2;
      }
    } else {
      if (!fail(out)) {
        ok = false;
        break;
      }
      i += 2;
    }
  }
  if (ok && final && i < n) {
    // An odd byte at the end.
    if (fail(out)) {
      i = n;
    } else {
      ok = false;
    }
  }
  // This runs after an error too, so position() then points at the unit that failed.
  position_ += i;
  pending_.erase(0, i);
  return ok;
}

bool Decoder::decode_single(std::string_view bytes, std::string& out) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    std::size_t run = ascii_run(p + i, n - i);
    if (run) {
      out.append(bytes.data() + i, run);
      i += run;
      continue;
    }
    char32_t cp = codec_.decode_byte(p[i]);
    if (cp == detail::kUndefinedByte) {
      if (!fail(out)) {
        // position_ is otherwise moved once for the whole chunk, so a failure adds just the bytes
        // before the bad one.
        position_ += i;
        return false;
      }
    } else {
      append_utf8(out, cp);
    }
    ++i;
  }
  position_ += n;
  return true;
}

// Unlike the decoder, this keeps no cut sequence: each `text` must end on a whole character or it
// is refused.
bool Encoder::encode(std::string_view text, std::string& out) {
  if (text.empty()) return true;
  // Taken before the mark is written, so a failure removes the mark as well. started_ is set only
  // on success, so the next call writes the mark again.
  const std::size_t start = out.size();
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const CodecKind kind = codec_.kind();
  if (!started_) {
    if (kind == CodecKind::UTF8_SIG) out.append("\xEF\xBB\xBF");
    if (kind == CodecKind::UTF16) out.append("\xFF\xFE");
  }
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = ascii_run(p + i, n - i);
    if (run) {
      if (kind == CodecKind::UTF16) {
        for (std::size_t k = 0; k < run; ++k) {
          out.push_back(static_cast<char>(p[i + k]));
          out.push_back('\0');
        }
      } else {
        out.append(text.data() + i, run);
      }
      i += run;
      continue;
    }
    std::size_t len;
    char32_t cp;
    if (check_utf8(p + i, n - i, len, cp) != Seq::VALID) {
      out.resize(start);
      return false;
    }
    switch (kind) {
      case CodecKind::UTF8:
      case CodecKind::UTF8_SIG:
        out.append(text.data() + i, len);
        break;
      case CodecKind::UTF16:
        if (cp >= 0x10000) {
          // U+1F600 gives v = 0xF600, hi = 0xD83D and lo = 0xDE00, written as 3D D8 00 DE.
          char32_t v = cp - 0x10000;
          char32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
          char buf[4] = {static_cast<char>(hi & 0xFF), static_cast<char>(hi >> 8),
                         static_cast<char>(lo & 0xFF), static_cast<char>(lo >> 8)};
          out.append(buf, 4);
        } else {
          // check_utf8 refuses surrogates, so this unit cannot be mistaken for half of a pair.
          char buf[2] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8)};
          out.append(buf, 2);
        }
        break;
      case CodecKind::SINGLE_BYTE: {
        int b = codec_.encode_char(cp);
        if (b < 0) {
          out.resize(start);
          return false;
        }
        out.push_back(static_cast<char>(b));
        break;
      }
    }
    i += len;
  }
  started_ = true;
  return true;
}

// Does a full trial encoding into a scratch string, so its cost grows with the text. Empty text
// passes for every codec.
bool can_encode(const Codec& codec, std::string_view text) {
  std::string scratch;
  Encoder encoder(codec);
  return encoder.encode(text, scratch);
}

}  // namespace morva::base
