/*
 * Turns a password-protected BIFF8 workbook stream into a plain one. A walk over the leading
 * records finds the FilePass record, its payload is parsed into views of salt, verifier and hash,
 * and the keys derived from the password are tried on the verifier before a byte of the stream is
 * changed. Only then does a cipher that remembers its place in the key stream run once through the
 * record chain, from offset 0. For a whole file the streams are read out, the workbook one is
 * decrypted and all are written to a new compound file.
 */
#include "morva/core/formats/office/rc4.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "morva/base/bytes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb_writer.hpp"
#include "morva/core/formats/office/crypto.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

using base::SecureBuffer;

namespace {

constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);
constexpr std::size_t MAX_HEAD_RECORDS = 64;
constexpr std::size_t BLOCK = 1024;
constexpr std::uint16_t BOUNDSHEET8 = 0x0085;

// Records that are never encrypted ([MS-XLS] 2.2.10).
bool stays_plain(std::uint16_t type) {
  switch (type) {
    case 0x0809:  // BOF
    case 0x002F:  // FilePass
    case 0x0194:  // UsrExcl
    case 0x0195:  // FileLock
    case 0x00E1:  // InterfaceHdr
    case 0x0196:  // RRDInfo
    case 0x0138:  // RRDHead
      return true;
    default:
      return false;
  }
}

// The offset of the FilePass record among the first records, or NOT_FOUND.
std::size_t find_filepass(std::span<const std::uint8_t> s) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < MAX_HEAD_RECORDS; ++n) {
    // A length field may carry the offset past the end, and this check stops the walk before
    // anything is read there. A first record with 16 payload bytes puts the second at 0 + 4 + 16 =
    // 20.
    if (offset + 4 > s.size()) break;
    std::uint16_t type = base::load_le16(s.data() + offset);
    if (type == BIFF_FILEPASS) return offset;
    if (type == BOUNDSHEET8) break;
    offset += 4 + base::load_le16(s.data() + offset + 2);
  }
  return NOT_FOUND;
}

enum class Form { RC4, CRYPTOAPI };

// What the FilePass payload says, checked.
struct FilePass {
  Form form;
  std::uint32_t key_bits;
  std::span<const std::uint8_t> salt;      // 16 bytes
  std::span<const std::uint8_t> verifier;  // 16 bytes
  std::span<const std::uint8_t> hash;      // 16 (RC4) or 20 (CryptoAPI) bytes
};

// The spans in the result point into p, so they hold only while the workbook stream is neither
// resized nor overwritten. A refused payload gives the same code and reason whichever field is
// wrong.
FilePass parse_filepass(std::span<const std::uint8_t> p) {
  if (p.size() < 6) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  if (base::load_le16(p.data()) != 1)
    raise_error(ErrorCode::FILE_CORRUPT,
                reason::DECRYPTION_FAILED);  // 0 is XOR obfuscation, not read here
  std::uint16_t major = base::load_le16(p.data() + 2);
  std::uint16_t minor = base::load_le16(p.data() + 4);
  if (major == 1 && minor == 1) {
    // Six bytes of type and version are followed by three 16-byte fields at 6, 22 and 38, which
    // end at 54.
    if (p.size() < 6 + 48) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
    return FilePass{Form::RC4, 128, p.subspan(6, 16), p.subspan(22, 16), p.subspan(38, 16)};
  }
  if (major < 2 || major > 4 || minor != 2)
    raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  // flags (4) | header size (4) | header | verifier
  if (p.size() < 14) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  std::uint32_t header_size = base::load_le32(p.data() + 10);
  // The subtraction cannot wrap, because p was just found to hold 14 bytes. The minimum of 32
  // covers the fields read below, the last of which ends at header + 20.
  if (header_size < 32 || header_size > p.size() - 14)
    raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  const std::uint8_t* header = p.data() + 14;
  std::uint32_t alg = base::load_le32(header + 8);
  std::uint32_t alg_hash = base::load_le32(header + 12);
  std::uint32_t key_bits = base::load_le32(header + 16);
  if (alg != 0 && alg != 0x6801) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  if (alg_hash != 0 && alg_hash != 0x8004)
    raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  if (key_bits == 0) key_bits = 40;
  // Whole bytes only, from 5 to 16 of them, so that key() can cut bits_ / 8 bytes out of a 20-byte
  // SHA-1 digest.
  if (key_bits < 40 || key_bits > 128 || key_bits % 8 != 0)
    raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  auto v = p.subspan(14 + header_size);
  // salt size (4) | salt (16) | verifier (16) | hash size (4) | hash (20)
  if (v.size() < 60 || base::load_le32(v.data()) != 16 || base::load_le32(v.data() + 36) != 20)
    raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  return FilePass{Form::CRYPTOAPI, key_bits, v.subspan(4, 16), v.subspan(20, 16),
                  v.subspan(40, 20)};
}

