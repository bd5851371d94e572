// The workbook restore.
#include "morva/core/formats/sheets/restore/workbook.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>

#include "morva/base/beside.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/reasons.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/restore/cells.hpp"
#include "morva/core/formats/sheets/restore/cells_ahead.hpp"
#include "morva/core/formats/sheets/restore/issues.hpp"
#include "morva/core/formats/sheets/restore/live_content.hpp"
#include "morva/core/formats/sheets/restore/shared_strings.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/formats/sheets/restore/xml_items.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/filter_values.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/rule_texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/table_columns.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/formats/sheets/xlsx/writer/recalc.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/restore/mapping/display.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

using container::ZipMethod;

constexpr std::string_view PIVOT_DEFINITION = "xl/pivotCache/pivotCacheDefinition";
constexpr std::string_view PIVOT_TAG = "pivotCacheDefinition";

container::ZipStamp stamp_of(const container::ZipInfo& info) {
  return {info.date_time, info.external_attr};
}

// The attributes without any white space character followed by
// refreshOnLoad="...".
std::string without_refresh(std::string_view attrs) {
  static constexpr std::string_view NAME = "refreshOnLoad=\"";
  std::string out;
  std::size_t pos = 0;
  std::size_t search = 0;
  for (std::size_t at = attrs.find(NAME); at != std::string_view::npos;
       at = attrs.find(NAME, search)) {
    search = at + 1;
    if (at == 0 || !is_xml_space(attrs[at - 1])) continue;
    const std::size_t close = attrs.find('"', at + NAME.size());
    if (close == std::string_view::npos) break;
    out.append(attrs.substr(pos, at - 1 - pos));
    pos = search = close + 1;
  }
  out.append(attrs.substr(pos));
  return out;
}

std::vector<core::restore::RestoreIssue> live_issues(const std::vector<LiveFinding>& found) {
  std::vector<core::restore::RestoreIssue> out;
  for (const LiveFinding& f : found) {
    core::restore::RestoreIssue issue;
    issue.sheet = f.sheet;
    issue.col = 0;
    issue.kind = f.kind;
    issue.count = f.count;
    issue.cells = f.cells;
    out.push_back(std::move(issue));
  }
  return out;
}

}  // namespace

std::string refresh_pivot(std::string_view xml) {
  for (std::size_t lt = xml.find('<'); lt != std::string_view::npos; lt = xml.find('<', lt + 1)) {
    const std::size_t name_at = lt + 1 + prefix_length(xml, lt + 1);
    if (xml.substr(name_at, PIVOT_TAG.size()) != PIVOT_TAG) continue;
    const std::size_t after = name_at + PIVOT_TAG.size();
    if (after >= xml.size() || !(is_xml_space(xml[after]) || xml[after] == '>')) continue;
    const std::size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    std::string_view attrs = xml.substr(after, gt - after);
    // An empty element stays one.
    const bool empty = attrs.ends_with('/');
    if (empty) attrs.remove_suffix(1);
    std::string kept = without_refresh(attrs);
    while (!kept.empty() && is_xml_space(kept.back())) kept.pop_back();
    std::string out(xml.substr(0, name_at));
    out += PIVOT_TAG;
    out += kept;
    out += empty ? " refreshOnLoad=\"1\"/>" : " refreshOnLoad=\"1\">";
    out.append(xml.substr(gt + 1));
    return out;
  }
  return std::string(xml);
}

std::map<std::string, std::string> original_names(const std::vector<std::string>& current,
                                                  const core::restore::ReverseMap& reverse) {
  std::map<std::string, std::string> wanted;
  for (const std::string& name : current) {
    // A name the user typed for the copy wins over any fake in it.
    if (auto typed = reverse.containers.find(std::string_view(name));
        typed != reverse.containers.end() && !typed->second.empty()) {
      wanted[name] = std::string(typed->second);
      continue;
    }
    std::string candidate;
    const core::restore::Restored whole = reverse.text(name);
    if (whole.found && !whole.ambiguous()) {
      candidate = core::restore::display(*whole.original);
    } else {
      core::restore::RestoreCounts dropped;
      candidate = reverse.replace_inside(name, dropped);
    }
    if (candidate != name) wanted[name] = std::move(candidate);
  }
  std::map<std::string, std::string> out;
  for (auto& [old_name, new_name] : xlsx::resolve_renames(current, wanted)) {
    out[old_name] = std::move(new_name);
  }
  return out;
}

