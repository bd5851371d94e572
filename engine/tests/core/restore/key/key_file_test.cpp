/*
 * Checks the Key container from both ends: `seal` builds a blob, `split_key` and `read_public`
 * take it apart without a key, and `open_key` or `open_key_with` decrypt it. A Key is a fixed
 * head, a public JSON and an AES-256-GCM ciphertext; the first two stay readable but are
 * authenticated. The suite seals one Key, and the tests copy it, alter bytes or rebuild one part,
 * then compare error code and reason. Those reasons also reveal the order of checks: structure,
 * public part, authentication, sealed contents. The last tests cover the signature, printing,
 * construction limits and file reading.
 */
#include "morva/core/restore/key/key_file.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <type_traits>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;
using morva::testing::NO_PART;

// These are checked by the compiler: making KeyContent copyable, or convertible to either JSON
// type, stops the build here. Contents therefore have to be moved or passed by reference, as the
// helpers below do.
static_assert(!std::is_copy_constructible_v<KeyContent>);
static_assert(!std::is_copy_assignable_v<KeyContent>);
static_assert(!std::is_constructible_v<nlohmann::json, const KeyContent&>);
static_assert(!std::is_constructible_v<nlohmann::ordered_json, const KeyContent&>);

// The suite's Key is sealed under the first fingerprint. The second differs in every byte and
// serves where opening has to fail or where the fingerprint must not matter.
const Bytes FINGERPRINT(32, 0x11);
const Bytes OTHER_FINGERPRINT(32, 0x22);

// Counts up from 0xA0, so the default 32 bytes run from 0xA0 to 0xBF and a shifted or truncated
// secret shows up in a comparison. Longer requests wrap around at 0xFF.
Bytes secret_bytes(std::size_t n = 32) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
  return out;
}

// Only the first and last of the eight bytes vary, which lets a test choose whether two tags are
// told apart at once or only at their final byte.
PairTag tag(std::uint8_t first, std::uint8_t last = 0) {
  return PairTag{first, 1, 2, 3, 4, 5, 6, last};
}

// The object keys are deliberately not in alphabetical order ("targets" entries start with id,
// strategy, options), while the layout test expects them sorted. The cleanups are out of
// alphabetical order too, but as an array they keep their order.
KeyPublic sample_public() {
  Json plan = Json::object();
  plan["targets"] = Json::array({Json{
      {"id", "z1"},
      {"strategy", "auto"},
      {"options", Json::object()},
      {"locators", Json::array({Json{
                       {"kind", "whole_columns"}, {"sheet", "s1"}, {"col1", 2}, {"col2", 2}}})}}});
  return KeyPublic("sheets", plan, {"hidden_sheets", "comments"}, "it", "1.4.0");
}

// The tags are handed over unsorted, and the names hold a non-ASCII letter, quotes and a tab, so
// that sealing has to sort the former and escape the latter.
KeyContent sample_content() {
  PairTags tags{tag(0x90), tag(0x10, 9), tag(0x10, 1), tag(0xFF)};
  return KeyContent(sample_public(), secret_bytes(), std::move(tags),
                    {{"z1", "Clienti \u00e8 \"vip\""}, {"rename:s1", "Foglio\t1"}, {"a", "b"}});
}

// The head of `blob` rebuilt around another public JSON; the rest is kept.
Bytes with_public(const Bytes& blob, std::string_view public_json) {
  // `blob` must itself pass the structure check, because the ciphertext is located by splitting
  // it. Salt and nonce are kept, so the suite's AES key still applies, but the ciphertext was
  // authenticated with the old head: a changed JSON can be read by `read_public` yet no longer
  // opens.
  const KeyParts parts = split_key(blob);
  Bytes out(blob.begin(), blob.begin() + FIXED_BYTES);
  const auto n = static_cast<std::uint32_t>(public_json.size());
  // The length field is big-endian at offsets 37 to 40: a JSON of 300 bytes gives 0, 0, 1, 44.
  out[37] = static_cast<std::uint8_t>(n >> 24);
  out[38] = static_cast<std::uint8_t>(n >> 16);
  out[39] = static_cast<std::uint8_t>(n >> 8);
  out[40] = static_cast<std::uint8_t>(n);
  out.insert(out.end(), public_json.begin(), public_json.end());
  out.insert(out.end(), parts.ciphertext.begin(), parts.ciphertext.end());
  return out;
}

