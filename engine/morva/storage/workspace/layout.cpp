/*
 * Reads and writes a job's JSON files and turns manifests into records. read_manifest takes the
 * path from manifest_path, then checks place, size, encoding, shape, depth and version; info turns
 * the accepted object into a JobInfo and puts up with absent or mistyped members. Recorded folder
 * names become paths through kind_folder, and lies_inside settles where a path ends once links are
 * resolved. The stream operators leave out names and paths.
 */
#include "morva/storage/workspace/layout.hpp"

#include <ctime>
#include <ostream>
#include <system_error>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/small_file.hpp"
#include "morva/storage/workspace/fsops.hpp"

namespace morva::storage::workspace {

namespace {

// A missing or non-array member gives an empty list; elements that are not strings are kept as
// JSON text, so ["a.txt", 7] gives "a.txt" and "7".
std::vector<std::string> text_list(const Json& manifest, const char* key) {
  std::vector<std::string> out;
  const auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_array()) return out;
  for (const Json& element : *it) out.push_back(text_of(element));
  return out;
}

std::string text_member(const Json& manifest, const char* key) {
  const auto it = manifest.find(key);
  return it == manifest.end() ? std::string() : text_of(*it);
}

// Stricter than text_member: the null that json_name writes for no name reads back as none, where
// text_of would give the text "null". get_ref relies on the is_string test before it.
std::optional<std::string> name_member(const Json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

Json json_names(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& name : names) out.push_back(name);
  return out;
}

Json json_name(const std::optional<std::string>& name) {
  return name ? Json(*name) : Json(nullptr);
}

}  // namespace

const Subfolders& subfolders_for(std::string_view lang) {
  for (const Subfolders& entry : SUBFOLDERS) {
    if (entry.lang == lang) return entry;
  }
  // English is found by position, so the second row of SUBFOLDERS must stay English. The match is
  // exact: "it-IT" ends here as well.
  return SUBFOLDERS[1];
}

std::optional<std::string> folder_entry(const Folders& folders, std::string_view kind) {
  for (const auto& [key, value] : folders) {
    if (key == kind) return value;
  }
  return std::nullopt;
}

// The ordered JSON type keeps insertion order, so these assignments set the order of the members
// in the output.
Json JobInfo::to_dict() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["created"] = created;
  out["used"] = used;
  out["originals"] = json_names(originals);
  out["shared"] = json_names(shared);
  out["key"] = json_name(key);
  out["report"] = json_name(report);
  return out;
}

std::ostream& operator<<(std::ostream& os, const JobInfo& job) {
  // The times are the engine's own stamps, but a hand-edited manifest can
  // put anything there: only the stamp's characters are shown.
  const auto stamp = [](const std::string& text) {
    // A stamp from utc_stamp has 25 characters and fits within the 32.
    return base::isascii(text) && text.size() <= 32 ? text : std::string("<redacted>");
  };
  return os << "JobInfo(created=" << stamp(job.created) << ", used=" << stamp(job.used) << ")";
}

std::ostream& operator<<(std::ostream& os, const SaveFile&) {
  return os << "SaveFile(<redacted>)";
}

std::ostream& operator<<(std::ostream& os, const SaveRequest& request) {
  const bool safe_lang = request.lang.size() <= 8 && base::isalpha(request.lang);
  // `replace` shows only whether it is set, not its text.
  return os << "SaveRequest(lang=" << (safe_lang ? request.lang : "<redacted>")
            << ", replace=" << (request.replace ? "<job>" : "none") << ")";
}

