// The vocabulary of the residual scan and its cleanups: the twenty residual
// codes (each names one kind of place where a workbook's data can survive
// outside its cells), their marks, and the code of a package part. Stage:
// adapter — the codes travel unchanged to the findings, the report, the
// validator and the interface.
//
// Everything here is a constant or pure, and may be used from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace morva::core::formats::sheets::xlsx {

namespace code {
inline constexpr std::string_view FORMULA_CACHED_VALUES = "formula_cached_values";
inline constexpr std::string_view DOC_PROPERTIES = "doc_properties";
inline constexpr std::string_view PIVOT_CACHE = "pivot_cache";
inline constexpr std::string_view CHART_CACHE = "chart_cache";
inline constexpr std::string_view COMMENTS = "comments";
inline constexpr std::string_view HEADER_FOOTER = "header_footer";
inline constexpr std::string_view DATA_VALIDATION_LIST = "data_validation_list";
inline constexpr std::string_view HYPERLINKS = "hyperlinks";
inline constexpr std::string_view EXTERNAL_LINKS = "external_links";
inline constexpr std::string_view SENSITIVE_OUTSIDE_ZONES = "sensitive_outside_zones";
inline constexpr std::string_view LITERAL_CONSTANT_FORMULA = "literal_constant_formula";
inline constexpr std::string_view NAMES = "names";
inline constexpr std::string_view HIDDEN_SHEET = "hidden_sheet";
inline constexpr std::string_view HIDDEN_ROWS_COLUMNS = "hidden_rows_columns";
inline constexpr std::string_view DRAWING_TEXT = "drawing_text";
inline constexpr std::string_view CONNECTIONS = "connections";
inline constexpr std::string_view DATA_MODEL = "data_model";
inline constexpr std::string_view VBA_CODE = "vba_code";
inline constexpr std::string_view IMAGES = "images";
inline constexpr std::string_view EMBEDDED_OBJECTS = "embedded_objects";
}  // namespace code

// Every residual code, in the order findings come in.
inline constexpr std::array<std::string_view, 20> ORDER = {
    code::FORMULA_CACHED_VALUES,
    code::DOC_PROPERTIES,
    code::PIVOT_CACHE,
    code::CHART_CACHE,
    code::COMMENTS,
    code::HEADER_FOOTER,
    code::DATA_VALIDATION_LIST,
    code::HYPERLINKS,
    code::EXTERNAL_LINKS,
    code::SENSITIVE_OUTSIDE_ZONES,
    code::LITERAL_CONSTANT_FORMULA,
    code::NAMES,
    code::HIDDEN_SHEET,
    code::HIDDEN_ROWS_COLUMNS,
    code::DRAWING_TEXT,
    code::CONNECTIONS,
    code::DATA_MODEL,
    code::VBA_CODE,
    code::IMAGES,
    code::EMBEDDED_OBJECTS,
};

// The codes a cleanup can remove or neutralise; the others are reported only.
inline constexpr std::array<std::string_view, 10> CLEANABLE = {
    code::DOC_PROPERTIES, code::PIVOT_CACHE,    code::CHART_CACHE,
    code::COMMENTS,       code::HEADER_FOOTER,  code::DATA_VALIDATION_LIST,
    code::HYPERLINKS,     code::EXTERNAL_LINKS, code::VBA_CODE,
    code::IMAGES,
};

// Cleaned in every job whatever the user chose: listed for the report only.
inline constexpr std::array<std::string_view, 2> ALWAYS = {code::FORMULA_CACHED_VALUES,
                                                           code::DOC_PROPERTIES};

// Parts of these codes hold binary data: never read as text, never searched.
inline constexpr std::array<std::string_view, 3> BINARY = {code::IMAGES, code::EMBEDDED_OBJECTS,
                                                           code::VBA_CODE};

// The most example cells a finding carries and a sheet scan keeps.
inline constexpr std::size_t MAX_CELLS = 5;

bool is_cleanable(std::string_view code);
bool is_always(std::string_view code);
bool is_binary(std::string_view code);
bool is_residual_code(std::string_view code);

// The residual code of a package part, by its name alone (letter case does not
// matter; only ASCII letters are folded), or nullopt for cells, styles and
// plumbing. Every relationships part has none.
std::optional<std::string_view> part_code(std::string_view name);

}  // namespace morva::core::formats::sheets::xlsx
