/*
 * Keeps the list of open spreadsheets, the secret they share and the last export's group, and
 * takes a file apart when it leaves the list. FileSessions changes its state under one mutex,
 * moves departing files into a local variable and closes them once the mutex is free, so a slow
 * close does not hold up lookups. SessionFile::close then wipes the secret, cancels the search and
 * goes through the file's locks one after another, setting closed flags that later users of each
 * copy must test.
 */
#include "morva/api/routes/file_sessions.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <ostream>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/http.hpp"
#include "morva/api/reasons.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"

namespace morva::api {

namespace {

// Counted in decoded characters, not bytes: 200 three-byte characters keep all their 600 bytes.
constexpr std::size_t MAX_NAME = 200;
constexpr std::string_view DEFAULT_NAME = "file.xlsx";
// The longest extension (its dot included) a cut name keeps whole.
constexpr std::size_t MAX_KEPT_EXTENSION = 16;

base::SecureBuffer random_secret() {
  base::SecureBuffer secret(SECRET_SIZE);
  // RAND_bytes reports success only with 1; anything else throws, so a buffer without random
  // content never becomes a secret.
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    core::raise_error(core::ErrorCode::INTERNAL, reasons::NO_RANDOM);
  }
  return secret;
}

base::SecureBuffer copy_of(const base::SecureBuffer& bytes) {
  return base::SecureBuffer(bytes.span());
}

std::string join_codes(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ", ";
    out += codes[i];
  }
  return out + "]";
}

// Closes an opened copy; what it fails with is of no use to anyone closing.
void close_copy(SheetsFilePtr& sf) noexcept {
  // The caller holds the lock guarding `sf`. The reset below runs even when close() throws, so the
  // slot ends up null and a second call does nothing.
  if (!sf) return;
  try {
    sf->close();
  } catch (...) {
  }
  sf.reset();
}

}  // namespace

// ---- records ---------------------------------------------------------------

std::string to_string(const ExportResult& result) {
  return "ExportResult(cleanups=" + join_codes(result.cleanups) + ", lang=" + result.lang + ")";
}

void ExportGroup::wipe() {
  if (key) {
    key->wipe();
    key.reset();
  }
  secret.wipe();
}

std::string to_string(const ExportGroup& group) {
  std::string cleanups = "[";
  for (std::size_t i = 0; i < group.cleanups.size(); ++i) {
    if (i) cleanups += ", ";
    cleanups += join_codes(group.cleanups[i]);
  }
  cleanups += "]";
  return "ExportGroup(fids=" + join_codes(group.fids) + ", cleanups=" + cleanups +
         ", lang=" + group.lang + ")";
}

std::string new_fid() {
  unsigned char raw[8];
  if (RAND_bytes(raw, sizeof raw) != 1)
    core::raise_error(core::ErrorCode::INTERNAL, reasons::NO_RANDOM);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string fid;
  for (unsigned char byte : raw) {
    // High half first, so the byte 0x3A becomes "3a".
    fid += HEX[byte >> 4];
    fid += HEX[byte & 15];
  }
  return fid;
}

std::string safe_name(std::optional<std::string_view> raw) {
  // Decoding first, so an encoded slash separates like a typed one.
  std::string text = base::sanitize_utf8(percent_decode(raw.value_or(""), false));
  // "C%3A%5Cdocs%5Ca.xlsx" was decoded to "C:\docs\a.xlsx"; with its backslashes turned, the cut
  // after the last slash leaves "a.xlsx".
  std::replace(text.begin(), text.end(), '\\', '/');
  const std::size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.erase(0, slash + 1);
  std::string name(base::strip(text));
  // The byte offset after `count` characters from `from` (or the end).
  auto after_chars = [&name](std::size_t from, std::size_t count) {
    std::size_t pos = from;
    for (std::size_t kept = 0; pos < name.size() && kept < count; ++kept) {
      // Steps over whole characters, so a cut at the returned offset never splits a UTF-8
      // sequence.
      pos += base::decode_utf8_at(name, pos).length;
    }
    return pos;
  };
  if (after_chars(0, MAX_NAME) < name.size()) {
    // Too long: the stem is cut, the extension kept, since it decides
    // whether the file can be opened at all.
    const std::size_t dot = name.rfind('.');
    const std::size_t ext_size = dot == std::string::npos ? 0 : name.size() - dot;
    // A leading dot, a lone final dot or an extension over 16 bytes does not count, and the name
    // is then cut as plain text.
    const bool keep_ext =
        dot != std::string::npos && dot > 0 && ext_size > 1 && ext_size <= MAX_KEPT_EXTENSION;
    if (keep_ext) {
      const std::string ext = name.substr(dot);
      // ".xlsx" has 5 bytes, so 195 characters of stem stay and the name has 200 again. The size
      // is in bytes, so an extension with multi-byte characters only makes the result shorter.
      name.resize(after_chars(0, MAX_NAME - ext_size));
      name += ext;
    } else {
      name.resize(after_chars(0, MAX_NAME));
    }
  }
  // Reached for an absent name, for blanks, and for one ending in a slash such as "docs/".
  if (name.empty()) return std::string(DEFAULT_NAME);
  return name;
}

