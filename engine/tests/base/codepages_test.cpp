/*
 * Runs the codecs through generated tables of expected results and through hand-written edge
 * cases. Codec::find turns a name into a codec, which a Decoder or Encoder then applies, appending
 * to a caller's string. Both carry state from call to call: the decoder holds a sequence cut by a
 * chunk border until the next piece, and the encoder remembers whether its mark is written. One
 * object therefore serves one stream, and the decoder must be told which piece is the last.
 */
#include "morva/base/codepages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva::base {
namespace MORVA_TEST_FILE {

// Views, not strings: a table of a few hundred strings would be built by
// one huge initialiser, which some compilers take many minutes to optimise.
struct DecodeCase {
  const char* codec;
  std::string_view bytes;
  bool strict_ok;
  std::string_view strict_text;
  std::string_view replaced_text;
};
// When ok is false the bytes are not compared; the test then checks that the output is unchanged.
struct EncodeCase {
  const char* codec;
  std::string_view text;
  bool ok;
  std::string_view bytes;
};
#include "codepages_cases_generated.inc"

// Makes control bytes and broken sequences readable in failure messages: 0xE9 becomes "e9 ". The
// loop variable must be unsigned, since a negative char shifted right would index before the digit
// table.
std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
    out.push_back(' ');
  }
  return out;
}

// Decodes in chunks of `chunk` bytes; returns false on a strict failure.
bool decode_chunked(const Codec& codec, DecodeErrors errors, std::string_view bytes,
                    std::size_t chunk, std::string& out) {
  Decoder decoder(codec, errors);
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    std::string_view piece = bytes.substr(i, chunk);
    // The second argument marks the last piece. Six bytes in chunks of 3 give false at i = 0 (3 <
    // 6) and true at i = 3 (6 >= 6), so a sequence left incomplete is reported only at the real
    // end.
    if (!decoder.decode(piece, i + chunk >= bytes.size(), out)) return false;
  }
  // Empty input never enters the loop, so the decoder still needs one final call.
  if (bytes.empty()) return decoder.decode({}, true, out);
  return true;
}

TEST(Codepages, DecodingMatchesPythonAtEveryChunkSize) {
  for (const auto& c : kDecodeCases) {
    auto codec = Codec::find(c.codec);
    ASSERT_TRUE(codec) << c.codec;
    // Small chunks cut multi-byte sequences at different places; the result must not depend on
    // where.
    for (std::size_t chunk :
         {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(4096)}) {
      std::string strict;
      bool ok = decode_chunked(*codec, DecodeErrors::STRICT, c.bytes, chunk, strict);
      EXPECT_EQ(ok, c.strict_ok) << c.codec << " " << hex(c.bytes) << " chunk " << chunk;
      // A failed strict decode may leave text from earlier pieces in the string, so texts are
      // compared only when success was both expected and reached.
      if (ok && c.strict_ok) {
        EXPECT_EQ(hex(strict), hex(c.strict_text)) << c.codec << " " << hex(c.bytes);
      }
      std::string replaced;
      EXPECT_TRUE(decode_chunked(*codec, DecodeErrors::REPLACE, c.bytes, chunk, replaced));
      EXPECT_EQ(hex(replaced), hex(c.replaced_text))
          << c.codec << " " << hex(c.bytes) << " chunk " << chunk;
    }
  }
}

TEST(Codepages, EncodingMatchesPython) {
  for (const auto& c : kEncodeCases) {
    auto codec = Codec::find(c.codec);
    ASSERT_TRUE(codec) << c.codec;
    Encoder encoder(*codec);
    // Stands for output written earlier: a successful encode appends to it and a refused one
    // leaves it untouched.
    std::string out = "keep";
    bool ok = encoder.encode(c.text, out);
    EXPECT_EQ(ok, c.ok) << c.codec << " " << hex(c.text);
    EXPECT_EQ(can_encode(*codec, c.text), c.ok) << c.codec << " " << hex(c.text);
    if (ok) {
      EXPECT_EQ(hex(out), hex("keep" + std::string(c.bytes))) << c.codec << " " << hex(c.text);
    } else {
      EXPECT_EQ(out, "keep") << "a refused text appends nothing";
    }
  }
}

