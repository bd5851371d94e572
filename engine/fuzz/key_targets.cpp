// The targets record of a Key over arbitrary JSON, decoded against a small
// open workbook as a restore does. A record must end in targets or
// E_INVALID_PLAN; decoded targets must encode and decode to the same targets,
// and reading their values must end in values or a MorvaError, never a crash,
// a hang or an unbounded allocation.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fuzz_support.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"

namespace sheets = morva::core::formats::sheets;
using morva::core::ErrorCode;
using morva::core::MorvaError;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sheets::SheetsAdapter adapter;
  static const std::unique_ptr<morva::core::formats::OpenFile> file =
      morva::fuzz::open_scratch_file(adapter, "key-targets.csv",
                                     "name,city,amount\nAda,Rome,12\nBea,Oslo,3.5\n");

  const Json doc = Json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  std::vector<morva::core::Target> targets;
  try {
    targets = adapter.decode_targets(*file, doc);
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::INVALID_PLAN) std::abort();
    return 0;
  }
  const std::vector<Json> encoded = adapter.encode_targets(targets);
  if (!(adapter.decode_targets(*file, Json(encoded)) == targets)) std::abort();
  try {
    auto values = adapter.iter_values(*file, targets);
    for (int i = 0; i < 10000 && values.next(); ++i) {
    }
  } catch (const MorvaError&) {
  }
  return 0;
}
