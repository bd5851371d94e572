/*
 * Writes an export to disk as a job folder, either new or in place of an earlier export, and keeps
 * the small state document that goes with it. save_job builds a folder of its own and deletes it
 * whole on any failure, whereas update_job works in a folder that already holds the user's files
 * and so goes through Staging: copy everything under hidden names, swap, write the manifest,
 * settle. In both, the manifest is written after the files it names. Leftovers of the old export
 * are removed only once the new one stands.
 */
#include "morva/storage/workspace/save.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/small_file.hpp"
#include "morva/storage/tempdirs.hpp"
#include "morva/storage/workspace/fsops.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "morva/storage/workspace/names.hpp"

namespace morva::storage::workspace {

namespace {

constexpr const char* kLogger = "morva.storage.workspace";
constexpr std::string_view kKeyExtension = ".morvakey";
constexpr std::string_view kReportSuffix = "_report.html";

std::string stem_of(std::string_view name) {
  return std::string(name.substr(0, name.size() - extension_of(name).size()));
}

// The same `taken` set must be passed for all the files of one save, since it is what
// distinct_name has to keep their names apart.
std::string copy_name_of(const SaveFile& file, std::set<std::string>& taken) {
  // The fallback keeps the extension of the source file, so a copy with an unusable name still
  // opens as its type, for example "morva.xlsx".
  const std::string fallback = "morva" + std::string(extension_of(file.morva.filename().string()));
  return distinct_name(safe_name(file.morva_name, fallback), taken);
}

std::string original_name_of(const SaveFile& file, std::set<std::string>& taken) {
  const std::string fallback =
      "original" + std::string(extension_of(file.original.filename().string()));
  return distinct_name(safe_name(file.original_name, fallback), taken);
}

bool has_report(const SaveFile& file) {
  // A report that is named in the request but is not on disk is treated as absent, and the save
  // goes on without it.
  return file.report && regular_file_at(*file.report);
}

Json names_json(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

Json first_or_null(const std::vector<std::string>& names) {
  return names.empty() ? Json(nullptr) : Json(names.front());
}

void check_state(const SaveRequest& req) {
  // Measured on the serialised text, against the same limit job_state uses when it reads the file
  // back.
  if (req.state && json_text(*req.state).size() > MAX_STATE) {
    core::raise_error(core::ErrorCode::INVALID_PLAN, reason::TOO_LARGE);
  }
}

// Inode numbers are unique only within one device, so both are needed to tell that two paths lead
// to the same file.
struct FileId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link and its target get the same identity; a path that does not exist
  // gets none.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The case-folded names of everything in `folder`.
std::set<std::string> folded_entries(const std::filesystem::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    out.insert(base::casefold(it->path().filename().string()));
  }
  // A partial listing would make taken names look free, so a failed one is an error and not a
  // shorter set.
  if (ec) raise_fs(ec.value());
  return out;
}

// The new files of an update, each under a hidden name beside its place
// until every one is there; then swapped in, the files they replace kept
// aside until the manifest is written, so that any failure can put the job
// back as it was.
class Staging {
 public:
  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  // Leaving the scope without settle(), as an exception does, undoes the update.
  ~Staging() {
    if (!settled_) roll_back();
  }

  void copy(const std::filesystem::path& src, const std::filesystem::path& dest, bool fresh) {
    // The hidden name is in the destination's own folder, so the later step is a rename and not a
    // second copy.
    const std::filesystem::path temp = core::io::hidden_sibling(dest, ".partial-", 8);
    copy_new_file(src, temp);
    items_.push_back({temp, dest, {}, fresh, false});
  }
  void write(std::string_view data, const std::filesystem::path& dest) {
    const std::filesystem::path temp = core::io::hidden_sibling(dest, ".partial-", 8);
    write_new_file(temp, data);
    // Not fresh: the Key and the state may replace the file of the same name from the previous
    // export.
    items_.push_back({temp, dest, {}, false, false});
  }

