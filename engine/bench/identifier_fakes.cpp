// Identifier fakes per second, per identifier type: each iteration makes the
// fake of one original under a fresh generator, check characters included.
// The types should stay within a small factor of one another; a slow one
// points at a check search that a computed rule should replace.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morva/core/detect/identifiers.hpp"
#include "morva/core/fake/drbg.hpp"
#include "morva/core/fake/pattern.hpp"

namespace {

using morva::core::detect::IdType;
namespace fake = morva::core::fake;

struct Original {
  IdType type;
  const char* text;
};

const std::vector<Original>& originals() {
  static const std::vector<Original> table = {
      {IdType::IBAN, "IT60 X054 2811 1010 0000 0123 456"},
      {IdType::IBAN, "DE89 3704 0044 0532 0130 00"},
      {IdType::IBAN, "FR14 2004 1010 0505 0001 3M02 606"},
      {IdType::IBAN, "ES91 2100 0418 4502 0005 1332"},
      {IdType::PAYMENT_CARD, "4111 1111 1111 1111"},
      {IdType::PAYMENT_CARD, "6011 0009 9990 0016"},
      {IdType::IT_CODICE_FISCALE, "RSSMRA85T10A562S"},
      {IdType::IT_PARTITA_IVA, "IT01234567897"},
      {IdType::ES_DNI, "12345678Z"},
      {IdType::ES_NIE, "X1234567L"},
      {IdType::ES_CIF, "P2800000H"},
      {IdType::PT_NIF, "PT501964843"},
      {IdType::FR_NIR, "2 95 10 99 126 111 93"},
      {IdType::FR_NIR, "1 28 09 2A 343 165 73"},
      {IdType::FR_SIREN, "732 829 320"},
      {IdType::FR_SIRET, "732 829 320 00074"},
      {IdType::FR_TVA, "FR40303265045"},
      {IdType::DE_STEUER_ID, "86 095 742 719"},
      {IdType::DE_UST_IDNR, "DE136695976"},
  };
  return table;
}

void BM_IdentifierFake(benchmark::State& state, Original original) {
  fake::Digest seed{};
  std::uint32_t n = 0;
  for (auto _ : state) {
    seed[0] = static_cast<std::uint8_t>(n);
    seed[1] = static_cast<std::uint8_t>(n >> 8);
    seed[2] = static_cast<std::uint8_t>(n >> 16);
    ++n;
    fake::Drbg rng(seed);
    benchmark::DoNotOptimize(fake::identifier_like(original.text, original.type, rng));
  }
  state.SetItemsProcessed(state.iterations());
}

const int kRegistered = [] {
  for (const Original& o : originals()) {
    const std::string name =
        "BM_IdentifierFake/" + std::string(morva::core::detect::to_string(o.type)) + "/" + o.text;
    benchmark::RegisterBenchmark(name.c_str(), BM_IdentifierFake, o);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
