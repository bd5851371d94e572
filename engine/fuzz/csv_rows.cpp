// The record scanner over arbitrary bytes in every carried encoding, read
// from memory at small read sizes and with a read failure injected.
// Differential: the raw texts of the records, joined, must be the strictly
// decoded content; the same records must come out at every read size; and a
// read that fails part-way must end in an error after a prefix of those
// records, never in a clean end.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morva/base/codepages.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/csv/writer.hpp"
#include "morva/core/io/source.hpp"
#include "tests/support/io_faults.hpp"

using namespace morva;
using namespace morva::core;
using namespace morva::core::formats::sheets::csv;

namespace {

struct Outcome {
  std::vector<CsvRecord> records;
  std::string joined;
  bool corrupt = false;
  bool read_failed = false;
};

Outcome scan(std::string_view content, const CsvDialect& d, std::size_t cap,
             std::size_t fail_at = SIZE_MAX) {
  Outcome out;
  try {
    auto records = iter_records(
        std::make_unique<morva::testing::FailAtByteSource>(std::string(content), fail_at, cap), d);
    while (auto r = records.next()) {
      out.joined += r->raw;
      out.records.push_back(std::move(*r));
    }
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::FILE_CORRUPT) std::abort();
    const ParamValue* reason = e.param("reason");
    const auto* text = reason != nullptr ? std::get_if<std::string>(&reason->get()) : nullptr;
    if (text != nullptr && *text == "read_failed") {
      out.read_failed = true;
    } else {
      out.corrupt = true;
    }
  }
  return out;
}

bool same(const CsvRecord& a, const CsvRecord& b) {
  return a.number == b.number && a.fields == b.fields && a.field_count == b.field_count &&
         a.raw == b.raw;
}

bool same(const std::vector<CsvRecord>& a, const std::vector<CsvRecord>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](const auto& x, const auto& y) { return same(x, y); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::array<std::string_view, 10> kEncodings = {
      "utf-8",     "utf-8",     "utf-16",     "cp1252", "latin_1",
      "iso8859_2", "mac_roman", "iso8859_15", "cp1251", "cp1250"};
  const std::uint8_t selector = data[0];
  CsvDialect d;
  d.encoding = kEncodings[selector % kEncodings.size()];
  d.bom = (selector / kEncodings.size()) % 2 == 1;
  d.delimiter = DELIMITERS[(selector / 20) % DELIMITERS.size()];
  const std::string_view content(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t fail_at = content.empty() ? 0 : data[1] * content.size() / 255;

  Outcome whole = scan(content, d, READ_CHUNK);
  Outcome small = scan(content, d, 3);
  if (whole.read_failed || small.read_failed) std::abort();
  if (whole.corrupt != small.corrupt) std::abort();

  // A failing read: an error after records that the whole read also gives
  // (when the content is corrupt, both stop early, each after a prefix of
  // the same records), never an end.
  Outcome cut = scan(content, d, 5, fail_at);
  if (!cut.corrupt && !cut.read_failed) std::abort();
  if (!whole.corrupt && (cut.corrupt || cut.records.size() > whole.records.size())) std::abort();
  const std::size_t common = std::min(cut.records.size(), small.records.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (!same(cut.records[i], small.records[i])) std::abort();
  }

  if (whole.corrupt) return 0;
  if (!same(whole.records, small.records) || whole.joined != small.joined) std::abort();

  std::string decoded;
  base::Decoder decoder(codec_for(d.encoding, d.bom), base::DecodeErrors::STRICT);
  if (!decoder.decode(content, true, decoded)) std::abort();
  if (decoded != whole.joined) std::abort();
  // The quoting a changed record keeps is found in every record's text, one
  // entry per field at most (a record without fields has one).
  for (const CsvRecord& r : whole.records) {
    const std::size_t quoted = quoted_fields(r.raw, d.delimiter, '"').size();
    if (quoted > std::max<std::size_t>(r.field_count, 1)) std::abort();
  }
  return 0;
}
