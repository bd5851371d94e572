// The rewrite pass over a workbook package: the anonymised copy written as a new
// package, member by member in the input's order. Worksheets are streamed
// through the cell callback (targets get their fakes, formulas lose their
// cached results, untouched cells are digested); the workbook part asks for
// a full recalculation on open and the calculation chain disappears (member,
// content-type override, relationship); the cleanups' streams and edits are
// applied; every other member is copied unchanged in pieces. A member that no
// relationship reaches (see reachable.hpp) changes only when a cleanup names
// it (a persons part cut off from its workbook, say) or, for renames, when
// its first bytes open an XML text: an archiver's fork that merely looks
// like a part ("__MACOSX/._sheet1.xml") is copied byte for byte, never
// parsed; the shared-string
// table, which keeps its indices, comes last, once every worksheet has said
// which entries it still uses and which new texts it needs.
//
// Every member written is deflated at COMPRESS_LEVEL with its input entry's
// name, date and time and external attributes, nothing else of the entry
// (no extra fields, no comments). Folder entries are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

// zlib's level 4: on the worksheets of big workbooks about 5 % larger than
// level 6 (the level `zip -6` and spreadsheet programs use), in a third of
// its time. Lower levels and ISA-L's deflate grow them by 12 to 22 %: ISA-L,
// 6 to 15 times as fast as level 6, is 14 % larger even at its best level
// (bench_zip_pieces measures them side by side).
inline constexpr int COMPRESS_LEVEL = 4;
// One read when a member is copied unchanged.
inline constexpr std::size_t COPY_CHUNK = 1'048'576;
// Members whose input is larger than this are written with ZIP64 fields
// from the start; the shared-string table, which grows by the fakes'
// texts, already from half that size.
inline constexpr std::uint64_t ZIP64_MEMBER = 2'147'483'648;
inline constexpr std::uint64_t ZIP64_SHARED_STRINGS = 1'073'741'824;
// The largest member read whole to follow renamed sheets in it.
inline constexpr std::uint64_t RENAME_MAX = 33'554'432;

// Worksheet part -> the 16-byte digest of its untouched cells.
using DigestMap = std::map<std::string, std::string>;

struct XlsxWriteOptions {
  // The residual cleanups chosen for this output.
  std::vector<std::string> cleanups{};
  // Receives one digest per worksheet streamed; other entries are left alone.
  DigestMap* digests = nullptr;
  // The sheets that get new names in the copy: every reference to them, in
  // formulas, defined names, charts, drawings, hyperlinks, pivot sources and
  // the workbook's sheet list, follows.
  const SheetRenames* renames = nullptr;
  // How members are compressed (the bytes are the same for any thread count).
  container::ZipWriterOptions zip{};
  // The rewrite pass's decisions alone (the replay of an export): every question the
  // copy would put to the replacement source, in the same order, and no
  // byte written. No output file is made, nothing is compressed, an
  // unchanged member is not read, the shared-string table is left alone, a
  // worksheet's cells are only looked at (none re-encoded, digested or
  // counted as a shared-string reference), and a big worksheet is decided
  // from its first occurrences without its rewrite. The digests are not taken.
  bool decisions_only = false;
};

// Writes the anonymised copy of `sf` to a new file at `out` and returns the
// cleanup codes put into effect (document properties are cleaned, and the
// thumbnail replaced, whatever was chosen). `contexts` name every worksheet, macro sheet
// and dialog sheet (with or without zones). The memo of decisions and the
// shared-string bookkeeping live for this call only and are cleansed however
// it ends.
//
// Errors: the output cannot be created or written: WRITE_FAILED "zip_write"
// (nothing of the system's error), an existing path WRITE_FAILED
// "output_exists"; errors of the package reader, the tokenizer (cancellation
// too), the cell values and fakes, the recalculation edit and the
// shared-string copy pass unchanged. On any failure the output file is
// removed.
std::set<std::string> write_xlsx(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                 ReplacementSource& replacements, const std::filesystem::path& out,
                                 const XlsxWriteOptions& options = {});

// Copies `src` to `dst` in reads of COPY_CHUNK bytes until a read gives
// nothing.
void copy_stream(io::ByteSource& src, io::ByteSink& dst);

// Whether a member is read whole to follow renamed sheets in it: an XML,
// VML or relationships part (by its name, without ASCII case) of at most
// RENAME_MAX bytes that is not an external link (references into other
// workbooks never change), and only when there are renames.
bool renamable(std::string_view name, const container::ZipInfo& info, const SheetRenames* renames);

// The relationships part of a part: "xl/workbook.xml" ->
// "xl/_rels/workbook.xml.rels", "a.xml" -> "_rels/a.xml.rels".
std::string rels_part(std::string_view part);

}  // namespace morva::core::formats::sheets::xlsx
