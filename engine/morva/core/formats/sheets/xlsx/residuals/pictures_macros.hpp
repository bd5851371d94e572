// The cleanups that change a package beyond single texts. Pictures: every
// picture file becomes a neutral picture of its format, written without
// reading the one it replaces, and the texts that describe pictures (name,
// alternative text, title) go from drawings and legacy drawings. Macros: the
// macro project's parts are dropped, the relationships to them removed,
// shapes and form controls lose their macro links, and the content types
// make the workbook a plain one in which every remaining part is still typed.
//
// Edits are lexical (only matched bytes change; a part without a match comes
// back byte-identical) and never fail. Everything here is pure and
// thread-safe.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

namespace morva::core::formats::sheets::xlsx {

inline constexpr std::string_view MACRO_WORKBOOK =
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view PLAIN_WORKBOOK =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";

// A drawing: the first cNvPr of every picture (pic) loses descr and title and
// is named "Picture N" after its own id; shapes and frames keep theirs.
std::string clean_picture_text(std::string_view data);
// A legacy drawing: every imagedata loses its title (o:title or title).
std::string clean_vml_pictures(std::string_view data);
// Writes the neutral picture of `name`'s format and never reads the input.
Stream picture_stream(std::string name);

// The macro project, its signatures, its forms data and their relationships
// parts, whatever their folder and letter case.
bool is_macro_part(std::string_view name);
// A relationships part without its relationships to the macro project.
std::string clean_macro_rels(std::string_view data);
// A drawing, legacy drawing or form control without macro links.
std::string clean_macro_links(std::string_view data);
// The content types of a package whose macro parts `dropped` are left out:
// the main part typed as a plain workbook, the dropped parts' overrides
// gone, and, when the "bin" default named the macro project's type, that
// default replaced by an override for every kept ".bin" part not typed
// already (printer settings, else embedded object). Names without "/".
Edit content_types_without_macros(std::set<std::string, std::less<>> dropped,
                                  std::vector<std::string> kept);

}  // namespace morva::core::formats::sheets::xlsx