// AES-256-GCM under `key`, the way a Key's sealed part is made, so that
// tests can look inside a sealed part and write malformed ones.
Bytes gcm(bool encrypt, const base::SecureBuffer& key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> head, std::span<const std::uint8_t> in) {
  // When decrypting, `in` must hold at least the 16 tag bytes that end it, or the body size below
  // would underflow.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + (encrypt ? 16 : 0));
  int len = 0;
  const std::size_t body = encrypt ? in.size() : in.size() - 16;
  // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and do not
  // compile in a function that returns Bytes.
  EXPECT_EQ(1, (encrypt ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2)(
                   ctx, EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr));
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // A null output buffer tells OpenSSL that these bytes are associated data: they enter the tag
  // but produce no output. This must come before the body.
  EXPECT_EQ(1, update(ctx, nullptr, &len, head.data(), static_cast<int>(head.size())));
  // An empty body is skipped, so sealing an empty plaintext yields just the 16-byte tag.
  if (body > 0) {
    EXPECT_EQ(1, update(ctx, out.data(), &len, in.data(), static_cast<int>(body)));
  }
  if (encrypt) {
    EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + body, &len));
    // The tag exists only once the final call has run; it is placed right after the body.
    EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + body));
  } else {
    // The control call takes a non-const pointer, hence a copy of the tag. It has to be set before
    // the final call, which is where the comparison takes place.
    Bytes tag_bytes(in.end() - 16, in.end());
    EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag_bytes.data()));
    EXPECT_EQ(1, EVP_DecryptFinal_ex(ctx, out.data() + body, &len));
    // The buffer was sized for body and tag together; the 16 spare bytes are dropped.
    out.resize(body);
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Holds the shared Key for the tests below. The statics live from suite set-up to tear-down and
// belong to all tests, so a test that wants to alter the blob copies it first.
class KeyFileTest : public ::testing::Test {
 protected:
  // One sealed Key and its derived AES key for the whole suite: every
  // derivation costs a deliberate fraction of a second.
  static void SetUpTestSuite() {
    blob_ = new Bytes(seal(sample_content(), FINGERPRINT));
    // The blob has to exist first, because the AES key depends on the salt drawn while sealing. It
    // follows that `aes_` fits only blobs with this salt; a test that seals another Key derives
    // its own.
    aes_ = new base::SecureBuffer(derive_key(FINGERPRINT, split_key(*blob_).salt));
  }
  static void TearDownTestSuite() {
    delete blob_;
    delete aes_;
  }

  // Works for blobs that carry the suite's salt. If the tag does not match, the expectation inside
  // `gcm` fails the calling test.
  static Bytes plaintext_of(const Bytes& blob) {
    const KeyParts p = split_key(blob);
    return gcm(false, *aes_, p.nonce, p.head, p.ciphertext);
  }
  // The suite's Key with another sealed plaintext, properly authenticated.
  static Bytes resealed(const Bytes& plaintext) {
    // Head, nonce and AES key stay the same, so authentication succeeds and whatever error follows
    // must come from parsing the plaintext.
    const KeyParts p = split_key(*blob_);
    Bytes out(p.head.begin(), p.head.end());
    const Bytes cipher = gcm(true, *aes_, p.nonce, p.head, plaintext);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
  }

  static Bytes* blob_;
  static base::SecureBuffer* aes_;
};

Bytes* KeyFileTest::blob_ = nullptr;
base::SecureBuffer* KeyFileTest::aes_ = nullptr;

// Compares part by part, so that a failure tells which one differs. The four-iterator form of
// std::equal also catches secrets of different length.
void expect_same_content(const KeyContent& got, const KeyContent& want) {
  EXPECT_EQ(got.public_part(), want.public_part());
  EXPECT_TRUE(std::equal(got.secret().begin(), got.secret().end(), want.secret().begin(),
                         want.secret().end()));
  EXPECT_EQ(got.tags(), want.tags());
  EXPECT_EQ(got.names(), want.names());
}

TEST_F(KeyFileTest, SealingTwiceGivesTwoKeysThatBothOpen) {
  const KeyContent content = sample_content();
  const Bytes again = seal(content, FINGERPRINT);
  EXPECT_NE(again, *blob_);
  // Bytes 9 to 36 are the salt (16 bytes) and the nonce (12 bytes), drawn anew by each seal. The
  // later bytes would differ as a consequence, so this range is compared on its own.
  EXPECT_FALSE(std::equal(again.begin() + 9, again.begin() + 37, blob_->begin() + 9));
  expect_same_content(open_key(*blob_, FINGERPRINT), content);
  expect_same_content(open_key(again, FINGERPRINT), content);
  // Reading the public part takes no fingerprint.
  EXPECT_EQ(read_public(*blob_), content.public_part());
}

