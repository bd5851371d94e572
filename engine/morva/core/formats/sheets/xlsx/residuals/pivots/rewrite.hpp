// The pivot cache rewrite: a cache definition (its fields' shared items, any
// grouping of a field, and its root) is rewritten whole as an edit; its
// records part, which may be very large, as a stream in bounded memory; and
// every pivot table drawn from the cache loses the captions that could repeat
// the cache's values. Values of zone columns get the cells' fakes, every
// value of a cache whose source is unresolved ("not mapped") a neutral
// placeholder, and the root asks the spreadsheet application to rebuild the
// cache from the (anonymised) cells when it opens the copy. Every other byte
// is copied unchanged.
//
// `mapped`: the cache's source is a plain range of a sheet the writer
// rewrites. The definition edit, the records stream and the table edits of
// one cache share one list of fakers, so a value gets one replacement in all
// of them. Runs on the writer's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/residuals/pivots/fields.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

namespace morva::core::formats::sheets::xlsx {

using Fakers = std::vector<FieldFaker>;

// The definition with the shared items of each field that is a zone field
// (or of every field, when not mapped) rewritten, their min/max/count
// attributes dropped and the count written anew; the same fields' grouping
// loses its range bounds and its group names; the root start tag loses
// refreshOnLoad, refreshedBy and saveData and ends with refreshOnLoad="1".
std::string clean_pivot_definition(std::string_view data, Fakers& fakers, bool mapped);

// Every text, number and date item of `body` rewritten for one field.
std::string rewrite_items(std::string_view body, FieldFaker& faker, bool mapped);

// The records of `piece` rewritten, item i of a record belonging to field i.
std::string rewrite_records(std::string_view piece, Fakers& fakers, bool mapped);

// The stream of a records part: cut after record end tags in reads of
// `chunk` bytes (0: CHUNK), each piece rewritten as rewrite_records does;
// the output equals the rewrite of the whole part. Errors of the cut
// (FILE_CORRUPT "no_data" / "element_too_large") pass through.
Stream records_stream(std::shared_ptr<Fakers> fakers, bool mapped, std::size_t chunk = 0);

// A pivot table part drawn from the cache: for each pivot field whose cache
// field is cleaned (a zone field, or every field when not mapped), its own
// caption (`name`) and the custom captions of its items (`n`) are removed, so
// the table shows the cache's cleaned values.
std::string clean_pivot_table(std::string_view data, const Fakers& fakers, bool mapped);

}  // namespace morva::core::formats::sheets::xlsx
