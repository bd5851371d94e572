/*
 * Checks the signature test for update packages and the trimming of release notes. The fixture
 * makes a fresh key pair for each test and writes key and signature texts in the minisign layout,
 * which parse_minisign_key() and minisign_verify() then read. The refusal tests start from a good
 * signature and change one thing at a time, so each shows that a single difference is enough.
 */
#include "updates.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace pavilune {
namespace {

// sodium's length counts a terminating zero, so the buffer has room for it.
std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// Signs like the signing tool does, with a key pair made here.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init() returns 1 when the library is already set up, as in the second test of a
    // process, so only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    randombytes_buf(key_id_, sizeof key_id_);
  }

  std::string public_key_file() const {
    // The raw key is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key.
    std::vector<unsigned char> raw{'E', 'd'};
    raw.insert(raw.end(), key_id_, key_id_ + 8);
    raw.insert(raw.end(), public_key_, public_key_ + 32);
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }

  // The algorithm goes only into the header bytes. The signature is made over the 64-byte hash in
  // either case, so passing "Ed" changes nothing but the label.
  std::string sign(std::string_view message, std::string_view trusted,
                   const char algorithm[2] = "ED") const {
    unsigned char hash[64];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, secret_key_);
    std::vector<unsigned char> raw{static_cast<unsigned char>(algorithm[0]),
                                   static_cast<unsigned char>(algorithm[1])};
    raw.insert(raw.end(), key_id_, key_id_ + 8);
    raw.insert(raw.end(), sig, sig + 64);
    // The second signature covers the first one followed by the trusted comment, which ties the
    // comment to this package.
    std::vector<unsigned char> covered(sig, sig + 64);
    covered.insert(covered.end(), trusted.begin(), trusted.end());
    std::vector<unsigned char> global(64);
    crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), secret_key_);
    return "untrusted comment: signature\n" + base64(raw) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + base64(global) + "\n";
  }

  MinisignKey key() const {
    auto parsed = parse_minisign_key(public_key_file());
    EXPECT_TRUE(parsed.has_value());
    // Falls back to an empty key, so a failed parse is reported by the check above and does not
    // throw.
    return parsed.value_or(MinisignKey{});
  }

  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id_[8];
};

// The length is given because the text holds a zero byte, where a plain C string would end: 15
// characters and 3 bytes make 18.
const std::string PACKAGE = std::string("pavilune 1.0.37\0\x01\xff", 18);
const std::string TRUSTED = "timestamp:1700000000\tfile:pavilune.deb";

TEST_F(Minisign, AcceptsAGoodSignature) {
  EXPECT_TRUE(minisign_verify(key(), PACKAGE, sign(PACKAGE, TRUSTED)));
  // An empty package with an empty trusted comment is still valid when signed.
  EXPECT_TRUE(minisign_verify(key(), "", sign("", "")));
}

TEST_F(Minisign, KeyInItsPackagedBase64Form) {
  std::string file = public_key_file();
  // The whole key file, comment line included, is encoded once more.
  std::string packaged = base64(std::vector<unsigned char>(file.begin(), file.end()));
  auto parsed = parse_minisign_key(packaged);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(minisign_verify(*parsed, PACKAGE, sign(PACKAGE, TRUSTED)));
}

TEST_F(Minisign, RefusesTamperedInput) {
  std::string good = sign(PACKAGE, TRUSTED);
  // Lines count from 0: comment, signature, trusted comment, second signature. It works on a copy,
  // so `good` stays usable.
  auto replace_line = [&](int index, const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : good) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    lines[index] = text;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  std::string other_package = PACKAGE;
  other_package.back() ^= 1;
  EXPECT_FALSE(minisign_verify(key(), other_package, good));
  EXPECT_FALSE(minisign_verify(key(), PACKAGE, replace_line(2, "trusted comment: other")));
  EXPECT_FALSE(minisign_verify(key(), PACKAGE, sign(PACKAGE, TRUSTED, "Ed")));
  EXPECT_FALSE(minisign_verify(key(), PACKAGE, replace_line(1, "not base64!")));
  EXPECT_FALSE(minisign_verify(key(), PACKAGE, replace_line(0, "comment")));
  EXPECT_FALSE(minisign_verify(key(), PACKAGE, good.substr(0, good.size() / 2)));
  EXPECT_FALSE(minisign_verify(key(), PACKAGE, ""));

  MinisignKey other_id = key();
  // The public key is still right here, so the key id alone must cause the refusal.
  other_id.key_id[0] ^= 1;
  EXPECT_FALSE(minisign_verify(other_id, PACKAGE, good));
  MinisignKey other_key = key();
  other_key.public_key[5] ^= 1;
  EXPECT_FALSE(minisign_verify(other_key, PACKAGE, good));
}

TEST(MinisignKey, RefusesWhatIsNotAnEd25519Key) {
  EXPECT_FALSE(parse_minisign_key("").has_value());
  EXPECT_FALSE(parse_minisign_key("untrusted comment: x\n").has_value());
  // "AAAA" is valid base64 but decodes to 3 bytes, far short of 42.
  EXPECT_FALSE(parse_minisign_key("untrusted comment: x\nAAAA\n").has_value());
  EXPECT_FALSE(parse_minisign_key("@@@").has_value());
}

struct NotesCase {
  std::string notes;
  std::optional<std::string> expected;
};

class ReleaseNotes : public ::testing::TestWithParam<NotesCase> {};

TEST_P(ReleaseNotes, AreTrimmedAndCut) {
  EXPECT_EQ(release_notes(GetParam().notes), GetParam().expected);
}

// Blanks are removed before the cut to 2000: cutting " yyy…" first would leave only 1999 letters.
// Notes with nothing but blanks, U+3000 included, give no value instead of an empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseNotes,
    ::testing::Values(NotesCase{"  Fixes.\n", "Fixes."}, NotesCase{" \n\t\u3000", std::nullopt},
                      NotesCase{"", std::nullopt},
                      NotesCase{std::string(2500, 'x'), std::string(2000, 'x')},
                      NotesCase{" " + std::string(2000, 'y') + " ", std::string(2000, 'y')}));

}  // namespace
}  // namespace pavilune
