// Shared helpers of the delimited-text tests: a scratch folder and byte files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morva-csv-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::filesystem::path path(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(MORVA_TEST_DIR) / "fixtures" / name);
}

// The reason param of a MorvaError, or "" when it has none.
inline std::string reason_of(const MorvaError& e) {
  const ParamValue* p = e.param("reason");
  if (p == nullptr) return "";
  const auto* s = std::get_if<std::string>(&p->get());
  return s ? *s : "";
}

}  // namespace morva::core::formats::sheets::testing
