// The worksheets of a workbook to restore, read ahead of its map.
#include "morva/core/formats/sheets/restore/cells_ahead.hpp"

#include <exception>
#include <utility>

#include "morva/base/beside.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

// Below this many processors the decisions and their filing thread use
// them all: a read beside them would only slow them down.
constexpr std::size_t MIN_PROCESSORS = 4;

}  // namespace

CellsAhead::CellsAhead(SheetsFile& sf) : sf_(sf), pkg_(sf.shared_package()) {
  std::vector<std::string> parts;
  for (const xlsx::SheetPart& sheet : sf.structure().sheets) {
    if (sheet.kind == "worksheet" && !sheet.part.empty() && pkg_->has(sheet.part))
      parts.push_back(sheet.part);
  }
  strings_ = base::beside([this] {
    try {
      (void)sf_.shared_strings();
    } catch (...) {
      // The restore asks for them again and meets the failure itself.
    }
  });
  done_ = base::beside([this, parts = std::move(parts)] { read_all(parts); });
  sf_.restore_ahead = this;
}

CellsAhead::~CellsAhead() {
  sf_.restore_ahead = nullptr;
  stop_.cancel();
  if (done_.valid()) done_.wait();
  wait_for_strings();
}

void CellsAhead::wait_for_strings() {
  if (strings_.valid()) strings_.wait();
}

void CellsAhead::read_all(const std::vector<std::string>& parts) {
  platform::name_this_thread("morva-cells");
  platform::run_this_thread_as_helper();
  std::size_t words = 0;
  for (const std::string& part : parts) {
    if (stop_.cancelled()) return;
    auto log = std::make_unique<CellLog>();
    try {
      container::MemberSource input(pkg_->open(part));
      const xlsx::SeeTail see_tail = [&log](std::string_view tail) {
        log->tail = base::SecretString(tail);
      };
      xlsx::read_sheet_threads(input, log_passes(*log, MAX_LOGGED_WORDS - words), segment_threads(),
                               &stop_, {}, see_tail);
    } catch (...) {
      // The restore reads the sheet itself and meets whatever this was.
      continue;
    }
    words += log->words;
    logs_.emplace(part, std::move(log));
  }
}

const CellLog* CellsAhead::log(const std::string& part) {
  if (done_.valid()) done_.wait();
  const auto found = logs_.find(part);
  return found == logs_.end() ? nullptr : found->second.get();
}

std::unique_ptr<RestoreAhead> read_cells_ahead(OpenFile& f) {
  auto* sf = dynamic_cast<SheetsFile*>(&f);
  if (sf == nullptr || platform::processor_count() < MIN_PROCESSORS) return nullptr;
  try {
    const SheetKind kind = sf->src().kind;
    if (kind != SheetKind::XLSX && kind != SheetKind::XLSM) return nullptr;
    return std::make_unique<CellsAhead>(*sf);
  } catch (...) {
    // Its restore opens the package and meets the failure itself.
    return nullptr;
  }
}

}  // namespace morva::core::formats::sheets::restore
