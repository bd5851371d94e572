// The scratch world of the job-folder tests: a job root, a folder of export
// outputs (originals, anonymised copies, reports) to build save requests
// from, and a canary folder beside the root that no job operation may touch.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "morva/logging_setup/logger.hpp"
#include "morva/storage/workspace/layout.hpp"
#include "tests/support/files.hpp"

namespace morva::storage::workspace::testing {

namespace fs = std::filesystem;

class JobWorld {
 public:
  JobWorld() {
    fs::create_directories(root());
    fs::create_directories(exports());
    fs::create_directories(canary());
    write(canary() / "secret.txt", "canary");
  }

  fs::path root() const { return dir_.path() / "jobs"; }
  fs::path exports() const { return dir_.path() / "exports"; }
  fs::path canary() const { return dir_.path() / "canary"; }
  fs::path job(std::string_view id) const { return root() / id; }

  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) { return morva::testing::read_file(path); }

  // One file of an export: its original, copy and report in a folder of
  // their own under exports/, with the contents "<tag> original" etc.
  SaveFile file(const std::string& tag, const std::string& name, bool report = true) const {
    const fs::path at = exports() / tag;
    const std::string stem = name.substr(0, name.rfind('.'));
    const std::string ext = name.substr(name.rfind('.'));
    write(at / name, tag + " original");
    write(at / "out" / (stem + "_morva" + ext), tag + " copy");
    SaveFile f{at / name, name, at / "out" / (stem + "_morva" + ext), stem + "_morva" + ext,
               std::nullopt};
    if (report) {
      write(at / "report.html", tag + " report");
      f.report = at / "report.html";
    }
    return f;
  }

  static SaveRequest request(const std::string& name, const std::vector<SaveFile>& files,
                             const std::string& lang = "en") {
    SaveRequest req;
    req.name = name;
    req.original = files[0].original;
    req.original_name = files[0].original_name;
    req.morva = files[0].morva;
    req.morva_name = files[0].morva_name;
    req.report = files[0].report;
    req.lang = lang;
    req.more.assign(files.begin() + 1, files.end());
    return req;
  }

  // Every path below `folder`, relative, sorted; folders end with "/".
  static std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), folder).string();
      if (it->is_directory() && !it->is_symlink()) rel += "/";
      out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The canary folder holds exactly its one file, unchanged.
  bool canary_untouched() const {
    return tree(canary()) == std::vector<std::string>{"secret.txt"} &&
           read(canary() / "secret.txt") == "canary";
  }

  static unsigned mode(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
  }

  logging_setup::LogTree logs;

 private:
  morva::testing::ScratchDir dir_;
};

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace morva::storage::workspace::testing
