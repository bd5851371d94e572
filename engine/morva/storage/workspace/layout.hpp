// Job folders: every export the user keeps is filed into a folder of its own
// directly under the job root. A job folder holds the anonymised copies at
// its top, a copy of each original in the originals subfolder, "AI outputs"
// for the files the AI returns, a restored subfolder made on the first
// restore, and "Data" with the Key, the reports, the saved zones
// ("zones.json") and the manifest (".pavilune.json"). Jobs of the older
// layout keep their copies in a share subfolder and the engine's files at
// the top; the manifest's "folders" record says where each kind lies.
//
// This module holds the constants, the records that cross the subsystem's
// boundary, and the one writer and readers of a job's JSON files. A folder
// whose manifest does not read (missing, damaged, another version) is no job.
//
// Names inside a job are the user's own, possibly received from someone
// else with a hand-edited manifest: they are never logged nor put in an
// error, and a recorded name becomes a path only when it is one plain name
// (no "/", "\", NUL, "." or ".."), and only when the path it resolves to,
// links followed, stays inside the job folder. Files and folders made here
// are private to the user (0600 and 0700), whatever the umask, since they
// hold copies of the originals and the Key.
//
// Failures are MorvaError: E_FILE_NOT_FOUND "job" (no such job) or
// "original" (an original is missing), and E_WRITE_FAILED "workspace" with
// the errno as "errno" for any other failure of the file system.
//
// Thread safety: no state and no lock; every JSON file is replaced whole by
// one rename, so a reader sees the old or the new one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::storage::workspace {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view ROOT_NAME = "Pavilune";
inline constexpr std::string_view MANIFEST = ".pavilune.json";
inline constexpr int MANIFEST_VERSION = 1;
inline constexpr std::string_view DATA_FOLDER = "Data";
inline constexpr std::string_view AI_FOLDER = "AI outputs";
inline constexpr std::string_view STATE = "zones.json";
// The largest saved-zones text, as stored, that is written or read back.
inline constexpr std::uint64_t MAX_STATE = 4'194'304;
// A manifest holds names and dates only: a larger or more deeply nested one
// is no job (it is rewritten whole by every change, so its size must stay
// bounded).
inline constexpr std::uint64_t MAX_MANIFEST = 16 * 1024 * 1024;
inline constexpr int MAX_JSON_DEPTH = 64;

// The subfolder names of a job by the language it was made in.
struct Subfolders {
  std::string_view lang;
  std::string_view share;
  std::string_view originals;
  std::string_view restored;
  std::string_view from_ai;
};
inline constexpr std::array<Subfolders, 6> SUBFOLDERS = {{
    {"it", "Da condividere", "Originali", "Ripristinati", AI_FOLDER},
    {"en", "To share", "Originals", "Restored", AI_FOLDER},
    {"es", "Para compartir", "Originales", "Restaurados", AI_FOLDER},
    {"fr", "\xC3\x80 partager", "Originaux", "Restaur\xC3\xA9s", AI_FOLDER},
    {"pt", "Para partilhar", "Originais", "Restaurados", AI_FOLDER},
    {"de", "Zum Teilen", "Originale", "Wiederhergestellt", AI_FOLDER},
}};
// The entry of `lang`; English for a code not in the table.
const Subfolders& subfolders_for(std::string_view lang);

// The manifest's "folders" record, in its order, every key and value as text.
using Folders = std::vector<std::pair<std::string, std::string>>;
// The value of `kind`, or nullopt.
std::optional<std::string> folder_entry(const Folders& folders, std::string_view kind);

// A job as the interface lists it. Prints its times only.
struct JobInfo {
  std::string id{};    // the job folder's name
  std::string name{};  // the same
  std::string created{};
  std::string used{};
  std::vector<std::string> originals{};
  std::vector<std::string> shared{};
  std::optional<std::string> key{};
  std::optional<std::string> report{};
  Folders folders{};

  // "id", "name", "created", "used", "originals", "shared", "key", "report"
  // (null when none); never the folders record.
  Json to_dict() const;
  friend bool operator==(const JobInfo&, const JobInfo&) = default;
};
std::ostream& operator<<(std::ostream& os, const JobInfo& job);