  // Moves every staged file to its place. A file already there is first
  // moved aside (a fresh one must not be there at all).
  void swap_in() {
    for (Item& item : items_) {
      if (item.fresh) {
        // The folder was listed earlier, so a file may have taken the name since. RENAME_NOREPLACE
        // makes that an error instead of overwriting an original.
        if (::renameat2(AT_FDCWD, item.temp.c_str(), AT_FDCWD, item.dest.c_str(),
                        RENAME_NOREPLACE) != 0) {
          raise_fs(errno);
        }
        item.placed = true;
        continue;
      }
      struct stat st {};
      // lstat looks at the entry itself, so a link under this name is moved aside as a link and
      // its target stays untouched.
      if (::lstat(item.dest.c_str(), &st) == 0) {
        // A folder under a file's name is the user's, not a file to replace.
        if (S_ISDIR(st.st_mode)) raise_fs(EISDIR);
        const std::filesystem::path aside = core::io::hidden_sibling(item.dest, ".previous-", 8);
        if (std::rename(item.dest.c_str(), aside.c_str()) != 0) raise_fs(errno);
        item.aside = aside;
      }
      if (std::rename(item.temp.c_str(), item.dest.c_str()) != 0) raise_fs(errno);
      item.placed = true;
    }
  }

  // Keeps the new files: the ones they replaced go.
  void settle() noexcept {
    // Only the set-aside files are deleted, which is the point of no return: afterwards the
    // previous contents are gone.
    for (const Item& item : items_) {
      if (!item.aside.empty()) unlink_quietly(item.aside);
    }
    settled_ = true;
  }

  // Whether `id` is one of the files put in place.
  bool holds(const std::optional<FileId>& id) const {
    // Needed because file_id also gives nullopt for a destination that has vanished, and two empty
    // values would compare equal.
    if (!id) return false;
    for (const Item& item : items_) {
      if (file_id(item.dest) == id) return true;
    }
    return false;
  }

 private:
  struct Item {
    std::filesystem::path temp;
    std::filesystem::path dest;
    std::filesystem::path aside;
    bool fresh;
    bool placed;
  };

  void roll_back() noexcept {
    // Undone in the reverse of the order in which swap_in placed the files.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (!it->placed) {
        unlink_quietly(it->temp);
        continue;
      }
      // Placed with nothing set aside means the name was free before, so going back means removing
      // the file.
      if (it->aside.empty()) {
        unlink_quietly(it->dest);
      } else {
        // Renaming over the new file replaces it in one step, so it need not be unlinked first.
        std::rename(it->aside.c_str(), it->dest.c_str());
      }
    }
  }

  std::vector<Item> items_;
  bool settled_ = false;
};

// Removes the stale file `name` of `folder` unless it is not a plain name,
// lies outside the job, or is (by case-folded name or by inode) one of the
// files the update has just put in place, as on a mount that ignores case.
void remove_stale(const std::filesystem::path& job, const std::filesystem::path& folder,
                  const std::string& name, const std::set<std::string>& new_folded,
                  const Staging& staging) {
  // On a mount that ignores case, an old "Report.csv" and a new "report.csv" are one file, and
  // removing the old name would delete the new copy.
  if (!is_plain_name(name) || new_folded.contains(base::casefold(name))) return;
  const std::filesystem::path path = folder / name;
  // Only the parent folder has to lie inside the job: unlinking a link removes the link and not
  // what it points to.
  if (!lies_inside(job, path.parent_path()) || staging.holds(file_id(path))) return;
  unlink_quietly(path);
}

}  // namespace

