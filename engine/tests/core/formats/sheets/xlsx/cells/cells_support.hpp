// Helpers of the worksheet tokenizer's tests: tokens made by hand, hex text,
// whole-part token lists and worksheets around given rows.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

inline CellToken tok(std::string attrs, std::optional<std::string> body, std::string prefix = "") {
  return CellToken(1, 1, std::move(prefix), std::move(attrs), std::move(body));
}

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// All cells of a whole part, as (row, col, prefix, attrs, body or "<none>").
struct Seen {
  std::int64_t row, col;
  std::string prefix, attrs, body;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.row << "," << s.col << " [" << s.prefix << "|" << s.attrs << "|" << s.body
              << "]";
  }
};

inline std::vector<Seen> tokens_of(const std::string& part, std::size_t chunk = 0) {
  io::StringSource src(part);
  std::vector<Seen> out;
  auto tokens = iter_cell_tokens(src, nullptr, {chunk, io::Overlap::THREADED});
  while (auto t = tokens.next()) {
    out.push_back({t->row, t->col, t->prefix, t->attrs, t->body ? *t->body : "<none>"});
  }
  return out;
}

inline std::string sheet(std::string_view rows, std::string_view p = "") {
  return "<?xml version=\"1.0\"?><" + std::string(p) + "worksheet><" + std::string(p) +
         "sheetData>" + std::string(rows) + "</" + std::string(p) + "sheetData></" +
         std::string(p) + "worksheet>";
}

}  // namespace morva::core::formats::sheets::xlsx::testing