namespace {

// What the writing of a restored workbook reads besides the file: the
// worksheet parts, the sheet renames and the titles issues give each part.
struct RestoreLayout {
  std::set<std::string, std::less<>> worksheets;
  xlsx::SheetRenames renames;
  std::map<std::string, std::string> titles;
  // By worksheet part: the columns whose number cells are read as codes.
  std::map<std::string, std::set<std::int64_t>> code_columns{};
};

// Raised by a dry pass at the first cell it would rewrite.
struct WouldRewrite {};

// A worksheet's cell restore with nothing written: it stops the read at the
// first cell the restore would rewrite.
class DryPass final : public xlsx::SegmentPass {
 public:
  explicit DryPass(std::unique_ptr<xlsx::SegmentPass> inner) : inner_(std::move(inner)) {}

  std::optional<std::string> on_cell(xlsx::CellToken& token) override {
    std::optional<std::string> cell = inner_->on_cell(token);
    if (cell) {
      base::cleanse_capacity(*cell);
      throw WouldRewrite{};
    }
    return std::nullopt;
  }

  void merge() override { inner_->merge(); }

 private:
  std::unique_ptr<xlsx::SegmentPass> inner_;
};

// A text of the copy outside its cells (a filter's value, a conditional
// format's text, a table's column name) back to the original whose fake it
// is; a text that is no fake, or the fake of several, stays.
std::optional<std::string> restored_text(const core::restore::ReverseMap& reverse,
                                         const std::string& text) {
  const core::restore::Restored whole = reverse.text(text);
  if (!whole.found || whole.ambiguous()) return std::nullopt;
  return core::restore::display(*whole.original);
}

xlsx::FilterValueOf restored_filter_values(const core::restore::ReverseMap& reverse) {
  return [&reverse](const xlsx::FilterPlace&, const std::string& text) {
    return restored_text(reverse, text);
  };
}

// A worksheet's tail with its filter's values and its conditional formats'
// texts back to the originals.
std::string restored_tail(std::string_view tail, const core::restore::ReverseMap& reverse) {
  return xlsx::with_rule_texts(xlsx::with_filter_values(tail, restored_filter_values(reverse)),
                               [&reverse](std::string_view, const std::string& text) {
                                 return restored_text(reverse, text);
                               });
}

// A table's column names must equal its header cells, which the restore
// gives back: so do the names the export made follow their fakes.
std::string restored_table(std::string_view table, const core::restore::ReverseMap& reverse) {
  const std::string named = xlsx::with_column_names(
      table, [&reverse](std::int64_t, std::int64_t, const std::string& name) {
        return restored_text(reverse, name);
      });
  return xlsx::with_filter_values(named, restored_filter_values(reverse));
}

bool is_table_part(std::string_view name) {
  const std::string low = base::ascii_lower(name);
  return low.starts_with("xl/tables/") && low.ends_with(".xml");
}

// Whether the restore leaves every cell of the worksheet `part` as it is,
// and its tail.
// The cells are read and counted as the restore reads them, each segment
// on a thread of its own; when none would change, `counts` and `tracker`
// take what the restore of the sheet adds to them, else they stay as they
// were. Worth asking only when few sheets change: a map without numbers
// or dates changes no number cell.
// Whether the restore changes a worksheet's tail.
bool tail_changes(std::string_view tail, const core::restore::ReverseMap& reverse) {
  std::string restored = restored_tail(tail, reverse);
  const bool changes = restored != tail;
  base::cleanse_capacity(restored);
  return changes;
}

bool restores_unchanged(SheetsFile& sf, const std::string& part,
                        const core::restore::ReverseMap& reverse, CellRestoreOptions options,
                        core::restore::RestoreCounts& counts, Tracker& tracker) {
  // Its cells as they were read ahead of the map, when they were.
  auto* ahead = dynamic_cast<CellsAhead*>(sf.restore_ahead);
  if (const CellLog* log = ahead != nullptr ? ahead->log(part) : nullptr) {
    if (tail_changes(log->tail, reverse)) return false;
    if (restore_logged(sf, *log, reverse, options, counts, tracker, segment_threads())) return true;
  }
  core::restore::RestoreCounts dry_counts = counts;
  Tracker dry_tracker = tracker;
  const xlsx::SegmentPasses cells =
      cell_passes(sf, reverse, dry_counts, dry_tracker, std::move(options));
  const xlsx::SegmentPasses dry = [&cells]() -> std::unique_ptr<xlsx::SegmentPass> {
    return std::make_unique<DryPass>(cells());
  };
  container::MemberSource input(sf.package().open(part));
  bool tail_changed = false;
  const xlsx::SeeTail see_tail = [&](std::string_view tail) {
    tail_changed = tail_changes(tail, reverse);
  };
  try {
    xlsx::read_sheet_threads(input, dry, segment_threads(), sf.cancel, {}, see_tail);
  } catch (const WouldRewrite&) {
    return false;
  }
  if (tail_changed) return false;
  counts = dry_counts;
  tracker = std::move(dry_tracker);
  return true;
}

// The most a member made ahead may hold in memory: the stored size of the
// copy's member, which its restore writes about the same.
constexpr std::uint64_t MAX_AHEAD_STORED = std::uint64_t{32} << 20;

// A member of the package restored on a thread of its own while the
// worksheets are, into an archive in memory compressed as the package's own
// members are, and copied into the package in its turn. Its bytes hold
// originals: they are overwritten when it goes. A member that is not copied
// stops its work at the next bytes it writes; the thread is waited for.
class MemberAhead {
 public:
  using Produce = std::function<void(io::ByteSource&, io::ByteSink&)>;

