/*
 * Turns the comparison's reply into per-file column lists for the API. linked_columns checks the
 * reply's outer shape, splits each group text into sheet and column, sorts what it kept and pairs
 * each list with the file id at the same index. linked_count sums the columns of such an answer.
 */
#include "morva/api/linked_files.hpp"

#include <algorithm>
#include <limits>

#include "morva/core/errors.hpp"

namespace morva::api {

namespace {

[[noreturn]] void bad_reply() {
  core::raise_error(core::ErrorCode::INTERNAL, "bad_cross_reply");
}

// The column number of an all-digit text, saturated far above any sheet.
std::int64_t column_number(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    // Stops before the multiplication could overflow: a value up to max / 10 - 1 still fits after
    // times ten plus nine. Twenty nines come back as the first eighteen.
    if (value > std::numeric_limits<std::int64_t>::max() / 10 - 1) return value;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Json linked_columns(const std::vector<std::string>& fids, const Json& reply) {
  if (!reply.is_object()) bad_reply();
  const auto files = reply.find("files");
  // The lists carry no file id; position alone ties them to `fids`, so another length cannot be
  // matched.
  if (files == reply.end() || !files->is_array() || files->size() != fids.size()) bad_reply();
  Json out = Json::array();
  for (std::size_t i = 0; i < fids.size(); ++i) {
    const Json& findings = (*files)[i];
    if (!findings.is_array()) bad_reply();
    std::vector<std::pair<std::string, Json>> kept;
    for (const Json& finding : findings) {
      if (!finding.is_object()) bad_reply();
      const auto group = finding.find("group");
      if (group == finding.end() || !group->is_string()) continue;
      const auto& text = group->get_ref<const std::string&>();
      // Splitting at the last colon lets a sheet id hold colons itself: "a:b:12" gives sheet "a:b"
      // and column 12.
      const std::size_t colon = text.rfind(':');
      if (colon == std::string::npos || colon == 0) continue;
      const std::string_view digits = std::string_view(text).substr(colon + 1);
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      Json column = Json::object();
      column["sheet"] = text.substr(0, colon);
      column["col"] = column_number(digits);
      column["count"] = finding.value("count", Json(0));
      column["label"] = finding.value("label", Json(""));
      // The whole group text is the sort key, so "s:10" comes before "s:2"; equal groups keep the
      // reply's order.
      kept.emplace_back(text, std::move(column));
    }
    // UTF-8 byte order is code-point order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json columns = Json::array();
    for (auto& [group, column] : kept) columns.push_back(std::move(column));
    Json entry = Json::object();
    entry["fid"] = fids[i];
    entry["columns"] = std::move(columns);
    out.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["files"] = std::move(out);
  return answer;
}

// Needs an answer of the shape linked_columns builds, since a const lookup by key cannot add a
// missing one.
std::size_t linked_count(const Json& answer) {
  std::size_t count = 0;
  for (const Json& file : answer["files"]) count += file["columns"].size();
  return count;
}

}  // namespace morva::api
