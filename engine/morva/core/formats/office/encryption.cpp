/*
 * Recovers the plain package from an encrypted workbook held as two streams.
 * package_encryption_kind picks the form from the first eight bytes; the agile path then parses an
 * XML descriptor, the standard path a fixed binary header. Both hash the password into keys, try
 * them on a small encrypted verifier and only then decrypt the package, so a wrong password is
 * told apart from a damaged file. declared_size checks the package's length prefix before the
 * costly hashing starts. No state outlives a call.
 */
#include "morva/core/formats/office/encryption.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/office/crypto.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

using base::SecureBuffer;

namespace {

// Being noreturn, it can end a switch default or a function that returns a value without a dummy
// return.
[[noreturn]] void failed() {
  raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
}

// The agile descriptor is a few kilobytes; a larger one is not a real header.
constexpr std::size_t MAX_DESCRIPTOR = 1 << 20;
// A multiple of 16, so that each full segment is a whole number of AES blocks.
constexpr std::size_t SEGMENT = 4096;
constexpr std::uint32_t STANDARD_SPIN_COUNT = 50'000;

// Mixed into a hash, these five blocks give each use its own key or IV: the first three go through
// key_for, the last two through block_iv. Changing a byte makes existing files undecryptable.
constexpr std::uint8_t BLOCK_VERIFIER_INPUT[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr std::uint8_t BLOCK_VERIFIER_VALUE[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr std::uint8_t BLOCK_KEY_VALUE[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
constexpr std::uint8_t BLOCK_HMAC_KEY[8] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr std::uint8_t BLOCK_HMAC_VALUE[8] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

using Bytes = std::vector<std::uint8_t>;

// Collects 6 bits per character and emits a byte whenever 8 are ready. "TWE=" gives 18 bits: two
// bytes, with 2 bits left over and dropped. Whitespace is skipped, since XML attributes may be
// wrapped.
std::optional<Bytes> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    int v = value(c);
    // Once a '=' has been met, only more padding or whitespace may follow.
    if (v < 0 || pad > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Six bits left over mean a lone last character, which cannot make up a byte; remainders of 0, 2
  // or 4 are the normal endings.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

std::optional<HashAlgorithm> hash_named(std::string_view name) {
  if (name == "SHA1" || name == "SHA-1") return HashAlgorithm::SHA1;
  if (name == "SHA256") return HashAlgorithm::SHA256;
  if (name == "SHA384") return HashAlgorithm::SHA384;
  if (name == "SHA512") return HashAlgorithm::SHA512;
  if (name == "MD5") return HashAlgorithm::MD5;
  return std::nullopt;
}

// The cipher parameters shared by <keyData> and <p:encryptedKey>.
struct CipherParams {
  std::uint32_t salt_size = 0;
  std::uint32_t block_size = 0;
  std::uint32_t key_bits = 0;
  std::uint32_t hash_size = 0;
  HashAlgorithm hash = HashAlgorithm::SHA1;
  Bytes salt;
  // Set only after read_cipher has accepted an element, so it serves both to refuse a second one
  // and to notice an absent one.
  bool seen = false;
};

struct AgileInfo {
  CipherParams key_data;
  CipherParams password;  // the password key encryptor
  std::uint32_t spin_count = 0;
  Bytes verifier_input;
  Bytes verifier_value;
  Bytes key_value;
  bool has_integrity = false;
  Bytes hmac_key;
  Bytes hmac_value;
};

constexpr std::string_view NS_ENCRYPTION = "http://schemas.microsoft.com/office/2006/encryption";
constexpr std::string_view NS_PASSWORD =
    "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

std::optional<std::uint32_t> parse_uint(std::string_view text) {
  // Ten digits hold every 32-bit value and keep the 64-bit sum from overflowing; 4294967296 passes
  // here and is refused by the range check below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Reads the attributes common to keyData and encryptedKey; false when one is
// missing or not a supported value.
bool read_cipher(const container::Element& element, CipherParams& out, std::uint32_t* spin,
                 std::vector<std::pair<std::string_view, Bytes*>> blobs) {
  // Left empty both when an attribute is absent and when its value is unsupported, so one test
  // after the loop covers both cases.
  std::optional<std::uint32_t> salt_size, block_size, key_bits, hash_size, spin_count;
  std::optional<HashAlgorithm> hash;
  bool aes = false, cbc = false, salt = false;
  std::size_t blobs_seen = 0;
  for (const auto& [attr_name, attr_value] : element.attrib) {
    const std::string_view name = attr_name;
    const std::string_view value = attr_value;
    if (name == "saltSize") {
      salt_size = parse_uint(value);
    } else if (name == "blockSize") {
      block_size = parse_uint(value);
    } else if (name == "keyBits") {
      key_bits = parse_uint(value);
    } else if (name == "hashSize") {
      hash_size = parse_uint(value);
    } else if (name == "spinCount") {
      spin_count = parse_uint(value);
      if (!spin_count) return false;
    } else if (name == "cipherAlgorithm") {
      aes = value == "AES";
    } else if (name == "cipherChaining") {
      cbc = value == "ChainingModeCBC";
    } else if (name == "hashAlgorithm") {
      hash = hash_named(value);
    } else if (name == "saltValue") {
      auto decoded = base64_decode(value);
      if (!decoded) return false;
      // Written before the other attributes are checked, so after a false return `out` may be half
      // filled and must not be used.
      out.salt = std::move(*decoded);
      salt = true;
    } else {
      for (auto& [blob_name, target] : blobs) {
        if (name == blob_name) {
          auto decoded = base64_decode(value);
          if (!decoded) return false;
          *target = std::move(*decoded);
          ++blobs_seen;
        }
      }
    }
  }
  if (!salt_size || !block_size || !key_bits || !hash_size || !hash || !aes || !cbc || !salt) {
    return false;
  }
  // XML allows an attribute once per element, so an equal count means that every requested blob
  // was found.
  if (blobs_seen != blobs.size()) return false;
  if (*block_size != 16) return false;
  if (*key_bits != 128 && *key_bits != 192 && *key_bits != 256) return false;
  // Later steps cut decrypted hashes to hash_size and compare them with full digests; the two
  // lengths must therefore agree, for example 64 for SHA512.
  if (*hash_size != digest_size(*hash)) return false;
  if (*salt_size < 1 || *salt_size > 64 || out.salt.size() != *salt_size) return false;
  if (spin != nullptr) {
    // The limit is enforced here, before any hashing, because the spin count sets how long
    // password_hash runs.
    if (!spin_count || *spin_count > MAX_SPIN_COUNT) return false;
    *spin = *spin_count;
  }
  out.salt_size = *salt_size;
  out.block_size = *block_size;
  out.key_bits = *key_bits;
  out.hash_size = *hash_size;
  out.hash = *hash;
  out.seen = true;
  return true;
}

// Reads the descriptor's <keyData>, <dataIntegrity> (children of the root)
// and the password <encryptedKey> (anywhere); false when one is repeated or
// not a supported value.
bool read_descriptor(const container::Element& root, AgileInfo& info) {
  // Tags are compared as "{namespace}name", so the prefix a file happens to use does not matter.
  const std::string key_data_tag = "{" + std::string(NS_ENCRYPTION) + "}keyData";
  const std::string integrity_tag = "{" + std::string(NS_ENCRYPTION) + "}dataIntegrity";
  const std::string encrypted_key_tag = "{" + std::string(NS_PASSWORD) + "}encryptedKey";
  for (const auto& child : root.children()) {
    if (child->tag == key_data_tag) {
      if (info.key_data.seen || !read_cipher(*child, info.key_data, nullptr, {})) return false;
    } else if (child->tag == integrity_tag) {
      std::optional<Bytes> key, value;
      for (const auto& [name, text] : child->attrib) {
        if (name == "encryptedHmacKey") key = base64_decode(text);
        if (name == "encryptedHmacValue") value = base64_decode(text);
      }
      // Once the element is present, both values must decode; a second dataIntegrity is refused
      // rather than replacing the first.
      if (info.has_integrity || !key || !value) return false;
      info.has_integrity = true;
      info.hmac_key = std::move(*key);
      info.hmac_value = std::move(*value);
    }
  }
  // Certificate key encryptors may stand beside it; only the password one is ours.
  for (const container::Element* key : root.iter(encrypted_key_tag)) {
    if (info.password.seen || !read_cipher(*key, info.password, &info.spin_count,
                                           {{"encryptedVerifierHashInput", &info.verifier_input},
                                            {"encryptedVerifierHashValue", &info.verifier_value},
                                            {"encryptedKeyValue", &info.key_value}})) {
      return false;
    }
  }
  return true;
}

AgileInfo parse_agile(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() > MAX_DESCRIPTOR) failed();
  // The container's parser refuses document types and entities and never
  // lets an exception cross Expat; any failure of it is a damaged header.
  std::unique_ptr<container::Element> root;
  try {
    root = container::parse_xml(
        std::string_view(reinterpret_cast<const char*>(descriptor.data()), descriptor.size()),
        "EncryptionInfo");
  } catch (const MorvaError& e) {
    // Running out of memory says nothing about the file, so it keeps its own code; other parser
    // errors become decryption_failed.
    if (e.code() == ErrorCode::OUT_OF_MEMORY) throw;
    failed();
  }
  AgileInfo info;
  if (!read_descriptor(*root, info) || !info.key_data.seen || !info.password.seen) failed();
  return info;
}

// Truncates `bytes` to `size`, or pads it with 0x36 up to `size`.
SecureBuffer fit(std::span<const std::uint8_t> bytes, std::size_t size) {
  SecureBuffer out(size);
  // The fill comes first and the copy overwrites its start: a 20-byte SHA-1 digest fitted to a
  // 32-byte key keeps 12 trailing bytes of 0x36.
  std::memset(out.data(), 0x36, size);
  std::memcpy(out.data(), bytes.data(), std::min(size, bytes.size()));
  return out;
}

std::span<const std::uint8_t> as_bytes(const std::uint8_t (&block)[8]) {
  return {block, 8};
}

// The slow step: its cost grows with spin_count. Text that is not valid UTF-8 throws BAD_PASSWORD
// before any round is run.
SecureBuffer password_hash(HashAlgorithm hash, std::span<const std::uint8_t> salt,
                           std::string_view password, std::uint32_t spin_count) {
  SecureBuffer pw = password_utf16le(password);
  return iterated_hash(hash, salt, pw.span(), spin_count);
}

// Decrypts all of `in` but returns only the first `keep` bytes, dropping block padding: a 20-byte
// hash arrives as 32 bytes. The length test upholds what aes_cbc_decrypt requires.
SecureBuffer cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                         std::span<const std::uint8_t> in, std::size_t keep) {
  if (in.size() % 16 != 0 || in.size() < keep) failed();
  SecureBuffer out(in.size());
  aes_cbc_decrypt(key, iv, in, out.data());
  out.truncate(keep);
  return out;
}

// Reads the plaintext length from the 8-byte little-endian prefix. A size of 5000 needs 5008 bytes
// of ciphertext, hence a stream of at least 5016; extra bytes at the end are accepted. Callers
// rely on this check when they index into the package.
std::uint64_t declared_size(std::span<const std::uint8_t> package) {
  if (package.size() < 8) failed();
  std::uint64_t size = base::load_le64(package.data());
  std::uint64_t available = package.size() - 8;
  if (size > MAX_PACKAGE_SIZE || size > available) failed();
  // The last block is padded to the cipher's 16 bytes; it must be there.
  std::uint64_t padded = (size + 15) / 16 * 16;
  if (padded > available) failed();
  return size;
}

SecureBuffer decrypt_agile(std::span<const std::uint8_t> descriptor,
                           std::span<const std::uint8_t> package, std::string_view password) {
  AgileInfo info = parse_agile(descriptor);
  const CipherParams& kd = info.key_data;
  const CipherParams& pe = info.password;
  std::uint64_t size = declared_size(package);
  // The secret key has the package cipher's length; the password-derived keys
  // that wrap it have the key encryptor's.
  if (info.key_value.size() < kd.key_bits / 8) failed();

  SecureBuffer h = password_hash(pe.hash, pe.salt, password, info.spin_count);
  // Hashes h with a block and fits the result to the key encryptor's key length: with SHA512 and
  // 256 bits, the first 32 of 64 bytes.
  auto key_for = [&](const std::uint8_t(&block)[8]) {
    SecureBuffer derived = digest(pe.hash, {h.span(), as_bytes(block)});
    return fit(derived.span(), pe.key_bits / 8);
  };
  // The password salt itself is the IV for all three values below, cut or padded with 0x36 to 16
  // bytes.
  SecureBuffer iv = fit(pe.salt, pe.block_size);

  SecureBuffer verifier_key = key_for(BLOCK_VERIFIER_INPUT);
  SecureBuffer verifier =
      cbc_decrypt(verifier_key.span(), iv.span(), info.verifier_input, pe.salt_size);
  SecureBuffer value_key = key_for(BLOCK_VERIFIER_VALUE);
  SecureBuffer expected =
      cbc_decrypt(value_key.span(), iv.span(), info.verifier_value, pe.hash_size);
  // The stored hash covers just the salt_size bytes kept above, not the padding decrypted with
  // them.
  SecureBuffer actual = digest(pe.hash, {verifier.span()});
  if (!same_bytes(actual.span(), expected.span())) raise_error(ErrorCode::BAD_PASSWORD);

  SecureBuffer secret_key_key = key_for(BLOCK_KEY_VALUE);
  SecureBuffer secret =
      cbc_decrypt(secret_key_key.span(), iv.span(), info.key_value, kd.key_bits / 8);
  // key_for reads h by reference, so it must not be called after this point.
  h.wipe();

  // IVs for package data come from keyData's salt and hash, not from those of the password
  // encryptor.
  auto block_iv = [&](std::span<const std::uint8_t> block) {
    SecureBuffer d = digest(kd.hash, {kd.salt, block});
    return fit(d.span(), kd.block_size);
  };

  if (info.has_integrity) {
    SecureBuffer key_iv = block_iv(as_bytes(BLOCK_HMAC_KEY));
    SecureBuffer hmac_key = cbc_decrypt(secret.span(), key_iv.span(), info.hmac_key, kd.hash_size);
    SecureBuffer value_iv = block_iv(as_bytes(BLOCK_HMAC_VALUE));
    SecureBuffer hmac_expected =
        cbc_decrypt(secret.span(), value_iv.span(), info.hmac_value, kd.hash_size);
    // The HMAC runs over the whole encrypted stream, size prefix included, and is compared before
    // any segment is decrypted. The password has already matched, so a mismatch is reported as
    // damage.
    SecureBuffer hmac_actual = hmac(kd.hash, hmac_key.span(), package);
    if (!same_bytes(hmac_actual.span(), hmac_expected.span())) failed();
  }

  // Room for the padded length, since decryption writes whole blocks. It may start uninitialized
  // because the loop fills every byte.
  auto out = SecureBuffer::uninitialized(static_cast<std::size_t>((size + 15) / 16 * 16));
  const std::uint8_t* in = package.data() + 8;
  // Each segment is a CBC chain of its own, with an IV derived from its index. A size of 5000
  // gives 5008 bytes: segment 0 takes 4096 and segment 1 the remaining 912.
  for (std::size_t offset = 0, index = 0; offset < out.size(); offset += SEGMENT, ++index) {
    std::size_t n = std::min(SEGMENT, out.size() - offset);
    std::uint8_t index_le[4];
    base::store_le32(index_le, static_cast<std::uint32_t>(index));
    SecureBuffer seg_iv = block_iv(index_le);
    aes_cbc_decrypt(secret.span(), seg_iv.span(), {in + offset, n}, out.data() + offset);
  }
  out.truncate(static_cast<std::size_t>(size));
  return out;
}

// Standard encryption: the fixed header of [MS-OFFCRYPTO] EncryptionHeader.
constexpr std::uint32_t FLAG_CRYPTOAPI = 0x04;
constexpr std::uint32_t FLAG_EXTERNAL = 0x10;
constexpr std::uint32_t FLAG_AES = 0x20;

SecureBuffer decrypt_standard(std::span<const std::uint8_t> info,
                              std::span<const std::uint8_t> package, std::string_view password) {
  // version (4) | flags (4) | header size (4) | header | verifier
  if (info.size() < 12) failed();
  std::uint32_t header_size = base::load_le32(info.data() + 8);
  // The minimum covers the fields read below, up to offset 20, and the upper bound keeps the
  // verifier's subspan inside `info`.
  if (header_size < 32 || header_size > info.size() - 12) failed();
  const std::uint8_t* header = info.data() + 12;
  // These flags are the header's own first field, not the copy at offset 4 of the stream.
  std::uint32_t flags = base::load_le32(header);
  std::uint32_t alg = base::load_le32(header + 8);
  std::uint32_t alg_hash = base::load_le32(header + 12);
  std::uint32_t key_bits = base::load_le32(header + 16);
  if ((flags & FLAG_CRYPTOAPI) == 0 || (flags & FLAG_AES) == 0 || (flags & FLAG_EXTERNAL) != 0) {
    failed();
  }
  if (alg_hash != 0 && alg_hash != 0x8004) failed();
  std::uint32_t expected_bits = 0;
  // The algorithm id fixes the key length, and the declared key_bits must agree: 0x660F with 128
  // bits is refused. An id of 0 is taken as 128 bits.
  switch (alg) {
    case 0:
    case 0x660E:
      expected_bits = 128;
      break;
    case 0x660F:
      expected_bits = 192;
      break;
    case 0x6610:
      expected_bits = 256;
      break;
    default:
      failed();
  }
  if (key_bits != expected_bits) failed();

  std::span<const std::uint8_t> verifier = info.subspan(12 + header_size);
  // salt size (4) | salt (16) | verifier (16) | hash size (4) | hash (32)
  if (verifier.size() < 72 || base::load_le32(verifier.data()) != 16 ||
      base::load_le32(verifier.data() + 36) != 20) {
    failed();
  }
  std::span<const std::uint8_t> salt = verifier.subspan(4, 16);
  std::uint64_t size = declared_size(package);

  // This header has no spin count field, so the number of rounds is a constant.
  SecureBuffer h = password_hash(HashAlgorithm::SHA1, salt, password, STANDARD_SPIN_COUNT);
  std::uint8_t block0[4] = {0, 0, 0, 0};
  SecureBuffer final_hash = digest(HashAlgorithm::SHA1, {h.span(), block0});
  h.wipe();
  // Two 20-byte digests side by side, because one is too short for the longer keys: 256 bits take
  // all of the first and 12 bytes of the second, 128 bits just 16 of the first.
  SecureBuffer x(40);
  for (int half = 0; half < 2; ++half) {
    SecureBuffer pad(64);
    std::memset(pad.data(), half == 0 ? 0x36 : 0x5C, 64);
    // Only the first 20 of the 64 bytes change; the other 44 keep the fill value and are hashed
    // too.
    for (std::size_t i = 0; i < final_hash.size(); ++i) pad[i] ^= final_hash[i];
    SecureBuffer d = digest(HashAlgorithm::SHA1, {pad.span()});
    std::memcpy(x.data() + 20 * half, d.data(), 20);
  }
  x.truncate(key_bits / 8);
  const SecureBuffer& key = x;

  SecureBuffer plain_verifier(16);
  aes_ecb_decrypt(key.span(), verifier.subspan(20, 16), plain_verifier.data());
  SecureBuffer plain_hash(32);
  aes_ecb_decrypt(key.span(), verifier.subspan(40, 32), plain_hash.data());
  // A SHA-1 digest is 20 bytes, stored in two AES blocks; the last 12 bytes are padding and would
  // spoil the comparison.
  plain_hash.truncate(20);
  SecureBuffer actual = digest(HashAlgorithm::SHA1, {plain_verifier.span()});
  if (!same_bytes(actual.span(), plain_hash.span())) raise_error(ErrorCode::BAD_PASSWORD);

  auto out = SecureBuffer::uninitialized(static_cast<std::size_t>((size + 15) / 16 * 16));
  // ECB blocks do not depend on each other, so one call does the whole package with no segments or
  // IVs. declared_size has ensured that the subspan fits.
  aes_ecb_decrypt(key.span(), package.subspan(8, out.size()), out.data());
  out.truncate(static_cast<std::size_t>(size));
  return out;
}

}  // namespace

PackageEncryption package_encryption_kind(std::span<const std::uint8_t> info) {
  if (info.size() < 8) failed();
  std::uint16_t major = base::load_le16(info.data());
  std::uint16_t minor = base::load_le16(info.data() + 2);
  std::uint32_t flags = base::load_le32(info.data() + 4);
  // Agile needs the exact flags value as well as version 4.4; for the standard versions the flags
  // are not looked at here.
  if (major == 4 && minor == 4 && flags == 0x40) return PackageEncryption::AGILE;
  if ((major == 2 || major == 3 || major == 4) && minor == 2) return PackageEncryption::STANDARD;
  failed();
}

SecureBuffer decrypt_package(std::span<const std::uint8_t> encryption_info,
                             std::span<const std::uint8_t> encrypted_package,
                             std::string_view password) try {
  switch (package_encryption_kind(encryption_info)) {
    case PackageEncryption::AGILE:
      // Agile gets the XML after the 8 bytes of version and flags; standard gets the full stream,
      // as its offsets count from the start.
      return decrypt_agile(encryption_info.subspan(8), encrypted_package, password);
    case PackageEncryption::STANDARD:
      return decrypt_standard(encryption_info, encrypted_package, password);
  }
  failed();
} catch (const std::bad_alloc&) {
  // The package's size comes from the file: a buffer it cannot have is this
  // engine's out-of-memory error, not a crash.
  raise_error(ErrorCode::OUT_OF_MEMORY);
}

SecureBuffer decrypt_package(const CompoundFile& file, std::string_view password) {
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> package;
  try {
    // Checked before reading, so an oversized stream is never loaded; the 8 extra bytes are
    // version and flags.
    if (file.stream_size("EncryptionInfo") > MAX_DESCRIPTOR + 8) failed();
    info = file.read_stream("EncryptionInfo");
    package = file.read_stream("EncryptedPackage");
  } catch (const MorvaError& e) {
    // A damaged container is reported with this decryptor's own reason; errors with other codes
    // pass unchanged.
    if (e.code() == ErrorCode::FILE_CORRUPT) failed();
    throw;
  }
  return decrypt_package(info, package, password);
}

}  // namespace morva::core::formats::office
