// What an export leaves for the interface: the per-file summary of a job's
// result, and the downloads of the anonymised copy and its report.
//
// The summary holds codes, counts, target ids and booleans only: no value,
// fake or sample, no output or report path, no sheet name. A download's name
// is user data: it reaches only the Content-Disposition header, percent-
// encoded, never a log line or an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "morva/api/http/http.hpp"
#include "morva/core/report/job.hpp"

namespace morva::api {

// {"ok", "failures", "warnings", "replaced" (sum over the targets),
// "values_seen", "zones" [{"id", "replaced", "kept", "kind"}], "cleaned",
// "findings" [{"code", "count", "mentions", "cleanable"}], "report" (whether
// a report was written)}. Every finding is kept, those with a count of 0 too.
Json export_summary(const core::report::JobResult& result);

// The name without its last extension; a name without one (or only a
// leading dot, or a dot at its end) is its own stem.
std::string name_stem(std::string_view name);
// The last extension with its dot, or "" (the rule of name_stem).
std::string name_suffix(std::string_view name);

// The download names of an export's copy and report: stem + "_morva" + the
// copy's extension (nothing without a copy), stem + "_morva_report.html".
std::string output_download_name(std::string_view display_name,
                                 const std::optional<std::filesystem::path>& out);
std::string report_download_name(std::string_view display_name);

// "attachment; filename*=UTF-8''" + the name percent-encoded as UTF-8: ASCII
// letters, digits and "_.-~/" kept, every other byte as "%XX" (upper case).
std::string attachment_disposition(std::string_view filename);

inline constexpr const char* OCTET_STREAM = "application/octet-stream";
inline constexpr const char* REPORT_MEDIA = "text/html";

// A file from disk as an attachment of that name and media type, sent from
// the file in pieces (see FileBody). No path, or a path that is not an
// existing regular file, is FILE_NOT_FOUND without params.
Response download(const std::optional<std::filesystem::path>& path, std::string_view filename,
                  std::string_view media);

}  // namespace morva::api
