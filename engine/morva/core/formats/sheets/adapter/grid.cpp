// The grid's operations of the spreadsheet adapter: pages, layout, find,
// page preparation and the pages of pivot tables without their filters.
// They look the sheet up and hand the work, by the file's kind, to the page
// and find code of the sheets package; no page logic lives here.

#include <algorithm>
#include <exception>
#include <set>
#include <thread>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/reasons.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/preview/find.hpp"
#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/preview/text.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/view.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets {

namespace {

bool is_package(SheetKind kind) {
  return kind == SheetKind::XLSX || kind == SheetKind::XLSM;
}

// The sheet of a request; an id from outside that names no sheet is a bad
// request, not a fault of the engine, and is not repeated.
const SheetInfo& requested_sheet(const SheetsInventory& inv, std::string_view sheet_id) {
  // The result refers into the inventory, so it lives no longer than that does.
  for (const SheetInfo& s : inv.sheets) {
    if (s.id == sheet_id) return s;
  }
  raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_SHEET);
}

// Sheet indexes count from 1 and the structure's list from 0, so sheet 1 is slot 0. The list has
// to keep the inventory's order for this to name the right part.
const std::string& sheet_part(SheetsFile& sf, const SheetInfo& sheet) {
  return sf.structure().sheets.at(static_cast<std::size_t>(sheet.index - 1)).part;
}

// Opens a legacy sheet on first use and keeps it in the file under its id, so later pages and
// finds reuse it. The map holds shared pointers, which keeps the returned sheet in place when
// further sheets are added.
const xls::LegacySheet& legacy_sheet(SheetsFile& sf, const SheetInfo& sheet) {
  auto it = sf.legacy_sheets.find(sheet.id);
  if (it == sf.legacy_sheets.end()) {
    auto opened = std::make_shared<const xls::LegacySheet>(
        sf.legacy_workbook().sheet(static_cast<std::size_t>(sheet.index - 1)));
    it = sf.legacy_sheets.emplace(sheet.id, std::move(opened)).first;
  }
  return *it->second;
}

xlsx::SheetIds sheet_ids_by_name(const SheetsInventory& inv) {
  xlsx::SheetIds ids;
  for (const SheetInfo& s : inv.sheets) ids.emplace(s.name, s.id);
  return ids;
}

// A kept view is wiped when its last holder lets go (the file's close).
std::shared_ptr<const xlsx::PivotView> kept_view(xlsx::PivotView view) {
  auto owned = std::make_unique<xlsx::PivotView>(std::move(view));
  // From the release on, the deleter owns the view, even if making the shared pointer fails.
  // Inside it, the unique pointer frees the memory after wipe() has run.
  return std::shared_ptr<const xlsx::PivotView>(owned.release(), [](xlsx::PivotView* v) {
    const std::unique_ptr<xlsx::PivotView> gone(v);
    gone->wipe();
  });
}

// Declared ahead because run_pages uses it before its definition below. A null foreground means
// the indexing does not wait for other work.
void index_planned(SheetsFile& f, const PagePlan& plan,
                   const platform::ForegroundWork* foreground = nullptr);

}  // namespace

// The kind of file picks the reader: CSV is read from its path, XLS from the kept legacy sheet,
// and package worksheets from their part, with help from a page index when one is ready. The sheet
// id is checked first, for all kinds alike.
PreviewPage SheetsAdapter::preview(OpenFile& f, const PreviewRequest& request) const {
  SheetsFile& sf = as_sheets(f);
  const SheetsInventory& inv = sf.inventory();
  const SheetInfo& sheet = requested_sheet(inv, request.part);
  const SheetKind kind = sf.src().kind;
  if (kind == SheetKind::CSV) {
    if (!inv.csv) raise_error(ErrorCode::INTERNAL, reason::NO_CSV_DIALECT);
    return preview_csv(sf.src().path, *inv.csv, request, &sf.csv_marks);
  }
  if (kind == SheetKind::XLS) return preview_legacy(legacy_sheet(sf, sheet), sheet.id, request);
  // A sheet that holds no cells, such as a chart sheet, gives a page without rows that repeats the
  // requested start.
  if (sheet.kind != "worksheet") return PreviewPage{.part = sheet.id, .start = request.start};
  const std::string& part = sheet_part(sf, sheet);
  // Holding the shared pointer for the whole call keeps the index alive while it is being read.
  const std::shared_ptr<const PageIndex> index = sf.page_index(part);
  const WorkbookTexts texts{sf.shared_strings(), sf.styles(), inv.date1904};
  // Once the index is there, the points are of no more use.
  if (index) sf.resume_points.erase(part);
  // An index and resume points are not passed together, since the entry was erased above if the
  // index exists. With neither, both arguments are null.
  const auto points = sf.resume_points.find(part);
  return preview_xlsx(sf.package(), part, sheet.id, texts, request, sheet.cols, index.get(),
                      points == sf.resume_points.end() ? nullptr : points->second.get());
}

