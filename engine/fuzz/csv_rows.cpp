// The record scanner over arbitrary bytes in every carried encoding, at small
// read sizes. Differential: the raw texts of the records, joined, must be the
// strictly decoded file, and the same records must come out at every read size.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/codepages.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"

using namespace morva;
using namespace morva::core;
using namespace morva::core::formats::sheets;
using namespace morva::core::formats::sheets::csv;

namespace {
const std::string& scratch_path() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz-csv-rows-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(tmpl);
  }();
  return path;
}

struct Outcome {
  std::vector<std::vector<std::string>> rows;
  std::string joined;
  bool failed = false;
};

Outcome scan(const std::string& path, std::string_view encoding, bool bom, char delimiter,
             std::size_t chunk) {
  Outcome out;
  try {
    CsvScanner scanner(path, encoding, bom, delimiter, '"', true, chunk);
    while (scanner.next()) {
      out.rows.push_back(scanner.fields());
      out.joined += scanner.raw();
    }
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::FILE_CORRUPT) std::abort();
    out.failed = true;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::array<std::string_view, 10> kEncodings = {
      "utf-8",     "utf-8",     "utf-16",     "cp1252", "latin_1",
      "iso8859_2", "mac_roman", "iso8859_15", "cp1251", "cp1250"};
  const std::uint8_t selector = data[0];
  const std::string_view encoding = kEncodings[selector % kEncodings.size()];
  const bool bom = (selector / kEncodings.size()) % 2 == 1;
  const char delimiter = DELIMITERS[(selector / 20) % DELIMITERS.size()];
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string& path = scratch_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);

  Outcome whole = scan(path, encoding, bom, delimiter, READ_CHUNK);
  Outcome small = scan(path, encoding, bom, delimiter, 3);
  if (whole.failed != small.failed) std::abort();
  if (whole.failed) return 0;
  if (whole.rows != small.rows || whole.joined != small.joined) std::abort();

  std::string decoded;
  base::Decoder decoder(codec_for(encoding, bom), base::DecodeErrors::STRICT);
  if (!decoder.decode(content, true, decoded)) std::abort();
  if (decoded != whole.joined) std::abort();
  return 0;
}
