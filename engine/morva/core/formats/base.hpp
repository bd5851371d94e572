// The contract between the format-agnostic core and a document family: the
// FormatAdapter interface a family implements once, the ReplacementSource its
// writing pass asks for fakes, the records that cross both, and the registry
// that maps files and family names to adapters. Stage: adapter — the job
// driver, the restore machinery and the HTTP layer drive every family through
// these operations only.
//
// Records check nothing: their producers guarantee the invariants. Every
// record prints as its name and its shown fields; fields that may hold user
// data (paths, cell texts, labels) never appear in a printed form.
//
// Thread safety: records are plain values. An adapter keeps no state between
// calls, so one instance serves every file and thread; OpenFile is owned by
// one holder at a time. The registry takes no lock: fill it before sharing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/model.hpp"
#include "morva/core/profile.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/secrets.hpp"
#include "morva/core/values.hpp"

namespace morva::core::restore {
// The restore machinery's own types; the interface only passes them along.
struct ReverseMap;
struct RestoreCounts;
}  // namespace morva::core::restore

namespace morva::core::formats {

// ---- records ----------------------------------------------------------------

// An opened input file. The family's open() makes it (a family extends it with
// its own state); its owner calls close() once and never uses it afterwards.
// `cancel` is set by the job that currently uses the file and reset to null
// when that job ends; it is not owned.
class OpenFile {
 public:
  OpenFile(std::string file_id, std::string family, std::filesystem::path tmp_dir,
           std::filesystem::path path)
      : file_id(std::move(file_id)),
        family(std::move(family)),
        tmp_dir(std::move(tmp_dir)),
        path(std::move(path)) {}
  virtual ~OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Releases readers and wipes what the file holds in memory. The base holds
  // nothing; families override it.
  virtual void close() {}

  std::string file_id;
  std::string family;
  std::filesystem::path tmp_dir;  // hidden
  std::filesystem::path path;     // hidden
  CancelToken* cancel = nullptr;  // hidden
};

// "OpenFile(file_id=..., family=...)".
std::string to_string(const OpenFile& file);
std::ostream& operator<<(std::ostream& os, const OpenFile& file);

// The structure of a file: parts and warning codes, never content. Families
// return their own extension of it.
struct Inventory {
  Inventory() = default;
  Inventory(std::string family, std::vector<std::string> parts = {},
            std::vector<std::string> warnings = {})
      : family(std::move(family)), parts(std::move(parts)), warnings(std::move(warnings)) {}
  virtual ~Inventory() = default;
  Inventory(const Inventory&) = default;
  Inventory& operator=(const Inventory&) = default;
  Inventory(Inventory&&) = default;
  Inventory& operator=(Inventory&&) = default;