TEST(Codepages, UndefinedBytesOfTheWindowsPages) {
  struct Case {
    const char* codec;
    std::vector<int> undefined;
  };
  const Case cases[] = {
      {"cp1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
      {"cp1250", {0x81, 0x83, 0x88, 0x90, 0x98}},
      {"cp1251", {0x98}},
      {"latin_1", {}},
      {"iso8859_2", {}},
      {"iso8859_15", {}},
      {"mac_roman", {}},
  };
  for (const auto& c : cases) {
    auto codec = Codec::find(c.codec);
    ASSERT_TRUE(codec);
    std::vector<int> undefined;
    // Bytes are scanned in ascending order, so the expected lists must be ascending too.
    for (int b = 0; b < 256; ++b) {
      if (codec->decode_byte(static_cast<unsigned char>(b)) == detail::kUndefinedByte) {
        undefined.push_back(b);
      }
    }
    EXPECT_EQ(undefined, c.undefined) << c.codec;
  }
}

TEST(Codepages, EveryDefinedByteRoundTrips) {
  for (const char* name :
       {"cp1252", "latin_1", "iso8859_2", "mac_roman", "iso8859_15", "cp1251", "cp1250"}) {
    auto codec = Codec::find(name);
    ASSERT_TRUE(codec);
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
      // Undefined bytes are left out because the strict decoder would refuse the whole string; for
      // cp1252 that leaves 251 of 256.
      if (codec->decode_byte(static_cast<unsigned char>(b)) != detail::kUndefinedByte) {
        bytes.push_back(static_cast<char>(b));
      }
    }
    std::string text, back;
    Decoder decoder(*codec, DecodeErrors::STRICT);
    ASSERT_TRUE(decoder.decode(bytes, true, text));
    Encoder encoder(*codec);
    ASSERT_TRUE(encoder.encode(text, back));
    // This also catches two bytes decoding to the same character, since the encoder could give
    // back only one of them.
    EXPECT_EQ(back, bytes) << name;
  }
}

TEST(Codepages, NamesAndAliases) {
  struct Case {
    const char* name;
    const char* canonical;
    CodecKind kind;
  };
  const Case cases[] = {
      {"utf-8", "utf-8", CodecKind::UTF8},
      {"UTF8", "utf-8", CodecKind::UTF8},
      {"utf-8-sig", "utf-8-sig", CodecKind::UTF8_SIG},
      {"utf_16", "utf-16", CodecKind::UTF16},
      {"utf-16", "utf-16", CodecKind::UTF16},
      {"latin-1", "latin_1", CodecKind::SINGLE_BYTE},
      {"ISO-8859-2", "iso8859_2", CodecKind::SINGLE_BYTE},
      {"windows-1251", "cp1251", CodecKind::SINGLE_BYTE},
      {"mac_roman", "mac_roman", CodecKind::SINGLE_BYTE},
  };
  for (const auto& c : cases) {
    auto codec = Codec::find(c.name);
    ASSERT_TRUE(codec) << c.name;
    EXPECT_EQ(codec->name(), c.canonical);
    EXPECT_EQ(codec->kind(), c.kind);
  }
  // The charset name mapping can yield utf_16_be and shift_jis, yet find refuses both, so a
  // detected name need not have a codec here.
  for (const char* unknown : {"", "utf-32", "cp437", "ascii", "utf_16_be", "shift_jis"}) {
    EXPECT_FALSE(Codec::find(unknown)) << unknown;
  }
}

TEST(Codepages, MarksAreWrittenOnceBeforeTheFirstText) {
  struct Case {
    const char* codec;
    std::string expected;
  };
  // The literals are split after the mark because a hex escape swallows following hex digits, and
  // "a" and "b" are such digits. The explicit lengths keep the zero bytes of UTF-16: 2 for the
  // mark plus 3 units of 2 make 8.
  const Case cases[] = {
      {"utf-8-sig", std::string("\xEF\xBB\xBF"
                                "ab\xC3\xA9",
                                7)},
      {"utf-16", std::string("\xFF\xFE"
                             "a\0b\0\xE9\0",
                             8)},
      {"utf-8", std::string("ab\xC3\xA9", 4)},
  };
  for (const auto& c : cases) {
    Encoder encoder(*Codec::find(c.codec));
    std::string out;
    // An empty text must neither write the mark nor use it up; the next call still has to put it
    // first.
    ASSERT_TRUE(encoder.encode("", out));
    EXPECT_TRUE(out.empty()) << "no mark before any text";
    ASSERT_TRUE(encoder.encode("a", out));
    ASSERT_TRUE(encoder.encode("b\xC3\xA9", out));
    EXPECT_EQ(hex(out), hex(c.expected)) << c.codec;
  }
}

TEST(Codepages, Utf16WithoutMarkIsLittleEndianAndBigEndianMarkIsHonoured) {
  auto codec = Codec::find("utf-16");
  std::string out;
  // Chunks of one byte split each 16-bit unit, so the decoder has to pair bytes across calls.
  ASSERT_TRUE(decode_chunked(*codec, DecodeErrors::STRICT, std::string("a\0b\0", 4), 1, out));
  EXPECT_EQ(out, "ab");
  out.clear();
  ASSERT_TRUE(
      decode_chunked(*codec, DecodeErrors::STRICT, std::string("\xFE\xFF\0a\0b", 6), 1, out));
  EXPECT_EQ(out, "ab");
  out.clear();
  // The first chunk is a whole unit, but the second holds a single byte and is final, so strict
  // decoding fails.
  EXPECT_FALSE(decode_chunked(*codec, DecodeErrors::STRICT, std::string("a\0b", 3), 2, out));
}

TEST(Codepages, StrictUtf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The refused rows in numbers: C0 AF spells U+002F in two bytes, ED A0 80 is U+D800, F4 90 80 80
  // is U+110000, and a lone 80 is a continuation byte without a lead. A zero byte is valid text.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_strict_utf8(c.bytes), c.valid) << hex(c.bytes);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
