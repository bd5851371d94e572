#include "morva/core/restore/key/key_file.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/restore/key/reasons.hpp"
#include "morva/core/restore/key/sha256.hpp"

namespace morva::core::restore {
namespace {

using Json = nlohmann::ordered_json;

// The HKDF info label of the format, the same in every writer and reader.
constexpr std::string_view INFO = "pavilune-key-v3";
static_assert(INFO.size() == 15);
static_assert(SALT_BYTES == crypto_pwhash_SALTBYTES);

// A JSON document whose every string and container lives in cleansing
// storage: the names map of a Key spells zone and sheet names.
template <typename T>
using Cleansing = base::SecureAllocator<T>;
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, base::SecretString,
                                        bool, std::int64_t, std::uint64_t, double, Cleansing>;

[[noreturn]] void invalid(const char* reason = nullptr) {
  raise_error(ErrorCode::KEY_INVALID, reason);
}

[[noreturn]] void crypto_failed() {
  raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
}

std::uint32_t load_be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

std::uint8_t* store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
  return p + 4;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- writing ---------------------------------------------------------------

// The plan with every object's keys sorted by code point (nlohmann::json keeps
// its objects in a map ordered by bytes, which for UTF-8 is code point order).
nlohmann::json sorted(const Json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted(it.value());
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const Json& item : value) out.push_back(sorted(item));
    return out;
  }
  return nlohmann::json(value);
}