  std::string family;
  std::vector<std::string> parts;     // log-safe part ids, in the file's order
  std::vector<std::string> warnings;  // snake_case codes
};

std::string to_string(const Inventory& inventory);
std::ostream& operator<<(std::ostream& os, const Inventory& inventory);

struct PreviewRequest {
  std::string part;
  std::int64_t start = 0;  // 0-based, absolute
  std::int64_t count = 500;
  friend bool operator==(const PreviewRequest&, const PreviewRequest&) = default;
};

std::string to_string(const PreviewRequest& request);
std::ostream& operator<<(std::ostream& os, const PreviewRequest& request);

// A page of display text. `rows` is user data: never printed.
struct PreviewPage {
  std::string part;
  std::int64_t start = 0;
  std::vector<std::vector<std::string>> rows{};
  std::map<std::int64_t, double> heights{};  // 0-based row -> points
  friend bool operator==(const PreviewPage&, const PreviewPage&) = default;
};

std::string to_string(const PreviewPage& page);
std::ostream& operator<<(std::ostream& os, const PreviewPage& page);

// Layout of a sheet, 1-based columns; never values.
struct PageLayout {
  std::map<std::int64_t, double> widths{};
  std::set<std::int64_t> hidden{};
  std::optional<double> default_width{};
  std::optional<double> default_height{};
  friend bool operator==(const PageLayout&, const PageLayout&) = default;
};

std::string to_string(const PageLayout& layout);
std::ostream& operator<<(std::ostream& os, const PageLayout& layout);

// A place outside the targets where data can survive; codes and counts only.
struct Finding {
  std::string code;
  std::int64_t count = 0;
  bool cleanable = true;
  bool recommended = false;
  bool always = false;
  std::int64_t mentions = 0;
  std::vector<std::pair<std::string, std::string>> cells{};  // (part id, cell reference)
  friend bool operator==(const Finding&, const Finding&) = default;
};

std::string to_string(const Finding& finding);
std::ostream& operator<<(std::ostream& os, const Finding& finding);

struct ValidationResult {
  bool ok = false;
  std::vector<std::string> failures{};
  std::vector<std::string> warnings{};
  std::optional<std::string> where{};
  std::vector<std::pair<std::string, std::int64_t>> timings{};  // (step, milliseconds)
  // When the first failure is about cells: the 1-based position of their
  // sheet and the A1 references of the first of them, in sheet order.
  std::optional<std::int64_t> sheet{};
  std::vector<std::string> cells{};
  friend bool operator==(const ValidationResult&, const ValidationResult&) = default;
};

std::string to_string(const ValidationResult& result);
std::ostream& operator<<(std::ostream& os, const ValidationResult& result);

// A target the detector proposes. `label` is the column's header text: never
// printed.
struct Suggestion {
  Target target;
  std::string kind;
  std::string sensitivity;
  std::string confidence;
  std::vector<std::string> reasons{};
  std::optional<std::string> id_type{};
  std::string label{};
  friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

std::string to_string(const Suggestion& suggestion);
std::ostream& operator<<(std::ostream& os, const Suggestion& suggestion);

// Per value group ("s1:3" for a spreadsheet column), in the order the groups
// first count: the cells counted, and the group's label (a column's header
// text). Labels are user text: never logged.
struct OutsideMatches {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  std::vector<std::pair<std::string, std::string>> labels;
};

// The normal form texts are compared in (the replacement engine's).
using Normalize = std::function<std::string(std::string_view)>;

// ---- interfaces ---------------------------------------------------------------

// What the rewrite pass asks for every value inside the targets. Fakes depend on
// (target, group, value) only, never on the position, so an adapter may keep
// the answer for a stored value of a column and call repeat() for every
// identical value it meets again, keeping the per-target counts exact: every
// occurrence is counted once, by replacement_for or by repeat.
class ReplacementSource {
 public:
  virtual ~ReplacementSource() = default;
  // The fake to write, or nullopt to keep the stored value. Counts one
  // occurrence of located.target_id(): replaced or kept.
  virtual std::optional<Value> replacement_for(const LocatedValue& located) = 0;
  // The same answer, counted nowhere (copies of target data outside cells).
  virtual std::optional<Value> fake_for(const LocatedValue& located) = 0;
  // The fake already decided for this value, deciding nothing new: nullopt
  // when it was never asked about, or is kept. For copies of target data
  // that come after every cell they copy, in whatever order they are met. A
  // source that remembers no decisions answers nullopt.
  virtual std::optional<Value> decided_fake(const LocatedValue& located) {
    (void)located;
    return std::nullopt;
  }
  // One more occurrence of a value already asked about.
  virtual void repeat(const std::string& target_id, bool replaced) = 0;
  // The job's originals (normalized texts), for the cleanups that clear the
  // mentions of them outside the cells; null when the source has none.
  virtual const SecretValueSet* originals() const { return nullptr; }
};

// Takes the values of one stretch of a file that each_value hands it in
// place of visiting them: add() runs on one thread at a time, never the
// caller's, and hand_over() on the caller's thread, once the stretch is
// read, the stretches in the file's order. What it keeps of the values is
// user data: it is overwritten when let go.
class ValueGather {
 public:
  virtual ~ValueGather() = default;
  virtual void add(const LocatedValue& value) = 0;
  virtual void hand_over() = 0;
};
// Makes the gatherer of the next stretch, on the caller's thread.
using MakeValueGather = std::function<std::unique_ptr<ValueGather>()>;

// Container id -> name (sheets), and wanted renames in the same form.
using NameMap = std::map<std::string, std::string>;
// Called with the share of a check done, 0 to 1.
using ProgressFn = std::function<void(double)>;

// What a family reads of a file ahead of its restore (operation 24), held
// while the caller makes the restore's map; letting it go stops the reading
// and waits for it.
class RestoreAhead {
 public:
  virtual ~RestoreAhead() = default;
};

// The interface of a document family. Operations 1 to 19 are required; 20
// and 21 have answers that fit every family, which a family with a faster
// way replaces. An implementation keeps no state between calls. `f` is always an open file made
// by the same adapter's open(); an open file of another family is refused with
// E_INTERNAL "wrong_family" (see check_family). Failures are MorvaError.
class FormatAdapter {
 public:
  virtual ~FormatAdapter() = default;

