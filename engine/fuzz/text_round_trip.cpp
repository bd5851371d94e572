// The AI text round trip on arbitrary text, both ways, with a small set of
// pairs: names, a code, amounts, a fraction and a date, plus one pair taken
// from the input's first line (original and fake split at a tab), so keys of
// any shape meet text of any shape. Beyond not crashing: the marks lie inside
// the converted text, in order and without overlaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morva/base/text.hpp"
#include "morva/core/restore/text/maps.hpp"

namespace {

using morva::core::Raw;
using morva::core::restore::text::TextMaps;
using morva::core::restore::text::TextResult;

void check(const TextResult& result) {
  const std::size_t length = morva::base::cp_length(result.text);
  std::size_t previous_end = 0;
  for (const auto& mark : result.marks) {
    if (mark.start < previous_end || mark.end < mark.start || mark.end > length) std::abort();
    previous_end = mark.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TextMaps maps;
  maps.add(Raw{std::string("Mario Rossi")}, Raw{std::string("Luca Bianchi")});
  maps.add(Raw{std::string("Weiß GmbH")}, Raw{std::string("Strauß AG")});
  maps.add(Raw{std::string("Paolo Neri")}, Raw{std::string("Gino Verdi")});
  maps.add(Raw{std::string("Marco Neri")}, Raw{std::string("Ugo Gialli")});
  maps.add(Raw{std::string("AB_1234")}, Raw{std::string("XY_9876")});
  maps.add(Raw{std::string("AB_1235")}, Raw{std::string("XY_9855")});
  maps.add(Raw{1200.0}, Raw{1350.0});
  maps.add(Raw{0.12}, Raw{0.15});
  maps.add(Raw{morva::base::Date{2021, 3, 5}}, Raw{morva::base::Date{2024, 10, 7}});
  maps.add(Raw{std::string("+39 337 2472982")}, Raw{std::string("+39 331 1261287")});
  maps.add(Raw{std::string("(496)978-3969x58947")}, Raw{std::string("(422)761-2512y07060")});
  maps.add(Raw{std::string("2022-11-02")}, Raw{std::string("2023-03-10")});
  maps.add(Raw{std::string("http://www.donovan.net/")}, Raw{std::string("website_0001")});
  if (const auto line_end = text.find('\n'); line_end != std::string_view::npos) {
    const std::string_view line = text.substr(0, line_end);
    if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
      maps.add(Raw{std::string(line.substr(0, tab))}, Raw{std::string(line.substr(tab + 1))});
    }
    text.remove_prefix(line_end + 1);
  }
  check(maps.to_ai(text));
  check(maps.from_ai(text));
  return 0;
}