// ---- one open file ------------------------------------------------------------

SessionFile::SessionFile(std::string fid, storage::tempdirs::JobDir folder,
                         std::filesystem::path path, std::string name)
    : fid_(std::move(fid)),
      folder_(std::move(folder)),
      folder_path_(folder_.path()),
      path_(std::move(path)),
      name_(std::move(name)),
      secret_(random_secret()) {}

SessionFile::~SessionFile() {
  close();
}

base::SecureBuffer SessionFile::secret() const {
  std::lock_guard hold(secret_mutex_);
  return copy_of(secret_);
}

void SessionFile::set_secret(std::span<const std::uint8_t> secret) {
  // Copied before locking, so the lock covers only the move.
  base::SecureBuffer copy(secret);
  std::lock_guard hold(secret_mutex_);
  secret_ = std::move(copy);
}

// Test and mark share one hold of the lock, so of two simultaneous exports only one passes. A
// throw leaves the flag as it was; since release() clears it unconditionally, only a caller whose
// claim returned may release.
void SessionFile::claim() {
  std::lock_guard hold(lock_);
  if (closed_) core::raise_error(core::ErrorCode::FILE_NOT_FOUND);
  if (exporting) core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::BUSY);
  exporting = true;
}

void SessionFile::release() {
  std::lock_guard hold(lock_);
  exporting = false;
}

bool SessionFile::store_result(std::shared_ptr<ExportResult> stored) {
  std::lock_guard hold(lock_);
  // close() sets the flag under this same lock, so a result is either stored before that or
  // refused here.
  if (closed_) {
    if (stored) stored->wipe();
    return false;
  }
  result = std::move(stored);
  return true;
}

std::shared_ptr<core::CancelToken> SessionFile::next_search() {
  auto token = std::make_shared<core::CancelToken>();
  std::shared_ptr<core::CancelToken> previous;
  {
    std::lock_guard hold(cancel_mutex_);
    previous = std::exchange(find_cancel_, token);
    // close() sets search_closed_ and picks up the current token under the same mutex, so a token
    // is cancelled either there or here, whichever comes second.
    if (search_closed_) token->cancel();
  }
  if (previous) previous->cancel();
  return token;
}

// Leaves out_closed alone, unlike close(), so the view may be opened again afterwards.
void SessionFile::drop_output_view() {
  std::lock_guard hold(out_lock_);
  close_copy(out_sf);
}

void SessionFile::close() noexcept {
  {
    std::lock_guard hold(secret_mutex_);
    secret_.wipe();
  }
  std::shared_ptr<ExportResult> old_result;
  {
    // The password and the result are the main lock's; taking it only for
    // these two moves keeps a long open from holding up the cancel below.
    std::unique_lock hold(lock_, std::try_to_lock);
    // When the lock is busy, the password stays until the last block, which waits for the lock and
    // cleanses it there.
    if (hold.owns_lock()) {
      if (password) base::cleanse_capacity(*password);
      password.reset();
      old_result = result;
    }
  }
  if (old_result) old_result->wipe();
  std::shared_ptr<core::CancelToken> token;
  {
    std::lock_guard hold(cancel_mutex_);
    search_closed_ = true;
    token = find_cancel_;
  }
  // Must come before find_lock_ is taken: a running search that watches its token can stop early,
  // where the next block would otherwise wait for its full length.
  if (token) token->cancel();
  {
    std::lock_guard hold(find_lock_);
    find_closed = true;
    close_copy(find_sf);
  }
  {
    std::lock_guard hold(out_lock_);
    out_closed = true;
    close_copy(out_sf);
  }
  {
    std::lock_guard hold(check_lock_);
    check_closed = true;
    check_cache.clear();
    close_copy(check_sf);
  }
  {
    // Under the main lock: a page, a pivot read or an open under way ends
    // before its copy is closed, and every later one finds the file closed.
    std::lock_guard hold(lock_);
    // Atomic so that closed() can read it without the lock, yet written under it so that claim()
    // and store_result() cannot act on a stale value.
    closed_ = true;
    if (password) base::cleanse_capacity(*password);
    password.reset();
    close_copy(sf);
  }
  // Last, once the copies are closed, since some platforms refuse to delete a file that is still
  // open.
  folder_.remove();
}

// Takes the main lock, which is not recursive: a caller already holding it would deadlock.
std::string to_string(SessionFile& file) {
  std::string result = "None";
  bool exporting = false;
  {
    std::lock_guard hold(file.lock());
    if (file.result) result = to_string(*file.result);
    exporting = file.exporting;
  }
  return "SessionFile(fid=" + file.fid() + ", result=" + result +
         ", exporting=" + (exporting ? "true" : "false") + ", locks=main,find,check,out)";
}

