// The spreadsheet adapter over arbitrary bytes: open, inventory, column
// analysis and suggestions, then the values of the suggested zones. Whatever
// the file holds ends in results or a MorvaError, never a crash, a hang or an
// unbounded allocation.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"

namespace sheets = morva::core::formats::sheets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The name matters only where the content does not tell the kind.
  static constexpr std::array<std::string_view, 3> kSuffixes = {".xlsx", ".xls", ".csv"};
  const std::string_view suffix = kSuffixes[size == 0 ? 0 : data[0] % kSuffixes.size()];
  const std::filesystem::path path = morva::fuzz::scratch_path("adapter" + std::string(suffix));
  const std::filesystem::path dir = path.parent_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const sheets::SheetsAdapter adapter;
  try {
    std::unique_ptr<morva::core::formats::OpenFile> f = adapter.open(path, std::nullopt, dir);
    adapter.inventory(*f);
    const std::vector<morva::core::formats::Suggestion> suggestions = adapter.suggest(*f);
    std::vector<morva::core::Target> targets;
    for (const auto& s : suggestions) targets.push_back(s.target);
    auto values = adapter.iter_values(*f, targets);
    for (int i = 0; i < 10000 && values.next(); ++i) {
    }
    adapter.scan_residuals(*f, targets);
    f->close();
  } catch (const morva::core::MorvaError&) {
  }
  return 0;
}
