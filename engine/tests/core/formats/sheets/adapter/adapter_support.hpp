// What the spreadsheet adapter's tests share: the committed fixtures, one
// adapter, and opening a fixture through it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::testing {

inline std::filesystem::path adapter_fixture(std::string_view name) {
  return morva::testing::fixture("core/formats/sheets/adapter", name);
}

// The fixture opened through `adapter`, as the family's open file.
inline std::unique_ptr<SheetsFile> open_fixture(const SheetsAdapter& adapter,
                                                std::string_view name) {
  std::unique_ptr<OpenFile> f =
      adapter.open(adapter_fixture(name), std::nullopt, std::filesystem::temp_directory_path());
  return std::unique_ptr<SheetsFile>(static_cast<SheetsFile*>(f.release()));
}

}  // namespace morva::core::formats::sheets::testing
