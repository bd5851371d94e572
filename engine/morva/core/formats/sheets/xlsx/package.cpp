/*
 * Opens a zip-based Office package and gives access to its parts by name: as bytes, as a parsed
 * tree, as a lazy event sequence, or through their content types and relationships. Construction
 * indexes the zip entries and checks their sizes before a part can be asked for. Lookups go
 * through find(), and tree parsing through read() and reject_dtd() before the parser sees the
 * bytes. Relationship targets are normalised to the same slash-free-start names the index uses, so
 * a resolved target can be passed straight back in. Content types are loaded once, on first
 * demand, under a lock.
 */
#include "morva/core/formats/sheets/xlsx/package.hpp"

#include <algorithm>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

// The error carries the result of safe_part_kind() in place of the part name as given.
void raise_error(ErrorCode code, const char* reason, std::string_view part) {
  core::raise_error(code, reason, {{"part", safe_part_kind(part)}});
}

namespace {

// posixpath.normpath, which the relationship targets are normalised by.
std::string normpath(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t initial = 0;
  // Exactly two leading slashes are kept as two, while one, three or more become one, as POSIX
  // path rules allow.
  if (path.starts_with('/')) initial = (path.starts_with("//") && !path.starts_with("///")) ? 2 : 1;
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // The bound includes the size itself so that the last component is handled; pos then becomes
  // size + 1 and ends the loop.
  while (pos <= path.size()) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view comp = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (comp.empty() || comp == ".") continue;
    // A ".." is kept where nothing can be undone in a relative path, as in "../a"; otherwise it
    // removes the component before it. Directly under a leading slash it is dropped: "/../a" gives
    // "/a".
    if (comp != ".." || (initial == 0 && parts.empty()) ||
        (!parts.empty() && parts.back() == "..")) {
      parts.push_back(comp);
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string out(initial, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

// The folder of a part with trailing "/" removed, "" for a top-level part.
std::string_view folder_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view folder = part.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

}  // namespace

// Builds the name as the namespace in braces followed by the tag, the form in which the parsed
// elements' tags are compared below.
std::string q(std::string_view tag, std::string_view ns) {
  std::string out;
  out.reserve(ns.size() + tag.size() + 2);
  out.push_back('{');
  out.append(ns);
  out.push_back('}');
  out.append(tag);
  return out;
}

void reject_dtd(std::string_view head, std::string_view part) {
  static constexpr std::string_view kDoctype = "<!DOCTYPE";
  // Only the first DTD_HEAD_BYTES are searched, so the tree and the event path apply the same
  // limit, though one passes the whole part and the other just its head.
  head = head.substr(0, std::min(head.size(), DTD_HEAD_BYTES));
  std::string upper(head);
  for (char& c : upper) {
    // Folds ASCII letters alone, independent of the locale, so a declaration in lower or mixed
    // case is found as well.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.find(kDoctype) != std::string::npos)
    raise_error(ErrorCode::FILE_CORRUPT, reason::DTD_NOT_ALLOWED, part);
}

// Gives the package name a relationship target stands for. From "xl/worksheets/sheet1.xml" the
// target "../sharedStrings.xml" joins to "xl/worksheets/../sharedStrings.xml" and normalises to
// "xl/sharedStrings.xml". A target with a leading slash counts from the package root: its slashes
// are stripped and the rest is returned without normalising.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return std::string(target);
  }
  const std::string_view folder = folder_of(source_part);
  if (folder.empty()) return normpath(target);
  std::string joined(folder);
  joined.push_back('/');
  joined.append(target);
  return normpath(joined);
}

// Multiplying before mixing in the next field makes the position count, so swapping type and
// target generally changes the hash.
std::size_t RelationshipHash::operator()(const Relationship& r) const {
  std::size_t h = std::hash<std::string>{}(r.id);
  for (const std::string* s : {&r.type, &r.target}) {
    h = h * 1000003u ^ std::hash<std::string>{}(*s);
  }
  return h * 1000003u ^ static_cast<std::size_t>(r.external);
}

// ---- OoxmlPackage ----------------------------------------------------------

struct OoxmlPackage::ContentTypes {
  std::mutex mutex;
  std::optional<std::unordered_map<std::string, std::string>> map;
};

OoxmlPackage::OoxmlPackage(std::shared_ptr<const io::RandomSource> source)
    : zip_(std::make_shared<container::ZipReader>(std::move(source))),
      content_types_(std::make_unique<ContentTypes>()) {
  // A repeated name keeps its first position and its last record.
  for (const container::ZipInfo& entry : zip_->entries()) {
    // The index maps a name to its position in infos_, which runs parallel to names_; both grow
    // together on a fresh name.
    const auto [it, fresh] = index_.try_emplace(entry.filename, infos_.size());
    if (fresh) {
      names_.push_back(entry.filename);
      infos_.push_back(entry);
    } else {
      infos_[it->second] = entry;
    }
  }
  // Runs after the loop so that a repeated name is checked and counted once, by the record that
  // was kept.
  check_expansion();
}

// Defined here, where ContentTypes is a complete type, as the unique_ptr that owns it needs for
// destruction and move assignment.
OoxmlPackage::~OoxmlPackage() = default;
OoxmlPackage::OoxmlPackage(OoxmlPackage&&) noexcept = default;
OoxmlPackage& OoxmlPackage::operator=(OoxmlPackage&&) noexcept = default;

void OoxmlPackage::check_expansion() const {
  // 128 bits keep the sum of 64-bit sizes and the product with MAX_RATIO from wrapping round to a
  // small number that would pass.
  unsigned __int128 total = 0;
  for (const container::ZipInfo& info : infos_) {
    total += info.file_size;
    // Small entries are exempt from the ratio, and a compressed size of zero gives no ratio to
    // test; both still count towards the total.
    if (info.file_size > RATIO_MIN_SIZE && info.compress_size > 0 &&
        static_cast<unsigned __int128>(info.file_size) >
            static_cast<unsigned __int128>(info.compress_size) * MAX_RATIO) {
      raise_error(ErrorCode::FILE_CORRUPT, reason::SUSPICIOUS_COMPRESSION);
    }
  }
  if (total > MAX_TOTAL_UNCOMPRESSED) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::SUSPICIOUS_COMPRESSION);
  }
}