// One file of an export: the original, the name it gets in the job, its
// anonymised copy and that copy's name, and its report. Prints nothing of it.
struct SaveFile {
  std::filesystem::path original{};
  std::string original_name{};
  std::filesystem::path morva{};
  std::string morva_name{};
  std::optional<std::filesystem::path> report{};
};
std::ostream& operator<<(std::ostream& os, const SaveFile& file);

// What an export leaves for its job folder; the paths point into the
// engine's temporary folders. Prints `lang` and `replace` only.
struct SaveRequest {
  std::string name{};
  std::filesystem::path original{};
  std::string original_name{};
  std::filesystem::path morva{};
  std::string morva_name{};
  std::optional<std::string> key{};  // the sealed Key's bytes
  std::optional<std::filesystem::path> report{};
  std::string lang = "it";
  std::vector<SaveFile> more{};
  std::optional<Json> state{};  // a JSON object
  std::optional<std::string> replace{};

  // The first file (made of the request's own fields), then `more`.
  std::vector<SaveFile> files() const;
};
std::ostream& operator<<(std::ostream& os, const SaveRequest& request);

// A file the restore window offers for a job.
struct Candidate {
  std::filesystem::path path{};
  std::string where{};     // "from_ai" or "share"
  std::string modified{};  // UTC, YYYY-MM-DDTHH:MM:SS+00:00

  // "name" (the file name), "path", "where", "modified".
  Json to_dict() const;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};
std::ostream& operator<<(std::ostream& os, const Candidate& candidate);

// ---- names and paths ------------------------------------------------------

// One plain file or folder name: not empty, not "." or "..", and without
// "/", "\" or NUL.
bool is_plain_name(std::string_view name);
// The text form of a manifest value: a string as itself, anything else as
// its compact JSON text.
std::string text_of(const Json& value);
// Whether `target`, with every link resolved (a missing end is taken as
// written), lies at or under `folder`, resolved the same way. False when
// either cannot be resolved.
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& target);
// The folder of `kind` in a job: the recorded name, else `fallback`; an
// empty name, ".", "..", or a name that is not plain stands for the job
// folder itself.
std::filesystem::path kind_folder(const std::filesystem::path& job, const Folders& folders,
                                  std::string_view kind, std::string_view fallback);

// ---- time -------------------------------------------------------------------

// The current time in UTC to the second, "YYYY-MM-DDTHH:MM:SS+00:00".
std::string now_stamp();
// A time as that text, the fraction of its second dropped.
std::string utc_stamp(std::chrono::system_clock::time_point when);

// ---- the JSON files of a job -----------------------------------------------

// The stored form of a job's JSON file: two-space indentation, members in
// their order, UTF-8 as itself, no final line break.
std::string json_text(const Json& data);
// Writes json_text(data) over `path` with core::io::write_private: the hidden
// sibling ".<name>.tmp-" + 12 hex digits (created new, mode 0600) renamed
// over `path`. The folder must exist. Failure: E_WRITE_FAILED "workspace",
// the target unchanged and no sibling left.
void write_json(const std::filesystem::path& path, const Json& data);
// "Data/.pavilune.json" when that is a regular file inside the job folder,
// else ".pavilune.json" at the top, whether it exists or not.
std::filesystem::path manifest_path(const std::filesystem::path& folder);
// The manifest of `folder` as an object, or nullopt when the folder is no
// job: no manifest, one outside the folder through a link, unreadable, not
// UTF-8 JSON, not an object, "version" not 1, larger than MAX_MANIFEST or
// nested deeper than MAX_JSON_DEPTH. Never fails.
std::optional<Json> read_manifest(const std::filesystem::path& folder);
// The JobInfo of a folder whose manifest has been read.
JobInfo info(const std::filesystem::path& folder, const Json& manifest);
// The nesting depth of a JSON value (a scalar is 0), counted without
// recursion up to `limit` + 1.
int json_depth(const Json& value, int limit);

}  // namespace morva::storage::workspace
