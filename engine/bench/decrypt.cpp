// Decryption throughput of a 50 MB agile-encrypted package (integrity check and
// AES-256-CBC by 4096-byte segments) against plain AES-256-CBC of the same bytes
// in one call; the password key derivation (100,000 SHA-512 rounds) is measured
// apart. The encrypted input is made here by a small agile encryptor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/core/formats/office/crypto.hpp"
#include "morva/core/formats/office/encryption.hpp"

namespace office = morva::core::formats::office;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 50 × 1,048,576 = 52,428,800 bytes, which is exactly 12,800 segments of 4096. No segment needs
// padding, so the ciphertext after the size prefix is as long as the plaintext, and the plain AES
// benchmarks can take PACKAGE_SIZE bytes from it.
constexpr std::size_t PACKAGE_SIZE = 50u << 20;
const char* const PASSWORD = "bench-password";

// The fixed seed makes each run encrypt the same bytes. Callers in this file pass different seeds,
// so that salts, secret, verifier, HMAC key and plaintext don't repeat one another.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::string base64(std::span<const std::uint8_t> in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Three bytes are packed into 24 bits and cut into four 6-bit indexes. Bytes missing at the
    // end count as zero bits and their characters become '='. The single byte 0x4D gives v =
    // 0x4D0000, indexes 19 and 16, hence "TQ==".
    std::uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

// Cuts a digest to the key or IV length, or fills it up with 0x36 when it is shorter. The digests
// passed here are 64-byte SHA-512 values, so here it keeps the first 32 or 16 bytes.
Bytes fit(std::span<const std::uint8_t> b, std::size_t n) {
  Bytes out(n, 0x36);
  std::copy_n(b.begin(), std::min(n, b.size()), out.begin());
  return out;
}

Bytes pad16(std::span<const std::uint8_t> b) {
  Bytes out(b.begin(), b.end());
  // Rounds up to whole AES blocks with zero bytes: 50 becomes 64, while 16 stays 16 and empty
  // stays empty. The padding leaves no mark of its own, so the real length has to be kept
  // elsewhere, as the package's size prefix does.
  out.resize((out.size() + 15) / 16 * 16, 0);
  return out;
}

Bytes cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
          std::span<const std::uint8_t> plain) {
  Bytes in = pad16(plain);
  Bytes out(in.size());
  office::aes_cbc_encrypt(key, iv, in, out.data());
  return out;
}

Bytes le32(std::uint32_t v) {
  Bytes out;
  morva::base::append_le32(out, v);
  return out;
}

// What a benchmark needs from one encryption. The info and package go to decrypt_package together
// with the password; the secret is the unwrapped package key, kept so that the plain AES
// benchmarks can decrypt without any key derivation.
struct Encrypted {
  Bytes info;
  Bytes package;
  Bytes secret;
  Bytes key_salt;
};

// Agile encryption with AES-256 and SHA-512, as Office writes it.
Encrypted agile_encrypt(const Bytes& plain, std::uint32_t spin) {
  using office::HashAlgorithm;
  const auto H = HashAlgorithm::SHA512;
  Encrypted e;
  e.key_salt = random_bytes(16, 1);
  Bytes pw_salt = random_bytes(16, 2);
  e.secret = random_bytes(32, 3);
  morva::base::SecureBuffer pw = office::password_utf16le(PASSWORD);
  morva::base::SecureBuffer h = office::digest(H, {pw_salt, pw.span()});
  // Each round hashes the round number as four little-endian bytes followed by the previous
  // digest. Both the order and the count matter: the same spin is written as spinCount below, and
  // a different count would lead to other keys. The old h is still intact while it is read,
  // because the assignment happens after the digest returns.
  for (std::uint32_t i = 0; i < spin; ++i) h = office::digest(H, {le32(i), h.span()});
  // Turns the one spun hash into several keys by hashing a different block after it and keeping 32
  // bytes for AES-256. It captures h by reference, so it may be called only after the spin loop
  // has finished.
  auto derived = [&](std::initializer_list<std::uint8_t> block) {
    Bytes b(block);
    morva::base::SecureBuffer d = office::digest(H, {h.span(), b});
    return fit(d.span(), 32);
  };
  Bytes verifier = random_bytes(16, 4);
  // The digest is taken of the plain verifier, and both are then encrypted under separate keys. A
  // reader can thus test a password by decrypting the two and comparing hashes, before it touches
  // the package.
  morva::base::SecureBuffer verifier_hash = office::digest(H, {verifier});
  Bytes enc_input =
      cbc(derived({0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79}), pw_salt, verifier);
  Bytes enc_value =
      cbc(derived({0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e}), pw_salt, verifier_hash.span());
  Bytes enc_key = cbc(derived({0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6}), pw_salt, e.secret);

  Bytes& stream = e.package;
  stream = {};
  std::uint64_t size = plain.size();
  // The plaintext size goes first as eight little-endian bytes, so that a reader can drop the
  // padding of the last segment. For 52,428,800 (0x03200000) they are 00 00 20 03 00 00 00 00.
  for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  // Each segment starts a new CBC chain with an IV hashed from the key salt and the segment
  // number, so segments can be decrypted independently of one another. Only the last one may be
  // shorter than 4096 bytes and get padded.
  for (std::size_t off = 0, i = 0; off < plain.size(); off += 4096, ++i) {
    morva::base::SecureBuffer d =
        office::digest(H, {e.key_salt, le32(static_cast<std::uint32_t>(i))});
    Bytes seg = cbc(e.secret, fit(d.span(), 16),
                    std::span(plain).subspan(off, std::min<std::size_t>(4096, plain.size() - off)));
    stream.insert(stream.end(), seg.begin(), seg.end());
  }
  Bytes hmac_key = random_bytes(64, 5);
  // The HMAC covers the whole stream, size prefix included, and so can be computed only after the
  // last segment has been appended.
  morva::base::SecureBuffer hmac_value = office::hmac(H, hmac_key, stream);
  // The HMAC key and value are encrypted with the package secret itself; what tells them apart is
  // the IV, hashed from the key salt and a block of its own.
  auto iv_of = [&](std::initializer_list<std::uint8_t> block) {
    Bytes b(block);
    morva::base::SecureBuffer d = office::digest(H, {e.key_salt, b});
    return fit(d.span(), 16);
  };
  Bytes enc_hmac_key =
      cbc(e.secret, iv_of({0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6}), hmac_key);
  Bytes enc_hmac_value =
      cbc(e.secret, iv_of({0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33}), hmac_value.span());

  // Shared by keyData and encryptedKey. The values must agree with the calls above: 256 bits with
  // the 32 bytes of fit, 64 with the SHA-512 digest, 16 with the salts and the AES block.
  std::string common =
      "saltSize=\"16\" blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" "
      "cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  xml += "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" ";
  xml += "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">";
  xml += "<keyData " + common + " saltValue=\"" + base64(e.key_salt) + "\"/>";
  xml += "<dataIntegrity encryptedHmacKey=\"" + base64(enc_hmac_key) + "\" encryptedHmacValue=\"" +
         base64(enc_hmac_value) + "\"/>";
  xml +=
      "<keyEncryptors><keyEncryptor "
      "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">";
  xml += "<p:encryptedKey spinCount=\"" + std::to_string(spin) + "\" " + common;
  xml += " saltValue=\"" + base64(pw_salt) + "\" encryptedVerifierHashInput=\"" +
         base64(enc_input) + "\" encryptedVerifierHashValue=\"" + base64(enc_value) +
         "\" encryptedKeyValue=\"" + base64(enc_key) + "\"/>";
  xml += "</keyEncryptor></keyEncryptors></encryption>";
  e.info = {4, 0, 4, 0, 0x40, 0, 0, 0};
  e.info.insert(e.info.end(), xml.begin(), xml.end());
  return e;
}

