// The package-level checks the output validators are built from: a streaming
// well-formedness check on Expat that builds no tree and refuses any document
// type or entity declaration; the content types and internal relationships of
// a package; whether a part was malformed in the input already; and the
// comparison of the sheets of input and output.
//
// One rule runs through them: a defect that the input already had is copied
// into the output as it is and is not blamed on the output. The content-type
// and relationship checks therefore take the input package as an optional
// second argument and fail only on defects that the input does not share
// (some applications write the relationship target "NULL" for pasted
// pictures, and such a relationship stays broken in the copy).
//
// These functions answer with truth values and sets of part names; none of
// them records a code, logs, or puts a part's content anywhere. Errors of
// reading (a damaged member, the package reader's own) pass unchanged.
// Each checker serves one stream on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {

// The size of each read of well_formed().
inline constexpr std::size_t WELL_FORMED_CHUNK = 4'194'304;

// Input sheet name -> the name the user chose for it.
using SheetRenameMap = std::map<std::string, std::string>;

// One streaming well-formedness check of one XML document, fed in pieces.
// No namespace processing (an undeclared prefix is no error), no handler but
// the two that refuse declarations, the package reader's single-byte code
// pages. Checking until a failure (ok() false, later feeds ignored) or a final
// feed (done(), later feeds ignored). Nothing unwinds through Expat.
class XmlChecker {
 public:
  // With `track` the checker also follows how deep the elements nest and
  // where the last end tag ended, for checks that join a document from
  // pieces (xml_pieces.hpp).
  explicit XmlChecker(bool track = false);
  ~XmlChecker();
  XmlChecker(const XmlChecker&) = delete;
  XmlChecker& operator=(const XmlChecker&) = delete;

  void feed(std::string_view data, bool final = false);
  bool ok() const { return ok_; }
  bool done() const { return done_; }
  // Elements open after what was parsed so far (a tracking checker; else 0).
  int depth() const;
  // Bytes from the start of the document to the end of the last end tag
  // parsed (a tracking checker; -1 before the first or without tracking).
  std::int64_t end_tag_end() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  bool ok_ = true;
  bool done_ = false;
};

// Whether the whole stream is one well-formed XML document without a
// document type declaration; read in WELL_FORMED_CHUNK pieces. Zero bytes
// are not (no root element). Errors of `src` pass unchanged.
bool well_formed(io::ByteSource& src);

// A read-only stream over another that feeds every byte read to a checker,
// so that one pass both consumes and checks a part. A read that returns
// nothing is fed as the final piece; `on_read` gets the length of every
// non-empty read. `src` and `checker` are borrowed.
class CheckedSource final : public io::ByteSource {
 public:
  CheckedSource(io::ByteSource& src, XmlChecker& checker,
                std::function<void(std::size_t)> on_read = nullptr)
      : src_(src), checker_(checker), on_read_(std::move(on_read)) {}
  std::string read(std::size_t n) override;

 private:
  io::ByteSource& src_;
  XmlChecker& checker_;
  std::function<void(std::size_t)> on_read_;
};

// The content-type defects of a package: "override:" + the lower-cased name
// of a part that an Override names and the package lacks, and every member
// (as stored) without a content type. nullopt when the package has no
// "[Content_Types].xml" at all.
std::optional<std::set<std::string>> untyped_parts(const xlsx::OoxmlPackage& pkg);

// No content-type defect of `pkg` that `source` (the input) does not share.
// A package without content types fails whatever the input had.
bool content_types_ok(const xlsx::OoxmlPackage& pkg, const xlsx::OoxmlPackage* source = nullptr);

// (source part, resolved target) of every internal relationship whose
// target the package lacks; "" stands for the package root. Only
// relationships parts that relationships reach are read (reachable.hpp).
std::set<std::pair<std::string, std::string>> broken_relationships(const xlsx::OoxmlPackage& pkg);

// No broken relationship of `pkg` that `source` does not share.
bool relationships_ok(const xlsx::OoxmlPackage& pkg, const xlsx::OoxmlPackage* source = nullptr);

// Whether the input has a member of that name and it is not well-formed.
bool malformed_before(const xlsx::OoxmlPackage* source, std::string_view name);

// Whether the output's sheets are the input's, in number, order, names (after
// `renamed`), visibility and kind. A key of `renamed` naming no input sheet
// changes nothing.
bool structure_same(const xlsx::WorkbookStructure& input, const xlsx::WorkbookStructure& output,
                    const SheetRenameMap* renamed = nullptr);

}  // namespace morva::core::formats::sheets
