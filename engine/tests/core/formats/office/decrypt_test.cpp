/*
 * Tests decryption of password-protected Office files from the bottom up: RC4 and password
 * encoding first, then whole .xlsx packages, then the .xls workbook stream, and last the entry
 * that picks the scheme by looking at the container. Encrypted fixtures are opened as compound
 * files, decrypted with a known password and compared with a plain counterpart. The damage tests
 * edit copies of the raw streams and still pass the right password, so the edit is the cause of
 * the failure. Throughout, a wrong password must stay distinct from a damaged file.
 */
#include "morva/core/formats/office/decrypt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb.hpp"
#include "morva/core/formats/office/crypto.hpp"
#include "morva/core/formats/office/encryption.hpp"
#include "morva/core/formats/office/rc4.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::office {
namespace MORVA_TEST_FILE {

using base::SecureBuffer;
using ::morva::testing::NO_PART;
using Bytes = std::vector<std::uint8_t>;

Bytes read_fixture(std::string_view name) {
  return morva::testing::read_bytes(morva::testing::fixture("core/formats/office", name));
}

constexpr const char* PASSWORD = "Secret-Pass1";
// Holds Cyrillic, a character outside the basic plane and an accented letter, so the key comes out
// right only if surrogate pairs are encoded properly.
constexpr const char* UNICODE_PASSWORD = "клю🔑 é";

Bytes to_bytes(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}
Bytes to_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------- primitives

TEST(Rc4, KnownVectors) {
  struct Case {
    const char* key;
    const char* plain;
    Bytes cipher;
  };
  // The classic published RC4 test vectors.
  const Case cases[] = {
      {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
      {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
      {"Secret",
       "Attack at dawn",
       {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Bytes data = to_bytes(std::string_view(c.plain));
    // The cipher works in place and moves along its key stream as it goes, so the skip check below
    // needs an instance of its own.
    Rc4 rc4(to_bytes(std::string_view(c.key)));
    rc4.apply(data.data(), data.size());
    EXPECT_EQ(data, c.cipher);
    // Skipping then applying gives the same key stream as applying throughout.
    Bytes tail(c.plain + 2, c.plain + std::strlen(c.plain));
    Rc4 skipped(to_bytes(std::string_view(c.key)));
    skipped.skip(2);
    skipped.apply(tail.data(), tail.size());
    EXPECT_EQ(tail, Bytes(c.cipher.begin() + 2, c.cipher.end()));
  }
}

TEST(PasswordUtf16le, EncodesAndRefusesInvalidUtf8) {
  struct Case {
    std::string text;
    Bytes utf16;
  };
  // For the last entry, U+1F511 less 0x10000 is 0xF511: its upper ten bits give 0xD83D and its
  // lower ten 0xDD11, each stored low byte first.
  const Case good[] = {
      {"", {}},
      {"a", {0x61, 0x00}},
      {"\xC3\xA9", {0xE9, 0x00}},                      // é
      {"\xE2\x82\xAC", {0xAC, 0x20}},                  // €
      {"\xF0\x9F\x94\x91", {0x3D, 0xD8, 0x11, 0xDD}},  // 🔑, a surrogate pair
  };
  for (const auto& c : good) {
    EXPECT_EQ(to_bytes(password_utf16le(c.text).span()), c.utf16) << c.text;
  }
  // In order: a sequence cut short, an overlong NUL, an encoded surrogate (U+D800), a value past
  // U+10FFFF, a byte UTF-8 does not use, and a continuation byte with no lead.
  const char* bad[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"};
  for (const char* text : bad) {
    EXPECT_MORVA_ERROR(password_utf16le(text), ErrorCode::BAD_PASSWORD, "", NO_PART);
  }
}

// ---------------------------------------------------------------- packages

struct PackageCase {
  const char* file;
  const char* password;
  // The kind is read from the EncryptionInfo stream alone, with no password involved.
  PackageEncryption kind;
};

// Instantiation puts "Fixtures/" before this suite's name, which keeps it apart from the plain
// TESTs below that also say EncryptedPackage; without that, gtest would object to two fixture
// classes in one suite.
class EncryptedPackage : public ::testing::TestWithParam<PackageCase> {};

TEST_P(EncryptedPackage, RightPasswordGivesTheOriginalBytes) {
  const auto& c = GetParam();
  CompoundFile file = CompoundFile::open(read_fixture(c.file));
  EXPECT_EQ(package_encryption_kind(file.read_stream("EncryptionInfo")), c.kind);
  SecureBuffer zip = decrypt_package(file, c.password);
  // The fixtures share one plaintext, so this byte-for-byte comparison also shows that block
  // padding was cut off at the declared size.
  EXPECT_EQ(to_bytes(zip.span()), read_fixture("plain.xlsx"));
}

TEST_P(EncryptedPackage, WrongPasswordIsToldApart) {
  const auto& c = GetParam();
  // One open file serves all the attempts, so a failed password must leave it readable for the
  // next.
  CompoundFile file = CompoundFile::open(read_fixture(c.file));
  // Near misses: PASSWORD in another case or with a trailing space, and the first three letters of
  // UNICODE_PASSWORD. Trimming, case folding or stopping at the emoji would let one of them
  // through.
  for (const char* wrong : {"", "secret-pass1", "Secret-Pass1 ", "клю"}) {
    SCOPED_TRACE(wrong);
    EXPECT_MORVA_ERROR(decrypt_package(file, wrong), ErrorCode::BAD_PASSWORD, "", NO_PART);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EncryptedPackage,
    ::testing::Values(
        PackageCase{"agile_sha512.xlsx", PASSWORD, PackageEncryption::AGILE},
        PackageCase{"agile_sha1_unicode.xlsx", UNICODE_PASSWORD, PackageEncryption::AGILE},
        PackageCase{"standard_aes128.xlsx", PASSWORD, PackageEncryption::STANDARD},
        PackageCase{"standard_aes256_v3.xlsx", PASSWORD, PackageEncryption::STANDARD}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in these names, so "agile_sha512.xlsx"
      // becomes "agile_sha512".
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// The two streams taken out of their container, so a test can damage either one without having to
// rebuild a valid compound file around it.
struct Streams {
  Bytes info;
  Bytes package;
};

Streams streams_of(const char* fixture) {
  CompoundFile file = CompoundFile::open(read_fixture(fixture));
  return {file.read_stream("EncryptionInfo"), file.read_stream("EncryptedPackage")};
}

// Changes the first match only, and the new text may differ in length. A failed ASSERT returns
// from this helper, not from the test: the caller carries on with unedited bytes, but the test is
// already marked as failed.
void replace_text(Bytes& bytes, std::string_view from, std::string_view to) {
  std::string text(bytes.begin(), bytes.end());
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  bytes.assign(text.begin(), text.end());
}

// Every damage to the headers or the package is "decryption_failed", never a
// wrong password, a crash or a huge allocation.
TEST(EncryptedPackage, DamagedAgileFilesFail) {
  struct Case {
    const char* what;
    void (*edit)(Streams&);
  };
  // The package stream opens with the plaintext size as 8 little-endian bytes. Declaring the full
  // stream length therefore asks for 8 bytes more than follow, the smallest overrun that holds
  // whatever the fixture's size.
  const Case cases[] = {
      {"package byte flipped (integrity check)",
       [](Streams& s) { s.package[s.package.size() / 2] ^= 1; }},
      {"declared size beyond the stream",
       [](Streams& s) { base::store_le64(s.package.data(), s.package.size()); }},
      {"declared size above 4 GiB",
       [](Streams& s) { base::store_le64(s.package.data(), 1ull << 40); }},
      {"package cut short", [](Streams& s) { s.package.resize(s.package.size() / 2); }},
      {"package of 3 bytes", [](Streams& s) { s.package.resize(3); }},
      {"spin count above the cap",
       [](Streams& s) { replace_text(s.info, "spinCount=\"100000\"", "spinCount=\"10000001\""); }},
      {"spin count not a number",
       [](Streams& s) { replace_text(s.info, "spinCount=\"100000\"", "spinCount=\"-1\""); }},
      {"unknown cipher",
       [](Streams& s) {
         replace_text(s.info, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\"");
       }},
      {"unknown hash",
       [](Streams& s) {
         replace_text(s.info, "hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"SHA3\"");
       }},
      {"hash size that does not fit the hash",
       [](Streams& s) { replace_text(s.info, "hashSize=\"64\"", "hashSize=\"20\""); }},
      {"bad base64", [](Streams& s) { replace_text(s.info, "saltValue=\"", "saltValue=\"*"); }},
      {"document type declaration",
       [](Streams& s) {
         // The edited XML stays well formed and the entity is not referenced, so the declaration
         // itself has to be refused rather than a syntax error.
         replace_text(s.info, "<encryption ", "<!DOCTYPE x [<!ENTITY e \"e\">]><encryption ");
       }},
      {"no password key encryptor",
       [](Streams& s) { replace_text(s.info, "p:encryptedKey ", "p:otherKey "); }},
      {"XML cut short", [](Streams& s) { s.info.resize(s.info.size() - 40); }},
      {"extensible encryption 4.3", [](Streams& s) { s.info[2] = 3; }},
      {"unknown version 9.9", [](Streams& s) { s.info[0] = 9, s.info[2] = 9; }},
      {"header of 5 bytes", [](Streams& s) { s.info.resize(5); }},
      {"descriptor above 1 MiB",
       [](Streams& s) { s.info.insert(s.info.end() - 1, std::size_t{1} << 20, ' '); }},
      {"two keyData elements",
       [](Streams& s) {
         // The first 8 bytes are the binary version and flags; the XML starts after them. Offsets
         // found in this string are relative to the XML, and the header is kept by resizing to 8
         // before appending.
         std::string text(s.info.begin() + 8, s.info.end());
         auto a = text.find("<keyData ");
         // Adding 2 takes in the closing "/>", so the slice is one complete element and the copy
         // goes in right behind it.
         auto b = text.find("/>", a) + 2;
         text.insert(b, text.substr(a, b - a));
         s.info.resize(8);
         s.info.insert(s.info.end(), text.begin(), text.end());
       }},
      {"keyData below another element, not the root",
       [](Streams& s) {
         std::string text(s.info.begin() + 8, s.info.end());
         auto a = text.find("<keyData ");
         auto b = text.find("/>", a) + 2;
         // The element and its attributes are unchanged and only its depth differs, so a parser
         // that searched the whole tree for keyData would wrongly accept this.
         text.replace(a, b - a, "<wrap>" + text.substr(a, b - a) + "</wrap>");
         s.info.resize(8);
         s.info.insert(s.info.end(), text.begin(), text.end());
       }},
      {"two password key encryptors",
       [](Streams& s) {
         std::string text(s.info.begin() + 8, s.info.end());
         auto a = text.find("<keyEncryptor ");
         auto b = text.find("</keyEncryptors>");
         // The slice runs up to the list's closing tag and is inserted at that tag, so the copy
         // stays inside the same keyEncryptors list.
         text.insert(b, text.substr(a, b - a));
         s.info.resize(8);
         s.info.insert(s.info.end(), text.begin(), text.end());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read afresh for each case because the edit changes the streams in place.
    Streams s = streams_of("agile_sha512.xlsx");
    c.edit(s);
    EXPECT_MORVA_ERROR(decrypt_package(s.info, s.package, PASSWORD), ErrorCode::FILE_CORRUPT,
                       "decryption_failed", NO_PART);
  }
}

// No case flips a package byte here, unlike the agile list: standard encryption carries no
// integrity value that could reveal it.
TEST(EncryptedPackage, DamagedStandardFilesFail) {
  struct Case {
    const char* what;
    void (*edit)(Streams&);
  };
  // Bytes 8 to 11 of the info hold the header size and the header starts at 12, hence the "12 +"
  // offsets. Inside it the flags are at 0, the algorithm at 8 and the key size in bits at 16.
  // Values are little-endian: 0x01, 0x68 is 0x6801 for RC4, and 0x40 declares 64 bits for an
  // AES-128 file.
  const Case cases[] = {
      {"declared size beyond the stream",
       [](Streams& s) { base::store_le64(s.package.data(), s.package.size()); }},
      {"header size beyond the info", [](Streams& s) { s.info[8] = 0xFF, s.info[9] = 0xFF; }},
      {"RC4 instead of AES", [](Streams& s) { s.info[12 + 8] = 0x01, s.info[12 + 9] = 0x68; }},
      {"key size that does not fit the algorithm", [](Streams& s) { s.info[12 + 16] = 0x40; }},
      {"not CryptoAPI", [](Streams& s) { s.info[12] = 0x20; }},
      {"verifier cut short", [](Streams& s) { s.info.resize(s.info.size() - 10); }},
      {"salt size not 16",
       [](Streams& s) {
         // The verifier comes directly after the header and begins with its salt size, so its
         // position has to be worked out from the stored header length.
         std::size_t header = s.info[8] | (s.info[9] << 8);
         s.info[12 + header] = 17;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Streams s = streams_of("standard_aes128.xlsx");
    c.edit(s);
    EXPECT_MORVA_ERROR(decrypt_package(s.info, s.package, PASSWORD), ErrorCode::FILE_CORRUPT,
                       "decryption_failed", NO_PART);
  }
}

// The container itself is valid but has neither package stream. Reading an absent stream gives
// bad_cfb, which decrypt_package must report as decryption_failed instead.
TEST(EncryptedPackage, MissingStreamsFail) {
  CompoundFile file = CompoundFile::open(read_fixture("nested.cfb"));
  EXPECT_MORVA_ERROR(decrypt_package(file, PASSWORD), ErrorCode::FILE_CORRUPT, "decryption_failed",
                     NO_PART);
}

TEST(EncryptedPackage, TrailingBytesAfterThePackageAreIgnored) {
  // Writers pad the last segment; only the declared size is returned.
  Streams s = streams_of("standard_aes128.xlsx");
  // 4096 is a multiple of the 16-byte AES block, so the extra bytes would decrypt into garbage at
  // the end of the result if the declared size were not applied.
  s.package.resize(s.package.size() + 4096, 0xEE);
  SecureBuffer zip = decrypt_package(s.info, s.package, PASSWORD);
  EXPECT_EQ(to_bytes(zip.span()), read_fixture("plain.xlsx"));
}

// ---------------------------------------------------------------- .xls FilePass

struct XlsCase {
  const char* file;
  const char* decrypted;  // msoffcrypto-tool's decryption of the same file
};

// The whole-file test near the end runs on this suite too, so stream and container decryption are
// checked against the same fixtures.
class EncryptedXls : public ::testing::TestWithParam<XlsCase> {
 protected:
  Bytes workbook(const char* name) const {
    return CompoundFile::open(read_fixture(name)).read_stream("Workbook");
  }
};

TEST_P(EncryptedXls, RightPasswordGivesTheSameStreamAsAnIndependentReader) {
  Bytes stream = workbook(GetParam().file);
  EXPECT_TRUE(biff_stream_has_filepass(stream));
  // Works in place. The comparison below covers the whole stream, including whatever is left where
  // FilePass stood, so record offsets must not shift.
  decrypt_biff_stream(stream, PASSWORD);
  EXPECT_FALSE(biff_stream_has_filepass(stream));
  EXPECT_EQ(stream, workbook(GetParam().decrypted));
}

TEST_P(EncryptedXls, NoOrWrongPasswordLeavesTheStreamAlone) {
  const Bytes original = workbook(GetParam().file);
  struct Case {
    // Absent and empty differ: nullopt reports that the file is encrypted, while "" counts as a
    // wrong password.
    std::optional<std::string_view> password;
    ErrorCode code;
  };
  const Case cases[] = {
      {std::nullopt, ErrorCode::FILE_ENCRYPTED},
      {"", ErrorCode::BAD_PASSWORD},
      {"secret-pass1", ErrorCode::BAD_PASSWORD},
      {"\xC3", ErrorCode::BAD_PASSWORD},
  };
  for (const auto& c : cases) {
    Bytes stream = original;
    EXPECT_MORVA_ERROR(decrypt_biff_stream(stream, c.password), c.code, "", NO_PART);
    // An untouched stream lets a caller try again with another password.
    EXPECT_EQ(stream, original);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EncryptedXls,
    ::testing::Values(XlsCase{"rc4_cryptoapi.xls", "rc4_cryptoapi.decrypted.xls"},
                      XlsCase{"rc4_cryptoapi_40.xls", "rc4_cryptoapi_40.decrypted.xls"},
                      XlsCase{"rc4.xls", "rc4.decrypted.xls"}),
    [](const auto& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(EncryptedXlsStream, PartialLastRecordIsLeftAlone) {
  Bytes stream = CompoundFile::open(read_fixture("rc4_cryptoapi.xls")).read_stream("Workbook");
  Bytes expected =
      CompoundFile::open(read_fixture("rc4_cryptoapi.decrypted.xls")).read_stream("Workbook");
  // Three bytes are one short of a record header, which is two bytes of type and two of length.
  // Both streams get the same tail, so equality means it passed through undecrypted.
  for (Bytes* s : {&stream, &expected}) s->insert(s->end(), {0x34, 0x12, 0xFF});
  decrypt_biff_stream(stream, PASSWORD);
  EXPECT_EQ(stream, expected);
}

// A FilePass that cannot be read, or a stream that has none, is
// "decryption_failed" and the stream is left as it was.
TEST(EncryptedXlsStream, DamagedFilePassFails) {
  const Bytes good = CompoundFile::open(read_fixture("rc4_cryptoapi.xls")).read_stream("Workbook");
  // The globals' BOF is followed by FilePass.
  const std::size_t bof_size = good[2] | (good[3] << 8);
  // A record is a 4-byte header and its body, with the body length in bytes 2 and 3. A BOF body of
  // 16 bytes, for example, puts FilePass at 20.
  const std::size_t fp = 4 + bof_size;
  // The edits below use fixed offsets from fp; if another record stood here they would damage the
  // wrong thing.
  ASSERT_EQ(good[fp], 0x2F);
  struct Case {
    const char* what;
    // Not a plain function pointer as in the package tests, because most of these edits capture
    // fp.
    std::function<void(Bytes&)> edit;
  };
  // The FilePass body starts at fp + 4: encryption type at 0, version at 2, header size at 10 and
  // the header at 14. Within the header, the algorithm is at 8 and the key size at 16, the same
  // layout as in the standard package.
  const std::vector<Case> cases = {
      {"not encrypted",
       [](Bytes& s) { s = CompoundFile::open(read_fixture("plain.xls")).read_stream("Workbook"); }},
      {"XOR obfuscation", [&](Bytes& s) { s[fp + 4] = 0; }},
      {"unknown RC4 version", [&](Bytes& s) { s[fp + 6] = 7; }},
      {"FilePass longer than the stream",
       [&](Bytes& s) {
         // Only 36 body bytes remain after the record header, while the length now claims at least
         // 255.
         s.resize(fp + 40);
         s[fp + 2] = 0xFF;
       }},
      {"FilePass of 6 bytes",
       [&](Bytes& s) {
         // The length is set to match the cut, so the record is complete but ends after the type
         // and version.
         s.resize(fp + 4 + 6);
         s[fp + 2] = 6;
         s[fp + 3] = 0;
       }},
      {"header size beyond FilePass",
       [&](Bytes& s) { s[fp + 4 + 10] = 0xFF, s[fp + 4 + 11] = 0x7F; }},
      {"AES instead of RC4",
       [&](Bytes& s) { s[fp + 4 + 14 + 8] = 0x0E, s[fp + 4 + 14 + 9] = 0x66; }},
      {"key of 20 bits", [&](Bytes& s) { s[fp + 4 + 14 + 16] = 20; }},
      {"empty stream", [](Bytes& s) { s.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = good;
    c.edit(stream);
    // Taken after the edit: the stream must equal its damaged state, not the good one.
    const Bytes before = stream;
    EXPECT_MORVA_ERROR(decrypt_biff_stream(stream, PASSWORD), ErrorCode::FILE_CORRUPT,
                       "decryption_failed", NO_PART);
    EXPECT_EQ(stream, before);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::office

namespace morva::core::formats::office {
namespace MORVA_TEST_FILE {

TEST_P(EncryptedXls, WholeFileDecryptsToACompoundFileOfTheSameStreams) {
  CompoundFile encrypted = CompoundFile::open(read_fixture(GetParam().file));
  SecureBuffer bytes = decrypt_xls(encrypted, PASSWORD);
  CompoundFile decrypted = CompoundFile::open(bytes.span());
  CompoundFile reference = CompoundFile::open(read_fixture(GetParam().decrypted));
  EXPECT_THAT(decrypted.stream_names(),
              ::testing::UnorderedElementsAreArray(reference.stream_names()));
  // Compared stream by stream because two writers may lay out the same content in different
  // sectors. This also covers streams other than Workbook.
  for (const auto& name : reference.stream_names()) {
    EXPECT_EQ(decrypted.read_stream(name), reference.read_stream(name)) << name;
  }
  EXPECT_FALSE(biff_stream_has_filepass(decrypted.read_stream("Workbook")));
}

TEST(EncryptedXlsFile, ErrorsAreThoseOfTheStream) {
  CompoundFile encrypted = CompoundFile::open(read_fixture("rc4_cryptoapi.xls"));
  EXPECT_MORVA_ERROR(decrypt_xls(encrypted, std::nullopt), ErrorCode::FILE_ENCRYPTED, "", NO_PART);
  EXPECT_MORVA_ERROR(decrypt_xls(encrypted, "wrong"), ErrorCode::BAD_PASSWORD, "", NO_PART);
  // A valid container with no Workbook stream.
  CompoundFile no_workbook = CompoundFile::open(read_fixture("nested.cfb"));
  EXPECT_MORVA_ERROR(decrypt_xls(no_workbook, PASSWORD), ErrorCode::FILE_CORRUPT,
                     "decryption_failed", NO_PART);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::office

namespace morva::core::formats::office {
namespace MORVA_TEST_FILE {

// The one entry recognises each protection and gives the decrypted file.
TEST(DecryptDocument, DispatchesOnTheStreams) {
  struct Case {
    const char* file;
    const char* password;
    const char* expected;  // fixture whose bytes (package) or streams (.xls) must match
  };
  const Case cases[] = {
      {"agile_sha512.xlsx", PASSWORD, "plain.xlsx"},
      {"standard_aes128.xlsx", PASSWORD, "plain.xlsx"},
      {"rc4_cryptoapi.xls", PASSWORD, "rc4_cryptoapi.decrypted.xls"},
      {"rc4.xls", PASSWORD, "rc4.decrypted.xls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CompoundFile file = CompoundFile::open(read_fixture(c.file));
    SecureBuffer out = decrypt_document(file, c.password);
    Bytes expected = read_fixture(c.expected);
    // A package decrypts to the original file, so its bytes can be compared. An .xls result is a
    // newly written container, so only the Workbook streams are compared.
    if (std::string_view(c.expected).ends_with(".xlsx")) {
      EXPECT_EQ(to_bytes(out.span()), expected);
    } else {
      EXPECT_EQ(CompoundFile::open(out.span()).read_stream("Workbook"),
                CompoundFile::open(expected).read_stream("Workbook"));
    }
    // Uses the file that was just decrypted successfully: the earlier right password must not
    // carry over to this call.
    EXPECT_MORVA_ERROR(decrypt_document(file, ""), ErrorCode::BAD_PASSWORD, "", NO_PART);
  }
}

// The first file has no stream that marks a protection, the second a Workbook without FilePass.
// Neither is handed back unchanged as if it had been decrypted.
TEST(DecryptDocument, UnprotectedOrUnknownFilesFail) {
  for (const char* name : {"nested.cfb", "plain.xls"}) {
    SCOPED_TRACE(name);
    CompoundFile file = CompoundFile::open(read_fixture(name));
    EXPECT_MORVA_ERROR(decrypt_document(file, PASSWORD), ErrorCode::FILE_CORRUPT,
                       "decryption_failed", NO_PART);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::office
