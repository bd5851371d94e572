// The cleanup plan: what the residual cleanups chosen for one output do to
// the package, as the workbook writer applies it member by member — the
// whole-part edits of each member in registration order, the members written
// by a stream of their own, the transforms of every worksheet's tail, the
// members left out, and the cleanup codes the plan puts into effect. The
// plan only decides; it holds no content of the package and is never written,
// sent or logged.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

// A member's whole bytes to its new bytes.
using Edit = std::function<std::string(std::string_view data)>;
// Writes a member's whole new content from its input.
using Stream = std::function<void(io::ByteSource& input, io::ByteSink& output)>;
// A worksheet's tail (what follows the end of its cell data) to its new tail.
using TailEdit = std::function<std::string(std::string_view part, std::string_view tail)>;

// One worksheet that the writer rewrites, as the cleanups see it. `labels`
// are header texts (user data) and are not printed.
struct SheetInfo {
  std::string sheet_id;
  std::string part;
  std::optional<SheetZones> zones;
  std::map<std::int64_t, std::string> labels;
  std::int64_t header_row = 0;  // 0: no header row
};

// A text of a copy of zone data outside the cells (a filter's, a rule's), as
// a cell of `sheet` in column `col` holding it at `row` is asked about: the
// zone's target `target_id`, the column's group and its label.
LocatedValue as_zone_cell(const SheetInfo& sheet, const std::string& target_id, std::int64_t row,
                          std::int64_t col, const std::string& text);

std::string to_string(const SheetInfo& sheet);
std::ostream& operator<<(std::ostream& os, const SheetInfo& sheet);

using CodeSet = std::set<std::string, std::less<>>;

struct CleanupPlan {
  std::map<std::string, std::vector<Edit>, std::less<>> edits;
  std::map<std::string, Stream, std::less<>> streams;
  // Tail edits that may decide fakes: where the rewrite asks them matters.
  std::vector<TailEdit> tails;
  // Tail edits that only look up fakes already decided for the sheet's
  // cells: they may run once the cells are done, in any order.
  std::vector<TailEdit> settled_tails;
  // The cleanups put into effect: decided when the plan is made for those of
  // whole members, and completed by `changed` while the package is written.
  CodeSet applied;
  CodeSet drop;
  // The cleanups whose edits of worksheet tails and relationships changed
  // bytes of this output: those have no member of their own, so only writing
  // tells whether the workbook held anything of theirs. Filled by the
  // transforms (shared with them), read once writing is done.
  std::shared_ptr<CodeSet> changed = std::make_shared<CodeSet>();

  // Appends an edit of `part`.
  void edit(const std::string& part, Edit fn);
  bool has_edits(std::string_view part) const { return edits.contains(part); }
  // The edits of `part` run in registration order over `data`; `data` as it
  // is when the part has none.
  std::string apply(std::string_view part, std::string data) const;
  // Every tail transform in order over a worksheet's tail, the settled
  // ones last.
  std::string tail(std::string_view part, std::string data) const;
  // What the output had cleaned: `applied` and `changed` together.
  CodeSet effects() const;
};

// The plan of one output: what the chosen cleanups (document properties
// always among them) do to each member of `pkg`, to every worksheet tail, and
// which members are left out. Member names are tested in ASCII lower case and
// registered as stored. `sheets`: the worksheets the writer rewrites;
// `sheet_ids`: every sheet's name to its id; `fakes` and `styles` serve the
// cleanups that write fakes. Reads only member names and relationships; never
// fails on its own. `sheets` and `fakes` must outlive the plan: its edits use them.
CleanupPlan build_plan(const OoxmlPackage& pkg, const CodeSet& cleanups,
                       const std::vector<SheetInfo>& sheets,
                       const std::map<std::string, std::string>& sheet_ids,
                       ReplacementSource& fakes, const Styles& styles);

}  // namespace morva::core::formats::sheets::xlsx
