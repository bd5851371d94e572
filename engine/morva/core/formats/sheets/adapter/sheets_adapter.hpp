// The spreadsheet family's adapter: the one object through which the
// engine's services reach an opened .xlsx, .xlsm, .xls or delimited text file
// (.csv, .tsv, .txt). It opens the file read-only into a SheetsFile and hands
// every operation, by the file's kind, to the code for that kind: the
// workbook package path (.xlsx and .xlsm alike), the legacy workbook path and
// the delimited-text path. Stage: adapter.
//
// The adapter keeps no state: what it learns of a file lives in that file's
// SheetsFile, so one instance serves every file and thread (the rules on who
// may use one SheetsFile at a time are the open file's). Every operation
// that receives an open file first checks that this family opened it
// (INTERNAL "wrong_family"); a closed file fails in its readers
// ("file_closed"). Errors of the code an operation hands its work to pass
// unchanged. The lazy sequences check nothing before their first value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morva/core/find.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/analysis/column_analysis.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/layout.hpp"
#include "morva/core/formats/sheets/xlsx/writer/outside_matches.hpp"
#include "morva/platform/foreground.hpp"

namespace morva::core::formats::sheets {

inline constexpr std::string_view FAMILY = "sheets";

// The suffixes the family reads, in this order.
inline constexpr std::array<std::string_view, 6> EXTENSIONS = {".xlsx", ".xlsm", ".xls",
                                                               ".csv",  ".txt",  ".tsv"};

// The restore writers, which the restore machinery supplies: the adapter
// only chooses between them by the file's kind. An adapter made without
// them refuses a restore (INTERNAL "no_restore").
struct RestoreWriters {
  std::function<std::shared_ptr<restore::RestoreCounts>(SheetsFile&, const restore::ReverseMap&,
                                                        const std::filesystem::path&)>
      xlsx{};
  std::function<std::shared_ptr<restore::RestoreCounts>(
      const std::filesystem::path&, const csv::CsvDialect&, const restore::ReverseMap&,
      const std::filesystem::path&, CancelToken*)>
      csv{};
  // The read of a file to restore ahead of its map (operation 24); none
  // when null.
  std::function<std::unique_ptr<RestoreAhead>(OpenFile&)> ahead{};
};

// The open file as this family's; INTERNAL "wrong_family" for any other.
SheetsFile& as_sheets(OpenFile& f);

// Page preparation: a worksheet part is indexed when it holds at least
// PAGES_FROM bytes, and one file's indexes hold at most PAGES_MEMORY
// compressed bytes.
inline constexpr std::uint64_t PAGES_FROM = 4'194'304;
inline constexpr std::size_t PAGES_MEMORY = 536'870'912;

// What the page thread needs, taken on the owner's thread: the shared
// package and the worksheet parts to index, biggest first (equal sizes in
// workbook order), every one of at least PAGES_FROM bytes.
struct PagePlan {
  std::shared_ptr<const xlsx::OoxmlPackage> pkg;
  std::vector<std::string> parts;
};

// A grid page of an unfiltered pivot table's sheet: the rows the sheet has
// without the filter, and the page's rows.
struct PivotPage {
  std::int64_t total = 0;
  std::vector<std::vector<std::string>> rows;
};

class SheetsAdapter final : public FormatAdapter {
 public:
  explicit SheetsAdapter(RestoreWriters restore_writers = {})
      : restore_writers_(std::move(restore_writers)) {}

  std::string_view family() const override { return FAMILY; }
  std::span<const std::string_view> extensions() const override { return EXTENSIONS; }

