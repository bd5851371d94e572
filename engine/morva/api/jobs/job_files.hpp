// The spreadsheets a worker job or the analysis process opens: opened with a
// password that is wiped however the opening ends, and held until the job
// ends, when each loses the job's token and is closed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/base.hpp"

namespace morva::api {

// Opens `path` with the sheets adapter, its private folder `folder`; the
// password's text is wiped before this returns or throws.
std::unique_ptr<core::formats::OpenFile> open_sheets(const std::filesystem::path& path,
                                                     std::optional<std::string> password,
                                                     const std::filesystem::path& folder);

// The files a job opened, closed in opening order when it ends, each with
// its cancel token taken off first; a close that fails keeps none open and
// hides nothing of the job's own outcome.
class JobFiles {
 public:
  JobFiles() = default;
  ~JobFiles();
  JobFiles(const JobFiles&) = delete;
  JobFiles& operator=(const JobFiles&) = delete;

  core::formats::OpenFile& add(std::unique_ptr<core::formats::OpenFile> file);

 private:
  std::vector<std::unique_ptr<core::formats::OpenFile>> files_;
};

}  // namespace morva::api
