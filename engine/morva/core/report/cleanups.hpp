// Which residual findings of a file the writer cleans, how the report labels
// what happened to each, and the short format label of a file. Stage:
// pipeline — the job driver chooses after the residual scan and labels when
// it builds the report.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/base.hpp"

namespace morva::core::report {

// The cleanup codes for one file. Only findings that are cleanable and not
// always cleaned can be chosen (the writer cleans the always ones anyway).
// Without a request: the recommended ones, in the findings' order. With one:
// the requested codes in the order of their first mention, each once, those
// this file cannot use dropped silently. Codes in `keep` are then taken out.
// A requested code outside CLEANUP_CODES refuses the whole request:
// MorvaError INVALID_PLAN "unknown_cleanup".
std::vector<std::string> choose_cleanups(const std::vector<formats::Finding>& findings,
                                         const std::optional<std::vector<std::string>>& requested,
                                         const std::vector<std::string>& keep = {});

// What the job did with a finding, for the report: "always" (cleaned in every
// job), "cleaned" (its code is in `cleaned`), "kept" (cleanable, not chosen)
// or "flagged" (reported only); the first that applies.
std::string residual_action(const formats::Finding& finding,
                            const std::set<std::string, std::less<>>& cleaned);

// The last extension of the file name without its dot, in upper case
// (book.xlsx gives "XLSX", archive.tar.gz "GZ"); "?" without one.
std::string format_label(const std::filesystem::path& path);

}  // namespace morva::core::report