  // By content first: a ZIP head is a workbook package when it names "xl/"
  // or the name ends .xlsx/.xlsm; a compound file when the name ends
  // .xls/.xlsx/.xlsm; anything else is delimited text by its name alone
  // (.csv, .txt, .tsv). Names compare without ASCII case.
  bool sniff(std::span<const std::uint8_t> head, std::string_view name) const override;
  // open_source's checks and errors; reads nothing more.
  std::unique_ptr<OpenFile> open(const std::filesystem::path& path,
                                 const std::optional<std::string>& password,
                                 const std::filesystem::path& tmp) const override;
  std::shared_ptr<const Inventory> inventory(OpenFile& f) const override;
  // One grid page of a sheet, by the file's kind. An unknown sheet id is
  // INVALID_PLAN "unknown_sheet"; delimited text without a dialect INTERNAL
  // "no_csv_dialect"; a sheet of a workbook package that is no worksheet an
  // empty page. A worksheet's page starts from its page index once the page
  // thread has stored one.
  PreviewPage preview(OpenFile& f, const PreviewRequest& request) const override;
  // The column layout of a worksheet of a workbook package, read afresh on
  // every call; an empty layout for every other sheet. Unknown sheet ids as
  // preview.
  PageLayout layout(OpenFile& f, std::string_view sheet_id) const;
  // The cells whose display text matches, in workbook and file order.
  // `sheet_ids` limits a workbook's search (ids that name no sheet are never
  // met); a delimited file is searched whole, and without a dialect gives an
  // empty result. The cancel token's error passes and the partial result is
  // lost with it.
  FindResult find(OpenFile& f, const TextQuery& query,
                  const std::optional<std::vector<std::string>>& sheet_ids = std::nullopt,
                  CancelToken* cancel = nullptr) const;

  // What prepare_pages will index, or nullopt (and nothing changes) when the
  // file is no workbook package or was prepared before; sets pages_started.
  std::optional<PagePlan> plan_pages(OpenFile& f) const;
  // Indexes the planned parts in order into the file's pages, until one does
  // not fit the room left, the file closes or an error ends it. The engine's
  // errors and the package's read errors end it quietly; the indexes stored
  // stay. Touches nothing of the file but its closing flag and its pages.
  void run_pages(SheetsFile& f, const PagePlan& plan) const;
  // plan_pages then run_pages, on the caller's thread.
  void prepare_pages(OpenFile& f) const;

  // Every pivot table of every worksheet of a workbook package, with its
  // sheet id, in workbook and relationship order; empty for other files.
  std::vector<std::pair<std::string, xlsx::PivotMap>> pivot_maps(OpenFile& f) const;
  // A page of a sheet as it would be without its first filtered pivot
  // table's filters: the sheet's rows above the table, the table's head,
  // then every row of the table's cache. INVALID_PLAN "no_pivot" when the
  // sheet has no filtered table with a readable cache; "unknown_sheet" for
  // an unknown id.
  PivotPage pivot_page(OpenFile& f, std::string_view sheet_id, std::int64_t start,
                       std::int64_t count) const;

  // The column analysis of the whole file, computed once per open file and
  // kept on it; every call returns a new copy of the kept list.
  std::vector<ColumnAnalysis> analyze(OpenFile& f) const;
  // The analysis's suggested columns as ready-made targets.
  std::vector<Suggestion> suggest(OpenFile& f) const override;
  std::pair<std::vector<Target>, std::vector<Unmatched>> targets_from_zones(
      OpenFile& f, const std::vector<ZoneSpec>& zones) const override;
  std::vector<ZoneSpec> zones_from_suggestions(
      OpenFile& f, const std::vector<Suggestion>& suggestions) const override;
  std::vector<Target> whole(OpenFile& f) const override;
  std::string describe(OpenFile& f, const Target& target) const override;

  // The collect pass in the file's order. The targets are copied into the sequence.
  base::Pull<LocatedValue> iter_values(OpenFile& f,
                                       const std::vector<Target>& targets) const override;
  // The same values for callers that only count or collect: column after
  // column from the column indexes on a workbook opened with use_index.
  base::Pull<LocatedValue> iter_values_any_order(OpenFile& f,
                                                 const std::vector<Target>& targets) const override;
  // The same values in the file's order, a worksheet read as a stream of
  // cells from its start, never by a pool or from the column indexes.
  base::Pull<LocatedValue> iter_values_from_top(OpenFile& f,
                                                const std::vector<Target>& targets) const override;
  // The texts of a workbook package's cells, each distinct one once, read in
  // one stream per worksheet (cell_texts.hpp); false for other kinds.
  bool each_text(OpenFile& f, const std::function<void(std::string_view)>& visit) const override;
  // The values of a workbook package's cells, read in one stream per
  // worksheet (outside_values.hpp); false for other kinds.
  bool each_value(OpenFile& f, const std::function<bool(const LocatedValue&)>& counted,
                  const std::function<void(const LocatedValue&, bool)>& visit,
                  const MakeValueGather& gather = nullptr) const override;
  // Per column group, the cells outside the file's own zones (`inside`) whose
  // normalised text is one of `others`, with the column's label; nullopt,
  // reading nothing, unless the file is a workbook opened with use_index.
  std::optional<OutsideMatches> cross_outside(OpenFile& f,
                                              const std::unordered_set<Where, WhereHash>& inside,
                                              const base::SecretSet& others,
                                              const Normalize& normalize) const override;