// CSV, XLS and sheets other than worksheets get the default layout, but an unknown id is refused
// for them too.
PageLayout SheetsAdapter::layout(OpenFile& f, std::string_view sheet_id) const {
  SheetsFile& sf = as_sheets(f);
  const SheetInfo& sheet = requested_sheet(sf.inventory(), sheet_id);
  if (!is_package(sf.src().kind) || sheet.kind != "worksheet") return PageLayout{};
  return layout_xlsx(sf.package(), sheet_part(sf, sheet));
}

FindResult SheetsAdapter::find(OpenFile& f, const TextQuery& query,
                               const std::optional<std::vector<std::string>>& sheet_ids,
                               CancelToken* cancel) const {
  SheetsFile& sf = as_sheets(f);
  const SheetsInventory& inv = sf.inventory();
  FindResult out;
  const SheetKind kind = sf.src().kind;
  if (kind == SheetKind::CSV) {
    // CSV has a single table, so sheet_ids plays no part here. Without a dialect the result is
    // empty, where preview raises an error.
    if (inv.csv) find_csv(sf.src().path, *inv.csv, query, out, cancel);
    return out;
  }
  // No list means all sheets, while an empty list means none. Ids that match no sheet are passed
  // over, and results follow the inventory's order, not the order of the list.
  std::optional<std::set<std::string, std::less<>>> wanted;
  if (sheet_ids) wanted.emplace(sheet_ids->begin(), sheet_ids->end());
  std::optional<SharedHits> sst_hits;
  for (const SheetInfo& sheet : inv.sheets) {
    if (wanted && !wanted->contains(sheet.id)) continue;
    if (kind == SheetKind::XLS) {
      find_legacy(legacy_sheet(sf, sheet), sheet.id, query, out, cancel);
      continue;
    }
    if (sheet.kind != "worksheet") continue;
    // The shared strings serve the whole workbook, so they are matched against the query once, at
    // the first worksheet searched, and the hits are reused for the others. A search that reaches
    // no worksheet skips this work.
    if (!sst_hits) sst_hits = matching_shared_strings(sf.shared_strings(), query);
    const WorkbookTexts texts{sf.shared_strings(), sf.styles(), inv.date1904};
    const std::string& part = sheet_part(sf, sheet);
    const std::shared_ptr<const PageIndex> index = sf.page_index(part);
    find_xlsx(sf.package(), part, sheet.id, texts, query, out, cancel, *sst_hits, index.get());
  }
  return out;
}

std::optional<PagePlan> SheetsAdapter::plan_pages(OpenFile& f) const {
  SheetsFile& sf = as_sheets(f);
  // Planning happens once per file. The flag is set before the steps that may throw, so a failed
  // plan is not tried again.
  if (sf.pages_started || !is_package(sf.src().kind)) return std::nullopt;
  sf.pages_started = true;
  PagePlan plan{.pkg = sf.shared_package(), .parts = {}};
  std::vector<std::pair<std::uint64_t, std::string>> sized;
  for (const SheetInfo& sheet : sf.inventory().sheets) {
    if (sheet.kind != "worksheet") continue;
    const std::string& part = sheet_part(sf, sheet);
    sized.emplace_back(plan.pkg->size(part), part);
  }
  // Largest parts come first, so they get the memory budget before the smaller ones. Parts of
  // equal size keep sheet order: sizes 5, 9 and 9 become the two nines as they stood, then the
  // five.
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [size, part] : sized) {
    // The list is sorted downwards, so the first part below the threshold ends it. The plan may
    // end up with no parts and is still returned.
    if (size < PAGES_FROM) break;
    plan.parts.push_back(std::move(part));
  }
  return plan;
}

