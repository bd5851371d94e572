/*
 * Keeps the month words in two fixed tables and converts between word and month number both ways.
 * A word's meaning comes only from its position, so rows must follow the order of Lang and columns
 * run from January to December. month_word and in_table read the tables directly, while
 * month_index and month_alternation go through one flattened list without duplicates, built on
 * first use and unchanged afterwards.
 */
#include "morva/core/restore/text/months.hpp"

#include <algorithm>
#include <vector>

namespace morva::core::restore::text {

namespace {

using Words = std::array<std::string_view, 12>;
using Table = std::array<Words, 6>;  // by Lang

constexpr Table NAMES = {{
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
     "ottobre", "novembre", "dicembre"},
    {"january", "february", "march", "april", "may", "june", "july", "august", "september",
     "october", "november", "december"},
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
    {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
     "octobre", "novembre", "décembre"},
    {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro",
     "outubro", "novembro", "dezembro"},
    {"januar", "februar", "märz", "april", "mai", "juni", "juli", "august", "september", "oktober",
     "november", "dezember"},
}};

// Words shared between languages or tables must mean the same month everywhere, because index()
// keeps a single month per word: "mar" is 3 in all four languages that list it.
constexpr Table ABBREVIATIONS = {{
    {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
    {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
    {"janv", "févr", "mars", "avr", "mai", "juin", "juil", "août", "sept", "oct", "nov", "déc"},
    {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"},
    {"jan", "feb", "mär", "apr", "mai", "jun", "jul", "aug", "sep", "okt", "nov", "dez"},
}};

const Table& table_of(MonthTable table) {
  return table == MonthTable::NAMES ? NAMES : ABBREVIATIONS;
}

struct IndexEntry {
  std::string_view word;
  int month;
};

// Every distinct word with the month of its first appearance, walking the
// names and then the abbreviations, each language in order from January.
const std::vector<IndexEntry>& index() {
  // The entries only view string literals, which outlive the list.
  static const std::vector<IndexEntry> entries = [] {
    std::vector<IndexEntry> out;
    for (const Table* table : {&NAMES, &ABBREVIATIONS}) {
      for (const Words& words : *table) {
        for (int i = 0; i < 12; ++i) {
          const auto word = words[static_cast<std::size_t>(i)];
          const bool known = std::any_of(out.begin(), out.end(),
                                         [&](const IndexEntry& e) { return e.word == word; });
          if (!known) out.push_back({word, i + 1});
        }
      }
    }
    return out;
  }();
  return entries;
}

}  // namespace

// The month must be within 1..12, as it becomes an array index unchecked: 1 reads column 0.
std::string_view month_word(MonthTable table, Lang lang, int month) {
  return table_of(table)[static_cast<std::size_t>(lang)][static_cast<std::size_t>(month - 1)];
}

// Compares bytes exactly, so a capital, a decomposed accent or a trailing full stop gives nothing.
std::optional<int> month_index(std::string_view lower_word) {
  for (const auto& entry : index()) {
    if (entry.word == lower_word) return entry.month;
  }
  return std::nullopt;
}

bool in_table(MonthTable table, Lang lang, std::string_view lower_word) {
  const Words& words = table_of(table)[static_cast<std::size_t>(lang)];
  return std::find(words.begin(), words.end(), lower_word) != words.end();
}

const std::string& month_alternation() {
  static const std::string alternation = [] {
    // Sorts a copy, since month_index shares the original list.
    std::vector<IndexEntry> words = index();
    // Length in characters, longest first; equal lengths keep the index order.
    const auto length = [](std::string_view w) {
      // Skips UTF-8 continuation bytes, so "märz" counts as 4 though it takes 5 bytes.
      return std::count_if(w.begin(), w.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    // A backtracking pattern takes the first alternative that fits; a prefix is always shorter
    // than its word, so sorting by length is enough to put "marzo" before "mar".
    std::stable_sort(words.begin(), words.end(), [&](const IndexEntry& a, const IndexEntry& b) {
      return length(a.word) > length(b.word);
    });
    std::string out;
    // Words are joined unescaped, which works while they hold letters only.
    for (const auto& entry : words) {
      if (!out.empty()) out += '|';
      out += entry.word;
    }
    return out;
  }();
  return alternation;
}

}  // namespace morva::core::restore::text
