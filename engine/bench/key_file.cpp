// The Key's costs. The zone fingerprint takes one normalization, one SHA-256
// and one set insertion per located value of the collect pass, measured over a million
// distinct texts against the floor it cannot beat: one SHA-256 per value. The
// key derivation is slow on purpose (Argon2id, so that guessing zone values
// against a Key costs as much per guess as an opening): its time per opening
// is reported, to be kept within about 0.1 to 0.3 seconds.
#include "morva/core/restore/key/key_file.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/sha256.hpp"

namespace restore = morva::core::restore;

namespace {

constexpr int kValues = 1'000'000;

std::string text(int i) {
  return "Client Name " + std::to_string(i);
}

void BM_FingerprintAdd(benchmark::State& state) {
  std::vector<morva::core::LocatedValue> values;
  values.reserve(kValues);
  for (int i = 0; i < kValues; ++i) {
    values.emplace_back("z1", morva::core::Where{"s1", i + 1, 1},
                        morva::core::Value(morva::core::Raw(text(i))));
  }
  for (auto _ : state) {
    restore::ZoneFingerprint fp;
    for (const auto& lv : values) fp.add(lv);
    benchmark::DoNotOptimize(fp.digest());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The reference: SHA-256 of each value's text alone.
void BM_Sha256PerValue(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      restore::Sha256 h;
      h.update(text(i));
      benchmark::DoNotOptimize(h.finish());
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_DeriveKey(benchmark::State& state) {
  const std::vector<std::uint8_t> fingerprint(32, 0x11);
  const std::vector<std::uint8_t> salt(restore::SALT_BYTES, 0x22);
  for (auto _ : state) benchmark::DoNotOptimize(restore::derive_key(fingerprint, salt));
}

}  // namespace

BENCHMARK(BM_FingerprintAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256PerValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