  MemberAhead(const xlsx::OoxmlPackage& pkg, std::string name, Produce produce)
      : name_(std::move(name)), done_(base::beside([this, &pkg, produce = std::move(produce)] {
          const container::ZipInfo& info = pkg.info(name_);
          container::MemberSource input(pkg.open(name_));
          io::SecretStringSink bytes(bytes_);
          container::ZipWriter zip(bytes);
          zip.begin(name_, ZipMethod::DEFLATED, xlsx::COMPRESS_LEVEL,
                    info.file_size > xlsx::ZIP64_MEMBER, stamp_of(info));
          StoppableSink sink(zip, stop_);
          produce(input, sink);
          zip.end();
          written_ = zip.last_written();
          zip.close();
        })) {}
  ~MemberAhead() {
    stop_.store(true);
    if (done_.valid()) done_.wait();
  }
  MemberAhead(const MemberAhead&) = delete;
  MemberAhead& operator=(const MemberAhead&) = delete;

  // Copies the member into `zip` once it is made, or raises what its making
  // raised.
  void copy_into(container::ZipWriter& zip, const container::ZipStamp& stamp) {
    done_.get();
    const container::ZipRawMember& member = written_.member;
    zip.begin_raw(name_, member, stamp);
    zip.write_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size())
                      .subspan(written_.data_offset, member.compressed_size));
    zip.end();
  }

 private:
  struct Stopped {};
  class StoppableSink final : public io::ByteSink {
   public:
    StoppableSink(container::ZipWriter& zip, const std::atomic<bool>& stop)
        : zip_(zip), stop_(stop) {}
    void write(std::string_view data) override {
      if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
      zip_.write(data);
    }
    void commit() override {}
    void abandon() override {}

   private:
    container::ZipWriter& zip_;
    const std::atomic<bool>& stop_;
  };

  std::string name_;
  base::SecretString bytes_;
  container::ZipWriter::Written written_;
  std::atomic<bool> stop_{false};
  // Last: the work starts once every member above is made.
  std::future<void> done_;
};

