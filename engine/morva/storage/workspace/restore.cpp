/*
 * Answers questions about a saved job by reading its manifest through get_job, turning recorded
 * names into paths, and passing those paths through job_file, which refuses a name that leaves the
 * job folder. The Key is optional, but a missing original ends the call with an error.
 * restore_candidates builds on ai_folder, so even listing the candidates can create that folder
 * and update the manifest. A restore reserves its output with restored_path first and is logged in
 * the manifest by record_restored afterwards; restored_records reads that list back.
 */
#include "morva/storage/workspace/restore.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#include "morva/base/dates.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/workspace/fsops.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "morva/storage/workspace/names.hpp"

namespace morva::storage::workspace {

namespace {

[[noreturn]] void missing_original() {
  core::raise_error(core::ErrorCode::FILE_NOT_FOUND, reason::ORIGINAL);
}

// The recorded file `name` of `folder` when it is a plain name of a regular
// file inside the job folder.
std::optional<std::filesystem::path> job_file(const std::filesystem::path& job,
                                              const std::filesystem::path& folder,
                                              const std::string& name) {
  // Checked before the join, since an absolute name would replace `folder` altogether and ".."
  // would climb out of it.
  if (!is_plain_name(name)) return std::nullopt;
  const std::filesystem::path path = folder / name;
  if (!lies_inside(job, path) || !regular_file_at(path)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> key_of(const std::filesystem::path& folder,
                                            const JobInfo& job) {
  // A job saved without a Key and a job whose Key file is gone both give nullopt, so callers can
  // go on without one.
  if (!job.key) return std::nullopt;
  return job_file(folder, kind_folder(folder, job.folders, "data", ""), *job.key);
}

struct Mtime {
  double seconds;
  std::string text;
};

std::optional<Mtime> mtime_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  Mtime out;
  // The fraction is kept for comparing and sorting; the text below is made from whole seconds
  // only.
  out.seconds = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  out.text = utc_stamp(std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec));
  return out;
}

// The local time zone's reading of a wall-clock date and time.
std::optional<double> local_seconds(const base::DateTime& dt) {
  // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
  std::tm tm{};
  tm.tm_year = dt.date.year - 1900;
  tm.tm_mon = dt.date.month - 1;
  tm.tm_mday = dt.date.day;
  tm.tm_hour = dt.time.hour;
  tm.tm_min = dt.time.minute;
  tm.tm_sec = dt.time.second;
  // A negative value lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t) + dt.time.microsecond / 1e6;
}

}  // namespace

// Splits off the zone, parses the rest as a wall-clock time and subtracts the offset. For
// "2024-05-01T10:00:00+02:00" the sign is at index 19, the offset is 7200 seconds, and the result
// is 08:00 UTC of that day. Without a zone, local_seconds does the conversion.
std::optional<double> parse_timestamp(std::string_view text) {
  // The offset follows the time: search past the date.
  std::optional<double> offset;
  std::string_view local = text;
  if (text.ends_with('Z')) {
    offset = 0;
    local = text.substr(0, text.size() - 1);
  } else if (text.size() > 10) {
    const std::size_t sign = text.find_last_of("+-");
    // The date fills indexes 0 to 9 and the separator is at 10, so only a sign after that can
    // start an offset. The last hyphen of "2024-05-01T10:00:00" is at index 7 and is ignored.
    if (sign != std::string_view::npos && sign > 10) {
      const std::string_view off = text.substr(sign + 1);
      // The offset must have a colon after two characters: "+02:00" goes on to the time parser,
      // while "+0200" makes the whole text unreadable. The size test comes first so that off[2]
      // exists.
      if (off.size() < 4 || off[2] != ':') return std::nullopt;
      const auto hh = base::parse_iso_time(off);
      if (!hh || hh->hour > 23) return std::nullopt;
      const double span =
          hh->hour * 3600.0 + hh->minute * 60.0 + hh->second + hh->microsecond / 1e6;
      // Signed as written, so subtracting it at the end gives UTC: "-05:00" becomes -18000 and
      // adds five hours.
      offset = text[sign] == '-' ? -span : span;
      local = text.substr(0, sign);
    }
  }
  const auto dt = base::parse_iso_datetime(local);
  if (!dt) return std::nullopt;
  if (!offset) return local_seconds(*dt);
  // Days since the epoch as a difference of ordinals: 1970-01-02 gives 1, and earlier dates give
  // negative numbers.
  const double days =
      static_cast<double>(base::to_ordinal(dt->date) - base::to_ordinal({1970, 1, 1}));
  return days * 86400 + dt->time.hour * 3600.0 + dt->time.minute * 60.0 + dt->time.second +
         dt->time.microsecond / 1e6 - *offset;
}

JobOriginals job_originals(const std::filesystem::path& root, std::string_view job_id) {
  const std::filesystem::path folder = job_folder(root, job_id);
  JobOriginals out{{}, std::nullopt, get_job(root, job_id)};
  const std::filesystem::path originals =
      kind_folder(folder, out.job.folders, "originals", "Originali");
  // An empty list would otherwise pass through the loop and return a job with no originals as a
  // success.
  if (out.job.originals.empty()) missing_original();
  for (const std::string& name : out.job.originals) {
    const auto path = job_file(folder, originals, name);
    // One unusable original fails the whole call, so the returned paths match job.originals index
    // for index.
    if (!path) missing_original();
    out.originals.push_back(*path);
  }
  out.key = key_of(folder, out.job);
  return out;
}

JobFirstFile job_files(const std::filesystem::path& root, std::string_view job_id) {
  const std::filesystem::path folder = job_folder(root, job_id);
  JobInfo job = get_job(root, job_id);
  if (job.originals.empty()) missing_original();
  const auto path = job_file(folder, kind_folder(folder, job.folders, "originals", "Originali"),
                             job.originals.front());
  if (!path) missing_original();
  // key_of reads `job`, so it has to run before `job` is moved into the result.
  std::optional<std::filesystem::path> key = key_of(folder, job);
  return {*path, std::move(key), std::move(job)};
}

std::string lang_of(const Folders& folders) {
  for (const std::string_view kind : {"originals", "share"}) {
    const std::optional<std::string> name = folder_entry(folders, kind);
    // An empty name tells nothing about the language. save_job records "share" as "", so for such
    // jobs only the "originals" name can decide.
    if (!name || name->empty()) continue;
    for (const Subfolders& entry : SUBFOLDERS) {
      const std::string_view known = kind == "originals" ? entry.originals : entry.share;
      if (known == *name) return std::string(entry.lang);
    }
  }
  return "it";
}

std::filesystem::path ai_folder(const std::filesystem::path& root, std::string_view job_id) {
  const std::filesystem::path folder = job_folder(root, job_id);
  // An unreadable manifest becomes an empty object, which still yields a default folder name below
  // but also blocks the write, so no manifest is made up here.
  Json manifest = read_manifest(folder).value_or(Json::object());
  const Folders folders = info(folder, manifest).folders;
  const std::optional<std::string> recorded = folder_entry(folders, "from_ai");
  const std::string name = recorded && !recorded->empty()
                               ? *recorded
                               : std::string(subfolders_for(lang_of(folders)).from_ai);
  // A recorded name that is not plain gives the job folder itself; restore_candidates tests for
  // that result and then lists nothing from it.
  const std::filesystem::path path = is_plain_name(name) ? folder / name : folder;
  try {
    // Made before it is recorded: if this throws, the write is skipped and the manifest does not
    // name a folder that could not be created.
    if (path != folder) make_folder(path, true);
    // True when nothing, or an empty name, was recorded. A job that already names its folder is
    // not rewritten on each call.
    if (recorded != name && !manifest.empty()) {
      Json record = Json::object();
      // The other folder names are copied over first, because the new object replaces the whole
      // "folders" entry.
      for (const auto& [key, value] : folders) record[key] = value;
      record["from_ai"] = name;
      manifest["folders"] = std::move(record);
      write_json(manifest_path(folder), manifest);
    }
  } catch (const core::MorvaError&) {
    // A read-only or synchronised job still answers with its folder.
  }
  return path;
}

bool restorable(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // The leading dot covers ".~lock" files as well as "." and "..", which the directory loop in
  // restore_candidates hands over too.
  if (name.starts_with('.') || name.starts_with("~$")) return false;
  const std::string ext = base::lower(extension_of(name));
  // The name tests come first, so the file system is asked only about files that could be offered.
  if (std::find(RESTORABLE.begin(), RESTORABLE.end(), ext) == RESTORABLE.end()) return false;
  return regular_file_at(path);
}

std::vector<Candidate> restore_candidates(const std::filesystem::path& root,
                                          std::string_view job_id) {
  const std::filesystem::path folder = job_folder(root, job_id);
  const JobInfo job = get_job(root, job_id);
  struct Found {
    double seconds;
    Candidate candidate;
  };
  std::vector<Found> found;
  const auto record = [&](const std::filesystem::path& path, const char* where) {
    // A file whose times cannot be read, for example because it was deleted since the listing, is
    // left out without an error.
    if (const auto mtime = mtime_of(path)) {
      found.push_back({mtime->seconds, {path, where, mtime->text}});
    }
  };

  const std::filesystem::path from_ai = ai_folder(root, job_id);
  // Listing the job folder itself would offer its anonymised copies as files from the AI, since
  // new jobs keep those copies there.
  if (from_ai != folder && lies_inside(folder, from_ai)) {
    // When the folder cannot be opened the pointer is null: the loop does not start and closedir
    // is not called.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from_ai.c_str()), ::closedir);
    try {
      for (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr; entry != nullptr;
           entry = ::readdir(dir.get())) {
        const std::filesystem::path path = from_ai / entry->d_name;
        if (restorable(path) && lies_inside(folder, path)) record(path, "from_ai");
      }
    } catch (const core::MorvaError&) {
      // What was found before the failure is still offered.
    }
  }

  // Without a readable creation time there is nothing to measure an edit against, so no anonymised
  // copy is offered.
  if (const std::optional<double> created = parse_timestamp(job.created)) {
    const std::filesystem::path share = kind_folder(folder, job.folders, "share", "Da condividere");
    for (const std::string& name : job.shared) {
      try {
        const auto path = job_file(folder, share, name);
        if (!path || !restorable(*path)) continue;
        const auto mtime = mtime_of(*path);
        // With a job made at second 1000, a copy changed at 1120 is not offered and one changed at
        // 1120.5 is. The margin keeps out copies whose time only reflects the export itself.
        if (mtime && mtime->seconds > *created + EDITED_AFTER) {
          found.push_back({mtime->seconds, {*path, "share", mtime->text}});
        }
      } catch (const core::MorvaError&) {
        // This copy cannot be looked at; the others still can.
      }
    }
  }
  // Sorted on the precise seconds, so two files with the same displayed time can still be told
  // apart. The stable sort keeps the collection order for true ties.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.seconds > b.seconds; });
  std::vector<Candidate> out;
  for (auto& f : found) out.push_back(std::move(f.candidate));
  return out;
}

std::filesystem::path restored_path(const std::filesystem::path& root, std::string_view job_id,
                                    std::string_view name) {
  const std::filesystem::path folder = job_folder(root, job_id);
  const JobInfo job = get_job(root, job_id);
  const std::filesystem::path restored =
      kind_folder(folder, job.folders, "restored", "Ripristinati");
  if (restored != folder) make_folder(restored, true);
  // Unlike a recorded file, which is merely treated as missing, a restored folder that leads out
  // of the job is an error: a new file is about to be created in it.
  if (!lies_inside(folder, restored)) raise_fs(EPERM);
  const std::string safe = safe_name(name, RESTORED_FALLBACK);
  const std::string_view ext = extension_of(safe);
  // The number goes between stem and extension: "report.xlsx" is followed by "report (2).xlsx".
  const std::string stem = safe.substr(0, safe.size() - ext.size());
  for (int n = 1;; ++n) {
    const std::string candidate =
        n == 1 ? safe : stem + " (" + std::to_string(n) + ")" + std::string(ext);
    const std::filesystem::path path = restored / candidate;
    // Creating the file is itself the test for a free name, so no other call can take it between a
    // check and the creation. errno must be read before any other call can change it.
    if (core::io::create_private(path)) return path;
    if (errno != EEXIST) raise_fs(errno);
  }
}

void record_restored(const std::filesystem::path& root, std::string_view job_id,
                     RestoredRecord record) noexcept {
  try {
    const std::filesystem::path folder = job_folder(root, job_id);
    std::optional<Json> manifest = read_manifest(folder);
    // Without a manifest nothing is written; a file holding only a restore record would not
    // describe the job.
    if (!manifest) return;
    Json list = Json::array();
    // A missing "restored" entry, or one that is not an array, starts a new list.
    if (auto found = manifest->find("restored"); found != manifest->end() && found->is_array()) {
      list = *found;
    }
    Json entry = Json::object();
    entry["name"] = std::move(record.name);
    // The time is taken here, so whatever the caller put in record.when is ignored.
    entry["when"] = now_stamp();
    entry["ok"] = record.ok;
    entry["restored"] = record.restored;
    entry["ambiguous"] = record.ambiguous;
    entry["not_restored"] = record.not_restored;
    list.push_back(std::move(entry));
    // Entries are appended at the end, so the oldest are at the front: with 201 entries the first
    // one goes.
    if (list.size() > MAX_RESTORED_RECORDS) {
      list.erase(list.begin(),
                 list.begin() + static_cast<std::ptrdiff_t>(list.size() - MAX_RESTORED_RECORDS));
    }
    (*manifest)["restored"] = std::move(list);
    write_json(manifest_path(folder), *manifest);
  } catch (...) {
    // The restored file is in the job either way; only its record is missing.
  }
}

std::vector<RestoredRecord> restored_records(const Json& manifest) {
  std::vector<RestoredRecord> out;
  const auto found = manifest.is_object() ? manifest.find("restored") : manifest.end();
  // For a manifest that is not an object, end() stands in for "not found", so both cases return an
  // empty list.
  if (found == manifest.end() || !found->is_array()) return out;
  for (const Json& entry : *found) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    const auto ok = entry.find("ok");
    // The name and the outcome are required; an entry without them is skipped, while a missing
    // time or count only leaves its default.
    if (name == entry.end() || !name->is_string() || ok == entry.end() || !ok->is_boolean()) {
      continue;
    }
    RestoredRecord record;
    record.name = name->get<std::string>();
    record.ok = ok->get<bool>();
    if (auto when = entry.find("when"); when != entry.end() && when->is_string()) {
      record.when = when->get<std::string>();
    }
    const auto count = [&entry](const char* key) -> std::int64_t {
      const auto it = entry.find(key);
      // Only integers count: text or a fractional number such as 3.5 reads as 0.
      return it != entry.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
    };
    record.restored = count("restored");
    record.ambiguous = count("ambiguous");
    record.not_restored = count("not_restored");
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace morva::storage::workspace