const container::ZipInfo* OoxmlPackage::find(std::string_view part) const {
  const auto it = index_.find(std::string(part));
  return it == index_.end() ? nullptr : &infos_[it->second];
}

// An unknown name is INTERNAL here and in size(), whereas open() and read() report it as
// FILE_CORRUPT; ask has() first when a part may be absent.
const container::ZipInfo& OoxmlPackage::info(std::string_view part) const {
  const container::ZipInfo* found = find(part);
  if (!found) raise_error(ErrorCode::INTERNAL, reason::NOT_A_MEMBER, part);
  return *found;
}

bool OoxmlPackage::has(std::string_view part) const {
  return find(part) != nullptr;
}

std::uint64_t OoxmlPackage::size(std::string_view part) const {
  return info(part).file_size;
}

std::unique_ptr<container::MemberStream> OoxmlPackage::open(std::string_view part) const {
  const container::ZipInfo* found = find(part);
  if (!found) raise_error(ErrorCode::FILE_CORRUPT, reason::MISSING_PART, part);
  return zip_->open(*found);
}

std::string OoxmlPackage::read(std::string_view part) const {
  const container::ZipInfo* found = find(part);
  if (!found) raise_error(ErrorCode::FILE_CORRUPT, reason::MISSING_PART, part);
  // Tested on the recorded size before the member is opened, so an oversized part is refused
  // without unpacking it. Large parts go through open() or iterparse().
  if (found->file_size > MAX_READ_BYTES) {
    raise_error(ErrorCode::INTERNAL, reason::PART_TOO_LARGE_FOR_READ, part);
  }
  return open(part)->read_all();
}

std::unique_ptr<container::Element> OoxmlPackage::xml(std::string_view part) const {
  const std::string bytes = read(part);
  reject_dtd(bytes, part);
  return container::parse_xml(bytes, part);
}

IterParse OoxmlPackage::iterparse(std::string_view part, std::vector<std::string> tags,
                                  std::initializer_list<container::XmlEvent> events) const {
  // Nothing is opened before the first next(); the sequence of the part's
  // events is started then.
  struct Lazy {
    // The sequence shares the zip reader and copies the entry record, so it does not depend on the
    // package object staying in place.
    std::shared_ptr<const container::ZipReader> zip;
    std::optional<container::ZipInfo> info;
    std::string part;
    container::XmlEventFilter filter;
    std::optional<IterParse> events;

    IterParse start() {
      if (!info) raise_error(ErrorCode::FILE_CORRUPT, reason::MISSING_PART, part);
      // The head is read from a stream of its own; the parser then gets a second one that starts
      // at the first byte again.
      reject_dtd(zip->open(*info)->read(DTD_HEAD_BYTES), part);
      return container::xml_events(std::make_unique<container::MemberSource>(zip->open(*info)),
                                   part, std::move(filter));
    }
  };
  auto lazy = std::make_shared<Lazy>();
  lazy->zip = zip_;
  // A missing part is not reported here: info stays unset and the first next() raises the error.
  if (const container::ZipInfo* found = find(part)) lazy->info = *found;
  lazy->part = std::string(part);
  lazy->filter.tags = std::move(tags);
  // The events are turned into flags now, because an initializer_list's array does not outlive the
  // call that made it.
  lazy->filter.want_start =
      std::find(events.begin(), events.end(), container::XmlEvent::START) != events.end();
  lazy->filter.want_end =
      std::find(events.begin(), events.end(), container::XmlEvent::END) != events.end();
  return IterParse(
      [lazy]() -> std::optional<container::XmlItem> {
        if (!lazy->events) lazy->events = lazy->start();
        return lazy->events->next();
      },
      [lazy] { lazy->events.reset(); });
}