std::vector<SaveFile> SaveRequest::files() const {
  // Filled by position, so the order must follow SaveFile's fields. The list has at least this one
  // entry.
  std::vector<SaveFile> out{{original, original_name, morva, morva_name, report}};
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

Json Candidate::to_dict() const {
  Json out = Json::object();
  out["name"] = path.filename().string();
  out["path"] = path.string();
  out["where"] = where;
  out["modified"] = modified;
  return out;
}

std::ostream& operator<<(std::ostream& os, const Candidate& candidate) {
  return os << "Candidate(where=" << candidate.where << ", modified=" << candidate.modified << ")";
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Without the replace handler, dump throws on a string that is not valid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  // The weak form allows a file not yet made; the folder itself must exist for canonical.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
  if (ec) return false;
  auto b = base.begin();
  auto r = resolved.begin();
  // Compared part by part, since a text prefix would put "/jobs/ab" inside "/jobs/a".
  for (; b != base.end(); ++b, ++r) {
    if (r == resolved.end() || *b != *r) return false;
  }
  return true;
}

std::filesystem::path kind_folder(const std::filesystem::path& job, const Folders& folders,
                                  std::string_view kind, std::string_view fallback) {
  const std::optional<std::string> recorded = folder_entry(folders, kind);
  const std::string name = recorded ? *recorded : std::string(fallback);
  // Only the name is checked here; links are not resolved, which is left to lies_inside.
  return is_plain_name(name) ? job / name : job;
}

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return text;
}

std::string now_stamp() {
  return utc_stamp(std::chrono::system_clock::now());
}

std::string json_text(const Json& data) {
  return data.dump(2, ' ', false, Json::error_handler_t::replace);
}

void write_json(const std::filesystem::path& path, const Json& data) {
  core::io::write_private(path, json_text(data), reason::WORKSPACE);
}

std::filesystem::path manifest_path(const std::filesystem::path& folder) {
  const std::filesystem::path in_data = folder / DATA_FOLDER / MANIFEST;
  try {
    // Place is tested before type, so a link that leads out of the job is not chosen.
    if (lies_inside(folder, in_data) && regular_file_at(in_data)) return in_data;
  } catch (const core::MorvaError&) {
    // Cannot be looked at: the manifest at the top is the one.
  }
  return folder / MANIFEST;
}

std::optional<Json> read_manifest(const std::filesystem::path& folder) {
  const std::filesystem::path path = manifest_path(folder);
  // manifest_path returns the top-level path unchecked, so a link there is caught only by this
  // test.
  if (!lies_inside(folder, path)) return std::nullopt;
  const SmallFile file = read_small_file(path, MAX_MANIFEST);
  if (file.status != SmallFile::Status::OK || !base::is_valid_utf8(file.bytes)) {
    return std::nullopt;
  }
  // With exceptions off, bad JSON comes back as a discarded value, which must be tested before any
  // other use.
  Json doc = Json::parse(file.bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || json_depth(doc, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) {
    return std::nullopt;
  }
  const auto version = doc.find("version");
  // 1 and 1.0 are the same number to the JSON readers this format was
  // written for; true is not a version.
  if (version == doc.end() || !version->is_number() || *version != MANIFEST_VERSION) {
    return std::nullopt;
  }
  return doc;
}

JobInfo info(const std::filesystem::path& folder, const Json& manifest) {
  JobInfo job;
  // The id comes from the folder, not the manifest, so renaming the folder changes it. A path with
  // a trailing slash would give an empty id.
  job.id = folder.filename().string();
  job.name = job.id;
  job.created = text_member(manifest, "created");
  job.used = text_member(manifest, "used");
  job.originals = text_list(manifest, "originals");
  job.shared = text_list(manifest, "shared");
  job.key = name_member(manifest, "key");
  job.report = name_member(manifest, "report");
  const auto folders = manifest.find("folders");
  if (folders != manifest.end() && folders->is_object()) {
    for (const auto& [key, value] : folders->items()) job.folders.emplace_back(key, text_of(value));
  }
  return job;
}

// {"a": [1]} gives 2: the object counts one level, the array another, the scalar none. An empty
// container adds nothing, so [] gives 0.
int json_depth(const Json& value, int limit) {
  // Depth-first with an explicit stack: a hostile document must not be able
  // to exhaust the call stack of the code that measures it.
  std::vector<std::pair<const Json*, int>> stack{{&value, 0}};
  int deepest = 0;
  while (!stack.empty()) {
    // Copied, not bound by reference, because pop_back ends the stack entry's life.
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured() || node->empty()) {
      deepest = std::max(deepest, depth);
      continue;
    }
    // Stops at the first level too deep: with a limit of 64 the answer is 65, whatever lies below.
    if (depth + 1 > limit) return limit + 1;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace morva::storage::workspace
