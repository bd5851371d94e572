// A job folder's manifest and saved zones as the job-folder readers meet
// them: arbitrary bytes, possibly from someone else's hand-edited job. A
// manifest that reads must round-trip through the writer's text, and no
// reader may raise anything but the not-found errors of a job or an
// original; the same bytes as a recent-files list must read without fail
// into absolute paths only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "fuzz_support.hpp"
#include "morva/core/errors.hpp"
#include "morva/storage/recent.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "morva/storage/workspace/restore.hpp"
#include "morva/storage/workspace/save.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = morva::storage::workspace;
using morva::core::ErrorCode;
using morva::core::MorvaError;

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a reader that may only fail because the job or an original is missing.
template <typename F>
void allow_not_found(F&& read) {
  try {
    read();
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::FILE_NOT_FOUND) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path base = morva::fuzz::scratch_path("jobs");
  const fs::path root = base / "root";
  const fs::path job = root / "J";
  fs::create_directories(job / "Data");
  put(job / "Data" / ".pavilune.json", bytes);
  put(job / "Data" / "zones.json", bytes);

  const auto manifest = ws::read_manifest(job);
  if (manifest) {
    if (!manifest->is_object() || (*manifest)["version"] != 1) std::abort();
    const auto back = ws::Json::parse(ws::json_text(*manifest), nullptr, false);
    if (back.is_discarded() || back != *manifest) std::abort();
    (void)ws::info(job, *manifest).to_dict().dump();
    // The records of the restores filed into the job read from any manifest.
    if (ws::restored_records(*manifest).size() > ws::MAX_MANIFEST) std::abort();
  }
  if (ws::list_jobs(root).size() != (manifest ? 1u : 0u)) std::abort();
  allow_not_found([&] { (void)ws::job_originals(root, "J"); });
  allow_not_found([&] { (void)ws::job_state(root, "J"); });
  allow_not_found([&] {
    for (const auto& c : ws::restore_candidates(root, "J")) (void)c.to_dict().dump();
  });

  const morva::storage::AppPaths paths{base, base, base};
  put(base / morva::storage::RECENT_FILE, bytes);
  for (const auto& path : morva::storage::RecentFiles(paths).stored()) {
    if (!path.starts_with('/')) std::abort();
  }
  fs::remove_all(base);
  return 0;
}