// Writes the restored package to `out`. A live one (`make_live`) has its
// formulas recalculated and its pivot caches refreshed on open. With
// `outside_formula`, every worksheet's formulas are looked at on the way:
// once one reaches outside, the archive is dropped before its directory is
// written and the answer is false.
bool write_package(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                   const std::filesystem::path& out, const RestoreLayout& layout, bool make_live,
                   std::atomic<bool>* outside_formula, core::restore::RestoreCounts& counts,
                   Tracker& tracker) {
  const xlsx::OoxmlPackage& pkg = sf.package();
  const xlsx::WorkbookStructure& structure = sf.structure();
  const std::optional<std::string>& sst_part = structure.shared_strings_part;
  const xlsx::SheetRenames& renames = layout.renames;

  container::ZipWriter zip(out);
  auto stream = [&](const std::string& name, const auto& produce) {
    const container::ZipInfo& info = pkg.info(name);
    container::MemberSource input(pkg.open(name));
    zip.begin(name, ZipMethod::DEFLATED, xlsx::COMPRESS_LEVEL, info.file_size > xlsx::ZIP64_MEMBER,
              stamp_of(info));
    container::ZipMemberSink sink(zip);
    produce(input, sink);
    zip.end();
  };
  // A member the restore leaves as it is, copied without being compressed
  // again.
  auto stored = [&](const std::string& name) {
    const container::ZipInfo& info = pkg.info(name);
    const std::unique_ptr<container::MemberStream> member = pkg.open(name);
    zip.begin_raw(
        name,
        container::ZipRawMember{info.compress_type == 0 ? ZipMethod::STORED : ZipMethod::DEFLATED,
                                info.crc, info.compress_size, info.file_size},
        stamp_of(info));
    member->each_stored([&zip](std::span<const std::uint8_t> bytes) { zip.write_raw(bytes); });
    zip.end();
  };
  // Only a map without numbers or dates is likely to leave whole sheets as
  // they are.
  const bool ask_unchanged =
      renames.empty() && reverse.number_count() == 0 && reverse.date_count() == 0;
  auto whole = [&](const std::string& name, std::string_view data) {
    zip.add(name, data, ZipMethod::DEFLATED, xlsx::COMPRESS_LEVEL, stamp_of(pkg.info(name)));
  };

  // The shared strings are restored beside the worksheets, whose cells read
  // the copy's own strings and never what that restore writes.
  const auto restore_strings = [&reverse](io::ByteSource& input, io::ByteSink& sink) {
    // Counted per cell that uses a string, by the cell restore.
    core::restore::RestoreCounts dropped;
    restore_shared_strings(input, sink, reverse, dropped);
  };
  std::optional<MemberAhead> strings_ahead;
  if (sst_part && !layout.worksheets.empty() && pkg.has(*sst_part) &&
      pkg.info(*sst_part).compress_size <= MAX_AHEAD_STORED)
    strings_ahead.emplace(pkg, *sst_part, restore_strings);

  try {
    for (const std::string& name : pkg.names()) {
      if (name.ends_with('/')) continue;
      if (layout.worksheets.contains(name)) {
        const xlsx::OnTail tail = [&renames, &reverse](std::string_view bytes) {
          std::string data = restored_tail(bytes, reverse);
          return renames.empty() ? data : renames.rewrite_xml(data);
        };
        CellRestoreOptions options;
        options.sheet = layout.titles.at(name);
        options.renames = &renames;
        options.keep_cached_results = !make_live;
        options.outside_formula = outside_formula;
        if (const auto codes = layout.code_columns.find(name); codes != layout.code_columns.end())
          options.code_columns = codes->second;
        if (ask_unchanged && restores_unchanged(sf, name, reverse, options, counts, tracker)) {
          // Read whole by that pass, its length and CRC checked.
          stored(name);
          if (outside_formula != nullptr && outside_formula->load()) return false;
          continue;
        }
        const xlsx::SegmentPasses passes =
            cell_passes(sf, reverse, counts, tracker, std::move(options));
        stream(name, [&](io::ByteSource& input, io::ByteSink& sink) {
          xlsx::scan_sheet_threads(input, passes, sink, segment_threads(), sf.cancel, tail);
        });
        if (outside_formula != nullptr && outside_formula->load()) return false;
        continue;
      }
      if (sst_part && name == *sst_part) {
        if (strings_ahead)
          strings_ahead->copy_into(zip, stamp_of(pkg.info(name)));
        else
          stream(name, restore_strings);
        continue;
      }
      if (name == structure.workbook_part) {
        std::string data = pkg.read(name);
        if (make_live) data = xlsx::set_full_calc(data, name);
        whole(name, renames.rewrite_xml(data, true));
        continue;
      }
      if (name.starts_with(PIVOT_DEFINITION)) {
        std::string data = pkg.read(name);
        if (make_live) data = refresh_pivot(data);
        whole(name, renames.rewrite_xml(data));
        continue;
      }
      if (is_table_part(name)) {
        std::string data = restored_table(pkg.read(name), reverse);
        if (xlsx::renamable(name, pkg.info(name), &renames)) data = renames.rewrite_xml(data);
        whole(name, data);
        continue;
      }
      if (xlsx::renamable(name, pkg.info(name), &renames)) {
        whole(name, renames.rewrite_xml(pkg.read(name)));
        continue;
      }
      stream(name,
             [](io::ByteSource& input, io::ByteSink& sink) { xlsx::copy_stream(input, sink); });
    }
    zip.close();
  } catch (const std::system_error&) {
    raise_error(ErrorCode::WRITE_FAILED, container::reason::ZIP_WRITE);
  }
  return true;
}