JobInfo save_job(const std::filesystem::path& root, const SaveRequest& req,
                 logging_setup::LogTree& logs) {
  // An empty `replace` counts as no job to replace, and a new one is made.
  if (req.replace && !req.replace->empty()) return update_job(root, *req.replace, req, logs);
  // Checked before anything touches the disk, so an oversized state leaves no folder behind.
  check_state(req);
  ensure_root(root);
  const std::filesystem::path folder = unique_path(root, safe_name(req.name));
  // A folder of that name appearing meanwhile fails here, and is not ours
  // to remove.
  make_folder(folder, false);
  Json manifest;
  try {
    const Subfolders& names = subfolders_for(req.lang);
    const std::filesystem::path originals = folder / std::string(names.originals);
    const std::filesystem::path data = folder / std::string(DATA_FOLDER);
    make_folder(originals, false);
    make_folder(data, false);
    make_folder(folder / std::string(AI_FOLDER), false);

    std::set<std::string> copies_taken, originals_taken, reports_taken;
    std::vector<std::string> copies, originals_list, reports;
    for (const SaveFile& file : req.files()) {
      const std::string copy = copy_name_of(file, copies_taken);
      const std::string original = original_name_of(file, originals_taken);
      copy_atomic(file.morva, folder / copy);
      copy_atomic(file.original, originals / original);
      copies.push_back(copy);
      originals_list.push_back(original);
      if (has_report(file)) {
        // Named after the copy, "sales.xlsx" giving "sales_report.html". "sales.csv" in the same
        // export has the same stem, which is why reports need a set of taken names of their own.
        const std::string report =
            distinct_name(stem_of(copy) + std::string(kReportSuffix), reports_taken);
        copy_atomic(*file.report, data / report);
        reports.push_back(report);
      }
    }
    std::optional<std::string> key_name;
    if (req.key) {
      key_name = folder.filename().string() + std::string(kKeyExtension);
      // The Key is written under a hidden name and then renamed, so its final name does not appear
      // on a half-written file.
      const std::filesystem::path partial = data / ("." + *key_name + ".partial");
      write_new_file(partial, *req.key);
      commit_rename(partial, data / *key_name);
    }
    manifest = Json::object();
    manifest["version"] = MANIFEST_VERSION;
    manifest["created"] = now_stamp();
    manifest["originals"] = names_json(originals_list);
    manifest["shared"] = names_json(copies);
    manifest["key"] = key_name ? Json(*key_name) : Json(nullptr);
    // "report" holds the first name or null, and "reports" the full list.
    manifest["report"] = first_or_null(reports);
    manifest["reports"] = names_json(reports);
    // The empty "share" means the anonymised copies lie directly in the job folder, while the
    // others name subfolders.
    manifest["folders"] = Json{{"share", ""},
                               {"originals", names.originals},
                               {"restored", names.restored},
                               {"from_ai", AI_FOLDER},
                               {"data", DATA_FOLDER}};
    if (req.state) {
      write_json(data / std::string(STATE), *req.state);
      manifest["state"] = STATE;
    }
    write_json(data / std::string(MANIFEST), manifest);
  } catch (...) {
    // The folder was created by this call, so everything in it is ours and can be removed as a
    // whole before the error goes on.
    tempdirs::remove_tree(folder);
    throw;
  }
  logs.logger(kLogger).info("job saved", logging_setup::Extra{.count = 1});
  return info(folder, manifest);
}

JobInfo update_job(const std::filesystem::path& root, std::string_view job_id,
                   const SaveRequest& req, logging_setup::LogTree& logs) {
  check_state(req);
  const std::filesystem::path folder = job_folder(root, job_id);
  std::optional<Json> read = read_manifest(folder);
  if (!read) core::raise_error(core::ErrorCode::FILE_NOT_FOUND, reason::JOB);
  Json manifest = std::move(*read);
  // Taken before the manifest is changed: the old names in `job` are needed at the end to find
  // what the new export no longer uses.
  const JobInfo job = info(folder, manifest);
  std::vector<std::string> old_reports;
  // Read now for the same reason, since "reports" is overwritten below.
  if (const auto it = manifest.find("reports"); it != manifest.end() && it->is_array()) {
    for (const Json& name : *it) old_reports.push_back(text_of(name));
  }
  const std::filesystem::path share = kind_folder(folder, job.folders, "share", "Da condividere");
  const std::filesystem::path originals =
      kind_folder(folder, job.folders, "originals", "Originali");
  const std::filesystem::path data = kind_folder(folder, job.folders, "data", "");
  // A recorded folder that is a link out of the job is never written into.
  for (const auto* place : {&share, &originals, &data}) {
    if (!lies_inside(folder, *place)) raise_fs(EPERM);
  }
  make_folder(originals, true);
  make_folder(data, true);

  Staging staging;
  std::set<std::string> copies_taken, originals_taken, reports_taken;
  std::vector<std::string> copies, originals_list, reports;
  // Taken after make_folder, so that the folder exists and has an identity to compare with.
  const std::optional<FileId> originals_id = file_id(originals);
  for (const SaveFile& file : req.files()) {
    const std::string copy = copy_name_of(file, copies_taken);
    // Copies may replace those of the previous export under the same name, so they are not marked
    // fresh.
    staging.copy(file.morva, share / copy, false);
    copies.push_back(copy);
    std::string original;
    // The source is already one of the job's originals, so it keeps its name and is not copied.
    // Comparing identities instead of path texts also recognises the folder when it is reached
    // through a link.
    if (originals_id && file_id(file.original.parent_path()) == originals_id) {
      original = file.original.filename().string();
      originals_taken.insert(base::casefold(original));
    } else {
      // A new original must avoid everything in the folder, including files the manifest does not
      // list. Originals staged earlier in this loop are there only under their hidden names, so
      // the names chosen for them are added separately.
      std::set<std::string> avoid = folded_entries(originals);
      avoid.insert(originals_taken.begin(), originals_taken.end());
      original = original_name_of(file, avoid);
      // Recorded by hand because `avoid` is a temporary copy, and the next file would otherwise
      // not know of this name.
      originals_taken.insert(base::casefold(original));
      staging.copy(file.original, originals / original, true);
    }
    originals_list.push_back(original);
    if (has_report(file)) {
      const std::string report =
          distinct_name(stem_of(copy) + std::string(kReportSuffix), reports_taken);
      staging.copy(*file.report, data / report, false);
      reports.push_back(report);
    }
  }
  // The recorded name is kept, so the new Key replaces the old one even if the job folder has been
  // renamed since. A name that is not plain is not used as a path.
  const std::string key_name = job.key && is_plain_name(*job.key)
                                   ? *job.key
                                   : folder.filename().string() + std::string(kKeyExtension);
  if (req.key) staging.write(*req.key, data / key_name);
  if (req.state) staging.write(json_text(*req.state), data / std::string(STATE));

  // The existing manifest is edited, not rebuilt, so fields not set here, such as "created" and
  // the "restored" records, carry over.
  manifest["updated"] = now_stamp();
  manifest["used"] = now_stamp();
  manifest["originals"] = names_json(originals_list);
  manifest["shared"] = names_json(copies);
  // An export without a Key clears the entry, and the file itself is removed at the end.
  manifest["key"] = req.key ? Json(key_name) : Json(nullptr);
  manifest["report"] = first_or_null(reports);
  manifest["reports"] = names_json(reports);
  if (req.state) manifest["state"] = STATE;

  // The order matters: the manifest is written once the files it names are in place, and the
  // replaced files are kept until it is. If that write throws, the Staging destructor takes the
  // swap back.
  staging.swap_in();
  write_json(manifest_path(folder), manifest);
  staging.settle();

  // The job now reads as the new export; what is left of the old one goes,
  // best effort.
  std::set<std::string> copies_folded, reports_folded;
  for (const auto& n : copies) copies_folded.insert(base::casefold(n));
  for (const auto& n : reports) reports_folded.insert(base::casefold(n));
  for (const std::string& name : job.shared) {
    // An exact match was just replaced or rewritten, so only names that the new export dropped go
    // on to remove_stale, which then also compares them by case and identity.
    if (std::find(copies.begin(), copies.end(), name) == copies.end()) {
      remove_stale(folder, share, name, copies_folded, staging);
    }
  }
  for (const std::string& name : old_reports) {
    if (std::find(reports.begin(), reports.end(), name) == reports.end()) {
      remove_stale(folder, data, name, reports_folded, staging);
    }
  }
  // No new Key was staged, so there are no new names to compare with and the set is empty.
  if (!req.key) remove_stale(folder, data, key_name, {}, staging);
  logs.logger(kLogger).info("job updated", logging_setup::Extra{.count = copies.size()});
  return info(folder, manifest);
}

