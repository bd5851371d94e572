/*
 * Turns a list of column analyses into a Value array of maps, and reads such an array back. The
 * two directions mirror each other key by key: analysis_value fills each map and leaves the
 * profile to profile_value, while analysis_of reads each map through the small typed readers and
 * leaves the profile to profile_of. Reading is all or nothing, because one bad field anywhere
 * makes the whole result nullopt. A key added, renamed or retyped on one side therefore needs the
 * same change on the other.
 */
#include "morva/api/jobs/analysis_values.hpp"

#include <cstdint>
#include <string>

#include "morva/core/detect/columns.hpp"
#include "morva/core/detect/identifiers.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/values.hpp"

namespace morva::api {
namespace {

namespace sheets = core::formats::sheets;
namespace detect = core::detect;

// A field of a map, or nullptr when the map has none.
const Value* field(const Value& map, const char* key) {
  const auto it = map.find(key);
  // The pointer leads into `map`, so it holds only while the map lives unchanged. A key present
  // with a null value still gives a pointer, which lets profile_of tell a null id_type from a
  // missing one.
  return it == map.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer(const Value& map, const char* key) {
  const Value* v = field(map, key);
  // A floating-point number is refused even when it is whole: 3 passes, 3.0 does not.
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<std::string> text(const Value& map, const char* key) {
  const Value* v = field(map, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::size_t> count(const Value& map, const char* key) {
  const std::optional<std::int64_t> n = integer(map, key);
  // A negative number has to stop here, since the cast to std::size_t would wrap -1 to the largest
  // count; zero passes.
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

Value profile_value(const detect::ColumnProfile& p) {
  Value reasons = Value::array();
  for (const std::string& reason : p.reasons) reasons.push_back(reason);
  Value out = Value::object();
  out["kind"] = std::string(core::to_string(p.kind));
  out["sensitivity"] = std::string(detect::to_string(p.sensitivity));
  out["confidence"] = std::string(detect::to_string(p.confidence));
  // The key is written even without an id type, as null, because profile_of takes a profile that
  // lacks the key as malformed.
  out["id_type"] = p.id_type ? Value(std::string(detect::to_string(*p.id_type))) : Value(nullptr);
  out["non_empty"] = p.non_empty;
  out["distinct"] = p.distinct;
  out["reasons"] = std::move(reasons);
  return out;
}

// The enumerations' own readers refuse an unknown name with a MorvaError.
std::optional<detect::ColumnProfile> profile_of(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto kind = text(v, "kind");
  const auto sensitivity = text(v, "sensitivity");
  const auto confidence = text(v, "confidence");
  const Value* id_type = field(v, "id_type");
  const auto non_empty = count(v, "non_empty");
  const auto distinct = count(v, "distinct");
  const Value* reasons = field(v, "reasons");
  // All seven fields are settled before any is used, so the dereferences below need no checks of
  // their own. id_type alone may be null.
  if (!kind || !sensitivity || !confidence || id_type == nullptr ||
      !(id_type->is_null() || id_type->is_string()) || !non_empty || !distinct ||
      reasons == nullptr || !reasons->is_array()) {
    return std::nullopt;
  }
  // The name readers throw on an unknown name; catching that here makes it end like a missing
  // field, as nullopt. Exceptions of other types pass through.
  try {
    detect::ColumnProfile p{.kind = core::value_kind_from_string(*kind),
                            .sensitivity = detect::sensitivity_from_string(*sensitivity),
                            .confidence = detect::confidence_from_string(*confidence),
                            .id_type = std::nullopt,
                            .non_empty = *non_empty,
                            .distinct = *distinct,
                            .reasons = {}};
    if (id_type->is_string())
      p.id_type = detect::id_type_from_string(id_type->get_ref<const std::string&>());
    for (const Value& reason : *reasons) {
      // One reason that is not text rejects the whole profile; an empty list is fine.
      if (!reason.is_string()) return std::nullopt;
      p.reasons.push_back(reason.get<std::string>());
    }
    return p;
  } catch (const core::MorvaError&) {
    return std::nullopt;
  }
}

}  // namespace

// Keeps the order of the columns. An empty analysis becomes an empty array, which analysis_of
// reads back as an empty vector and not as nullopt.
Value analysis_value(const std::vector<sheets::ColumnAnalysis>& analysis) {
  Value out = Value::array();
  for (const sheets::ColumnAnalysis& a : analysis) {
    Value column = Value::object();
    column["sheet_id"] = a.sheet_id;
    column["col"] = a.col;
    column["header_row"] = a.header_row;
    column["first_row"] = a.first_row;
    column["last_row"] = a.last_row;
    column["profile"] = profile_value(a.profile);
    column["label"] = a.label;
    out.push_back(std::move(column));
  }
  return out;
}

std::optional<std::vector<sheets::ColumnAnalysis>> analysis_of(const Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<sheets::ColumnAnalysis> out;
  for (const Value& column : value) {
    if (!column.is_object()) return std::nullopt;
    const auto sheet_id = text(column, "sheet_id");
    const auto col = integer(column, "col");
    const auto header_row = integer(column, "header_row");
    const auto first_row = integer(column, "first_row");
    const auto last_row = integer(column, "last_row");
    const Value* profile = field(column, "profile");
    const auto label = text(column, "label");
    // Only a missing field or a wrong type rejects the column; an empty label or sheet_id is still
    // text and passes.
    if (!sheet_id || !col || !header_row || !first_row || !last_row || profile == nullptr ||
        !label) {
      return std::nullopt;
    }
    std::optional<detect::ColumnProfile> p = profile_of(*profile);
    if (!p) return std::nullopt;
    out.push_back(sheets::ColumnAnalysis{.sheet_id = *sheet_id,
                                         .col = *col,
                                         .header_row = *header_row,
                                         .first_row = *first_row,
                                         .last_row = *last_row,
                                         .profile = std::move(*p),
                                         .label = *label});
  }
  return out;
}

}  // namespace morva::api
