/*
 * Opens spreadsheets for a job and keeps them in a JobFiles, whose destructor detaches each file's
 * cancel token and closes it.
 */
#include "morva/api/jobs/job_files.hpp"

#include "morva/api/routes/file_routes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"

namespace morva::api {

std::unique_ptr<core::formats::OpenFile> open_sheets(const std::filesystem::path& path,
                                                     std::optional<std::string> password,
                                                     const std::filesystem::path& folder) {
  // Holds a reference to the by-value parameter, so the wipe runs on return and on a throw alike,
  // once open is through.
  struct Wipe {
    std::optional<std::string>& text;
    ~Wipe() {
      if (text) base::cleanse_capacity(*text);
    }
  } wipe{password};
  return sheets_adapter().open(path, password, folder);
}

JobFiles::~JobFiles() {
  for (const auto& file : files_) {
    file->cancel = nullptr;
    try {
      file->close();
    } catch (...) {
      // Closing only releases and wipes memory; nothing is left to report to.
    }
  }
}

// The reference survives later growth of the vector, which moves the pointers and not the files.
core::formats::OpenFile& JobFiles::add(std::unique_ptr<core::formats::OpenFile> file) {
  files_.push_back(std::move(file));
  return *files_.back();
}

}  // namespace morva::api