// Writes the package as write_package does and gives its answer. When the
// cells showed columns of codes that a tool rewrote as numbers, the package
// is written once more with those columns' number cells read as codes: only
// the whole column tells a code from a count.
bool write_restored(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                    const std::filesystem::path& out, RestoreLayout& layout, bool make_live,
                    std::atomic<bool>* outside_formula, core::restore::RestoreCounts& counts,
                    Tracker& tracker) {
  const core::restore::RestoreCounts before = counts;
  if (!write_package(sf, reverse, out, layout, make_live, outside_formula, counts, tracker))
    return false;
  const auto by_title = tracker.code_columns();
  if (by_title.empty()) return true;
  for (const auto& [part, title] : layout.titles) {
    if (const auto found = by_title.find(title); found != by_title.end())
      layout.code_columns[part] = found->second;
  }
  counts = before;
  tracker = Tracker();
  // The first copy is this restore's own: made new, never another's file.
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  return write_package(sf, reverse, out, layout, make_live, outside_formula, counts, tracker);
}

void finish_issues(const std::vector<LiveFinding>& live, Tracker& tracker,
                   core::restore::RestoreCounts& counts) {
  std::vector<core::restore::RestoreIssue> issues = live_issues(live);
  for (core::restore::RestoreIssue& issue : tracker.issues()) {
    if (issues.size() >= MAX_ISSUES) break;
    issues.push_back(std::move(issue));
  }
  counts.issues = std::move(issues);
}

}  // namespace

void restore_xlsx(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                  const std::filesystem::path& out, core::restore::RestoreCounts& counts) {
  // The names and the scan of the parts are worked out before the output
  // exists, so that a failure there leaves no file.
  const xlsx::OoxmlPackage& pkg = sf.package();
  const xlsx::WorkbookStructure& structure = sf.structure();
  std::set<std::string, std::less<>> worksheets;
  std::vector<std::string> current;
  for (const xlsx::SheetPart& sheet : structure.sheets) {
    current.push_back(sheet.name);
    if (sheet.kind == "worksheet" && !sheet.part.empty()) worksheets.insert(sheet.part);
  }
  // Every index of the map that the restore reads is made here, side by
  // side: the sheet names below are the first to read one. The copy's own
  // strings, which the worksheets' cells read, load meanwhile unless they
  // were loaded ahead of the map; a failure there is raised again where the
  // cells first ask for them.
  if (auto* ahead = dynamic_cast<CellsAhead*>(sf.restore_ahead)) ahead->wait_for_strings();
  std::future<void> strings;
  if (!worksheets.empty()) {
    strings = base::beside([&sf] {
      try {
        (void)sf.shared_strings();
      } catch (...) {
      }
    });
  }
  prepare_cell_lookups(reverse);
  if (strings.valid()) strings.get();
  RestoreLayout layout{
      std::move(worksheets), xlsx::SheetRenames(original_names(current, reverse)), {}};
  for (const xlsx::SheetPart& sheet : structure.sheets) {
    layout.titles[sheet.part] = layout.renames.new_name(sheet.name).value_or(sheet.name);
  }

  if (scan_live_parts(pkg, structure).empty()) {
    // Nearly every workbook holds no live content. Its worksheets are
    // written live at once, their formulas looked at on the way instead of
    // in a read of their own; one that reaches outside drops that copy, and
    // the workbook is scanned and written again below.
    const core::restore::RestoreCounts before = counts;
    std::atomic<bool> outside_formula{false};
    Tracker tracker;
    if (write_restored(sf, reverse, out, layout, true, &outside_formula, counts, tracker)) {
      finish_issues({}, tracker, counts);
      return;
    }
    counts = before;
  }
  const std::vector<LiveFinding> live = scan_live_content(pkg, structure, layout.titles, sf.cancel);
  Tracker tracker;
  write_restored(sf, reverse, out, layout, live.empty(), nullptr, counts, tracker);
  finish_issues(live, tracker, counts);
}

}  // namespace morva::core::formats::sheets::restore
