// Detection over arbitrary bytes: classification, identifier detection,
// organisation names, header hints and column profiling must answer for any
// text, never crash, hang or throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/detect/columns.hpp"
#include "morva/core/detect/headers.hpp"
#include "morva/core/detect/identifiers.hpp"
#include "morva/core/detect/organizations.hpp"
#include "morva/core/detect/text.hpp"

using namespace morva::core;
using namespace morva::core::detect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the decimal mark; the rest, split at newlines, is a
  // header followed by the values of one column.
  std::optional<std::string_view> decimal;
  std::string_view body = input;
  if (!body.empty()) {
    const char pick = body.front();
    if (pick % 3 == 1) decimal = ".";
    if (pick % 3 == 2) decimal = ",";
    body.remove_prefix(1);
  }

  (void)classify_text(body, decimal);
  (void)detect_identifiers(body);
  (void)parse_number_text(body, decimal);
  (void)looks_like_organization(body);
  (void)header_hint(body);

  std::vector<Value> column;
  std::string_view header;
  std::size_t start = 0;
  bool first = true;
  while (start <= body.size() && column.size() < 64) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(start, end - start);
    if (first) {
      header = line;
      first = false;
    } else {
      column.emplace_back(Raw(std::string(line)));
    }
    start = end + 1;
  }
  (void)profile_column(column, header, decimal);
  return 0;
}
