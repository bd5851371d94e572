// Conditional formats that name zone values. A rule that marks the cells
// holding a text keeps that text in the sheet's tail: the `text` of a
// "contains", "begins with" or "ends with" rule, and the string literals of
// its formulas ("=$A2=""Rossi""", SEARCH("Rossi",A2)). On a range that meets a
// zone they are copies of the zone's values, which would stay in the copy
// beside the cells' fakes, where no check of the cells sees them. Each such
// text takes the text its cells take instead, so the copy marks the same
// cells, and a restore gives the originals back.
//
// Pure apart from what the text callback asks. Texts are user data: memory
// only, never printed or put into an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

namespace morva::core::formats::sheets::xlsx {

// A rule's text (decoded; a literal with its quotes undoubled), with the
// `sqref` of the formatting it belongs to, to the text that takes its place;
// nullopt keeps it.
using RuleTextOf =
    std::function<std::optional<std::string>(std::string_view sqref, const std::string& text)>;

// `tail` with the texts of its conditional formatting rules that `text_of`
// replaces written anew. A formula is written anew only when one of its
// literals is.
std::string with_rule_texts(std::string_view tail, const RuleTextOf& text_of);

// The export's answer, after every cell of the sheet: on a range that meets a
// zone, a text takes the fake that a cell of that zone's first column holding
// the same text got (decided_fake: nothing new is decided). Other texts stay:
// a rule's text is often only a part of the values it marks. Holds a copy of
// `sheet`; `fakes` must outlive the answer.
RuleTextOf decided_rule_fakes(const SheetInfo& sheet, ReplacementSource& fakes);

}  // namespace morva::core::formats::sheets::xlsx