std::optional<std::string> OoxmlPackage::content_type(std::string_view part) const {
  // Held during the load as well, so concurrent first callers parse the part once. Nothing called
  // under it may take this lock again.
  std::lock_guard lock(content_types_->mutex);
  auto& loaded = content_types_->map;
  if (!loaded) {
    std::unordered_map<std::string, std::string> map;
    static constexpr std::string_view kPart = "[Content_Types].xml";
    if (has(kPart)) {
      const auto root = xml(kPart);
      const std::string default_tag = q("Default", NS_CT);
      const std::string override_tag = q("Override", NS_CT);
      for (const auto& child : root->children()) {
        if (child->tag == default_tag) {
          // The "ext:" prefix lets extension defaults and part names share one map.
          map["ext:" + base::lower(child->get("Extension"))] = child->get("ContentType");
        } else if (child->tag == override_tag) {
          const std::string name = child->get("PartName");
          // Leading slashes go, to match the index's names: "/xl/workbook.xml" is stored as
          // "xl/workbook.xml". A name without any other character becomes the empty key.
          map[name.substr(std::min(name.find_first_not_of('/'), name.size()))] =
              child->get("ContentType");
        }
      }
    }
    // Assigned after the parse has succeeded; if it throws, the map stays unloaded and the next
    // call tries again.
    loaded = std::move(map);
  }
  // An entry for the part itself wins over the default of its extension. The extension is taken
  // from the last path segment, so a dot in a folder name does not count.
  if (const auto it = loaded->find(std::string(part)); it != loaded->end()) return it->second;
  const std::size_t slash = part.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  const std::string ext =
      dot == std::string_view::npos ? std::string() : base::lower(file.substr(dot + 1));
  if (const auto it = loaded->find("ext:" + ext); it != loaded->end()) return it->second;
  return std::nullopt;
}

// Relationships of "xl/workbook.xml" are read from "xl/_rels/workbook.xml.rels"; an empty part
// name stands for the package itself. A part without such a file has no relationships, which is no
// error.
std::vector<Relationship> OoxmlPackage::rels(std::string_view part) const {
  std::string rels_part;
  if (part.empty()) {
    rels_part = "_rels/.rels";
  } else {
    const std::size_t slash = part.rfind('/');
    const std::string_view folder = folder_of(part);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    if (!folder.empty()) {
      rels_part.append(folder);
      rels_part.push_back('/');
    }
    rels_part.append("_rels/");
    rels_part.append(file);
    rels_part.append(".rels");
  }
  std::vector<Relationship> out;
  if (!has(rels_part)) return out;
  const auto root = xml(rels_part);
  const std::string rel_tag = q("Relationship", NS_PKG_REL);
  for (const auto& child : root->children()) {
    if (child->tag != rel_tag) continue;
    Relationship rel;
    rel.id = child->get("Id");
    const std::string type = child->get("Type");
    const std::size_t slash = type.rfind('/');
    // Keeps what follows the last slash of the type URI, such as "worksheet", so callers compare
    // short names whatever the URI before it.
    rel.type = slash == std::string::npos ? type : type.substr(slash + 1);
    const std::string target = child->get("Target");
    rel.external = child->get("TargetMode") == "External";
    // An external target is no part of the package and stays as written; resolving it as a path
    // would collapse the double slash of a URL.
    rel.target = rel.external ? target : resolve_target(part, target);
    out.push_back(std::move(rel));
  }
  return out;
}

// Acts on the reader that sequences from iterparse() share, not on a copy of this package's own.
void OoxmlPackage::close() {
  zip_->close();
}

}  // namespace morva::core::formats::sheets::xlsx