  // The family's name ("sheets").
  virtual std::string_view family() const = 0;
  // The file-name suffixes it reads, lower case with their dot.
  virtual std::span<const std::string_view> extensions() const = 0;

  // 1. Whether this family reads the file: content signature of `head` first,
  //    the suffix of `name` second.
  virtual bool sniff(std::span<const std::uint8_t> head, std::string_view name) const = 0;
  // 2. Opens read-only (in-memory decryption with a password).
  virtual std::unique_ptr<OpenFile> open(const std::filesystem::path& path,
                                         const std::optional<std::string>& password,
                                         const std::filesystem::path& tmp) const = 0;
  // 3. Parts, counts and warnings, never content.
  virtual std::shared_ptr<const Inventory> inventory(OpenFile& f) const = 0;
  // 4. A page of display text.
  virtual PreviewPage preview(OpenFile& f, const PreviewRequest& request) const = 0;
  // 5. The detector's proposed targets.
  virtual std::vector<Suggestion> suggest(OpenFile& f) const = 0;
  // 6. Profile zones resolved to targets, and what the file lacks.
  virtual std::pair<std::vector<Target>, std::vector<Unmatched>> targets_from_zones(
      OpenFile& f, const std::vector<ZoneSpec>& zones) const = 0;
  // 7. Suggested targets described as profile zones.
  virtual std::vector<ZoneSpec> zones_from_suggestions(
      OpenFile& f, const std::vector<Suggestion>& suggestions) const = 0;
  // 8. The collect pass: the values inside the targets, lazily, in the file's order.
  virtual base::Pull<LocatedValue> iter_values(OpenFile& f,
                                               const std::vector<Target>& targets) const = 0;
  // 9. Places outside the targets where data can survive.
  virtual std::vector<Finding> scan_residuals(OpenFile& f, const std::vector<Target>& targets,
                                              const SecretValueSet* originals = nullptr) const = 0;
  // 10. The rewrite pass: the anonymised copy to `out`.
  virtual void write(OpenFile& f, const std::vector<Target>& targets,
                     ReplacementSource& replacements, const std::filesystem::path& out,
                     const std::vector<std::string>& cleanups = {},
                     const NameMap* renames = nullptr) const = 0;
  // 10b. The rewrite pass's decisions alone, for the replay of an export: asks
  //      `replacements` exactly what write() would ask, in the same order,
  //      and keeps nothing of the copy. `scratch` is a path the family may
  //      write to and must leave removed. By default a write() to `scratch`,
  //      then removed; a family that can decide without writing does so.
  virtual void decide(OpenFile& f, const std::vector<Target>& targets,
                      ReplacementSource& replacements, const std::filesystem::path& scratch,
                      const std::vector<std::string>& cleanups = {}) const;
  // 11. Container id -> name; empty for files without named containers.
  virtual NameMap container_names(OpenFile& f) const = 0;
  // 12. Targets covering everything the file holds.
  virtual std::vector<Target> whole(OpenFile& f) const = 0;
  // 13. Wanted names made valid; unchanged names left out.
  virtual NameMap resolve_renames(OpenFile& f, const NameMap& requested) const = 0;
  // 14. JSON-ready targets for the Key: positions and options only.
  virtual std::vector<nlohmann::ordered_json> encode_targets(
      const std::vector<Target>& targets) const = 0;
  // 15. The inverse, checked against `f`.
  virtual std::vector<Target> decode_targets(OpenFile& f,
                                             const nlohmann::ordered_json& data) const = 0;
  // 16. Writes `f` (made from an anonymised copy) to `out` with the real values
  //     put back; `f` is never modified.
  virtual std::shared_ptr<restore::RestoreCounts> restore(
      OpenFile& f, const restore::ReverseMap& reverse, const std::filesystem::path& out) const = 0;
  // 17. Where a target is, in the format's own words (user text).
  virtual std::string describe(OpenFile& f, const Target& target) const = 0;
  // 18. Checks `out`, written from `original`.
  virtual ValidationResult validate(OpenFile& original, const std::vector<Target>& targets,
                                    const std::filesystem::path& out,
                                    const SecretValueSet& originals,
                                    const std::vector<std::string>& accepted = {},
                                    const NameMap* renames = nullptr,
                                    const ProgressFn& progress = nullptr) const = 0;
  // 19. The suffix of the copies written from `f`, with its dot (".xlsx").
  virtual std::string output_suffix(OpenFile& f) const = 0;