void SheetsAdapter::run_pages(SheetsFile& f, const PagePlan& plan) const {
  index_planned(f, plan);
}

namespace {

// Indexes the planned parts one after another within one memory budget. From the file it uses only
// the closing flag and store_page_index; the part names and the package come from the plan, which
// lets it run on a thread of its own.
void index_planned(SheetsFile& f, const PagePlan& plan,
                   const platform::ForegroundWork* foreground) {
  std::size_t room = PAGES_MEMORY;
  const auto closing = [&f] { return f.closing.load(); };
  const auto stop = [&] {
    // The wait comes before the flag is read, so a close that happens during the wait is seen at
    // once.
    if (foreground != nullptr) foreground->wait_for_turn(closing);
    return closing();
  };
  try {
    for (const std::string& part : plan.parts) {
      auto index = index_pages(*plan.pkg, part, stop, room);
      // No index for one part ends the run, and the parts after it are not tried.
      if (!index) return;
      // Read before the index is moved away in the next statement.
      const std::size_t size = index->size;
      if (!f.store_page_index(part, shared_page_index(std::move(*index)))) return;
      // The next part gets what is left: of 100 units, indexes of 60 and 30 leave 10. The value is
      // unsigned, so this relies on index_pages staying within the room it was given.
      room -= size;
    }
  } catch (const MorvaError&) {
    // A damaged or closed part ends the preparation; the grid streams the
    // pages that have no index.
  }
}

}  // namespace

// Does the whole preparation on the calling thread. A second call gets no plan and returns at
// once.
void SheetsAdapter::prepare_pages(OpenFile& f) const {
  if (auto plan = plan_pages(f)) run_pages(as_sheets(f), *plan);
}

std::shared_future<void> start_page_thread(
    const SheetsAdapter& adapter, std::shared_ptr<OpenFile> f,
    std::function<void(std::string_view)> report,
    std::shared_ptr<const platform::ForegroundWork> foreground) {
  // The promise is shared with the detached thread, which may still need it after this function
  // has returned.
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  std::optional<PagePlan> plan;
  // Planning stays on the caller's thread, so the inventory and structure are read before the new
  // thread exists. The adapter is not captured and need not outlive this call.
  try {
    plan = adapter.plan_pages(*f);
  } catch (const MorvaError& e) {
    // A failed plan is only reported; the future still becomes ready, without an exception, so
    // waiting on it does not throw.
    if (report) report(e.what());
  }
  if (!plan) {
    done->set_value();
    return finished;
  }
  std::thread([f = std::move(f), plan = std::move(*plan), report = std::move(report),
               foreground = std::move(foreground), done]() mutable {
    platform::name_this_thread("morva-pages");
    // The index serves pages and finds that a user may ask for later; an
    // export or a restore started meanwhile is what the user waits for, so
    // the indexing yields the processors and waits while one runs.
    platform::run_this_thread_in_background();
    // Nothing of this thread may end the engine: only a code leaves it.
    try {
      index_planned(as_sheets(*f), plan, foreground.get());
    } catch (const MorvaError& e) {
      if (report) report(e.what());
    } catch (...) {
      if (report) report("E_INTERNAL");
    }
    // The package and the file are let go before the future becomes ready. Whoever waits for it
    // can then count on this thread holding neither.
    plan.pkg.reset();
    f.reset();
    done->set_value();
  }).detach();
  return finished;
}

std::vector<std::pair<std::string, xlsx::PivotMap>> SheetsAdapter::pivot_maps(OpenFile& f) const {
  SheetsFile& sf = as_sheets(f);
  std::vector<std::pair<std::string, xlsx::PivotMap>> out;
  if (!is_package(sf.src().kind)) return out;
  const xlsx::OoxmlPackage& pkg = sf.package();
  const SheetsInventory& inv = sf.inventory();
  const xlsx::SheetIds ids = sheet_ids_by_name(inv);
  for (const SheetInfo& sheet : inv.sheets) {
    if (sheet.kind != "worksheet") continue;
    // A sheet with two pivot tables appears twice under the same id, and a part that gives no map
    // is left out.
    for (const std::string& part : xlsx::sheet_pivots(pkg, sheet_part(sf, sheet))) {
      if (auto map = xlsx::read_map(pkg, part, ids)) out.emplace_back(sheet.id, std::move(*map));
    }
  }
  return out;
}

