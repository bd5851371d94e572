// The namespace URIs and content-type prefix of a workbook package, shared by
// the package reader and by the writers that produce packages.
#pragma once

#include <string_view>

namespace morva::core::formats::sheets::xlsx {

// SpreadsheetML elements.
inline constexpr std::string_view NS_MAIN =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Relationship ids in parts ("r:id"), and the prefix of relationship types.
inline constexpr std::string_view NS_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The elements of a .rels part.
inline constexpr std::string_view NS_PKG_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships";
// The elements of [Content_Types].xml.
inline constexpr std::string_view NS_CT =
    "http://schemas.openxmlformats.org/package/2006/content-types";
// The prefix of SpreadsheetML part content types (".sheet.main+xml" ...).
inline constexpr std::string_view CT_SPREADSHEETML =
    "application/vnd.openxmlformats-officedocument.spreadsheetml";

}  // namespace morva::core::formats::sheets::xlsx
