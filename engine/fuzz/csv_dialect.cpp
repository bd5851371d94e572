// Dialect detection over arbitrary content read from memory: only
// E_FILE_CORRUPT may come out, and a detected dialect must read the whole
// content again without failing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/io/source.hpp"

using namespace morva::core;
using namespace morva::core::formats::sheets::csv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto src =
      io::MemorySource::borrow(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    CsvDialect d = detect_dialect(*src);
    if (d.rows < 0 || d.cols < 0 || d.ragged_rows < 0 || d.ragged_rows > d.rows) std::abort();
    if (d.decimal != "," && d.decimal != ".") std::abort();
    // The shape pass read the whole content with this dialect; reading it
    // again gives the same number of records.
    auto rows = iter_rows(std::make_unique<io::RangeSource>(*src), d.encoding, d.bom, d.delimiter);
    std::int64_t n = 0;
    while (rows.next()) ++n;
    if (n != d.rows) std::abort();
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::FILE_CORRUPT) std::abort();
  }
  return 0;
}