  // 20. The values of iter_values, for callers that only count or collect
  //     them, in whatever order the family reads fastest.
  virtual base::Pull<LocatedValue> iter_values_any_order(OpenFile& f,
                                                         const std::vector<Target>& targets) const {
    return iter_values(f, targets);
  }
  //     The values of iter_values in the file's order, for a caller that
  //     reads only the first rows and stops: nothing beyond what is taken
  //     is read ahead.
  virtual base::Pull<LocatedValue> iter_values_from_top(OpenFile& f,
                                                        const std::vector<Target>& targets) const {
    return iter_values(f, targets);
  }
  // 21. Per value group, the values outside the positions `inside` whose
  //     normalised text is one of `others`, counted from the family's own
  //     indexes; nullopt when it has none for `f` (the default), and the
  //     caller reads whole(f) itself. Every call on one open file passes the
  //     same `normalize`.
  virtual std::optional<OutsideMatches> cross_outside(
      OpenFile& /*f*/, const std::unordered_set<Where, WhereHash>& /*inside*/,
      const base::SecretSet& /*others*/, const Normalize& /*normalize*/) const {
    return std::nullopt;
  }

  // 22. Optional: calls `visit` with every text that the collect pass over whole(f)
  //     yields (each distinct text at least once, in any order) and returns
  //     true; returns false without reading when the family has no road
  //     cheaper than that pass, which the caller then takes.
  virtual bool each_text(OpenFile& /*f*/,
                         const std::function<void(std::string_view)>& /*visit*/) const {
    return false;
  }

  // 23. Optional: calls `visit` with the values that the collect pass over
  //     whole(f) yields, those for which `counted` answers true exactly as
  //     often as that pass yields them, every other at least once, in any
  //     order, raising the errors that pass raises first; returns true.
  //     `visit` is told what `counted` answered for the value. With
  //     `gather`, a value `counted` answered false for may go to a gatherer
  //     instead, fed on one of the family's threads, which stands for
  //     visit(value, false). Returns false without reading when the family
  //     has no road cheaper than that pass, which the caller then takes.
  virtual bool each_value(OpenFile& /*f*/,
                          const std::function<bool(const LocatedValue&)>& /*counted*/,
                          const std::function<void(const LocatedValue&, bool)>& /*visit*/,
                          const MakeValueGather& /*gather*/ = nullptr) const {
    return false;
  }

  // 24. Optional: starts reading `derived`, a file to restore, on threads of
  //     the family's own, while the caller makes the map its restore needs;
  //     restore() of `derived` then takes what was read instead of reading
  //     it again, as long as the answer is held. The reading's failures are
  //     its own: restore() meets them as if nothing had been read ahead.
  //     nullptr (the default) when the family reads nothing ahead.
  virtual std::unique_ptr<RestoreAhead> read_ahead_for_restore(OpenFile& /*derived*/) const {
    return nullptr;
  }
};

// Throws MorvaError(E_INTERNAL, reason "wrong_family") unless `f` was opened
// by the family `family`.
void check_family(const OpenFile& f, std::string_view family);

// ---- registry ---------------------------------------------------------------

// Family name -> adapter, in registration order. Adapters are never removed or
// replaced.
class AdapterRegistry {
 public:
  AdapterRegistry() = default;
  AdapterRegistry(const AdapterRegistry&) = delete;
  AdapterRegistry& operator=(const AdapterRegistry&) = delete;

  // Adds `adapter` under its family. A family already registered is a
  // programming error: MorvaError(INTERNAL, reason "duplicate_adapter", family
  // <f>; "null_adapter" for none), and the registry keeps what it had.
  void register_adapter(std::shared_ptr<FormatAdapter> adapter);
  // The registered names, sorted by code point.
  std::vector<std::string> families() const;
  // The adapter of `family`; MorvaError(E_UNSUPPORTED_FORMAT, family=<name>)
  // when none is registered (a name that is no safe token is cut to one).
  std::shared_ptr<FormatAdapter> get(std::string_view family) const;
  // The first adapter, in registration order, whose sniff() is true;
  // MorvaError(E_UNSUPPORTED_FORMAT) without params when none is. Errors of
  // sniff() pass unchanged.
  std::shared_ptr<FormatAdapter> detect(std::span<const std::uint8_t> head,
                                        std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<FormatAdapter>>> adapters_;
};

// The process-wide registry, empty until a family registers itself.
AdapterRegistry& registry();

}  // namespace morva::core::formats
