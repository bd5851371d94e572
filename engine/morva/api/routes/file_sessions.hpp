// The engine's one file session: the spreadsheets the user works on, up to
// MAX_FILES of them, all sharing one 32-byte secret so that every preview,
// check, export and Key gives an original the same fake in every file; the
// last export's group with its key material; and the hooks that run when the
// session is cleared.
//
// Each open file is a SessionFile, held by shared ownership: the session, a
// request reading it, a find, a page thread and an export thread each keep
// their own reference, so a close or a forget never frees what another
// thread still uses. Closing releases the content (opened copies, secret,
// password, folder) and marks the file closed; a reader that comes after
// finds nothing open ("not_open"), and a result arriving for a closed file is
// dropped.
//
// Locks. The session lock guards the map of files, the secret and the
// group, and is never held while a file is closed or a hook runs. Each file
// has four independent locks (main, find, check, output view) plus two leaf
// locks of its own (its secret, its search token) that are held only for a
// copy. No code holds two of a file's four locks at once, and no file lock is
// taken under the session lock.
//
// Nothing here logs, and no printed form shows a path, a name, a secret, a
// password or an opened copy.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/restore/mapping/material.hpp"
#include "morva/storage/tempdirs.hpp"

namespace morva::api {

// The most files a session holds at once.
inline constexpr std::size_t MAX_FILES = 10;
// The size of the session secret.
inline constexpr std::size_t SECRET_SIZE = 32;
// The report language when an export names none.
inline constexpr std::string_view DEFAULT_LANG = "it";

using SheetsFilePtr = std::shared_ptr<core::formats::sheets::SheetsFile>;

// One file's part of its last export.
struct ExportResult {
  std::filesystem::path out;                    // the anonymised copy
  std::optional<std::filesystem::path> report;  // its report, when one was asked
  std::vector<core::Target> targets{};
  std::vector<std::string> cleanups{};
  std::string lang = std::string(DEFAULT_LANG);
  // What the Key needs lives in the session's group: nothing to wipe here.
  void wipe() {}
};
// "ExportResult(cleanups=[...], lang=it)": never a path or a target.
std::string to_string(const ExportResult& result);

// The last export of the open files and what its one Key needs.
struct ExportGroup {
  std::vector<std::string> fids;
  std::vector<std::vector<core::Target>> targets;
  std::vector<std::vector<std::string>> cleanups;
  std::string lang = std::string(DEFAULT_LANG);
  std::unique_ptr<core::restore::KeyMaterial> key{};
  // The session secret the export's fakes were drawn from: a Key is sealed
  // with it, whatever the session's secret has become since.
  base::SecureBuffer secret{};
  // Wipes the key material and the secret and lets them go.
  void wipe();
};
// "ExportGroup(fids=[...], cleanups=[...], lang=it)".
std::string to_string(const ExportGroup& group);

// 16 lower-case hex digits from 8 bytes of the system's secure random source.
std::string new_fid();

// The display name of a received file: percent-decoded as UTF-8 (an invalid
// sequence becomes U+FFFD, a "%" without two hex digits and a "+" stay as
// they are), backslashes taken as slashes, the part after the last slash,
// white space stripped at both ends, at most 200 characters; "file.xlsx"
// when nothing is left. Control characters are kept: the name is user data
// and never reaches a header, a path or a log.
std::string safe_name(std::optional<std::string_view> raw);

class SessionFile {
 public:
  // The folder is the file's own private one; it is removed at close.
  SessionFile(std::string fid, storage::tempdirs::JobDir folder, std::filesystem::path path,
              std::string name);
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;
  ~SessionFile();

  const std::string& fid() const { return fid_; }
  const std::filesystem::path& folder() const { return folder_path_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }

  // The session secret as this file holds it (a copy; empty once closed).
  base::SecureBuffer secret() const;
  void set_secret(std::span<const std::uint8_t> secret);

  // ---- under the main lock ----
  // The main lock guards the opened spreadsheet, the password, the export
  // result, the exporting flag and the closed flag.
  std::mutex& lock() { return lock_; }
  // The opened main copy; null until opened and after close.
  SheetsFilePtr sf;
  // The password of the successful open.
  std::optional<base::SecretString> password;
  // The last export's result.
  std::shared_ptr<ExportResult> result;
  // Whether an export job holds the file.
  bool exporting = false;
  // Set by close(), never cleared.
  bool closed() const { return closed_.load(); }

