// The spreadsheet restore's text paths on arbitrary bytes with a small
// reverse map: the streamed shared-strings part (at a chunk size the input
// picks), the string literals of a cell's formula, the outside-content test
// of a formula, and the delimited-text restore in every encoding it writes.
// The first byte chooses the path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/formats/sheets/restore/live_content.hpp"
#include "morva/core/formats/sheets/restore/shared_strings.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

using namespace morva::core;
namespace sr = morva::core::formats::sheets::restore;
namespace csv = morva::core::formats::sheets::csv;

namespace {

sr::ReverseMap make_map() {
  sr::ReverseMap m;
  m.add(Raw(std::string("Anna Rossi")), Raw(std::string("Lena Vogt")));
  m.add(Raw(std::string("Jo \"J\" <Ma>")), Raw(std::string("abc")));
  m.add(Raw(std::string("x")), Raw(std::string("Max")));
  m.add(Raw(std::string("y")), Raw(std::string("Max")));
  m.add(Raw(std::int64_t{42}), Raw(std::string("4711")));
  m.add(Raw(1234.5), Raw(12.5));
  m.add(Raw(std::string("J.P. R")), Raw(std::int64_t{8}));
  m.add(Raw(morva::base::Date{1999, 5, 17}), Raw(morva::base::Date{2024, 1, 1}));
  // A date held as text and an amount, which tools write back otherwise.
  m.add(Raw(std::string("01/28/1988")), Raw(std::string("12/01/1988")));
  m.add(Raw(7313.78), Raw(15205.86));
  return m;
}

const sr::ReverseMap& small_map() {
  static const sr::ReverseMap map = make_map();
  return map;
}

constexpr const char* ENCODINGS[] = {"utf-8", "utf-16", "cp1252", "cp1251"};
constexpr char DELIMITERS[] = {',', ';', '\t', '|'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t knob = data[1];
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  sr::RestoreCounts counts;
  try {
    switch (mode % 4) {
      case 0: {
        io::StringSource src(input);
        std::string written;
        io::StringSink sink(written);
        sr::restore_shared_strings(src, sink, small_map(), counts, 1 + knob % 64);
        break;
      }
      case 1:
        (void)sr::restore_formula(input, small_map(), counts);
        break;
      case 2:
        (void)sr::reaches_outside(input);
        (void)sr::restored_text(input, small_map(), counts);
        break;
      default: {
        csv::CsvDialect d;
        d.encoding = ENCODINGS[knob % 4];
        d.bom = (knob / 4) % 2 == 1;
        d.delimiter = DELIMITERS[(knob / 8) % 4];
        std::string written;
        io::StringSink sink(written);
        sr::restore_csv(std::make_unique<io::StringSource>(input), d, small_map(), sink, counts);
        break;
      }
    }
  } catch (const MorvaError&) {
  }
  return 0;
}
