// Zone values that stand in cells outside the zones. A zone replaces a
// surname in its own column, yet a free-text column beside it may still read
// "Stipendio Colombo": the copy would then show the real name next to its
// fake. The check lists, column by column, the cells outside every zone whose
// text holds a text value of the zones as whole words, by the leak matcher's
// rules (long enough, whole words, case and spaces folded), so that the user
// can zone that column too.
//
// The answer carries positions and counts only. The originals looked for
// live in a set that is wiped on every path. Runs on the caller's thread, on
// a copy the caller does not share meanwhile.
#pragma once

#include <cstddef>
#include <vector>

#include "morva/api/http/http.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/model.hpp"

namespace morva::api {

// At most this many cell references per column, the first in row order.
inline constexpr std::size_t MENTION_CELLS = 5;

// [{"sheet", "col", "count", "cells": [{"sheet", "ref"}]}]: the columns,
// sheets in workbook order then columns ascending, with at least one cell
// outside the targets whose text holds a text value of the targets; empty
// when the targets hold no text. On a workbook opened with a column index the
// cells are read as its index gives them (the first cells of each column and
// then each distinct stored cell once), so a count may stay below the
// number of repeated cells. Errors of the readers pass unchanged.
Json outside_mentions(core::formats::sheets::SheetsFile& sf,
                      const std::vector<core::Target>& targets);

}  // namespace morva::api