TEST_F(KeyFileTest, LayoutOfHeadAndPublicPart) {
  const Bytes& b = *blob_;
  EXPECT_EQ(text(Bytes(b.begin(), b.begin() + 8)), "MORVAKEY");
  // The format number follows the eight signature bytes.
  EXPECT_EQ(b[8], 3);
  const KeyParts p = split_key(b);
  // The JSON is compact, with object keys sorted at each level, so equal contents give equal
  // bytes.
  EXPECT_EQ(text(Bytes(p.public_json.begin(), p.public_json.end())),
            R"({"app_version":"1.4.0","cleanups":["hidden_sheets","comments"],"family":"sheets",)"
            R"("lang":"it","plan":{"targets":[{"id":"z1","locators":[{"col1":2,"col2":2,)"
            R"("kind":"whole_columns","sheet":"s1"}],"options":{},"strategy":"auto"}]}})");
  EXPECT_EQ(p.head.size(), FIXED_BYTES + p.public_json.size());
  // The sealed part runs to the end: secret, names, four tags, GCM tag.
  const std::size_t names =
      std::string(R"({"z1": "Clienti è \"vip\"", "rename:s1": "Foglio\t1", "a": "b"})").size();
  // With these names taking 64 bytes the sum is 2 + 32 + 4 + 64 + 32 + 16 = 150. The 2 and the 4
  // are the length fields in front of the secret and the names; the tags have none, since they
  // fill what is left.
  EXPECT_EQ(p.ciphertext.size(), 2 + 32 + 4 + names + 4 * TAG_BYTES + 16);
}

TEST_F(KeyFileTest, PublicTextsAreAsciiEscapedAndNamesStayUtf8) {
  Json plan = Json::object();
  plan["zeta"] = "\u00e8\U0001F600";
  plan["Alpha"] = Json::array({1, "x"});
  const KeyContent content(KeyPublic("sheets", plan, {}, "f\u00e9", "1"), secret_bytes(16), {},
                           {{"n\u00e8", "\u00e8\U0001F600"}, {"q", "\x01"}});
  const Bytes blob = seal(content, FINGERPRINT);
  const KeyParts p = split_key(blob);
  EXPECT_EQ(text(Bytes(p.public_json.begin(), p.public_json.end())),
            R"({"app_version":"1","cleanups":[],"family":"sheets","lang":"f\u00e9",)"
            R"("plan":{"Alpha":[1,"x"],"zeta":"\u00e8\ud83d\ude00"}})");
  // This Key has its own salt, so the suite's AES key would not open it.
  const base::SecureBuffer key = derive_key(FINGERPRINT, p.salt);
  const Bytes plain = gcm(false, key, p.nonce, p.head, p.ciphertext);
  // Skips the secret's length (2), the 16-byte secret and the names' length (4), so the names
  // start at offset 22. They reach the end because no tags were given.
  const std::string names = text(Bytes(plain.begin() + 2 + 16 + 4, plain.end()));
  // Names are written with a space after colons and commas, unlike the public JSON, and only what
  // JSON demands is escaped, here the control character.
  EXPECT_EQ(names, "{\"n\u00e8\": \"\u00e8\U0001F600\", \"q\": \"\\u0001\"}");
  expect_same_content(open_key_with(blob, key), content);
}

TEST_F(KeyFileTest, TagsAreWrittenInAscendingByteOrder) {
  const Bytes plain = plaintext_of(*blob_);
  // The tags close the plaintext, so they are found by counting back from its end.
  const std::size_t n = 4 * TAG_BYTES;
  std::vector<PairTag> written(4);
  for (std::size_t i = 0; i < 4; ++i)
    std::memcpy(written[i].data(), plain.data() + plain.size() - n + i * TAG_BYTES, TAG_BYTES);
  // 0x90 and 0xFF come after 0x10, which holds only if bytes compare as unsigned; the two tags
  // starting with 0x10 are ordered by their last byte, 1 before 9.
  EXPECT_EQ(written, (std::vector<PairTag>{tag(0x10, 1), tag(0x10, 9), tag(0x90), tag(0xFF)}));
}

