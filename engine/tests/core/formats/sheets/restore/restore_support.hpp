// The reverse map the restore tests share: a handful of pairs of every kind.
#pragma once

#include <cstdint>
#include <string>

#include "morva/base/datetime_types.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::restore::testing {

inline Raw text(const char* s) {
  return Raw(std::string(s));
}

// Counts with these values and no issues.
inline core::restore::RestoreCounts counted(std::int64_t cells, std::int64_t inside = 0,
                                            std::int64_t ambiguous = 0, std::int64_t formulas = 0) {
  core::restore::RestoreCounts c;
  c.cells = cells;
  c.inside = inside;
  c.ambiguous = ambiguous;
  c.formulas = formulas;
  return c;
}

// Fakes -> originals:
//   "Lena Vogt" -> "Anna Rossi"        "Ben Kurz" -> Jo "JJ" Ma
//   "Say \"hi\"" -> "Hallo"            "Max" -> ambiguous (two originals)
//   "Team Nord" -> ambiguous           "4711" -> the integer 42
//   12.5 -> 1234.5   -7 -> 99   7 -> 3   8 -> "J.P. Rossi"   2.25 -> ambiguous
//   2024-01-01 -> 1999-05-17           2028-01-02 -> 2001-02-03 04:05:06
//   2024-03-05 -> 1998-12-31
inline core::restore::ReverseMap sample_map() {
  core::restore::ReverseMap m;
  m.add(text("Anna Rossi"), text("Lena Vogt"));
  m.add(text("Jo \"JJ\" Ma"), text("Ben Kurz"));
  m.add(text("Hallo"), text("Say \"hi\""));
  m.add(text("Maria"), text("Max"));
  m.add(text("Moritz"), text("Max"));
  m.add(text("Team Sud"), text("Team Nord"));
  m.add(text("Team Ost"), text("Team Nord"));
  m.add(Raw(std::int64_t{42}), text("4711"));
  m.add(Raw(1234.5), Raw(12.5));
  m.add(Raw(std::int64_t{99}), Raw(std::int64_t{-7}));
  m.add(Raw(std::int64_t{3}), Raw(std::int64_t{7}));
  m.add(text("J.P. Rossi"), Raw(std::int64_t{8}));
  m.add(Raw(std::int64_t{1}), Raw(2.25));
  m.add(Raw(std::int64_t{2}), Raw(2.25));
  m.add(Raw(base::Date{1999, 5, 17}), Raw(base::Date{2024, 1, 1}));
  m.add(Raw(base::DateTime{{2001, 2, 3}, {4, 5, 6}}), Raw(base::Date{2028, 1, 2}));
  m.add(Raw(base::Date{1998, 12, 31}), Raw(base::Date{2024, 3, 5}));
  m.add(Raw(3456.25), Raw(1012.5));
  m.add(text("13.05.1970"), text("02.03.1971"));
  m.add(text("20.905,50 \xe2\x82\xac"), text("41.978,08 \xe2\x82\xac"));
  return m;
}

}  // namespace morva::core::formats::sheets::restore::testing