std::ostream& operator<<(std::ostream& os, SessionFile& file) {
  return os << to_string(file);
}

// ---- the session -------------------------------------------------------------

FileSessions::FileSessions() : secret_(random_secret()) {}

// Closes the files directly, so neither the close hooks nor the clear hooks run here.
FileSessions::~FileSessions() {
  std::vector<SessionFilePtr> files;
  {
    std::lock_guard hold(mutex_);
    files.swap(files_);
    drop_group_locked();
  }
  for (const SessionFilePtr& file : files) file->close();
}

void FileSessions::drop_group_locked() {
  if (group_) group_->wipe();
  group_.reset();
}

void FileSessions::close_files(const std::vector<SessionFilePtr>& files) {
  std::vector<std::function<void(const std::string&)>> hooks;
  {
    std::lock_guard hold(mutex_);
    // Copied so that the hooks run without the session mutex and may call back into the session.
    hooks = close_hooks_;
  }
  for (const SessionFilePtr& file : files) {
    file->close();
    for (const auto& hook : hooks) hook(file->fid());
  }
}

void FileSessions::add(SessionFilePtr file, bool append) {
  std::vector<SessionFilePtr> aside;
  {
    std::lock_guard hold(mutex_);
    // An append to an empty session takes the other branch, so a first file always starts with a
    // new secret. With 10 files open, the eleventh throws before anything changes.
    if (append && !files_.empty()) {
      if (files_.size() >= MAX_FILES) {
        core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::TOO_MANY_FILES);
      }
      files_.push_back(file);
    } else {
      aside.swap(files_);
      files_.push_back(file);
      secret_ = random_secret();
      drop_group_locked();
    }
    // Still under the session mutex, so a concurrent use_secret() cannot leave this file with an
    // outdated secret. The order is session mutex, then the file's secret mutex.
    file->set_secret(secret_.span());
  }
  close_files(aside);
}

void FileSessions::use_secret(std::span<const std::uint8_t> secret) {
  std::lock_guard hold(mutex_);
  secret_ = base::SecureBuffer(secret);
  for (const SessionFilePtr& file : files_) file->set_secret(secret_.span());
  drop_group_locked();
}

std::vector<SessionFilePtr> FileSessions::files() const {
  std::lock_guard hold(mutex_);
  return files_;
}

void FileSessions::set_group(std::unique_ptr<ExportGroup> group) {
  std::lock_guard hold(mutex_);
  drop_group_locked();
  group_ = std::move(group);
}

void FileSessions::with_group(const std::function<void(const ExportGroup*)>& use) const {
  std::lock_guard hold(mutex_);
  use(group_.get());
}

void FileSessions::remove(std::string_view fid) {
  SessionFilePtr taken;
  {
    std::lock_guard hold(mutex_);
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const SessionFilePtr& f) { return f->fid() == fid; });
    if (it != files_.end()) {
      // Keeps a reference before the erase drops the session's own. Of two simultaneous removals
      // only one finds the file, so its hooks run once.
      taken = *it;
      files_.erase(it);
      if (group_ &&
          std::find(group_->fids.begin(), group_->fids.end(), fid) != group_->fids.end()) {
        drop_group_locked();
      }
    }
  }
  if (taken) close_files({taken});
}

SessionFilePtr FileSessions::get(std::string_view fid) const {
  {
    std::lock_guard hold(mutex_);
    for (const SessionFilePtr& file : files_) {
      // The reference keeps the object alive, not open: another thread may close it right after,
      // so callers check its state under the lock they use.
      if (file->fid() == fid) return file;
    }
  }
  core::raise_error(core::ErrorCode::FILE_NOT_FOUND);
}

std::size_t FileSessions::count() const {
  std::lock_guard hold(mutex_);
  return files_.size();
}

base::SecureBuffer FileSessions::secret() const {
  std::lock_guard hold(mutex_);
  return copy_of(secret_);
}

void FileSessions::clear() {
  std::vector<SessionFilePtr> aside;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard hold(mutex_);
    // Emptied and given a new secret in one hold, so a file added while the old ones are closing
    // belongs to the new session and stays open.
    aside.swap(files_);
    secret_ = random_secret();
    drop_group_locked();
    hooks = clear_hooks_;
  }
  close_files(aside);
  for (const auto& hook : hooks) hook();
}

void FileSessions::add_clear_hook(std::function<void()> hook) {
  std::lock_guard hold(mutex_);
  clear_hooks_.push_back(std::move(hook));
}

void FileSessions::add_close_hook(std::function<void(const std::string& fid)> hook) {
  std::lock_guard hold(mutex_);
  close_hooks_.push_back(std::move(hook));
}

}  // namespace morva::api