TEST_F(KeyFileTest, EmptyNamesAndNoTags) {
  const KeyContent content(sample_public(), secret_bytes(), {});
  const Bytes blob = seal(content, FINGERPRINT);
  const KeyParts p = split_key(blob);
  const base::SecureBuffer key = derive_key(FINGERPRINT, p.salt);
  const Bytes plain = gcm(false, key, p.nonce, p.head, p.ciphertext);
  // Fatal on mismatch, because the next line reads the last two bytes. Empty names still take up
  // two bytes, as an empty JSON object.
  ASSERT_EQ(plain.size(), 2u + 32 + 4 + 2);
  EXPECT_EQ(text(Bytes(plain.end() - 2, plain.end())), "{}");
  const KeyContent opened = open_key_with(blob, key);
  EXPECT_TRUE(opened.tags().empty());
  EXPECT_TRUE(opened.names().empty());
}

TEST_F(KeyFileTest, StructureDefects) {
  struct Case {
    const char* name;
    Bytes blob;
    const char* reason;  // "" for no params
  };
  // Just the fixed head, with neither public JSON nor ciphertext behind it.
  Bytes short_blob(blob_->begin(), blob_->begin() + FIXED_BYTES);
  Bytes bad_magic = *blob_;
  bad_magic[0] = 'm';
  // Begins with the sound Key, so signature, format and length field all hold and the size alone
  // causes the refusal.
  Bytes huge(MAX_KEY_BYTES + 1, 0);
  std::copy(blob_->begin(), blob_->end(), huge.begin());
  Bytes v2 = *blob_;
  v2[8] = 2;
  Bytes v4 = *blob_;
  v4[8] = 4;
  const std::size_t n = split_key(*blob_).public_json.size();
  // Rewrites only the length field and leaves the bytes behind it as they are, so the border
  // between public JSON and ciphertext moves.
  auto with_length = [&](std::size_t length) {
    Bytes b = *blob_;
    b[37] = static_cast<std::uint8_t>(length >> 24);
    b[38] = static_cast<std::uint8_t>(length >> 16);
    b[39] = static_cast<std::uint8_t>(length >> 8);
    b[40] = static_cast<std::uint8_t>(length);
    return b;
  };
  // A length that reaches exactly to the end is refused too, since at least one byte of ciphertext
  // must remain. The largest length matters for arithmetic: 41 + 4294967295 would wrap to 40 in 32
  // bits. A length one byte short passes the structure but loses the closing brace, so the reason
  // changes to "public".
  const Case cases[] = {
      {"41 bytes", short_blob, ""},
      {"empty", Bytes(), ""},
      {"over the size limit", huge, ""},
      {"no signature", bad_magic, ""},
      {"version 2", v2, "version"},
      {"version 4", v4, "version"},
      {"length to the end", with_length(blob_->size() - FIXED_BYTES), "length"},
      {"length past the end", with_length(blob_->size()), "length"},
      {"length of 2^32-1", with_length(0xFFFFFFFFu), "length"},
      {"length cutting the public JSON", with_length(n - 1), "public"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers must refuse with the same code and reason, whether or not a key is at hand.
    EXPECT_MORVA_ERROR(read_public(c.blob), ErrorCode::KEY_INVALID, c.reason, NO_PART);
    EXPECT_MORVA_ERROR(open_key_with(c.blob, *aes_), ErrorCode::KEY_INVALID, c.reason, NO_PART);
  }
  // open_key checks the structure before it derives anything.
  EXPECT_MORVA_ERROR(open_key(v2, FINGERPRINT), ErrorCode::KEY_INVALID, "version", NO_PART);
}

TEST_F(KeyFileTest, OneByteOfCiphertextPassesTheStructure) {
  const KeyParts p = split_key(*blob_);
  Bytes blob(p.head.begin(), p.head.end());
  blob.push_back(0);
  EXPECT_EQ(read_public(blob), sample_public());
  // One byte is less than a GCM tag, yet the error is the one for a failed authentication, not for
  // a broken structure.
  EXPECT_MORVA_ERROR(open_key(blob, FINGERPRINT), ErrorCode::KEY_WRONG_ORIGINAL, "", NO_PART);
}

TEST_F(KeyFileTest, SizeLimitOfReadersAndOfTheSealer) {
  // A sound Key of exactly the limit passes the structure check; one byte
  // more does not.
  const KeyParts p = split_key(*blob_);
  const std::string pub(p.public_json.begin(), p.public_json.end());
  // Trailing spaces are whitespace to a JSON parser, so padding lets the public part grow to any
  // size without altering its meaning.
  const std::size_t room = MAX_KEY_BYTES - blob_->size();
  const Bytes biggest = with_public(*blob_, pub + std::string(room, ' '));
  ASSERT_EQ(biggest.size(), MAX_KEY_BYTES);
  EXPECT_EQ(split_key(biggest).public_json.size(), pub.size() + room);
  const Bytes over = with_public(*blob_, pub + std::string(room + 1, ' '));
  EXPECT_MORVA_ERROR(split_key(over), ErrorCode::KEY_INVALID, "", NO_PART);

  // The sealer makes a Key up to the limit and refuses one that no reader
  // would accept.
  const KeyPublic small = sample_public();
  // Size of a Key whose single name value is empty. Each 'x' then adds exactly one byte, being
  // ASCII that needs no escape, so `fill` of them land on the limit.
  const std::size_t base_size =
      seal(KeyContent(small, secret_bytes(), {}, {{"a", ""}}), FINGERPRINT).size();
  const std::size_t fill = MAX_KEY_BYTES - base_size;
  EXPECT_EQ(
      seal(KeyContent(small, secret_bytes(), {}, {{"a", std::string(fill, 'x')}}), FINGERPRINT)
          .size(),
      MAX_KEY_BYTES);
  // An oversized result is reported as a failed write, not as an invalid Key: the fault lies with
  // the contents being sealed.
  EXPECT_MORVA_ERROR(
      seal(KeyContent(small, secret_bytes(), {}, {{"a", std::string(fill + 1, 'x')}}), FINGERPRINT),
      ErrorCode::WRITE_FAILED, "key_too_large", NO_PART);
}

TEST_F(KeyFileTest, PublicPartDefects) {
  // In turn: no JSON, no object, a missing lang, a missing plan, a plan that is an array, cleanups
  // that are a string or an object, a family that is not UTF-8, and text after the closing brace.
  const char* bad[] = {
      "not json",
      "[]",
      R"({"app_version":"1","cleanups":[],"family":"sheets","plan":{}})",
      R"({"app_version":"1","cleanups":[],"family":"sheets","lang":"it"})",
      R"({"app_version":"1","cleanups":[],"family":"sheets","lang":"it","plan":[["targets",[]]]})",
      R"({"app_version":"1","cleanups":"comments","family":"sheets","lang":"it","plan":{}})",
      R"({"app_version":"1","cleanups":{},"family":"sheets","lang":"it","plan":{}})",
      "{\"app_version\":\"1\",\"cleanups\":[],\"family\":\"\xff\",\"lang\":\"it\",\"plan\":{}}",
      R"({"app_version":"1","cleanups":[],"family":"sheets","lang":"it","plan":{}} x)",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    const Bytes blob = with_public(*blob_, json);
    EXPECT_MORVA_ERROR(read_public(blob), ErrorCode::KEY_INVALID, "public", NO_PART);
    // The replaced JSON no longer matches the ciphertext either, so getting "public" here shows
    // that the JSON is parsed before decryption is tried.
    EXPECT_MORVA_ERROR(open_key_with(blob, *aes_), ErrorCode::KEY_INVALID, "public", NO_PART);
  }
  // Whatever the fingerprint: the public part is read before any derivation.
  EXPECT_MORVA_ERROR(open_key(with_public(*blob_, "[]"), OTHER_FINGERPRINT), ErrorCode::KEY_INVALID,
                     "public", NO_PART);
}

TEST_F(KeyFileTest, PublicPartNestingLimit) {
  // The document itself is one level; the plan another.
  auto nested = [](int depth) {
    std::string plan;
    for (int i = 0; i < depth; ++i) plan += "[";
    for (int i = 0; i < depth; ++i) plan += "]";
    // `depth` brackets sit inside the plan object, which sits inside the document, so the total is
    // depth + 2. MAX_PUBLIC_DEPTH - 2 therefore meets the limit exactly, and one more exceeds it.
    return R"({"app_version":"1","cleanups":[],"family":"sheets","lang":"it","plan":{"x":)" + plan +
           "}}";
  };
  EXPECT_EQ(read_public(with_public(*blob_, nested(MAX_PUBLIC_DEPTH - 2))).family(), "sheets");
  EXPECT_MORVA_ERROR(read_public(with_public(*blob_, nested(MAX_PUBLIC_DEPTH - 1))),
                     ErrorCode::KEY_INVALID, "public", NO_PART);
  // A million levels must end in the same error rather than exhaust the stack.
  EXPECT_MORVA_ERROR(read_public(with_public(*blob_, nested(1000000))), ErrorCode::KEY_INVALID,
                     "public", NO_PART);
}

TEST_F(KeyFileTest, ShapesTheWriterNeverMakesAreReadAsText) {
  const Bytes blob = with_public(
      *blob_, R"({"app_version":3,"cleanups":["a",1,null],"family":"sheets","lang":true,)"
              R"("plan":{},"extra":"ignored"})");
  const KeyPublic pub = read_public(blob);
  // Scalars of another type become their JSON text, inside the cleanups as well, and the unknown
  // "extra" key is dropped. A container in place of the cleanups array is still refused, as in
  // PublicPartDefects.
  EXPECT_EQ(pub.app_version(), "3");
  EXPECT_EQ(pub.lang(), "true");
  EXPECT_EQ(pub.cleanups(), (std::vector<std::string>{"a", "1", "null"}));
}

TEST_F(KeyFileTest, AnyChangedByteAfterTheStructureFailsAuthentication) {
  const Bytes& b = *blob_;
  const KeyParts p = split_key(b);
  // The ciphertext starts where the head ends; `p.head` covers the fixed bytes and the public
  // JSON.
  const std::size_t sealed_from = p.head.size();
  // Every byte of the ciphertext and its tag, under the Key's own AES key.
  for (std::size_t i = sealed_from; i < b.size(); ++i) {
    // A fresh copy each round, so that exactly one bit differs from the sound Key.
    Bytes t = b;
    t[i] ^= 0x01;
    ASSERT_NO_FATAL_FAILURE(
        EXPECT_MORVA_ERROR(open_key_with(t, *aes_), ErrorCode::KEY_WRONG_ORIGINAL, "", NO_PART))
        << "byte " << i;
  }
  // The nonce and every byte of the public JSON that keeps it readable.
  for (std::size_t i = 25; i < sealed_from; ++i) {
    if (i >= 37 && i < 41) continue;  // the length field, below
    Bytes t = b;
    t[i] ^= 0x01;
    // Flipping the lowest bit can break the JSON: a quote (0x22) becomes '#'. Such blobs stop at
    // the public part and are skipped. Others stay readable, as when the 'i' of "it" becomes 'h',
    // and those must fail authentication.
    bool readable = true;
    try {
      (void)read_public(t);
    } catch (const MorvaError&) {
      readable = false;
    }
    if (!readable) continue;
    EXPECT_MORVA_ERROR(open_key_with(t, *aes_), ErrorCode::KEY_WRONG_ORIGINAL, "", NO_PART)
        << "byte " << i;
  }
  // Through open_key: a changed language, salt byte and length field.
  Bytes lang = b;
  const std::string pub = text(Bytes(p.public_json.begin(), p.public_json.end()));
  // The + 1 steps over the opening quote. The replacement has the same length, so the length field
  // stays right.
  lang[FIXED_BYTES + pub.find("\"it\"") + 1] = 'e';
  lang[FIXED_BYTES + pub.find("\"it\"") + 2] = 'n';
  // `read_public` returns the altered language without complaint: it checks form, not
  // authenticity. Only opening the Key proves that the public part is the one that was sealed.
  EXPECT_EQ(read_public(lang).lang(), "en");
  EXPECT_MORVA_ERROR(open_key(lang, FINGERPRINT), ErrorCode::KEY_WRONG_ORIGINAL, "", NO_PART);
  Bytes salt = b;
  // The salt goes into the key derivation, so `open_key` arrives at another AES key.
  salt[9] ^= 0x80;
  EXPECT_MORVA_ERROR(open_key(salt, FINGERPRINT), ErrorCode::KEY_WRONG_ORIGINAL, "", NO_PART);
  Bytes padded = with_public(b, pub + " ");
  // The parsed contents are equal, but authentication covers the bytes themselves, so one added
  // space and the length field that counts it are enough to fail.
  EXPECT_EQ(read_public(padded), sample_public());
  EXPECT_MORVA_ERROR(open_key_with(padded, *aes_), ErrorCode::KEY_WRONG_ORIGINAL, "", NO_PART);
}

TEST_F(KeyFileTest, OtherZoneValuesDoNotOpenTheKey) {
  EXPECT_EQ(read_public(*blob_), sample_public());
  // The same code and empty reason as for altered bytes: a failed tag does not tell a wrong
  // fingerprint from a changed Key.
  EXPECT_MORVA_ERROR(open_key(*blob_, OTHER_FINGERPRINT), ErrorCode::KEY_WRONG_ORIGINAL, "",
                     NO_PART);
}

TEST_F(KeyFileTest, SealedPartDefects) {
  // Builds a sealed plaintext by hand: two-byte secret length, secret, four-byte names length,
  // names, then tag bytes. Lengths are big-endian and no limit is enforced, so that wrong sizes
  // can be written.
  auto plain = [](std::size_t secret_size, std::string_view names, std::size_t tag_bytes) {
    Bytes out{static_cast<std::uint8_t>(secret_size >> 8), static_cast<std::uint8_t>(secret_size)};
    const Bytes s = secret_bytes(secret_size);
    out.insert(out.end(), s.begin(), s.end());
    const auto k = static_cast<std::uint32_t>(names.size());
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(k >> shift));
    out.insert(out.end(), names.begin(), names.end());
    out.insert(out.end(), tag_bytes, 0x5A);
    return out;
  };
  auto cut = [](Bytes b, std::size_t size) {
    b.resize(size);
    return b;
  };
  // Starting point for the truncated case; 16 is the shortest secret accepted and 8 bytes make one
  // tag.
  const Bytes sound = plain(16, "{}", 8);
  struct Case {
    const char* name;
    Bytes plaintext;
  };
  // Twelve tag bytes are one tag and a half, and leftovers are refused. The cut at 21 bytes leaves
  // three of the four bytes of the names length. 0xFF 0xFF announces 65535 secret bytes where
  // three follow.
  const Case cases[] = {
      {"empty", Bytes()},
      {"one byte", Bytes{0}},
      {"secret 15 bytes", plain(15, "{}", 8)},
      {"12 tag bytes", plain(16, "{}", 12)},
      {"cut inside the names length", cut(sound, 2 + 16 + 3)},
      {"secret length past the end", Bytes{0xFF, 0xFF, 1, 2, 3}},
      {"names not JSON", plain(16, "{x", 0)},
      {"names not an object", plain(16, "[]", 0)},
      {"names not UTF-8", plain(16, "{\"a\": \"\xc3\"}", 0)},
      {"names too deep",
       plain(16, "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_MORVA_ERROR(open_key_with(resealed(c.plaintext), *aes_), ErrorCode::KEY_INVALID,
                       "sealed", NO_PART);
  }
  // The names length is cut at the end of the plaintext, like every slice.
  Bytes long_names = plain(16, "{\"a\": \"b\"}", 0);
  // Sets the lowest byte of the length, turning 10 into 255. The names still parse because the
  // slice ends with the plaintext, which leaves nothing for tags.
  long_names[2 + 16 + 3] = 0xFF;
  const KeyContent opened = open_key_with(resealed(long_names), *aes_);
  EXPECT_EQ(opened.names(), (KeyNames{{"a", "b"}}));
  // Values the writer never makes are read as their JSON text; a repeated
  // name keeps its first place and its last value.
  const KeyContent odd =
      open_key_with(resealed(plain(16, R"({"a": 1, "b": [true], "a": "z"})", 16)), *aes_);
  EXPECT_EQ(odd.names(), (KeyNames{{"a", "z"}, {"b", "[true]"}}));
  // Sixteen bytes of 0x5A are two equal tags, which the set holds once.
  EXPECT_EQ(odd.tags().size(), 1u);
  ASSERT_NE(odd.name("b"), nullptr);
  EXPECT_EQ(*odd.name("b"), "[true]");
  // A name that is not there gives null, so callers must test before dereferencing.
  EXPECT_EQ(odd.name("c"), nullptr);
}

TEST(KeyFileSignatureTest, LooksLikeKey) {
  // Seven of the eight signature bytes are not enough. The match is case-sensitive and made at the
  // very start only, while whatever follows, the format byte included, is not looked at.
  EXPECT_FALSE(looks_like_key(std::string_view("MORVAKE")));
  EXPECT_FALSE(looks_like_key(std::string_view("")));
  EXPECT_TRUE(looks_like_key(std::string_view("MORVAKEY")));
  EXPECT_TRUE(looks_like_key(std::string_view("MORVAKEY\x03 and more")));
  EXPECT_FALSE(looks_like_key(std::string_view("morvakey")));
  EXPECT_FALSE(looks_like_key(std::string_view("PK\x03\x04MORVAKEY")));
}

TEST(KeyFilePrintTest, OnlyThePublicTokensArePrinted) {
  const KeyContent content = sample_content();
  std::ostringstream os;
  os << content;
  // Secret, tags and names are absent from the printed form, not even counted.
  EXPECT_EQ(os.str(),
            "KeyContent(public=KeyPublic(family='sheets', cleanups=('hidden_sheets', 'comments'), "
            "lang='it', app_version='1.4.0'))");
  // A cleanup with a space and a language with a space and an accent print as <redacted>, while
  // plain tokens appear as they are. The comma after the single cleanup follows Python's notation
  // for a one-element tuple.
  const KeyPublic odd("sheets", Json::object(), {"a b"}, "Dati \u00e8", "1");
  EXPECT_EQ(to_string(odd),
            "KeyPublic(family='sheets', cleanups=(<redacted>,), lang=<redacted>, app_version='1')");
}

TEST(KeyFileContentTest, ContentsThatCannotBeSealed) {
  // The nearest sizes outside the accepted range: 16 is the minimum, and 65535 is the most a
  // two-byte length can express.
  for (std::size_t n : {std::size_t{15}, std::size_t{65536}}) {
    SCOPED_TRACE(n);
    EXPECT_MORVA_ERROR(KeyContent(sample_public(), secret_bytes(n), {}), ErrorCode::INTERNAL,
                       "bad_secret", NO_PART);
  }
  EXPECT_MORVA_ERROR(KeyPublic("sheets", Json::array(), {}, "it", "1"), ErrorCode::INTERNAL,
                     "plan_not_object", NO_PART);
  // Texts that are not UTF-8 would make a Key that never opens.
  const KeyContent bad_lang(KeyPublic("sheets", Json::object(), {}, "\xff", "1"), secret_bytes(),
                            {});
  // Construction lets the bad text through; the refusal comes from `seal`, when the text has to be
  // encoded.
  EXPECT_MORVA_ERROR(seal(bad_lang, FINGERPRINT), ErrorCode::INTERNAL, "unencodable", NO_PART);
  // 0xC3 opens a two-byte UTF-8 sequence that the end of the text leaves unfinished.
  const KeyContent bad_name(sample_public(), secret_bytes(), {}, {{"z1", "Foglio \xc3"}});
  EXPECT_MORVA_ERROR(seal(bad_name, FINGERPRINT), ErrorCode::INTERNAL, "unencodable", NO_PART);
}

TEST(FileSha256Test, DigestAtEveryChunkSize) {
  morva::testing::ScratchDir dir;
  std::string bytes;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  }
  const auto path = dir.write("data.bin", bytes);
  // The file has 1280 bytes. Chunks of 7 leave a last read of 6 bytes, and the largest chunk takes
  // the whole file at once, so full, partial and single reads must agree.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(chunk);
    const Digest32 d = file_sha256(path, chunk);
    std::string hex;
    // Two hex digits and the terminating zero.
    char buf[3];
    for (std::uint8_t b : d) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      hex += buf;
    }
    // python3: hashlib.sha256(bytes(range(256)) * 5).hexdigest()
    EXPECT_EQ(hex, "d414b085826eb06778483ba35564dc849e643359f69ed9747878ba6e54985bed");
  }
  EXPECT_MORVA_ERROR(file_sha256(dir.path() / "missing"), ErrorCode::FILE_NOT_FOUND, "", NO_PART);
}

TEST(KeyFile, AKeyFileIsReadWholeUnlessItIsLargerThanAnyKey) {
  morva::testing::ScratchDir dir;
  std::string bytes;
  // 251 shares no factor with a power of two, so blocks of such a size that were lost, repeated or
  // swapped would change the content. The bytes are no Key, which shows that reading does not
  // check the signature.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i % 251));
  const base::SecretBytes read = read_key_file(dir.write("sales.key", bytes)).value();
  EXPECT_EQ(std::string(read.begin(), read.end()), bytes);

  // One byte past the limit, as a sparse file: refused before anything is read.
  const std::filesystem::path big = dir.path() / "big.key";
  // Growing the empty file sets its size without writing the content.
  std::filesystem::resize_file(dir.write("big.key", ""), MAX_KEY_BYTES + 1);
  // Too large gives an empty result, whereas a missing file raises an error; callers have to
  // handle both.
  EXPECT_FALSE(read_key_file(big).has_value());

  EXPECT_MORVA_ERROR(read_key_file(dir.path() / "missing"), ErrorCode::FILE_NOT_FOUND, "", NO_PART);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
