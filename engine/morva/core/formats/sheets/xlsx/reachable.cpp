// The members a package's relationships reach.
#include "morva/core/formats/sheets/xlsx/reachable.hpp"

#include <deque>
#include <map>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

namespace morva::core::formats::sheets::xlsx {

// The folder stays in front: "xl/workbook.xml" becomes "xl/_rels/workbook.xml.rels", while a part
// with no folder, "a.xml", becomes "_rels/a.xml.rels".
std::string rels_part_of(std::string_view part) {
  if (part.empty()) return "_rels/.rels";
  const std::size_t slash = part.rfind('/');
  std::string out;
  if (slash != std::string_view::npos) {
    out.append(part.substr(0, slash));
    out.push_back('/');
  }
  out.append("_rels/");
  out.append(slash == std::string_view::npos ? part : part.substr(slash + 1));
  out.append(".rels");
  return out;
}

// Walks the relationships breadth-first from the package root, comparing lower-cased names
// throughout.
ReachableParts::ReachableParts(const OoxmlPackage& pkg) {
  // The package's own name for each lower-cased name: relationships may
  // spell a target in another case than the archive does.
  std::map<std::string, std::string, std::less<>> spelled;
  for (const std::string& name : pkg.names()) {
    // Folder entries are no parts. When two names differ only in case, emplace keeps the first.
    if (!name.ends_with('/')) spelled.emplace(base::ascii_lower(name), name);
  }
  reached_.insert(base::ascii_lower("[Content_Types].xml"));
  std::deque<std::string> todo{""};  // the package root
  std::set<std::string, std::less<>> visited{""};
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    const std::string rels = base::ascii_lower(rels_part_of(part));
    // A part without a relationships part is a leaf, so there is nothing to read for it.
    if (!spelled.contains(rels)) continue;
    reached_.insert(rels);
    for (const Relationship& rel : pkg.rels(part)) {
      if (rel.external) continue;
      const std::string target = base::ascii_lower(rel.target);
      const auto member = spelled.find(target);
      // A target that names no member is passed over, not raised as an error.
      if (member == spelled.end()) continue;
      reached_.insert(target);
      // The visited set ends cycles, such as two parts that point at each other; the queue takes
      // the archive's own spelling for pkg.rels.
      if (visited.insert(target).second) todo.push_back(member->second);
    }
  }
}

bool ReachableParts::contains(std::string_view name) const {
  return reached_.contains(base::ascii_lower(name));
}

}  // namespace morva::core::formats::sheets::xlsx
