// A request's zone plan over arbitrary JSON, against a small open file, as the
// export, the check and profiles from zones read it. A plan must end in
// targets or E_INVALID_PLAN; targets must be numbered z1, z2, ... with one
// tag each and one rectangle inside the sheet, and the profile written from
// them must parse as a profile.
#include "morva/api/routes/export_plan.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fuzz_support.hpp"
#include "morva/api/routes/profile_zones.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"

namespace sheets = morva::core::formats::sheets;
namespace api = morva::api;
using morva::core::ErrorCode;
using morva::core::MorvaError;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sheets::SheetsAdapter adapter;
  static const std::unique_ptr<morva::core::formats::OpenFile> file =
      morva::fuzz::open_scratch_file(adapter, "export-plan.csv",
                                     "name,city,amount\nAda,Rome,12\nBea,Oslo,3.5\nCy,Lima,7\n");
  auto& sf = dynamic_cast<sheets::SheetsFile&>(*file);

  const Json doc = Json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  try {
    const api::PlanParts plan = api::read_plan(doc);
    std::vector<std::string> tags;
    const auto targets = api::plan_targets(sf, plan.columns, plan.ranges, &tags);
    if (targets.empty() || tags.size() != targets.size()) std::abort();
    const sheets::SheetInfo& sheet = sf.inventory().sheets.at(0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].id() != "z" + std::to_string(i + 1)) std::abort();
      if (targets[i].locators().size() != 1) std::abort();
      const auto& r = dynamic_cast<const sheets::CellRange&>(*targets[i].locators()[0]);
      if (r.row2 > std::max<std::int64_t>(sheet.rows, 1) ||
          r.col2 > std::max<std::int64_t>(sheet.cols, 1)) {
        std::abort();
      }
    }
    Json document =
        api::profile_from_plan(sf, plan.columns, plan.ranges,
                               api::zone_names(doc.value("names", Json())), "2026-01-01T00:00:00Z");
    (void)morva::core::parse_profile(document);
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::INVALID_PLAN) std::abort();
  }
  return 0;
}
