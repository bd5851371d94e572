// The texts of a worksheet's cells, noted by the collect pass as it tokenizes
// the part (in a big worksheet's pool processes, chunk by chunk), and the
// sheet's whole record made of those notes. The job's read of every text in
// the file then takes a noted sheet from its record instead of inflating and
// tokenizing the part once more.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/key_places.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"

namespace morva::core::formats::sheets::xlsx {

// Whether a number cell's stored value reads as a finite number: then
// cell_value gives a number, a date or a time, never a text, whatever the
// style. (A value that reads as no finite number may give a text.)
// Read without a copy where it can be.
bool reads_as_finite_number(const CellToken& token);

// The bounds of a worksheet's cells as the read of every text takes them
// (the sheet's whole extent) and the shared-string table's size; nothing for
// a sheet that read never visits.
std::optional<TextNotes> text_notes(SheetsFile& sf, const std::string& sheet_id);

// One process's notes, cell by cell in file order.
class CellTextNotes {
 public:
  explicit CellTextNotes(const TextNotes& notes);

  // Notes a cell of the process's chunks. True for a cell that may hold a
  // text other than a shared string, the first time its stored value is
  // met: the caller then hands its entry to add_other. A cell that cannot
  // be read (a shared-string index outside the table, a type or value the
  // tokenizer refuses) leaves the notes incomplete, and no later cell is
  // noted.
  bool note(const CellToken& token);
  void add_other(Entry entry);

  CellTexts take() { return std::move(texts_); }

 private:
  void mark(std::optional<std::string_view> raw);

  TextNotes notes_;
  CellTexts texts_;
  std::vector<CacheKey> keys_;  // of texts_.others, place by place
  KeyPlaces seen_;
};

// The record of a whole sheet from every process's notes: the shared-string
// bits joined, the other cells in file order. Nothing (nullptr) when a
// process's notes are missing or incomplete.
std::shared_ptr<const CellTexts> whole_cell_texts(std::vector<std::optional<CellTexts>> parts);

}  // namespace morva::core::formats::sheets::xlsx
