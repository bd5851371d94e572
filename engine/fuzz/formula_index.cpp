// The formula index over arbitrary worksheet bytes: it either indexes or
// fails with a MorvaError (the tokenizer's and the character references'
// codes), its runs are well formed, and its formula-element scanner finds
// exactly what the element's byte pattern finds in the same bytes.
#include "morva/core/formats/sheets/analysis/formula_index.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/source.hpp"

namespace {

namespace f = morva::core::formats::sheets::formulas;

const morva::base::Regex& element_re() {
  static const morva::base::Regex re = morva::base::Regex::bytes(
      R"re(<(?:[A-Za-z_][\w.\-]*:)?f(\s[^>]*)?(?:/>|>(.*?)</(?:[A-Za-z_][\w.\-]*:)?f>))re",
      morva::base::RegexFlags::DOTALL);
  return re;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto want = element_re().search(bytes);
    const auto got = f::detail::formula_element(bytes);
    check(want.has_value() == got.has_value());
    if (want) {
      check(std::string_view(want->group(1)) == got->attrs);
      check(want->matched(2) == got->text.has_value());
      if (got->text) check(want->group(2) == *got->text);
    }
  } catch (const morva::base::RegexLimitError&) {
  }

  f::FormulaIndex idx;
  try {
    morva::core::io::StringSource src(bytes);
    f::index_sheet(src, "s1", {{"data", "s2"}}, idx, 64);
  } catch (const morva::core::MorvaError&) {
    return 0;
  }
  std::int64_t cells = 0;
  for (const f::FormulaRun& run : idx.runs) {
    check(run.row1 >= 1 && run.row1 <= run.row2 && run.col >= 1);
    cells += run.row2 - run.row1 + 1;
    (void)run.reads();
  }
  check(cells == idx.formulas);
  return 0;
}
