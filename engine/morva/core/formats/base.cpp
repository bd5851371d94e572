/*
 * Turns the records of the adapter interface into single lines of text, refuses files of another
 * family, keeps the registered adapters and supplies the default decide(). Each to_string passes
 * the record's own strings through the token check of the helpers below and leaves out user data
 * such as paths and rows; the stream operators just forward to it. The registry is a vector
 * scanned from the front, so lookups depend on what was registered before them, and detect() also
 * on the order.
 */
#include "morva/core/formats/base.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "morva/base/numbers.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/reasons.hpp"

namespace morva::core::formats {
namespace {

// Codes, ids and step names are engine-made; anything else that reached a
// shown field is hidden rather than trusted.
std::string token(const std::string& s) {
  // A string that fails the check is replaced whole, so no fragment of it shows.
  return is_safe_token(s) ? s : "<redacted>";
}

std::string quoted(const std::string& s) {
  return "'" + token(s) + "'";
}

// Checked item by item: one hidden item prints as '<redacted>' and its neighbours stay readable.
std::string token_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quoted(items[i]);
  }
  return out + "]";
}

std::string number(double x) {
  return base::repr_float(x);
}

// An absent value prints as None, which keeps it apart from a stored zero.
std::string optional_number(const std::optional<double>& x) {
  return x ? number(*x) : std::string("None");
}

std::string bool_text(bool b) {
  return b ? "True" : "False";
}

// Entries come out in the map's own order; the std::map fields passed here give ascending keys, so
// equal maps print alike. An empty map gives "{}".
template <typename Map>
std::string number_map(const Map& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& entry : map) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(entry.first) + ": " + number(entry.second);
  }
  return out + "}";
}

}  // namespace

std::string to_string(const OpenFile& file) {
  return "OpenFile(file_id=" + quoted(file.file_id) + ", family=" + quoted(file.family) + ")";
}

std::ostream& operator<<(std::ostream& os, const OpenFile& file) {
  return os << to_string(file);
}

std::string to_string(const Inventory& inventory) {
  return "Inventory(family=" + quoted(inventory.family) + ", parts=" + token_list(inventory.parts) +
         ", warnings=" + token_list(inventory.warnings) + ")";
}

std::ostream& operator<<(std::ostream& os, const Inventory& inventory) {
  return os << to_string(inventory);
}

std::string to_string(const PreviewRequest& request) {
  return "PreviewRequest(part=" + quoted(request.part) +
         ", start=" + std::to_string(request.start) + ", count=" + std::to_string(request.count) +
         ")";
}

std::ostream& operator<<(std::ostream& os, const PreviewRequest& request) {
  return os << to_string(request);
}

std::string to_string(const PreviewPage& page) {
  return "PreviewPage(part=" + quoted(page.part) + ", start=" + std::to_string(page.start) +
         ", heights=" + number_map(page.heights) + ")";
}

std::ostream& operator<<(std::ostream& os, const PreviewPage& page) {
  return os << to_string(page);
}

std::string to_string(const PageLayout& layout) {
  std::string hidden = "{";
  bool first = true;
  for (std::int64_t col : layout.hidden) {
    if (!first) hidden += ", ";
    first = false;
    hidden += std::to_string(col);
  }
  hidden += "}";
  return "PageLayout(widths=" + number_map(layout.widths) + ", hidden=" + hidden +
         ", default_width=" + optional_number(layout.default_width) +
         ", default_height=" + optional_number(layout.default_height) + ")";
}

std::ostream& operator<<(std::ostream& os, const PageLayout& layout) {
  return os << to_string(layout);
}

// Both halves of a cell pair, part id and reference, go through the token check separately, so one
// can be hidden while the other shows.
std::string to_string(const Finding& finding) {
  std::string cells = "[";
  for (std::size_t i = 0; i < finding.cells.size(); ++i) {
    if (i) cells += ", ";
    cells += "(" + quoted(finding.cells[i].first) + ", " + quoted(finding.cells[i].second) + ")";
  }
  cells += "]";
  return "Finding(code=" + quoted(finding.code) + ", count=" + std::to_string(finding.count) +
         ", cleanable=" + bool_text(finding.cleanable) +
         ", recommended=" + bool_text(finding.recommended) +
         ", always=" + bool_text(finding.always) +
         ", mentions=" + std::to_string(finding.mentions) + ", cells=" + cells + ")";
}

std::ostream& operator<<(std::ostream& os, const Finding& finding) {
  return os << to_string(finding);
}

