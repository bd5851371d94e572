// The shared strings loader on any part text (packed into a one-part archive):
// the dedicated reader, with its hand-over to the general reader, must give
// exactly the general reader's table, entries handed over and error, read
// in turn or cut into pieces read side by side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/sst_scanner.hpp"
#include "tests/core/formats/sheets/xlsx/sst_outcome.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

using namespace morva::core;
using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

using testing::loaded;
using testing::Outcome;
using testing::outcome_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string part(reinterpret_cast<const char*>(data), size);
  auto pkg = testing::open_bytes(testing::make_zip({{"xl/sharedStrings.xml", part}}, true));
  constexpr const char* kPart = "xl/sharedStrings.xml";
  const Outcome fast = loaded([&] { return load_shared_strings(pkg, kPart); });
  const Outcome tree = loaded([&] { return load_shared_strings_by_tree(pkg, kPart); });
  if (!(fast == tree)) std::abort();
  const Outcome fast_each =
      outcome_of([&](const SharedStringVisitor& each) { each_shared_string(pkg, kPart, each); });
  const Outcome tree_each = outcome_of(
      [&](const SharedStringVisitor& each) { each_shared_string_by_tree(pkg, kPart, each); });
  if (!(fast_each == tree_each)) std::abort();
  // Cut into small pieces read side by side, then handed over as above.
  const Outcome split = outcome_of([&](const SharedStringVisitor& each) {
    std::int64_t handed = 0;
    ScanResult result = ScanResult::UNSURE;
    {
      const auto stream = pkg.open(kPart);
      result = scan_shared_strings(*stream, each, handed, ScanSplit{3, 32});
    }
    if (result == ScanResult::UNSURE) each_shared_string_by_tree(pkg, kPart, each, handed);
  });
  if (!(split == tree_each)) std::abort();
  return 0;
}
