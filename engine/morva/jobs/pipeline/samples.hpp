// What the inspector shows before an export: a few values of each zone as
// they are and as the anonymised copy will hold them, and the new names of
// the sheets whose names hold zone values. Stage: pipeline — the export
// API's samples, run in the analysis process on its own copy of the file.
//
// Both read the beginning of the file only, with the export's session, so
// what they show is what the export writes; both work in memory and wipe
// every original they held before they return or fail. Caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/fake/locale.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/report/job.hpp"

namespace morva::core::pipeline {

// A stored value as the user sees it.
using Render = std::function<std::string(const Raw&)>;

// Per target id, in target order, its (before, after) display texts.
using SamplePairs =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

struct SampleOptions {
  std::string lang = std::string(fake::DEFAULT_LANG);
  std::size_t per_target = report::SAMPLE_PAIRS;
  std::int64_t max_values = report::PREVIEW_MAX_VALUES;
};

// For each target up to `per_target` pairs of its first distinct non-empty
// values (equal raw values once), in the order met. Reading stops after
// `max_values` values, or once every target has seen as many values as the
// value statistics sample. A value the export keeps gives after == before.
// INVALID_PLAN "no_targets" without targets; the replacement engine's plan
// errors and the adapter's errors pass through.
SamplePairs sample_fakes(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                         const std::vector<Target>& targets, replace::KeyedSecret& session,
                         const Render& render, const SampleOptions& options = {});

// Container id to the name an export would give it, for the containers whose
// name changes, made valid by the adapter. Reads the first `max_values`
// values (all without it). No targets or no named containers: empty, reading
// nothing.
formats::NameMap proposed_names(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                const std::vector<Target>& targets, replace::KeyedSecret& session,
                                const std::string& lang = std::string(fake::DEFAULT_LANG),
                                std::optional<std::int64_t> max_values = std::nullopt);

}  // namespace morva::core::pipeline