const Bytes& plain_package() {
  static const Bytes plain = random_bytes(PACKAGE_SIZE, 7);
  return plain;
}

// One key-derivation round, so the throughput measures the bulk work.
const Encrypted& big_package() {
  static const Encrypted e = agile_encrypt(plain_package(), 1);
  return e;
}

void BM_AgileDecrypt(benchmark::State& state) {
  // Fetched before the loop, so that generating and encrypting the 50 MB on first use stays out of
  // the measured time.
  const Encrypted& e = big_package();
  for (auto _ : state) {
    morva::base::SecureBuffer out = office::decrypt_package(e.info, e.package, PASSWORD);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
}

void BM_PlainAesCbc(benchmark::State& state) {
  const Encrypted& e = big_package();
  // Skips the eight-byte size prefix. Decrypting the segments as one chain yields wrong first
  // blocks, since each segment had its own IV, but the amount of AES work is the same and the
  // output is not compared with anything.
  std::span<const std::uint8_t> body(e.package.data() + 8, PACKAGE_SIZE);
  Bytes iv(16, 0);
  // Allocated and zero-filled before the loop, so its pages have already been touched when timing
  // starts.
  Bytes out(PACKAGE_SIZE);
  for (auto _ : state) {
    office::aes_cbc_decrypt(e.secret, iv, body, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
}

// The same, writing into a freshly allocated buffer as a decryption must: first
// touches of new pages are a real part of the cost.
void BM_PlainAesCbcFreshBuffer(benchmark::State& state) {
  const Encrypted& e = big_package();
  std::span<const std::uint8_t> body(e.package.data() + 8, PACKAGE_SIZE);
  Bytes iv(16, 0);
  for (auto _ : state) {
    // A plain new leaves the bytes uninitialized, so the decryption is the first to write them. A
    // vector or make_unique would zero the buffer first and add a second pass over it. Allocation
    // and release both count in the time.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[PACKAGE_SIZE]);
    office::aes_cbc_decrypt(e.secret, iv, body, out.get());
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
}

// Office's default work factor on a one-block package: the key derivation alone.
void BM_KeyDerivation100k(benchmark::State& state) {
  // Static because the library may call this function several times while it looks for an
  // iteration count, and the encryption itself costs 100,000 rounds.
  static const Encrypted e = agile_encrypt(Bytes(16, 1), 100'000);
  for (auto _ : state) {
    morva::base::SecureBuffer out = office::decrypt_package(e.info, e.package, PASSWORD);
    benchmark::DoNotOptimize(out.data());
  }
}

// The names and units matter to main, which looks times up by bare function name and divides them.
// Options such as a fixed iteration count add a suffix to the name, and then no ratio would be
// printed.
BENCHMARK(BM_AgileDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAesCbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAesCbcFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDerivation100k)->Unit(benchmark::kMillisecond);

// Keeps each run's time so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The adjusted time is per iteration in the benchmark's own unit, so two entries can be
    // divided only if their units match. A repeated name overwrites the earlier time.
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto agile = reporter.times.find("BM_AgileDecrypt");
  for (const char* reference : {"BM_PlainAesCbc", "BM_PlainAesCbcFreshBuffer"}) {
    auto plain = reporter.times.find(reference);
    // A benchmark left out by a command-line filter has no entry, and its ratio is skipped.
    if (agile != reporter.times.end() && plain != reporter.times.end() && plain->second > 0) {
      std::printf("agile decryption / %s of the same 50 MB: %.2fx\n", reference,
                  agile->second / plain->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
