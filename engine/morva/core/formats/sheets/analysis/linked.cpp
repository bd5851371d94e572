/*
 * Finds the formulas of a workbook that may show original data or break once the given zones are
 * replaced. linked() resolves each run to the rectangles it reads, compares them and the run's own
 * cells with the zone rectangles, and passes what it finds to Findings. Findings merges runs of
 * the same sheet, column and kind into one entry and hands the entries out sorted at the end. A
 * run can yield an INSIDE finding and also one for its own kind.
 */
#include "morva/core/formats/sheets/analysis/linked.hpp"

#include <algorithm>
#include <map>
#include <ostream>
#include <tuple>

namespace morva::core::formats::sheets::formulas {
namespace {

// Keeps the order in which items first appeared.
template <typename T>
void add_once(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

bool overlaps_any(const Rect& r, const std::vector<Rect>& rects) {
  return std::any_of(rects.begin(), rects.end(), [&](const Rect& z) { return r.overlaps(z); });
}

class Findings {
 public:
  explicit Findings(std::size_t partner_limit) : limit_(partner_limit) {}

  void add(FindingKind kind, const FormulaRun& run, const std::vector<std::string>& tags,
           const std::vector<SheetColumn>& partners) {
    // The size is read before the push, so it is the index of the entry about to be added. Indices
    // stay valid when out_ grows, where pointers would not.
    auto [it, added] = slot_.try_emplace(std::make_tuple(run.sheet, run.col, kind), out_.size());
    if (added) out_.push_back(Finding{kind, run.sheet, run.col, run.row1, run.row2, 0, {}, {}, {}});
    Finding& f = out_[it->second];
    // Runs of 2 to 5 and 9 to 10 give rows 2 to 10 but 6 cells: the row span may have gaps, the
    // cell count does not include them.
    f.row1 = std::min(f.row1, run.row1);
    f.row2 = std::max(f.row2, run.row2);
    f.cells += run.row2 - run.row1 + 1;
    for (const std::string& tag : tags) add_once(f.zones, tag);
    for (const std::string& fn : run.functions) add_once(f.functions, fn);
    for (const SheetColumn& p : partners) {
      // Checked before each addition, so the list never exceeds the limit and a limit of 0 keeps
      // it empty.
      if (f.partners.size() >= limit_) break;
      add_once(f.partners, p);
    }
  }

  std::vector<Finding> sorted() && {
    // Each sheet, column and kind has one entry, so these three keys settle the order fully.
    std::stable_sort(out_.begin(), out_.end(), [](const Finding& a, const Finding& b) {
      return std::tie(a.kind, a.sheet, a.col) < std::tie(b.kind, b.sheet, b.col);
    });
    return std::move(out_);
  }

 private:
  std::size_t limit_;
  std::map<std::tuple<std::string, std::int64_t, FindingKind>, std::size_t> slot_;
  std::vector<Finding> out_;
};

}  // namespace

std::string_view to_string(FindingKind kind) {
  switch (kind) {
    case FindingKind::INSIDE:
      return "inside";
    case FindingKind::LOOKUP:
      return "lookup";
    case FindingKind::TEXT:
      return "text";
    case FindingKind::MATCH:
      break;
  }
  return "match";
}

std::ostream& operator<<(std::ostream& os, FindingKind kind) {
  return os << to_string(kind);
}

std::ostream& operator<<(std::ostream& os, const Finding& f) {
  os << "Finding(kind=" << f.kind << ", sheet=" << f.sheet << ", col=" << f.col
     << ", rows=" << f.row1 << ".." << f.row2 << ", cells=" << f.cells
     << ", zones=" << f.zones.size() << ", functions=[";
  for (std::size_t i = 0; i < f.functions.size(); ++i) os << (i ? ", " : "") << f.functions[i];
  os << "], partners=[";
  for (std::size_t i = 0; i < f.partners.size(); ++i) {
    os << (i ? ", " : "") << f.partners[i].first << ":" << f.partners[i].second;
  }
  return os << "])";
}

// Tests only the first column of the rectangle, so a zone over a later column of a lookup table
// does not count.
bool key_zoned(const Rect& r, const std::vector<Rect>& zones) {
  return overlaps_any(Rect{r.sheet, r.row1, r.col1, r.row2, r.col1}, zones);
}

std::vector<Finding> linked(const FormulaIndex& idx, const std::vector<Zone>& zones,
                            const std::set<SheetColumn>& numeric, std::size_t partner_limit) {
  std::vector<Rect> all_rects;
  for (const Zone& z : zones) all_rects.insert(all_rects.end(), z.rects.begin(), z.rects.end());
  // The tags of the zones with a rectangle overlapping any of `rects`.
  const auto tags_over = [&](const std::vector<Rect>& rects) {
    std::vector<std::string> tags;
    for (const Zone& z : zones) {
      const bool hit = std::any_of(z.rects.begin(), z.rects.end(),
                                   [&](const Rect& zr) { return overlaps_any(zr, rects); });
      // Two zones may carry the same tag, which is then listed once.
      if (hit) add_once(tags, z.tag);
    }
    return tags;
  };

  Findings out(partner_limit);
  for (const FormulaRun& run : idx.runs) {
    const std::vector<Rect> reads = run.reads();
    const std::vector<std::string> here =
        tags_over({Rect{run.sheet, run.row1, run.col, run.row2, run.col}});
    std::vector<SheetColumn> outside;
    for (const Rect& r : reads) {
      if (!overlaps_any(r, all_rects)) outside.emplace_back(r.sheet, r.col1);
    }
    // Applies to every kind, so it comes before MATH runs are skipped. A read that touches a zone
    // even partly is not outside.
    if (!here.empty() && !outside.empty()) out.add(FindingKind::INSIDE, run, here, outside);
    if (run.kind == FormulaKind::MATH) continue;
    const std::vector<std::string> tags = tags_over(reads);
    if (tags.empty()) continue;
    if (run.kind == FormulaKind::TEXT) {
      out.add(FindingKind::TEXT, run, tags, {});
    } else if (run.kind == FormulaKind::MATCH) {
      out.add(FindingKind::MATCH, run, tags, {});
    } else {
      bool zoned = false;
      std::vector<SheetColumn> free;
      for (const Rect& r : reads) {
        // Columns in `numeric` count neither as zoned nor as free, so they cannot cause a finding.
        if (numeric.count({r.sheet, r.col1})) continue;
        if (key_zoned(r, all_rects)) {
          zoned = true;
        } else {
          free.emplace_back(r.sheet, r.col1);
        }
      }
      // Reported only when the sides differ. If a lookup takes its value from a zoned column and
      // searches a table whose first column is in no zone, that column becomes the partner; with
      // both zoned, nothing is added.
      if (zoned && !free.empty()) out.add(FindingKind::LOOKUP, run, tags, free);
    }
  }
  return std::move(out).sorted();
}

}  // namespace morva::core::formats::sheets::formulas
