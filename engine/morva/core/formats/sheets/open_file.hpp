// The open spreadsheet: the family's OpenFile, holding the opened input and
// the readers built over it on first use (package, workbook structure, shared
// strings, number formats, inventory, legacy workbook), plus the per-file
// flags and results that the passes share. Every pass over a spreadsheet
// (pass A, pass B, validation, previews) reads the file through one of these,
// so each reader is built at most once per open file.
//
// A reader that fails to build stays unbuilt and the next call tries again.
// close() releases the readers and wipes every in-memory copy of the content;
// the inventory, the structure, the number formats and the digests survive it.
// No path, name or content reaches a printed form: only the file id, the
// family and the flags print.
//
// One thread at a time uses a SheetsFile.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"

namespace morva::core::formats::sheets {

namespace xls {
class LegacyWorkbook;
}
namespace xlsx {
// What a worksheet's parallel pass A found for its pass B (the writer's).
struct CollectedSheet;
}  // namespace xlsx

class SheetsFile final : public OpenFile {
 public:
  SheetsFile(SheetSource source, std::filesystem::path tmp_dir);
  ~SheetsFile() override;

  // The opened input; INTERNAL "file_closed" after close().
  const SheetSource& src() const;
  // The package reader of an .xlsx/.xlsm (the package reader's errors).
  const xlsx::OoxmlPackage& package();
  // The workbook structure, read with the inventory; INTERNAL
  // "no_workbook_structure" for .xls and delimited text.
  const xlsx::WorkbookStructure& structure();
  // The input's shared-string table (empty when the workbook has none).
  const xlsx::SharedStrings& shared_strings();
  // The workbook's number formats.
  const xlsx::Styles& styles();
  // The legacy workbook of an .xls.
  const xls::LegacyWorkbook& legacy_workbook();
  // The inventory. An .xls the legacy reader cannot open or read is
  // FILE_CORRUPT "bad_xls"; a kind the family does not read is
  // UNSUPPORTED_FORMAT.
  const SheetsInventory& inventory();

  // Releases the readers and wipes the decrypted bytes and the shared strings.
  void close() override;

  // The input the package reads, once the package is open: pool processes
  // read this same open file, never the path again. nullptr before.
  const io::RandomSource* input() const { return input_.get(); }

  // Passes A and B of a big worksheet may run in several processes.
  bool parallel = false;
  // Passes that only count or collect may read column indexes.
  bool use_index = false;
  // Worksheet part -> the 16-byte digest of its untouched cells in the last
  // .xlsx/.xlsm output written from this file. Kept by close().
  std::map<std::string, std::string> digests;
  // Worksheet part -> the first occurrences that parallel pass A found, for
  // pass B of the same part. Emptied by pass A's start and by close().
  std::map<std::string, std::shared_ptr<xlsx::CollectedSheet>> collected;

 private:
  std::optional<SheetSource> source_;
  std::optional<SheetsInventory> inventory_;
  std::optional<xlsx::WorkbookStructure> structure_;
  std::shared_ptr<const io::RandomSource> input_;
  std::unique_ptr<xlsx::OoxmlPackage> package_;
  std::optional<xlsx::SharedStrings> shared_strings_;
  std::optional<xlsx::Styles> styles_;
  std::unique_ptr<xls::LegacyWorkbook> legacy_;
};

// "SheetsFile(file_id=..., family=sheets, kind=xlsx, parallel=False,
// use_index=False)".
std::string to_string(const SheetsFile& file);
std::ostream& operator<<(std::ostream& os, const SheetsFile& file);

}  // namespace morva::core::formats::sheets
