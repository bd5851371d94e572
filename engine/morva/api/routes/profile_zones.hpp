// Zone profiles and one open workbook, both ways: the zones drawn on a file
// written as a profile (by header text for a whole column under a header,
// else by A1 range, always by sheet name), and a saved profile resolved
// against a file into rectangles the interface draws.
//
// Both read the open spreadsheet and so run under the file's lock (the
// caller holds it). Neither stores nor logs anything: the documents hold
// header texts and zone names, which are user data.
#pragma once

#include <map>
#include <string>

#include "morva/api/http/http.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/profile.hpp"

namespace morva::api {

// A zone's display name is cut to this many code points.
inline constexpr std::size_t MAX_ZONE_NAME = 120;

// The display name of each zone tag from a request's "names": not an object
// is no names; a value that is not text is taken in its text form.
std::map<std::string, std::string> zone_names(const Json& names);

// The profile document (without "id") of a file's plan: one zone per group of
// (zone tag, sheet name, kind, header row or A1 range), in the order the
// groups first appear; the options of a tag are those of its first target.
// The plan's refusals (plan_targets) pass unchanged. `now` stamps both dates
// (the current UTC time when empty).
Json profile_from_plan(core::formats::sheets::SheetsFile& sf, const Json& columns,
                       const Json& ranges, const std::map<std::string, std::string>& names,
                       const std::string& now = {}, const SheetHeaders& headers = {});

// A parsed profile resolved against the file: {"zones": [{"id", "name",
// "rects", "text", "lang", "exact"}], "unmatched": [{"zone", "name",
// "reason", "missing"}]}. A zone the file lacks is an unmatched entry, never
// a failure.
Json resolve_profile(core::formats::sheets::SheetsFile& sf, const core::Profile& profile);
// The same with the header detection given (tests).
Json resolve_profile(core::formats::sheets::SheetsFile& sf, const core::Profile& profile,
                     const core::formats::sheets::HeaderReader& headers);

}  // namespace morva::api