std::string public_json(const KeyPublic& pub) {
  nlohmann::json doc = nlohmann::json::object();
  doc["app_version"] = pub.app_version();
  doc["cleanups"] = pub.cleanups();
  doc["family"] = pub.family();
  doc["lang"] = pub.lang();
  doc["plan"] = sorted(pub.plan());
  try {
    return doc.dump(-1, ' ', true, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    raise_error(ErrorCode::INTERNAL, reason::UNENCODABLE);
  }
}

// A JSON string with only '"', '\\' and control characters escaped; the
// other characters stay as their UTF-8 bytes.
void append_names_string(base::SecretString& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the characters not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

base::SecretString names_json(const KeyNames& names) {
  // A name that is not UTF-8 would make a Key no reader can open.
  for (const auto& [key, value] : names) {
    if (!base::is_valid_utf8(key) || !base::is_valid_utf8(value))
      raise_error(ErrorCode::INTERNAL, reason::UNENCODABLE);
  }
  base::SecretString out = "{";
  bool first = true;
  for (const auto& [key, value] : names) {
    if (!first) out += ", ";
    first = false;
    append_names_string(out, key);
    out += ": ";
    append_names_string(out, value);
  }
  out.push_back('}');
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (ctx == nullptr) crypto_failed();
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) crypto_failed();
}

int int_size(std::size_t n) {
  return static_cast<int>(n);  // every length here is below MAX_KEY_BYTES
}

// --- reading ---------------------------------------------------------------

// Thrown from a parse callback to stop at the nesting limit.
struct TooDeep {};

// Parses `bytes` as one JSON value of at most MAX_PUBLIC_DEPTH levels; any
// failure (not UTF-8, not JSON, too deep) is nullopt, the parser's own error
// is dropped.
template <typename Doc>
std::optional<Doc> parse_bounded(std::span<const std::uint8_t> bytes) {
  auto limit = [](int depth, nlohmann::detail::parse_event_t event, Doc&) {
    if ((event == nlohmann::detail::parse_event_t::object_start ||
         event == nlohmann::detail::parse_event_t::array_start) &&
        depth >= MAX_PUBLIC_DEPTH) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Doc::parse(bytes.begin(), bytes.end(), limit);
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A member the writer keeps as text; other shapes are read as their compact
// JSON text.
std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

const Json& member(const Json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end()) invalid(reason::PUBLIC);
  return *it;
}

KeyPublic parse_public(std::span<const std::uint8_t> bytes) {
  std::optional<Json> doc = parse_bounded<Json>(bytes);
  if (!doc || !doc->is_object()) invalid(reason::PUBLIC);
  const Json& plan = member(*doc, "plan");
  const Json& cleanups = member(*doc, "cleanups");
  if (!plan.is_object() || !cleanups.is_array()) invalid(reason::PUBLIC);
  std::vector<std::string> codes;
  codes.reserve(cleanups.size());
  for (const Json& item : cleanups) codes.push_back(as_text(item));
  return KeyPublic(as_text(member(*doc, "family")), plan, std::move(codes),
                   as_text(member(*doc, "lang")), as_text(member(*doc, "app_version")));
}

void cleanse_text(std::string& text) {
  base::cleanse_capacity(text);
}

// The names map of a sealed part; nullopt when it is not a JSON object.
std::optional<KeyNames> parse_names(std::span<const std::uint8_t> bytes) {
  std::optional<SecretJson> doc = parse_bounded<SecretJson>(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  KeyNames names;
  names.reserve(doc->size());
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    std::string value;
    if (it->is_string()) {
      const auto& text = it->get_ref<const base::SecretString&>();
      value.assign(text.data(), text.size());
    } else {
      const base::SecretString dumped = it->dump();
      value.assign(dumped.data(), dumped.size());
    }
    names.emplace_back(std::string(it.key().data(), it.key().size()), std::move(value));
  }
  return names;
}

KeyContent decrypt(const KeyParts& parts, KeyPublic pub, const base::SecureBuffer& aes_key) {
  if (parts.ciphertext.size() < GCM_TAG_BYTES || aes_key.size() != 32)
    raise_error(ErrorCode::KEY_WRONG_ORIGINAL);
  const std::size_t m = parts.ciphertext.size() - GCM_TAG_BYTES;
  base::SecureBuffer plain(m);
  {
    CipherCtx c;
    int length = 0;
    std::array<std::uint8_t, GCM_TAG_BYTES> tag{};
    std::memcpy(tag.data(), parts.ciphertext.data() + m, GCM_TAG_BYTES);
    std::uint8_t scratch[1];
    if (EVP_DecryptInit_ex2(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int_size(NONCE_BYTES), nullptr) != 1 ||
        EVP_DecryptInit_ex2(c.ctx, nullptr, aes_key.data(), parts.nonce.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &length, parts.head.data(),
                          int_size(parts.head.size())) != 1 ||
        (m > 0 && EVP_DecryptUpdate(c.ctx, plain.data(), &length, parts.ciphertext.data(),
                                    int_size(m)) != 1) ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int_size(GCM_TAG_BYTES), tag.data()) !=
            1) {
      crypto_failed();
    }
    if (EVP_DecryptFinal_ex(c.ctx, m > 0 ? plain.data() + m : scratch, &length) != 1)
      raise_error(ErrorCode::KEY_WRONG_ORIGINAL);
  }

  const std::uint8_t* p = plain.data();
  if (m < 2) invalid(reason::SEALED);
  const std::size_t s = (static_cast<std::size_t>(p[0]) << 8) | p[1];
  const std::size_t secret_end = std::min(m, 2 + s);
  const std::span<const std::uint8_t> secret(p + 2, secret_end - 2);
  if (m < secret_end + 4) invalid(reason::SEALED);
  const std::size_t k = load_be32(p + secret_end);
  const std::size_t names_begin = secret_end + 4;
  const std::size_t names_end = names_begin + std::min<std::size_t>(k, m - names_begin);
  std::optional<KeyNames> names = parse_names({p + names_begin, names_end - names_begin});
  if (!names) invalid(reason::SEALED);
  const std::size_t rest = m - names_end;
  if (secret.size() < 16 || rest % TAG_BYTES != 0) {
    for (auto& [key, value] : *names) {
      cleanse_text(key);
      cleanse_text(value);
    }
    invalid(reason::SEALED);
  }
  PairTags tags;
  tags.reserve(rest / TAG_BYTES);
  for (std::size_t at = names_end; at < m; at += TAG_BYTES) {
    PairTag tag;
    std::memcpy(tag.data(), p + at, TAG_BYTES);
    tags.insert(tag);
  }
  return KeyContent(std::move(pub), secret, std::move(tags), std::move(*names));
}

}  // namespace

KeyPublic::KeyPublic(std::string family, Json plan, std::vector<std::string> cleanups,
                     std::string lang, std::string app_version)
    : family_(std::move(family)),
      plan_(std::move(plan)),
      cleanups_(std::move(cleanups)),
      lang_(std::move(lang)),
      app_version_(std::move(app_version)) {
  if (!plan_.is_object()) raise_error(ErrorCode::INTERNAL, reason::PLAN_NOT_OBJECT);
}

bool operator==(const KeyPublic& a, const KeyPublic& b) {
  return a.family_ == b.family_ && a.cleanups_ == b.cleanups_ && a.lang_ == b.lang_ &&
         a.app_version_ == b.app_version_ && sorted(a.plan_) == sorted(b.plan_);
}