  // One export per file: refuses a file already exporting (INVALID_PLAN
  // "busy") or closed (FILE_NOT_FOUND), else marks it. Takes the main lock.
  void claim();
  // Clears the mark. Takes the main lock.
  void release();
  // Stores an export's result unless the file was closed meanwhile; returns
  // whether it was stored. Takes the main lock.
  bool store_result(std::shared_ptr<ExportResult> result);

  // ---- the find copy ----
  std::mutex& find_lock() { return find_lock_; }
  SheetsFilePtr find_sf;  // under find_lock
  // Set under find_lock by close(): a search that gets the lock afterwards
  // opens nothing.
  bool find_closed = false;
  // Cancels the token of the previous search and installs a new one, in one
  // step; the new token is returned. A closed file's token is born cancelled.
  std::shared_ptr<core::CancelToken> next_search();

  // ---- the check copy ----
  std::mutex& check_lock() { return check_lock_; }
  SheetsFilePtr check_sf;                       // under check_lock
  bool check_closed = false;                    // under check_lock: set by close()
  std::map<std::string, std::any> check_cache;  // under check_lock

  // ---- the output view ----
  std::mutex& out_lock() { return out_lock_; }
  SheetsFilePtr out_sf;     // under out_lock
  bool out_closed = false;  // under out_lock: set by close(), nothing opens after
  // Closes the output view under out_lock.
  void drop_output_view();

  // Releases everything, in this order: the secret, the password, the
  // result's wipe, the search token cancelled, the find copy (under its lock),
  // the output view, the check copy and cache (under their lock), the main
  // copy (under the main lock, so a page under way ends first), the folder.
  // Never fails; a second call finds nothing left.
  void close() noexcept;

 private:
  std::string fid_;
  storage::tempdirs::JobDir folder_;
  std::filesystem::path folder_path_;
  std::filesystem::path path_;
  std::string name_;

  mutable std::mutex secret_mutex_;
  base::SecureBuffer secret_;

  std::mutex lock_;
  std::atomic<bool> closed_{false};

  std::mutex find_lock_;
  std::mutex cancel_mutex_;
  std::shared_ptr<core::CancelToken> find_cancel_;
  bool search_closed_ = false;

  std::mutex check_lock_;
  std::mutex out_lock_;
};

// "SessionFile(fid=..., result=..., exporting=false, locks=main,find,check,out)".
std::string to_string(SessionFile& file);
std::ostream& operator<<(std::ostream& os, SessionFile& file);

using SessionFilePtr = std::shared_ptr<SessionFile>;

class FileSessions {
 public:
  FileSessions();
  FileSessions(const FileSessions&) = delete;
  FileSessions& operator=(const FileSessions&) = delete;
  ~FileSessions();

  // Puts `file` in the session. With `append` and a file already open it
  // joins them (INVALID_PLAN "too_many_files" at MAX_FILES, nothing changed);
  // otherwise it replaces them: a new secret, the group dropped, the old
  // files closed after the lock is let go. The file takes the session secret.
  void add(SessionFilePtr file, bool append = false);
  // Takes in an earlier export's secret: every open file takes it too, and
  // the group is dropped.
  void use_secret(std::span<const std::uint8_t> secret);
  // The open files in session order, a snapshot.
  std::vector<SessionFilePtr> files() const;
  // Drops the current group (wiping it), then keeps `group`.
  void set_group(std::unique_ptr<ExportGroup> group);
  // Calls `use` with the current group (null when none) under the session
  // lock; `use` must not call back into the session.
  void with_group(const std::function<void(const ExportGroup*)>& use) const;
  // Takes the file out and closes it; a file of the group drops the group.
  // An unknown id changes nothing.
  void remove(std::string_view fid);
  // The open file, or FILE_NOT_FOUND without params.
  SessionFilePtr get(std::string_view fid) const;
  std::size_t count() const;
  // A copy of the session secret.
  base::SecureBuffer secret() const;
  // Closes every file, draws a new secret, drops the group, then runs the
  // clear hooks in order.
  void clear();

  // Hooks, added while the application is built. `on_clear`: run at the end
  // of clear(). `on_file_closed`: run with the fid after each file the
  // session closes (the analysis process drops its copy of it).
  void add_clear_hook(std::function<void()> hook);
  void add_close_hook(std::function<void(const std::string& fid)> hook);

 private:
  void drop_group_locked();
  void close_files(const std::vector<SessionFilePtr>& files);

  mutable std::mutex mutex_;
  std::vector<SessionFilePtr> files_;
  base::SecureBuffer secret_;
  std::unique_ptr<ExportGroup> group_;
  std::vector<std::function<void()>> clear_hooks_;
  std::vector<std::function<void(const std::string&)>> close_hooks_;
};

}  // namespace morva::api