// Builds a page of the sheet as if the pivot table's filters were off. Rows above the header come
// from the normal preview, then the column labels, then the kept rows of the view. start counts
// from 0 and head_row from 1, so the labels sit at index head - 1 and view row i at index head +
// i.
PivotPage SheetsAdapter::pivot_page(OpenFile& f, std::string_view sheet_id, std::int64_t start,
                                    std::int64_t count) const {
  SheetsFile& sf = as_sheets(f);
  const SheetsInventory& inv = sf.inventory();
  const SheetInfo& sheet = requested_sheet(inv, sheet_id);
  const xlsx::OoxmlPackage& pkg = sf.package();
  const xlsx::SheetIds ids = sheet_ids_by_name(inv);
  std::optional<std::pair<std::string, xlsx::PivotMap>> chosen;
  for (const std::string& part : xlsx::sheet_pivots(pkg, sheet_part(sf, sheet))) {
    auto map = xlsx::read_map(pkg, part, ids);
    // The first pivot table with something hidden is taken; others on the sheet are not shown.
    if (map && map->hidden > 0) {
      chosen.emplace(part, std::move(*map));
      break;
    }
  }
  if (!chosen) raise_error(ErrorCode::INVALID_PLAN, reason::NO_PIVOT);
  const auto& [part, map] = *chosen;
  auto kept = sf.pivot_views.find(part);
  // The view is read on the first request and then kept under its part name, so paging through it
  // does not read it again.
  if (kept == sf.pivot_views.end()) {
    auto view = xlsx::read_view(pkg, part, map);
    if (!view) raise_error(ErrorCode::INVALID_PLAN, reason::NO_PIVOT);
    kept = sf.pivot_views.emplace(part, kept_view(std::move(*view))).first;
  }
  const std::vector<std::vector<std::string>>& cache = kept->second->rows;
  const std::int64_t head = map.head_row;
  // Blank cells stand for the columns left of the table: a first_col of 3 gives two, which keeps
  // the texts under their sheet columns.
  const std::vector<std::string> pad(
      static_cast<std::size_t>(std::max<std::int64_t>(map.first_col - 1, 0)));
  PivotPage out;
  if (start < head - 1) {
    const PreviewPage above =
        preview(f, PreviewRequest{.part = sheet.id, .start = start, .count = head - 1 - start});
    for (const auto& row : above.rows) out.rows.push_back(row);
  }
  if (start < head && head <= start + count) {
    std::vector<std::string> row = pad;
    for (const xlsx::PivotColumn& column : map.columns) row.push_back(column.label);
    out.rows.push_back(std::move(row));
  }
  // With head 5, start 3 and count 4, one row comes from above and one is the labels; first is 0
  // and n is 3 + 4 - 5 - 0 = 2, so view rows 0 and 1 fill the page. With start 10, first is 5 and
  // n is 4.
  const std::int64_t first = std::max<std::int64_t>(start - head, 0);
  const std::int64_t n = std::max<std::int64_t>(start + count - head - first, 0);
  const auto size = static_cast<std::int64_t>(cache.size());
  for (std::int64_t i = first; i < std::min(first + n, size); ++i) {
    std::vector<std::string> row = pad;
    const auto& texts = cache[static_cast<std::size_t>(i)];
    row.insert(row.end(), texts.begin(), texts.end());
    out.rows.push_back(std::move(row));
  }
  out.total = head + size;
  // The rows above were requested up to the header without regard to count: head 5, start 0 and
  // count 2 ask for four, and two are kept. A negative count leaves none.
  if (static_cast<std::int64_t>(out.rows.size()) > count) {
    out.rows.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  }
  return out;
}

}  // namespace morva::core::formats::sheets