std::string to_string(const KeyPublic& pub) {
  // Family, codes, language and version are the engine's own tokens, never
  // user data; anything else that a hostile Key put there is not shown.
  auto shown = [](const std::string& text) {
    return is_safe_token(text) ? "'" + text + "'" : std::string("<redacted>");
  };
  std::string cleanups = "(";
  for (std::size_t i = 0; i < pub.cleanups().size(); ++i) {
    if (i) cleanups += ", ";
    cleanups += shown(pub.cleanups()[i]);
  }
  if (pub.cleanups().size() == 1) cleanups += ",";
  cleanups += ")";
  return "KeyPublic(family=" + shown(pub.family()) + ", cleanups=" + cleanups +
         ", lang=" + shown(pub.lang()) + ", app_version=" + shown(pub.app_version()) + ")";
}

std::ostream& operator<<(std::ostream& os, const KeyPublic& pub) {
  return os << to_string(pub);
}

KeyContent::KeyContent(KeyPublic pub, std::span<const std::uint8_t> secret, PairTags tags,
                       KeyNames names)
    : public_(std::move(pub)), secret_(secret), tags_(std::move(tags)), names_(std::move(names)) {
  if (secret.size() < 16 || secret.size() > 0xFFFF)
    raise_error(ErrorCode::INTERNAL, reason::BAD_SECRET);
}

KeyContent::~KeyContent() {
  secret_.wipe();
  PairTags().swap(tags_);
  for (auto& [key, value] : names_) {
    cleanse_text(key);
    cleanse_text(value);
  }
}

const std::string* KeyContent::name(std::string_view key) const {
  for (const auto& [k, v] : names_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string to_string(const KeyContent& content) {
  return "KeyContent(public=" + to_string(content.public_part()) + ")";
}

std::ostream& operator<<(std::ostream& os, const KeyContent& content) {
  return os << to_string(content);
}

Bytes seal(const KeyContent& content, std::span<const std::uint8_t> fingerprint) {
  const std::string pub = public_json(content.public_part());
  base::SecretString names = names_json(content.names());
  base::ScopedCleanse clean_names(names);

  std::vector<PairTag, base::SecureAllocator<PairTag>> tags(content.tags().begin(),
                                                            content.tags().end());
  std::sort(tags.begin(), tags.end());

  const std::span<const std::uint8_t> secret = content.secret();
  const std::size_t m = 2 + secret.size() + 4 + names.size() + TAG_BYTES * tags.size();
  const std::size_t total = FIXED_BYTES + pub.size() + m + GCM_TAG_BYTES;
  // Every reader refuses a Key above the limit; better no Key than one that
  // was delivered and can never be opened.
  if (total > MAX_KEY_BYTES) raise_error(ErrorCode::WRITE_FAILED, reason::KEY_TOO_LARGE);

  base::SecureBuffer plain = base::SecureBuffer::uninitialized(m);
  std::uint8_t* p = plain.data();
  *p++ = static_cast<std::uint8_t>(secret.size() >> 8);
  *p++ = static_cast<std::uint8_t>(secret.size());
  std::memcpy(p, secret.data(), secret.size());
  p += secret.size();
  p = store_be32(p, static_cast<std::uint32_t>(names.size()));
  std::memcpy(p, names.data(), names.size());
  p += names.size();
  for (const PairTag& tag : tags) {
    std::memcpy(p, tag.data(), TAG_BYTES);
    p += TAG_BYTES;
  }

  Bytes out(total);
  std::uint8_t* h = out.data();
  std::memcpy(h, MAGIC.data(), MAGIC.size());
  h[8] = VERSION;
  std::uint8_t* salt = h + 9;
  std::uint8_t* nonce = salt + SALT_BYTES;
  random_bytes(salt, SALT_BYTES);
  random_bytes(nonce, NONCE_BYTES);
  std::uint8_t* body = store_be32(nonce + NONCE_BYTES, static_cast<std::uint32_t>(pub.size()));
  std::memcpy(body, pub.data(), pub.size());
  const std::size_t head_size = FIXED_BYTES + pub.size();

  const base::SecureBuffer key = derive_key(fingerprint, {salt, SALT_BYTES});
  CipherCtx c;
  int length = 0;
  std::uint8_t* cipher = out.data() + head_size;
  if (EVP_EncryptInit_ex2(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int_size(NONCE_BYTES), nullptr) != 1 ||
      EVP_EncryptInit_ex2(c.ctx, nullptr, key.data(), nonce, nullptr) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &length, out.data(), int_size(head_size)) != 1 ||
      EVP_EncryptUpdate(c.ctx, cipher, &length, plain.data(), int_size(m)) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, cipher + m, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int_size(GCM_TAG_BYTES), cipher + m) != 1) {
    crypto_failed();
  }
  return out;
}

