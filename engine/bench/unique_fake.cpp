// Fakes per second of KeyedSecret::unique_fake over a million distinct originals,
// against the floor it cannot beat: one keyed HMAC per original. Also reports
// the memory the session's tables hold once every original has its fake, and
// the numbered placeholders' pace.
#include <benchmark/benchmark.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "morva/core/fake/drbg.hpp"
#include "morva/core/fake/text.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/secrets.hpp"

namespace {

constexpr int kOriginals = 1'000'000;

std::string original(int i) {
  return "original value " + std::to_string(i);
}

std::string eight_letters(morva::core::fake::Drbg& r, int) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += r.letter(false);
  return out;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

void BM_UniqueFake(benchmark::State& state) {
  for (auto _ : state) {
    const long before = resident_kib();
    morva::core::replace::KeyedSecret session;
    for (int i = 0; i < kOriginals; ++i)
      benchmark::DoNotOptimize(session.unique_fake("person", original(i), eight_letters));
    state.counters["session_MiB"] = static_cast<double>(resident_kib() - before) / 1024.0;
  }
  state.SetItemsProcessed(state.iterations() * kOriginals);
}

// Numbered placeholders, as a text zone without a kind of its own gets them:
// 200,000 distinct originals, each kept apart from every original.
void BM_Placeholders(benchmark::State& state) {
  constexpr int kValues = 200'000;
  morva::core::SecretValueSet originals;
  for (int i = 0; i < kValues; ++i) originals.add(original(i));
  for (auto _ : state) {
    morva::core::replace::KeyedSecret session;
    for (int i = 0; i < kValues; ++i) {
      benchmark::DoNotOptimize(session.unique_fake_unkeyed(
          "placeholder", original(i),
          [&session](int) {
            return morva::core::fake::placeholder("Customer", session.next_number("ph:Customer"));
          },
          &originals));
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The reference: one HMAC-SHA256 of each original's label on a copied state.
void BM_HmacPerOriginal(benchmark::State& state) {
  const std::vector<std::uint8_t> secret(32, 7);
  const morva::core::fake::KeyedMac mac(secret);
  for (auto _ : state) {
    for (int i = 0; i < kOriginals; ++i) {
      const std::string label = original(i);
      benchmark::DoNotOptimize(
          mac.digest({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOriginals);
}

// A column of 100,000 distinct two-word names: every one gets its own fake,
// and the counter shows how many needed the numbered fallback.
void BM_DistinctPersonNames(benchmark::State& state) {
  constexpr int kNames = 100'000;
  for (auto _ : state) {
    morva::core::replace::KeyedSecret session;
    morva::core::replace::FakeMaker make = [](morva::core::fake::Drbg& r, int) {
      return morva::core::fake::person_name("Mario Rossi", r, "it");
    };
    std::int64_t numbered = 0;
    for (int i = 0; i < kNames; ++i) {
      const std::string fake = session.unique_fake("person", "name " + std::to_string(i), make);
      if (!fake.empty() && fake.back() >= '0' && fake.back() <= '9') ++numbered;
    }
    state.counters["numbered_fallbacks"] = static_cast<double>(numbered);
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

// Generators seeded from digests one at a time, and side by side (Drbg::many),
// as the fakes made ahead seed theirs.
std::vector<morva::core::fake::Digest> seeds(int n) {
  std::vector<morva::core::fake::Digest> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    for (std::size_t b = 0; b < out[0].size(); ++b)
      out[static_cast<std::size_t>(i)][b] = static_cast<std::uint8_t>(i * 31 + static_cast<int>(b));
  return out;
}

void BM_SeedOneByOne(benchmark::State& state) {
  const auto all = seeds(4096);
  for (auto _ : state) {
    for (const auto& d : all) {
      morva::core::fake::Drbg r(d);
      benchmark::DoNotOptimize(r.next_u32());
    }
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_SeedSideBySide(benchmark::State& state) {
  const auto all = seeds(4096);
  for (auto _ : state) {
    for (std::size_t from = 0; from < all.size(); from += 64) {
      auto many = morva::core::fake::Drbg::many(std::span(all).subspan(from, 64));
      benchmark::DoNotOptimize(many.back().next_u32());
    }
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}

BENCHMARK(BM_SeedOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeedSideBySide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctPersonNames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HmacPerOriginal)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UniqueFake)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Placeholders)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
