/*
 * Shapes a finished export for the web interface: a JSON summary of the job's result, the names
 * offered for download, and the response that sends a file. The naming functions share
 * suffix_start, so stem and suffix split at the same dot and together give back the whole name.
 * download encodes the chosen name into the Content-Disposition header.
 */
#include "morva/api/routes/export_results.hpp"

#include <system_error>

#include "morva/core/errors.hpp"

namespace morva::api {

namespace {

// Where the extension starts, or npos: a dot that is neither the first nor
// the last character of the name.
std::size_t suffix_start(std::string_view name) {
  // The last dot decides: "a.tar.gz" splits before ".gz". ".env" and "name." have no extension and
  // stay whole.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return std::string_view::npos;
  }
  return dot;
}

// Written as ASCII ranges because isalnum depends on the locale and could accept bytes above 127,
// which must be percent-encoded.
bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~' || c == '/';
}

}  // namespace

Json export_summary(const core::report::JobResult& result) {
  Json summary = Json::object();
  summary["ok"] = result.validation.ok;
  summary["failures"] = result.validation.failures;
  summary["warnings"] = result.validation.warnings;
  // The total is summed from the zones, so it agrees with the list below it.
  std::int64_t replaced = 0;
  Json zones = Json::array();
  for (const auto& counts : result.counts) {
    replaced += counts.replaced;
    Json zone = Json::object();
    zone["id"] = counts.target_id;
    zone["replaced"] = counts.replaced;
    zone["kept"] = counts.kept;
    // A zone without a kind is reported as "empty", so the field is never blank.
    zone["kind"] = counts.kind.empty() ? std::string("empty") : counts.kind;
    zones.push_back(std::move(zone));
  }
  summary["replaced"] = replaced;
  summary["values_seen"] = result.values_seen;
  summary["zones"] = std::move(zones);
  summary["cleaned"] = result.cleaned;
  Json findings = Json::array();
  for (const auto& finding : result.findings) {
    Json entry = Json::object();
    entry["code"] = finding.code;
    entry["count"] = finding.count;
    entry["mentions"] = finding.mentions;
    entry["cleanable"] = finding.cleanable;
    findings.push_back(std::move(entry));
  }
  summary["findings"] = std::move(findings);
  // Just whether a report exists; the path on disk stays out of the answer.
  summary["report"] = result.report_path.has_value();
  return summary;
}

std::string name_stem(std::string_view name) {
  // With no extension suffix_start gives npos, and substr then takes the whole name.
  return std::string(name.substr(0, suffix_start(name)));
}

std::string name_suffix(std::string_view name) {
  const std::size_t start = suffix_start(name);
  return start == std::string_view::npos ? std::string() : std::string(name.substr(start));
}

std::string output_download_name(std::string_view display_name,
                                 const std::optional<std::filesystem::path>& out) {
  std::string name = name_stem(display_name) + "_morva";
  // The extension comes from the file written, not from the display name: "data.xls" exported to
  // "x.xlsx" downloads as "data_morva.xlsx". Without an output path the name has no extension.
  if (out) name += name_suffix(out->filename().string());
  return name;
}

std::string report_download_name(std::string_view display_name) {
  return name_stem(display_name) + "_morva_report.html";
}

std::string attachment_disposition(std::string_view filename) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string value = "attachment; filename*=UTF-8''";
  for (const char ch : filename) {
    // char may be signed, and a negative value would index HEX out of bounds after the shift. "é"
    // is the bytes C3 A9 in UTF-8 and becomes "%C3%A9"; a space becomes "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      value.push_back(ch);
    } else {
      value.push_back('%');
      value.push_back(HEX[c >> 4]);
      value.push_back(HEX[c & 0x0F]);
    }
  }
  return value;
}

Response download(const std::optional<std::filesystem::path>& path, std::string_view filename,
                  std::string_view media) {
  // No path is answered like a file that is gone, before anything is opened.
  if (!path) core::raise_error(core::ErrorCode::FILE_NOT_FOUND);
  // Opened once: the file may go meanwhile (a new export of the same file
  // removes it), and then this answer still sends what was opened, while a
  // file already gone answers as not found. Sent from disk in pieces.
  Response response = Response::of_file(200, FileBody::open(*path), std::string(media));
  response.headers.set("Content-Disposition", attachment_disposition(filename));
  return response;
}

}  // namespace morva::api
