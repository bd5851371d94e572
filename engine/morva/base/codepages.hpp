// Text codecs for the encodings a delimited text file may use: UTF-8 (with or
// without a byte-order mark), UTF-16 and the single-byte code pages cp1250,
// cp1251, cp1252, latin_1, iso8859_2, iso8859_15 and mac_roman.
//
// Behaviour follows python3's codecs of the same names exactly, because the
// files we write must read back the same way everywhere: decoding is strict
// (a byte a code page leaves undefined, an ill-formed UTF-8 sequence, an
// unpaired surrogate or an odd trailing UTF-16 byte is an error) unless the
// caller asks for U+FFFD replacement, and encoding is strict. The single-byte
// tables are generated from python3 by scripts/gen-codepages.py.
//
// Text inside the engine is UTF-8. Decoders and encoders are incremental, so a
// file can be streamed through them in chunks of any size; each instance is for
// one stream and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morva::base {

namespace detail {
struct SingleByteTable {
  const char* name;
  // Code points of the bytes 0x80-0xFF; kUndefinedByte where the page has none.
  const char32_t* high;
};
inline constexpr char32_t kUndefinedByte = 0xFFFFFFFF;
extern const SingleByteTable kSingleByteTables[];
extern const std::size_t kSingleByteTableCount;
}  // namespace detail

enum class CodecKind {
  UTF8,      // plain UTF-8, no mark
  UTF8_SIG,  // UTF-8; a leading mark is dropped on reading, written once on writing
  UTF16,     // mark gives the byte order (little-endian without one); LE with mark on writing
  SINGLE_BYTE,
};

// A resolved codec. Cheap to copy.
class Codec {
 public:
  // Accepts the engine's codec names ("utf-8", "utf-8-sig", "utf-16", "utf_16",
  // "cp1252", "latin_1", "iso8859_2", "mac_roman", "iso8859_15", "cp1251",
  // "cp1250") and the usual spellings Python normalises to them ("UTF8",
  // "utf_8", "latin-1", "iso-8859-2", "windows-1252", ...). nullopt for anything else.
  static std::optional<Codec> find(std::string_view name);

  CodecKind kind() const { return kind_; }
  // The canonical name: "utf-8", "utf-8-sig", "utf-16" or the page's name.
  std::string_view name() const { return name_; }

  // Single-byte pages only: the code point of a byte, or detail::kUndefinedByte.
  char32_t decode_byte(unsigned char byte) const {
    return byte < 0x80 ? char32_t(byte) : table_->high[byte - 0x80];
  }
  // Single-byte pages only: the byte of a code point, or -1 when the page lacks it.
  int encode_char(char32_t cp) const;

 private:
  Codec(CodecKind kind, std::string_view name, const detail::SingleByteTable* table)
      : kind_(kind), name_(name), table_(table) {}
  CodecKind kind_;
  std::string_view name_;
  const detail::SingleByteTable* table_;
};

enum class DecodeErrors { STRICT, REPLACE };

// Incremental decoder to UTF-8.
class Decoder {
 public:
  Decoder(const Codec& codec, DecodeErrors errors);

  // Appends the text of `bytes` to `out`. A sequence cut at the end of `bytes`
  // is kept for the next call unless `final` is true. In strict mode a byte
  // sequence the codec cannot decode returns false; `out` then holds the text
  // decoded before it, and the decoder must not be used again.
  bool decode(std::string_view bytes, bool final, std::string& out);

  // Bytes consumed so far before the first error (for diagnostics: an offset).
  std::uint64_t position() const { return position_; }

 private:
  bool decode_utf8(std::string_view bytes, bool final, std::string& out);
  bool decode_utf8_body(std::string_view bytes, bool final, std::string& out);
  bool decode_utf16(std::string_view bytes, bool final, std::string& out);
  bool decode_single(std::string_view bytes, std::string& out);
  bool fail(std::string& out);

  Codec codec_;
  DecodeErrors errors_;
  std::string pending_;   // bytes of a sequence cut by the chunk boundary
  bool started_ = false;  // the mark check at the start is done
  bool big_endian_ = false;
  std::uint64_t position_ = 0;
};

// Incremental strict encoder from UTF-8.
class Encoder {
 public:
  explicit Encoder(const Codec& codec) : codec_(codec) {}

  // Appends the bytes of `text` (UTF-8) to `out`. Returns false, appending
  // nothing, when `text` is not well-formed UTF-8 or holds a character the
  // codec cannot write. The UTF-8-sig and UTF-16 marks are written in front of
  // the first non-empty text.
  bool encode(std::string_view text, std::string& out);

 private:
  Codec codec_;
  bool started_ = false;
};

// True when every character of the UTF-8 text can be written by the codec
// (false for ill-formed UTF-8).
bool can_encode(const Codec& codec, std::string_view text);

// True when the bytes are well-formed UTF-8 as python3's strict decoder sees it
// (no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short).
bool is_strict_utf8(std::string_view bytes);

}  // namespace morva::base