std::optional<Json> job_state(const std::filesystem::path& root, std::string_view job_id) {
  const std::filesystem::path folder = job_folder(root, job_id);
  const std::optional<Json> manifest = read_manifest(folder);
  if (!manifest) return std::nullopt;
  const auto state = manifest->find("state");
  if (state == manifest->end() || !state->is_string()) return std::nullopt;
  const std::string name = state->get<std::string>();
  if (!is_plain_name(name)) return std::nullopt;
  // The state file is looked up beside the manifest, wherever that lies, and not in the recorded
  // data folder.
  const std::filesystem::path path = manifest_path(folder).parent_path() / name;
  if (!lies_inside(folder, path)) return std::nullopt;
  const SmallFile file = read_small_file(path, MAX_STATE);
  // The read is capped at MAX_STATE, and the bytes must be valid UTF-8 before they are parsed.
  if (file.status != SmallFile::Status::OK || !base::is_valid_utf8(file.bytes)) return std::nullopt;
  Json doc = Json::parse(file.bytes, nullptr, false);
  // Malformed text comes back as a discarded value instead of an exception. Anything but an
  // object, or nesting beyond the limit, is likewise treated as no state.
  if (doc.is_discarded() || !doc.is_object() || json_depth(doc, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) {
    return std::nullopt;
  }
  return doc;
}

void touch_job(const std::filesystem::path& root, std::string_view job_id) noexcept {
  try {
    const std::filesystem::path folder = job_folder(root, job_id);
    std::optional<Json> manifest = read_manifest(folder);
    // With no readable manifest there is nothing to stamp, and writing one would replace the job's
    // record with a lone time.
    if (!manifest) return;
    (*manifest)["used"] = now_stamp();
    write_json(manifest_path(folder), *manifest);
  } catch (...) {
    // A job that cannot be stamped stays as it was.
  }
}

}  // namespace morva::storage::workspace
