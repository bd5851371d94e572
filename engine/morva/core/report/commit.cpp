#include "morva/core/report/commit.hpp"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/report/job.hpp"
#include "morva/core/report/reasons.hpp"

namespace morva::core::report {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// Removes a file when it goes, unless released; a missing file counts as removed.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!armed_) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void release() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

[[noreturn]] void fail() {
  raise_error(ErrorCode::WRITE_FAILED, reason::COMMIT);
}

// The bytes of `from` into the new file `to`; the sink deletes `to` on any
// failure of its own.
void copy_into_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::shared_ptr<io::FileSource> source = io::FileSource::open(from);
  io::FileSink sink(to, reason::COMMIT);
  io::RangeSource stream(*source);
  std::string chunk;
  for (;;) {
    stream.read_into(chunk, kCopyChunk);
    if (chunk.empty()) break;
    sink.write(chunk);
  }
  sink.commit();
}

// Absolute, links followed, "." and ".." resolved as far as the path exists;
// nullopt on any system error.
std::optional<std::filesystem::path> canonical_form(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

void commit(const std::filesystem::path& tmp, const std::filesystem::path& dest) {
  RemoveOnExit tmp_guard(tmp);
  std::error_code ec;
  std::filesystem::rename(tmp, dest, ec);
  if (!ec) {
    tmp_guard.release();
    return;
  }
  // The direct rename failed (another volume, a folder in the way...): copy
  // beside the destination, so that the last step is again one rename.
  const std::filesystem::path folder = dest.has_parent_path() ? dest.parent_path() : ".";
  const std::filesystem::path partial = folder / (".morva-" + io::random_hex(6) + ".partial");
  RemoveOnExit partial_guard(partial);
  try {
    copy_into_new(tmp, partial);
  } catch (const MorvaError& e) {
    // "output_exists" would mean another file took the random name: ours was
    // never created, so the guard must not remove it.
    if (e.code() == ErrorCode::WRITE_FAILED && e.param("reason") != nullptr &&
        *e.param("reason") == ParamValue(io::reason::OUTPUT_EXISTS)) {
      partial_guard.release();
    }
    fail();
  }
  std::filesystem::rename(partial, dest, ec);
  if (ec) fail();
  partial_guard.release();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::optional<std::filesystem::path> ca = canonical_form(a);
  const std::optional<std::filesystem::path> cb = canonical_form(b);
  if (!ca || !cb) return false;
  if (*ca == *cb) return true;
  std::error_code ec;
  if (!std::filesystem::exists(b, ec) || ec) return false;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

std::filesystem::path report_path_for(const std::filesystem::path& dest) {
  return dest.parent_path() / (dest.stem().string() + std::string(REPORT_SUFFIX));
}

std::vector<Target> prefixed(const std::vector<Target>& targets, std::size_t index) {
  const std::string pre = replace::member_prefix(index);
  std::vector<Target> out;
  out.reserve(targets.size());
  for (const auto& t : targets) {
    if (pre.empty() || t.id().starts_with(pre)) {
      out.push_back(t);
    } else {
      out.emplace_back(pre + t.id(), t.family(), t.locators(), t.name(), t.strategy(), t.options());
    }
  }
  return out;
}

}  // namespace morva::core::report
