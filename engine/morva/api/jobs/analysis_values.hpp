// The column analysis of a file as it crosses the pipe from the engine to an
// export's worker. The session analysed the file when it opened it; the
// worker opens the same file again and would sample and profile every column
// once more only to count the suggested columns left outside the zones. With
// the session's analysis it is spared that pass, and counts the same.
//
// The value holds the columns' header labels (user data): it goes only
// through the worker's pipe, as the file's password does, and is never
// logged.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <vector>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/core/formats/sheets/analysis/column_analysis.hpp"

namespace morva::api {

// One map a column, with every field of the analysis.
Value analysis_value(const std::vector<core::formats::sheets::ColumnAnalysis>& analysis);

// The analysis analysis_value made of `value`; nullopt for anything else (a
// null, a field missing or of another kind, an unknown name of a kind), and
// the worker then analyses the file itself.
std::optional<std::vector<core::formats::sheets::ColumnAnalysis>> analysis_of(const Value& value);

}  // namespace morva::api
