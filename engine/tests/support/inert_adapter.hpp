// A format adapter that does nothing: every operation answers empty (no
// values, no findings, no targets) and a check passes. A test's own adapter
// derives from it and overrides only the operations the code under test
// calls, so that each fake states just the behaviour it is there to give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"

namespace morva::testing {

// Holds no data and ignores the OpenFile it is handed. Those methods take it by reference, though,
// so a fake whose callers go through open() must override open() first: the null it returns here
// cannot be dereferenced.
class InertAdapter : public core::formats::FormatAdapter {
 public:
  using OpenFile = core::formats::OpenFile;
  using NameMap = core::formats::NameMap;
  using Json = nlohmann::ordered_json;

  // A span does not own its elements, so an override must return a view of storage that outlives
  // the call, such as a static array.
  std::span<const std::string_view> extensions() const override { return {}; }
  bool sniff(std::span<const std::uint8_t>, std::string_view) const override { return false; }
  std::unique_ptr<OpenFile> open(const std::filesystem::path&, const std::optional<std::string>&,
                                 const std::filesystem::path&) const override {
    return nullptr;
  }
  // Null, not an empty inventory; a caller that looks inside needs an override.
  std::shared_ptr<const core::formats::Inventory> inventory(OpenFile&) const override {
    return nullptr;
  }
  // Echoes the part and start asked for and leaves the rest at its defaults, so a request starting
  // at 40 gets an empty page that also says 40.
  core::formats::PreviewPage preview(OpenFile&,
                                     const core::formats::PreviewRequest& r) const override {
    return core::formats::PreviewPage{r.part, r.start};
  }
  std::vector<core::formats::Suggestion> suggest(OpenFile&) const override { return {}; }
  // Both lists are empty, so zones passed in are not even reported as unmatched.
  std::pair<std::vector<core::Target>, std::vector<core::Unmatched>> targets_from_zones(
      OpenFile&, const std::vector<core::ZoneSpec>&) const override {
    return {};
  }
  std::vector<core::ZoneSpec> zones_from_suggestions(
      OpenFile&, const std::vector<core::formats::Suggestion>&) const override {
    return {};
  }
  // The first pull already gives nullopt, which ends the sequence before any value.
  base::Pull<core::LocatedValue> iter_values(OpenFile&,
                                             const std::vector<core::Target>&) const override {
    return base::Pull<core::LocatedValue>(
        []() -> std::optional<core::LocatedValue> { return std::nullopt; });
  }
  std::vector<core::formats::Finding> scan_residuals(OpenFile&, const std::vector<core::Target>&,
                                                     const core::SecretValueSet*) const override {
    return {};
  }
  // Creates no output file. Code that reads the result afterwards needs an override that writes
  // one.
  void write(OpenFile&, const std::vector<core::Target>&, core::formats::ReplacementSource&,
             const std::filesystem::path&, const std::vector<std::string>&,
             const NameMap*) const override {}
  NameMap container_names(OpenFile&) const override { return {}; }
  std::vector<core::Target> whole(OpenFile&) const override { return {}; }
  NameMap resolve_renames(OpenFile&, const NameMap&) const override { return {}; }
  // Encoding drops whatever targets it is given, so a round trip through decode_targets() comes
  // back empty.
  std::vector<Json> encode_targets(const std::vector<core::Target>&) const override { return {}; }
  std::vector<core::Target> decode_targets(OpenFile&, const Json&) const override { return {}; }
  // Writes nothing and returns null instead of counts of zero.
  std::shared_ptr<core::restore::RestoreCounts> restore(
      OpenFile&, const core::restore::ReverseMap&, const std::filesystem::path&) const override {
    return nullptr;
  }
  std::string describe(OpenFile&, const core::Target&) const override { return {}; }
  // Passes without looking at the output, so a test of a failed check must override it.
  core::formats::ValidationResult validate(OpenFile&, const std::vector<core::Target>&,
                                           const std::filesystem::path&,
                                           const core::SecretValueSet&,
                                           const std::vector<std::string>&, const NameMap*,
                                           const core::formats::ProgressFn&) const override {
    return core::formats::ValidationResult{true};
  }
  std::string output_suffix(OpenFile&) const override { return {}; }
};

}  // namespace morva::testing