// Derives the RC4 key of each 1024-byte block from the password.
class BlockKeys {
 public:
  // The part that depends on the password is done once here and kept in base_: 5 bytes for RC4,
  // the full 20-byte digest for CryptoAPI. The salt is mixed in now and not needed again for block
  // keys.
  BlockKeys(const FilePass& fp, std::string_view password) : form_(fp.form), bits_(fp.key_bits) {
    SecureBuffer pw = password_utf16le(password);
    if (form_ == Form::RC4) {
      SecureBuffer h0 = digest(HashAlgorithm::MD5, {pw.span()});
      // (first 5 bytes of H0 | salt), sixteen times over.
      SecureBuffer buf(21 * 16);
      for (std::size_t i = 0; i < 16; ++i) {
        std::memcpy(buf.data() + 21 * i, h0.data(), 5);
        std::memcpy(buf.data() + 21 * i + 5, fp.salt.data(), 16);
      }
      base_ = digest(HashAlgorithm::MD5, {buf.span()});
      base_.truncate(5);
    } else {
      base_ = digest(HashAlgorithm::SHA1, {fp.salt, pw.span()});
    }
  }

  SecureBuffer key(std::uint32_t block) const {
    std::uint8_t block_le[4];
    base::store_le32(block_le, block);
    if (form_ == Form::RC4) return digest(HashAlgorithm::MD5, {base_.span(), block_le});
    SecureBuffer h = digest(HashAlgorithm::SHA1, {base_.span(), block_le});
    h.truncate(bits_ / 8);
    // The RC4 key schedule depends on the key length, so 5 bytes and the same 5 bytes followed by
    // 11 zeros give different key streams. Longer keys are used at their own length.
    if (bits_ == 40) {
      // A 40-bit key is used as 128 bits with the upper bytes zero.
      SecureBuffer padded(16);
      std::memcpy(padded.data(), h.data(), 5);
      return padded;
    }
    return h;
  }

  bool verifies(const FilePass& fp) const {
    // Verifier and hash share one run of the block 0 key stream: the verifier takes bytes 0 to 15
    // and the hash goes on from 16, so the two calls cannot be swapped or given a fresh cipher
    // each. Both work on copies, which leaves the stream untouched when the password is wrong.
    SecureBuffer k = key(0);
    Rc4 rc4(k.span());
    SecureBuffer verifier(fp.verifier);
    rc4.apply(verifier.data(), verifier.size());
    SecureBuffer hash(fp.hash);
    rc4.apply(hash.data(), hash.size());
    SecureBuffer actual =
        digest(form_ == Form::RC4 ? HashAlgorithm::MD5 : HashAlgorithm::SHA1, {verifier.span()});
    return same_bytes(actual.span(), hash.span());
  }

 private:
  Form form_;
  std::uint32_t bits_;
  SecureBuffer base_;
};

// The key stream of the whole workbook stream, addressed by stream offset and
// used front to back.
class StreamCipher {
 public:
  explicit StreamCipher(const BlockKeys& keys) : keys_(keys) {}

  // Decrypts stream[offset, offset + size); offsets only grow between calls.
  void apply(std::uint8_t* stream, std::size_t offset, std::size_t size) {
    // Each turn stays inside one block. For offset 1000 and size 100 the first turn takes 24 bytes
    // of block 0 at position 1000, the second 76 bytes of block 1 at position 0 under a new key.
    while (size > 0) {
      auto block = static_cast<std::uint32_t>(offset / BLOCK);
      std::size_t in_block = offset % BLOCK;
      // RC4 cannot step back, so a position already passed means keying the block again from its
      // start.
      if (!rc4_ || block != block_ || in_block < position_) {
        SecureBuffer k = keys_.key(block);
        rc4_ = std::make_unique<Rc4>(k.span());
        block_ = block;
        position_ = 0;
      }
      // Key stream bytes that fall on headers and plain records are used up here without being
      // applied; otherwise the payloads after them would decrypt with the wrong bytes.
      rc4_->skip(in_block - position_);
      std::size_t n = std::min(size, BLOCK - in_block);
      rc4_->apply(stream + offset, n);
      position_ = in_block + n;
      offset += n;
      size -= n;
    }
  }

