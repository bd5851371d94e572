// The validation of an anonymised .xlsx or .xlsm copy before it reaches the
// user's folder. A copy passes when
//   1. it is a valid package: the archive reads, every XML part is
//      well-formed (no document type declaration), content types and
//      internal relationships are consistent; a defect the input already had
//      is copied as it is and never fails the copy;
//   2. no original is left: not in a cell of a zone, not in a shared string
//      no cell uses, not in any other part (numbers and dates of zone cells
//      included where pivot caches keep them), unless it sits in a residual
//      the user kept (`accepted`: a warning) or untouched cells hold it too;
//   3. the cells outside the zones are those of the input (against the
//      digest the writer computed while writing);
//   4. the number, names (after the renames), order, kinds and visibility of
//      the sheets are unchanged.
//
// A member that no relationship reaches, in the copy nor in the input (an
// archiver's "__MACOSX/" fork, a stray file), is no part of the workbook: it
// is never parsed, neither for well-formedness nor for relationships; its
// bytes are searched as plain text, and an original there fails the copy as
// "leak_unreached_member" with the member as its place.
//
// A failure found in a worksheet names that part as its place.
//
// The steps run in a fixed order: the package and its structure, content
// types, relationships, the mentions of originals in other parts (lap
// "mentions"), the worksheets ("sheets"), the shared-string table
// ("shared_strings"), the other parts ("other_parts"). Progress is the share
// of the package's uncompressed bytes dealt with, reported at least 0.004
// apart and at every tick at the full share.
//
// "output_missing" (the copy cannot be opened) and "package_invalid" (it is
// no package, or its structure does not load) end the validation and come
// alone. Every other finding is recorded and the validation goes on. An
// error that is no finding about the copy (a damaged member read after the
// package opened, say) propagates once the copy is closed.
//
// Runs on the caller's thread (a worksheet checked without a pool has its
// XML and the shared-string table read on threads beside it) and keeps
// nothing between calls; the run's key
// and the originals it learns from untouched cells are wiped at its end. A
// big worksheet's cells are checked by a pool of processes of this
// executable (its main must hand the child roles to run_child of
// cell_check_pool.hpp); meanwhile `progress` is called from the thread
// "morva-validate-progress", never from two threads at once, and an error it
// raises ends the validation as it would on the caller's thread.
// `originals` is only read.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/validate/integrity.hpp"
#include "morva/core/formats/sheets/validate/report.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::formats::sheets {

// `original`: the input's structure; `sheets`: the worksheets, macro sheets
// and dialog sheets to check, in order; `digests`: worksheet part -> the
// writer's digest of its untouched cells; `source`: the input package, whose
// own defects are forgiven; `renamed`: input sheet name -> new name.
ValidationResult validate_xlsx(
    const xlsx::WorkbookStructure& original, const std::filesystem::path& out,
    const std::vector<XlsxSheet>& sheets, const SecretValueSet& originals,
    const std::map<std::string, std::string>& digests,
    const std::vector<std::string>& accepted = {}, const xlsx::OoxmlPackage* source = nullptr,
    const SheetRenameMap* renamed = nullptr, const ProgressFn& progress = nullptr);

}  // namespace morva::core::formats::sheets