bool looks_like_key(std::span<const std::uint8_t> head) {
  return head.size() >= MAGIC.size() && std::memcmp(head.data(), MAGIC.data(), MAGIC.size()) == 0;
}

bool looks_like_key(std::string_view head) {
  return looks_like_key(as_bytes(head));
}

KeyParts split_key(std::span<const std::uint8_t> blob) {
  if (blob.size() <= FIXED_BYTES || blob.size() > MAX_KEY_BYTES || !looks_like_key(blob)) invalid();
  if (blob[8] != VERSION) invalid(reason::VERSION);
  const std::size_t n = load_be32(blob.data() + 37);
  if (FIXED_BYTES + n >= blob.size()) invalid(reason::LENGTH);
  return KeyParts{
      .head = blob.first(FIXED_BYTES + n),
      .salt = blob.subspan(9, SALT_BYTES),
      .nonce = blob.subspan(9 + SALT_BYTES, NONCE_BYTES),
      .public_json = blob.subspan(FIXED_BYTES, n),
      .ciphertext = blob.subspan(FIXED_BYTES + n),
  };
}

KeyPublic read_public(std::span<const std::uint8_t> blob) {
  return parse_public(split_key(blob).public_json);
}

KeyPublic read_public(std::string_view blob) {
  return read_public(as_bytes(blob));
}

base::SecureBuffer derive_key(std::span<const std::uint8_t> fingerprint,
                              std::span<const std::uint8_t> salt) {
  if (salt.size() != SALT_BYTES || !base::sodium_ready()) crypto_failed();
  base::SecureBuffer stretched(32);
  if (crypto_pwhash(stretched.data(), stretched.size(),
                    reinterpret_cast<const char*>(fingerprint.data()), fingerprint.size(),
                    salt.data(), ARGON2_OPS, ARGON2_MEMORY, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // Argon2 fails only when its memory cannot be had.
    raise_error(ErrorCode::OUT_OF_MEMORY);
  }
  base::SecureBuffer key(32);
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) crypto_failed();
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                &EVP_KDF_CTX_free);
  if (!ctx) crypto_failed();
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, stretched.data(), stretched.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(INFO.data()),
                                        INFO.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) crypto_failed();
  return key;
}

KeyContent open_key_with(std::span<const std::uint8_t> blob, const base::SecureBuffer& aes_key) {
  const KeyParts parts = split_key(blob);
  KeyPublic pub = parse_public(parts.public_json);
  return decrypt(parts, std::move(pub), aes_key);
}

KeyContent open_key(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> fingerprint) {
  const KeyParts parts = split_key(blob);
  // A malformed public part is reported before the costly derivation.
  KeyPublic pub = parse_public(parts.public_json);
  const base::SecureBuffer key = derive_key(fingerprint, parts.salt);
  return decrypt(parts, std::move(pub), key);
}

KeyContent open_key(std::string_view blob, std::span<const std::uint8_t> fingerprint) {
  return open_key(as_bytes(blob), fingerprint);
}

Digest32 file_sha256(const std::filesystem::path& path, std::size_t chunk) {
  const std::shared_ptr<io::FileSource> file = io::FileSource::open(path);
  std::vector<char> buffer(std::max<std::size_t>(chunk, 1));
  Sha256 h;
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t got = file->read_at(offset, buffer.data(), buffer.size());
    if (got == 0) break;
    h.update(std::string_view(buffer.data(), got));
    offset += got;
  }
  return h.finish();
}

std::optional<base::SecretBytes> read_key_file(const std::filesystem::path& path) {
  const std::shared_ptr<io::FileSource> file = io::FileSource::open(path);
  if (file->size() > MAX_KEY_BYTES) return std::nullopt;
  base::SecretBytes bytes(static_cast<std::size_t>(file->size()));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const std::size_t got =
        file->read_at(have, reinterpret_cast<char*>(bytes.data()) + have, bytes.size() - have);
    if (got == 0) break;  // the file shrank since it was measured
    have += got;
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace morva::core::restore
