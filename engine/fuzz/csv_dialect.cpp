// Dialect detection over arbitrary file content: only E_FILE_CORRUPT may come
// out, and a detected dialect must read the whole file again without failing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"

using namespace morva::core;
using namespace morva::core::formats::sheets;
using namespace morva::core::formats::sheets::csv;

namespace {
const std::string& scratch_path() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz-csv-dialect-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(tmpl);
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    CsvDialect d = detect_dialect(path);
    if (d.rows < 0 || d.cols < 0 || d.ragged_rows < 0 || d.ragged_rows > d.rows) std::abort();
    if (d.decimal != "," && d.decimal != ".") std::abort();
    // The shape pass read the whole file with this dialect; reading it again
    // gives the same number of records.
    CsvRowReader rows(path, d.encoding, d.bom, d.delimiter);
    std::int64_t n = 0;
    while (rows.next() != nullptr) ++n;
    if (n != d.rows) std::abort();
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::FILE_CORRUPT) std::abort();
  }
  return 0;
}