  std::vector<Finding> scan_residuals(OpenFile& f, const std::vector<Target>& targets,
                                      const SecretValueSet* originals = nullptr) const override;
  // The rewrite pass. For a workbook package the file's digests are emptied first and
  // refilled by the writer; cleanups apply to packages only, renames to
  // workbooks only.
  void write(OpenFile& f, const std::vector<Target>& targets, ReplacementSource& replacements,
             const std::filesystem::path& out, const std::vector<std::string>& cleanups = {},
             const NameMap* renames = nullptr) const override;

  // The rewrite pass's decisions without a copy: a workbook package's members are
  // walked as write() walks them, nothing compressed or written, and a big
  // worksheet decided from its first occurrences without its rewrite; a
  // delimited text is read through and its zone fields asked, nothing
  // encoded. A legacy workbook is written to `scratch` and removed.
  void decide(OpenFile& f, const std::vector<Target>& targets, ReplacementSource& replacements,
              const std::filesystem::path& scratch,
              const std::vector<std::string>& cleanups = {}) const override;

  // Sheet id -> name, every sheet in workbook order; empty for delimited text.
  NameMap container_names(OpenFile& f) const override;
  NameMap resolve_renames(OpenFile& f, const NameMap& requested) const override;
  std::vector<nlohmann::ordered_json> encode_targets(
      const std::vector<Target>& targets) const override;
  std::vector<Target> decode_targets(OpenFile& f,
                                     const nlohmann::ordered_json& data) const override;
  // .xls: UNSUPPORTED_FORMAT "restore_xls", nothing written; delimited text
  // without a dialect: INTERNAL "no_csv_dialect".
  std::shared_ptr<restore::RestoreCounts> restore(OpenFile& f, const restore::ReverseMap& reverse,
                                                  const std::filesystem::path& out) const override;
  // A workbook package's worksheets, logged on threads of their own where
  // the machine has cores to spare; nothing for other kinds.
  std::unique_ptr<RestoreAhead> read_ahead_for_restore(OpenFile& derived) const override;
  ValidationResult validate(OpenFile& original, const std::vector<Target>& targets,
                            const std::filesystem::path& out, const SecretValueSet& originals,
                            const std::vector<std::string>& accepted = {},
                            const NameMap* renames = nullptr,
                            const ProgressFn& progress = nullptr) const override;

  // The output file's suffix: ".xlsx" for .xlsx and .xls inputs, ".xlsm",
  // and for delimited text the input's own lower-cased extension (".csv"
  // when it has none).
  std::string output_suffix(OpenFile& f) const override;

 private:
  RestoreWriters restore_writers_;
};

// Starts the page thread ("morva-pages") of an opened workbook package: the
// plan is taken on the caller's thread, the indexing runs detached and keeps
// the file alive until it ends. No error of it reaches the caller or ends
// the engine: `report` (when given) receives only the code of an error that
// ended it. With `foreground`, the indexing waits while foreground work runs.
// The returned future is ready when the thread is done.
std::shared_future<void> start_page_thread(
    const SheetsAdapter& adapter, std::shared_ptr<OpenFile> f,
    std::function<void(std::string_view)> report = {},
    std::shared_ptr<const platform::ForegroundWork> foreground = nullptr);

// The family's own restore writers: the workbook package restore and the
// delimited-text restore, each with a fresh RestoreCounts.
RestoreWriters restore_writers();

// The process's one SheetsAdapter, with the family's restore writers: made and
// registered in the process registry on the first call, and the same object
// on every later call, so every route, job and worker of the process shares
// the registry's instance. A registry that already holds another adapter
// under the family's name is a programming error (INTERNAL
// "duplicate_adapter", from the registry).
const SheetsAdapter& sheets_adapter();

// Registers one SheetsAdapter, with the family's restore writers, unless the
// registry already has the family; returns the registry's adapter for it
// either way. For the process registry that adapter is sheets_adapter().
std::shared_ptr<FormatAdapter> register_sheets_adapter(AdapterRegistry& reg = registry());

}  // namespace morva::core::formats::sheets
