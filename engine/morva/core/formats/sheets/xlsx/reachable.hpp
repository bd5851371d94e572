// Which members of a package its relationships reach. Reader stage: the
// package writer, the validation and the scans that read every member use it
// to leave alone what no relationship reaches (the "__MACOSX/" forks an
// archiver adds, stray copies, leftovers of other tools): such members are
// no part of the workbook, may hold anything (AppleDouble forks end in ".xml"
// and are not XML), and are copied byte for byte, never parsed.
//
// Reached: "[Content_Types].xml", the root relationships "_rels/.rels", every
// internal target of a reached part's relationships, and the relationships
// part of every reached part. Names compare without regard to ASCII case, as
// the package's parts do. Only the relationships parts of reached parts are
// parsed; their errors (FILE_CORRUPT "bad_xml", ...) pass unchanged.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx {

class OoxmlPackage;

class ReachableParts {
 public:
  explicit ReachableParts(const OoxmlPackage& pkg);
  // Whether a member name (as the package lists it) is reached.
  bool contains(std::string_view name) const;

 private:
  std::set<std::string, std::less<>> reached_;  // ASCII lower case
};

// The relationships part of a part ("_rels/.rels" for the root, "").
std::string rels_part_of(std::string_view part);

}  // namespace morva::core::formats::sheets::xlsx
