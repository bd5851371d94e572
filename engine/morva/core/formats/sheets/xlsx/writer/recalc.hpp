// The edits that make the anonymised copy recompute its formulas when it is
// opened: the writer drops cached results and the calculation chain, so the
// workbook asks for a full calculation on load, and nothing points to the
// chain any more. Both edits are lexical: one element changes, is inserted or
// is removed, every other byte is copied. Pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx {

// The workbook part `xml` with fullCalcOnLoad="1" on its calcPr element: the
// first calcPr gets the attribute last (any other value of it dropped, its
// other attributes and its content kept), or, without one, a new
// <p calcPr fullCalcOnLoad="1"/> goes where the schema puts it: before the
// first top-level child of the workbook element among the elements that
// follow calcPr (oleSize ... extLst, tried in schema order), else before the
// last </p workbook>. Only the root's own children are candidates, so an
// extension list inside a workbook view is never taken for the workbook's.
// Applying it to its own result changes nothing. `part` is the part's name,
// for the error's "part" param.
//
// FILE_CORRUPT "bad_workbook_xml" when there is no calcPr, no such child and
// no closing tag of the workbook.
std::string set_full_calc(std::string_view xml, std::string_view part);

// `xml` (the content-types part or a relationships part) without the
// self-closing Override elements whose PartName, and the self-closing
// Relationship elements whose Target, ends with the last path component of
// `calc_chain`; white space around them stays. A part without such entries,
// or an empty last component, comes back unchanged.
std::string drop_calc_chain(std::string_view xml, std::string_view calc_chain);

}  // namespace morva::core::formats::sheets::xlsx
