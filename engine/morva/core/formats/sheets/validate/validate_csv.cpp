// The validation of a delimited-text copy.
#include "morva/core/formats/sheets/validate/validate_csv.hpp"

#include <memory>
#include <optional>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/validate/report.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets {

ValidationResult validate_csv(const std::filesystem::path& src, const std::filesystem::path& out,
                              const csv::CsvDialect& dialect, const csv::CsvSheet& sheet,
                              const SecretValueSet& originals) {
  ValidationReport report;
  const replace::LeakMatcher matcher(originals);

  // The copy is opened first and on its own, so that a copy that is not
  // there gets its code as a workbook copy does, while an input that cannot
  // be opened stays the caller's error.
  std::shared_ptr<const io::RandomSource> copy;
  {
    std::error_code ec;
    if (std::filesystem::is_directory(out, ec)) return failed_alone(code::OUTPUT_MISSING);
    try {
      copy = csv::open_csv_file(out);
    } catch (const MorvaError&) {
      return failed_alone(code::OUTPUT_MISSING);
    }
  }
  const std::shared_ptr<const io::RandomSource> input = csv::open_csv_file(src);
  const csv::CsvZones* zones = sheet.zones && !sheet.zones->empty ? &*sheet.zones : nullptr;

  try {
    auto a = csv::iter_records(std::make_unique<io::RangeSource>(*input), dialect);
    auto b = csv::iter_records(std::make_unique<io::RangeSource>(*copy), dialect);
    for (;;) {
      std::optional<csv::CsvRecord> x = a.next();
      std::optional<csv::CsvRecord> y = b.next();
      if (!x && !y) break;
      if (!x || !y || x->fields.size() != y->fields.size()) {
        report.fail(code::STRUCTURE_CHANGED);
        break;
      }
      for (std::size_t c = 0; c < x->fields.size(); ++c) {
        const auto col = static_cast<std::int64_t>(c + 1);
        const bool owned = zones && zones->lookup(x->number, col).has_value();
        const std::string& field = y->fields[c];
        if (!owned) {
          if (x->fields[c] != field) report.fail(code::NON_TARGET_CHANGED);
        } else if (!base::strip(field).empty() && matcher.is_original(field)) {
          report.fail(code::LEAK_IN_ZONE);
        }
      }
    }
  } catch (const MorvaError&) {
    return failed_alone(code::PACKAGE_INVALID);
  }
  return report.result();
}

}  // namespace morva::core::formats::sheets
