// The worksheets of a workbook to restore, read ahead of its map: each
// worksheet's cells logged (CellLog) on threads of their own while the
// export's decisions are replayed, so that a restore whose map changes none
// of a sheet's cells finds so without reading the sheet again; and the
// file's shared strings, which its cells name, loaded beside them. Stage:
// restore.
//
// The reading is the restore's own read of the sheets: a failure there, a
// cell the log cannot stand for or a stop leaves the sheet without a log,
// and the restore reads it as if nothing had been read ahead. Nothing of it
// reaches a log or an error.
#pragma once

#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/restore/cells.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::restore {

// The most words the logs of one workbook hold (128 MB, a sheet of about
// two million rows of ten cells): the sheets past them are read by their
// restore.
inline constexpr std::size_t MAX_LOGGED_WORDS = std::size_t{1} << 25;

class CellsAhead final : public RestoreAhead {
 public:
  // Starts reading the worksheets of `sf`, which must stay open while this
  // lives; `sf.restore_ahead` points here until it goes. Its threads run
  // below the caller's priority.
  explicit CellsAhead(SheetsFile& sf);
  // Stops the reading and waits for it.
  ~CellsAhead() override;
  CellsAhead(const CellsAhead&) = delete;
  CellsAhead& operator=(const CellsAhead&) = delete;

  // The log of worksheet `part`, once the reading has ended; null when the
  // sheet was not logged whole.
  const CellLog* log(const std::string& part);
  // Waits until the file's shared strings are loaded (or failed to load: the
  // next ask tries again). Until then its owner leaves them alone.
  void wait_for_strings();

 private:
  void read_all(const std::vector<std::string>& parts);

  SheetsFile& sf_;
  std::shared_ptr<const xlsx::OoxmlPackage> pkg_;
  CancelToken stop_;
  std::map<std::string, std::unique_ptr<CellLog>> logs_;
  // Last: the work starts once everything above is made.
  std::future<void> strings_;
  std::future<void> done_;
};

// A CellsAhead of `f` when it is a workbook package and the machine has
// cores to spare beside the decisions; else null. Never raises.
std::unique_ptr<RestoreAhead> read_cells_ahead(OpenFile& f);

}  // namespace morva::core::formats::sheets::restore
