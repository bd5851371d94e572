// The answer of the linked-files check in the API's shape: per file, the
// columns outside its zones that hold texts another file's zones replace.
// Positions, counts and header labels only (labels are user data: they go
// to the interface and nowhere else).
#pragma once

#include <string>
#include <vector>

#include "morva/api/http.hpp"

namespace morva::api {

// `reply` is the comparison's answer: {"files": one list per file, in the
// order of `fids`, of {"group": "<sheet id>:<column>", "count", "label"}}.
// A group whose part after its last colon is not all ASCII digits, or whose
// sheet id is empty, is left out; the columns of a file are ordered by
// their group text in code-point order. A reply of another shape, or with
// another number of lists, is INTERNAL "bad_cross_reply".
Json linked_columns(const std::vector<std::string>& fids, const Json& reply);

// The number of columns listed over all files of an answer (for the log).
std::size_t linked_count(const Json& answer);

}  // namespace morva::api