 private:
  // Held by reference, so the BlockKeys object must outlive the cipher.
  const BlockKeys& keys_;
  std::unique_ptr<Rc4> rc4_;
  std::uint32_t block_ = 0;
  std::size_t position_ = 0;
};

}  // namespace

bool biff_stream_has_filepass(std::span<const std::uint8_t> workbook_stream) {
  return find_filepass(workbook_stream) != NOT_FOUND;
}

void decrypt_biff_stream(std::vector<std::uint8_t>& s, std::optional<std::string_view> password) {
  if (!password) raise_error(ErrorCode::FILE_ENCRYPTED);
  std::size_t at = find_filepass(s);
  if (at == NOT_FOUND) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  // The length can be read without a check because find_filepass returns only offsets whose 4-byte
  // header lies inside the stream.
  std::size_t length = base::load_le16(s.data() + at + 2);
  if (at + 4 + length > s.size()) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  FilePass fp = parse_filepass({s.data() + at + 4, length});
  BlockKeys keys(fp, *password);
  if (!keys.verifies(fp)) raise_error(ErrorCode::BAD_PASSWORD);

  // Nothing has been changed so far; from here on nothing can fail.
  StreamCipher cipher(keys);
  std::size_t offset = 0;
  while (offset + 4 <= s.size()) {
    std::uint16_t type = base::load_le16(s.data() + offset);
    std::size_t size = base::load_le16(s.data() + offset + 2);
    std::size_t payload = offset + 4;
    // A record cut short by the end of the stream is left for the record
    // reader to report.
    if (payload + size > s.size()) break;
    if (!stays_plain(type)) {
      // A BoundSheet8 shorter than 4 bytes is plain throughout: with size 2, plain is 2 and apply
      // gets nothing to do.
      std::size_t plain = type == BOUNDSHEET8 ? std::min<std::size_t>(4, size) : 0;
      cipher.apply(s.data(), payload + plain, size - plain);
    }
    offset = payload + size;
  }
  // The stream no longer reads as encrypted, with every offset in place.
  s[at] = 0;
  s[at + 1] = 0;
  // This has to follow the loop. While the type is still FilePass the loop steps over the record;
  // renamed earlier, its zeroed payload would be run through the cipher and filled with key
  // stream. The length bytes at + 2 and at + 3 stay, so the record chain still holds.
  std::memset(s.data() + at + 4, 0, length);
}

SecureBuffer decrypt_xls(const CompoundFile& file, std::optional<std::string_view> password) try {
  if (!password) raise_error(ErrorCode::FILE_ENCRYPTED);
  const char* workbook = file.has_stream("Workbook") ? "Workbook"
                         : file.has_stream("Book")   ? "Book"
                                                     : nullptr;
  if (workbook == nullptr) raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  std::vector<std::string> names = file.stream_names();
  std::vector<std::vector<std::uint8_t>> contents;
  contents.reserve(names.size());
  // The decrypted stream is cleansed however this function ends.
  struct Cleanse {
    std::vector<std::vector<std::uint8_t>>& all;
    ~Cleanse() {
      for (auto& c : all) base::cleanse_capacity(c);
    }
  } cleanse{contents};
  try {
    for (const auto& name : names) contents.push_back(file.read_stream(name));
  } catch (const MorvaError& e) {
    // Only the reason of a corrupt file is replaced, so callers see one reason for this whole
    // operation; other codes pass through unchanged.
    if (e.code() == ErrorCode::FILE_CORRUPT)
      raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
    throw;
  }
  std::vector<CfbStream> streams;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == workbook) decrypt_biff_stream(contents[i], password);
    streams.push_back(CfbStream{names[i], contents[i]});
  }
  try {
    return write_compound_file(streams);
  } catch (const MorvaError& e) {
    if (e.code() == ErrorCode::FILE_CORRUPT)
      raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
    throw;
  }
} catch (const std::bad_alloc&) {
  // The locals of the function body are destroyed before this handler runs, so the stream contents
  // are already cleansed by then.
  raise_error(ErrorCode::OUT_OF_MEMORY);
}

}  // namespace morva::core::formats::office
