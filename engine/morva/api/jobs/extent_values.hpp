// How far each worksheet's cells reach, as it crosses the pipe from the
// engine to a worker that opens the same file again. The session measured
// every worksheet when it opened the file, inflating each part whole on one
// thread; the worker would do it once more before its first pass. The value
// holds part names and numbers only.
//
// Thread safety: pure functions.
#pragma once

#include <optional>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/core/formats/sheets/inventory.hpp"

namespace morva::api {

// A map of part name -> [rows, columns].
Value extents_value(const core::formats::sheets::MeasuredExtents& extents);

// The extents extents_value made of `value`; nullopt for anything else (a
// null, a negative number, an entry of another form), and the worker then
// measures the parts itself.
std::optional<core::formats::sheets::MeasuredExtents> extents_of(const Value& value);

}  // namespace morva::api
