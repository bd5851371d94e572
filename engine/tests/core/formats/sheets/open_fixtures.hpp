// The committed files the opening tests read: the workbooks of every kind
// below fixtures/open, and the encrypted and legacy files of the Office tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.hpp"

namespace morva::testing {

inline std::filesystem::path open_fixture(std::string_view name) {
  return fixture("core/formats/sheets", "open/" + std::string(name));
}

inline std::filesystem::path office_fixture(std::string_view name) {
  return fixture("core/formats/office", name);
}

}  // namespace morva::testing