// `sheet` and `cells` are not printed although equality compares them, so two unequal results can
// print the same line.
std::string to_string(const ValidationResult& result) {
  std::string timings = "[";
  for (std::size_t i = 0; i < result.timings.size(); ++i) {
    if (i) timings += ", ";
    timings += "(" + quoted(result.timings[i].first) + ", " +
               std::to_string(result.timings[i].second) + ")";
  }
  timings += "]";
  return "ValidationResult(ok=" + bool_text(result.ok) +
         ", failures=" + token_list(result.failures) + ", warnings=" + token_list(result.warnings) +
         ", where=" + (result.where ? quoted(*result.where) : std::string("None")) +
         ", timings=" + timings + ")";
}

std::ostream& operator<<(std::ostream& os, const ValidationResult& result) {
  return os << to_string(result);
}

// The target is rendered by its own to_string, which decides what of it shows; `label` is left out
// because it is header text.
std::string to_string(const Suggestion& suggestion) {
  return "Suggestion(target=" + to_string(suggestion.target) + ", kind=" + quoted(suggestion.kind) +
         ", sensitivity=" + quoted(suggestion.sensitivity) +
         ", confidence=" + quoted(suggestion.confidence) +
         ", reasons=" + token_list(suggestion.reasons) +
         ", id_type=" + (suggestion.id_type ? quoted(*suggestion.id_type) : std::string("None")) +
         ")";
}

std::ostream& operator<<(std::ostream& os, const Suggestion& suggestion) {
  return os << to_string(suggestion);
}

// A family extends OpenFile with its own state, so treating `f` as that extension is sound only
// after this passes. The names must match exactly, case included.
void check_family(const OpenFile& f, std::string_view family) {
  if (f.family != family) {
    raise_error(ErrorCode::INTERNAL, reason::WRONG_FAMILY);
  }
}

// ---- registry ---------------------------------------------------------------

void AdapterRegistry::register_adapter(std::shared_ptr<FormatAdapter> adapter) {
  // Must come first: the next line already calls the adapter.
  if (!adapter) raise_error(ErrorCode::INTERNAL, reason::NULL_ADAPTER);
  std::string family(adapter->family());
  // The scan finishes before anything is added, so a refused duplicate leaves the registry as it
  // was.
  for (const auto& entry : adapters_) {
    if (entry.first == family) {
      raise_error(ErrorCode::INTERNAL, reason::DUPLICATE_ADAPTER, {{"family", family}});
    }
  }
  // `family` is an owned copy of the name, so the entry does not rely on the view the adapter
  // returned.
  adapters_.emplace_back(std::move(family), std::move(adapter));
}

// Sorts a copy; the registration order that detect() follows is untouched.
std::vector<std::string> AdapterRegistry::families() const {
  std::vector<std::string> names;
  names.reserve(adapters_.size());
  for (const auto& entry : adapters_) names.push_back(entry.first);
  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<FormatAdapter> AdapterRegistry::get(std::string_view family) const {
  for (const auto& entry : adapters_) {
    if (entry.first == family) return entry.second;
  }
  // Family names are short lower-case tokens; anything else that a caller
  // passed is not echoed.
  std::string shown = is_safe_token(family) ? std::string(family) : std::string("unknown");
  // raise_error throws, so no return is needed after a failed search.
  raise_error(ErrorCode::UNSUPPORTED_FORMAT, nullptr, {{"family", shown}});
}

// The first adapter to accept wins and later ones are not asked, so one with a broad sniff()
// should be registered after the narrower ones. An exception from sniff() ends the search.
std::shared_ptr<FormatAdapter> AdapterRegistry::detect(std::span<const std::uint8_t> head,
                                                       std::string_view name) const {
  for (const auto& entry : adapters_) {
    if (entry.second->sniff(head, name)) return entry.second;
  }
  raise_error(ErrorCode::UNSUPPORTED_FORMAT);
}

// Built on the first call, so a family can register even during static initialisation. The
// language makes that construction thread-safe, but not later changes to the registry.
AdapterRegistry& registry() {
  static AdapterRegistry instance;
  return instance;
}

// Runs a full write() so that `replacements` is asked the same questions in the same order, then
// discards the copy. No renames are passed, so write() gets its default null.
void FormatAdapter::decide(OpenFile& f, const std::vector<Target>& targets,
                           ReplacementSource& replacements, const std::filesystem::path& scratch,
                           const std::vector<std::string>& cleanups) const {
  // Removes the scratch file on leaving the function, whether write() returns or throws. It holds
  // only a reference, valid because the caller's path outlives the call.
  struct Remove {
    const std::filesystem::path& path;
    ~Remove() {
      // The error_code overload reports failure instead of throwing; an exception leaving this
      // destructor would terminate the process. A file that was never created is no error.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove{scratch};
  write(f, targets, replacements, scratch, cleanups);
}

}  // namespace morva::core::formats
