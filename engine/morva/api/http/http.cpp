/*
 * Implements the request and answer types that the guard and cross-origin code work on.
 * parse_target must run before anyone reads a request's path or query, since it fills both from
 * the raw target. Answers carry either text in memory or a FileBody, which owns an open descriptor
 * until its last shared owner is gone. Its open and of_bytes both finish in adopt, where the file
 * type is checked and the size is taken. Request bodies arrive in chunks through a callback, and
 * read_body gathers them under a limit.
 */
#include "morva/api/http/http.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "morva/core/errors.hpp"

namespace morva::api {

namespace {

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives -1 for anything that is not a hex digit, which percent_decode uses to leave the sequence
// as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// The new field goes to the end, whatever place the old one had. `name` must not point into a
// field of this object, because erase runs before the name is copied.
void Headers::set(std::string_view name, std::string value) {
  erase(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equals_ignore_case(field.first, name); });
}

// The returned view points into the stored field, so it must not be used after the fields change.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equals_ignore_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::optional<std::string_view> Request::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// Decodes in a single pass, so output is not decoded again: "%2541" gives "%41", not "A". With
// plus_as_space, "+" becomes a blank while "%2B" still gives "+".
std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text; a "%" or "%4" at the end is copied unchanged.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

void parse_target(Request& request) {
  const std::string_view target = request.target;
  const std::size_t mark = target.find('?');
  request.path = percent_decode(target.substr(0, mark), false);
  request.query.clear();
  if (mark == std::string_view::npos) return;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    // Splitting comes before decoding, so an encoded separator stays part of its value.
    // "a=1&b=x%26y&&c" gives a = "1", b = "x&y" and c = "", with the empty part skipped.
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first "=" separates, so "a=b=c" gives the value "b=c".
    const std::size_t eq = part.find('=');
    request.query.emplace_back(
        percent_decode(part.substr(0, eq), true),
        eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true));
  }
}

Response Response::json(int status, const Json& body) {
  Response response;
  response.status = status;
  // Invalid UTF-8 cannot reach an answer: bodies are built from checked
  // values, and a replacement character beats a throw inside an error path.
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  response.content_type = "application/json";
  return response;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.content_type = std::move(content_type);
  return response;
}

Response Response::empty(int status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::of_file(int status, std::shared_ptr<const FileBody> file,
                           std::string content_type) {
  Response response;
  response.status = status;
  response.file = std::move(file);
  response.content_type = std::move(content_type);
  return response;
}

std::shared_ptr<const FileBody> FileBody::open(const std::filesystem::path& path) {
  int fd;
  do {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // from waiting on a pipe that has no writer, before the type check can refuse it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) core::raise_error(core::ErrorCode::FILE_NOT_FOUND);
  // Only a regular file is sent: a folder, a device or a pipe never is.
  struct stat st {};
  // Asks the descriptor, not the path, so the file checked is the file sent even if the path is
  // replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    core::raise_error(core::ErrorCode::FILE_NOT_FOUND);
  }
  return adopt(fd);
}

// Takes ownership at once: a descriptor refused here is closed here, and the caller must not close
// it again. The size is fixed at this moment and becomes the body length of the answer.
std::shared_ptr<const FileBody> FileBody::adopt(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    core::raise_error(core::ErrorCode::FILE_NOT_FOUND);
  }
  return std::make_shared<const FileBody>(Opened{}, fd, static_cast<std::uint64_t>(st.st_size));
}

std::shared_ptr<const FileBody> FileBody::of_bytes(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path& folder) {
  constexpr const char* BODY_FILE = "body_file";
  int fd;
  do {
    // Opened for reading as well as writing, because the same descriptor later serves read_at.
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / "morva-body-XXXXXX").string();
    // mkostemp replaces the X characters in `name` itself, so the unlink below removes the file
    // actually made. The open descriptor keeps the content alive after that.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) core::raise_error(core::ErrorCode::WRITE_FAILED, BODY_FILE);
    ::unlink(name.c_str());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round offers the
    // other 6. A result of 0 counts as a failure, so the loop cannot spin without progress.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      core::raise_error(core::ErrorCode::WRITE_FAILED, BODY_FILE);
    }
    done += static_cast<std::size_t>(n);
  }
  return adopt(fd);
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileBody::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    // pread takes its own offset and leaves the descriptor's position alone. So reads do not
    // disturb each other, and it does not matter that of_bytes leaves the position at the end.
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; the caller gets the count of bytes read so far.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::optional<std::uint64_t> announced_length(const Request& request) {
  const std::optional<std::string_view> length = request.headers.get("Content-Length");
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot overflow. A
  // longer number counts as no announcement, and read_body then relies on counting the chunks.
  if (!length || length->empty() || length->size() > 18) return std::nullopt;
  std::uint64_t announced = 0;
  for (char c : *length) {
    if (c < '0' || c > '9') return std::nullopt;
    announced = announced * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return announced;
}

std::optional<std::string> read_body(const Request& request, std::size_t limit) {
  std::string body;
  if (!request.body) return body;
  // A body announced longer than the limit is refused from its head: none of
  // it is read.
  if (const std::optional<std::uint64_t> announced = announced_length(request);
      announced && *announced > limit)
    return std::nullopt;
  bool over = false;
  request.body([&](std::string_view chunk) {
    // The body never grows past the limit, so this subtraction cannot wrap, as adding the two
    // sizes could. With limit 10 and 8 bytes held, a chunk of 2 fits and one of 3 stops the
    // delivery.
    if (chunk.size() > limit - body.size()) {
      over = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (over) {
    // Clearing alone would keep the allocation, so shrink_to_fit asks for the memory back as well.
    body.clear();
    body.shrink_to_fit();
    return std::nullopt;
  }
  return body;
}

}  // namespace morva::api
