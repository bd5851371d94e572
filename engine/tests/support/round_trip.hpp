// The round trip the restore tests drive: one file exported with a Key over
// the zones a plan names, and the restore of a file made from its copy
// through the spreadsheet family's own writers, delimited text in the
// dialect its original gives. Shared so that every round-trip test exports
// and restores the way the product does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "morva/jobs/restore/restore.hpp"

namespace morva::testing {

// The values `targets` reach in `f`, in the adapter's order.
inline std::vector<core::Raw> raw_values(const core::formats::FormatAdapter& adapter,
                                         core::formats::OpenFile& f,
                                         const std::vector<core::Target>& targets) {
  std::vector<core::Raw> out;
  base::Pull<core::LocatedValue> pull = adapter.iter_values(f, targets);
  while (std::optional<core::LocatedValue> v = pull.next()) out.push_back(v->value().raw());
  return out;
}

// A plan of "auto" zones over whole columns of `sheet`: one zone for each
// group, covering the columns from its first to its last (1 for column A).
inline nlohmann::ordered_json column_zones(const std::string& sheet,
                                           const std::vector<std::pair<int, int>>& groups) {
  nlohmann::ordered_json plan = nlohmann::ordered_json::array();
  for (const auto& [first, last] : groups) {
    plan.push_back(
        {{"id", "z" + std::to_string(plan.size() + 1)},
         {"strategy", "auto"},
         {"options", nlohmann::ordered_json::object()},
         {"locators",
          {{{"kind", "whole_columns"}, {"sheet", sheet}, {"col1", first}, {"col2", last}}}}});
  }
  return plan;
}

// The anonymised copy of one file and the Key of its export.
struct KeyedCopy {
  std::filesystem::path copy;
  core::restore::Bytes key;
};

// Exports `original` over `targets` to `out` with a Key, the session's
// secret made of `secret` repeated.
inline KeyedCopy export_with_key(const core::formats::FormatAdapter& adapter,
                                 core::formats::OpenFile& original,
                                 const std::vector<core::Target>& targets,
                                 const std::filesystem::path& out, std::uint8_t secret) {
  core::restore::KeyMaterial material;
  core::replace::KeyedSecret session(std::vector<std::uint8_t>(32, secret));
  core::pipeline::JobOptions options;
  options.report_lang.reset();
  options.key = &material;
  const core::pipeline::JobResult result = core::pipeline::anonymize(
      adapter, core::pipeline::Member(original, targets, out), session, options);
  return {result.out, core::restore::run::build_set_key(adapter, {targets}, session.secret(),
                                                        material, {result.cleaned}, "it")};
}

// The restore of `derived` against `originals` into `dest`, as the product
// runs it: delimited text in the dialect of its original.
inline core::restore::RestoreCounts restore_as_product(
    const core::formats::sheets::SheetsAdapter& writer,
    const std::vector<core::formats::OpenFile*>& originals, core::formats::OpenFile& derived,
    const core::restore::Bytes& key, const std::filesystem::path& dest) {
  return core::restore::run::restore_file(
      writer, originals, derived, key, writer.output_suffix(*originals.front()), dest,
      core::null_sink,
      [&writer](core::formats::OpenFile& f, const std::vector<core::formats::OpenFile*>& files,
                const core::restore::ReverseMap& reverse, const std::filesystem::path& out) {
        return core::formats::sheets::restore::restore_with_originals(writer, f, files, reverse,
                                                                      out);
      });
}

}  // namespace morva::testing
