// Workbook package access: the engine's one way into an .xlsx/.xlsm package
// (an Open Packaging Conventions ZIP). Reader stage: every reader of package
// XML (structure, styles, shared strings, worksheets) goes through one
// OoxmlPackage per open workbook.
//
// Safety rules that hold for every caller:
//   1. Declared sizes that expand suspiciously are refused at opening, before
//      anything is inflated or parsed.
//   2. read()/xml() take members of at most MAX_READ_BYTES declared bytes;
//      larger ones are streamed with open()/iterparse().
//   3. XML is parsed without document type declarations or entities beyond
//      the predefined ones, and nothing is loaded from outside the part.
//   4. Errors never carry a part's name, only its folder (part_kind), made a
//      safe token when a crafted folder is not one.
//
// Thread safety: the member table is fixed at opening and may be read from any
// thread; member streams keep their own positions and may be read on other
// threads than the one that opened them; the content-type map loads once
// under a lock. An IterParse belongs to the one thread that advances it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/formats/container/reasons.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/namespaces.hpp"

namespace morva::core::formats::sheets::xlsx {

inline constexpr std::uint64_t MAX_READ_BYTES = 33'554'432;
inline constexpr std::uint64_t RATIO_MIN_SIZE = 67'108'864;
inline constexpr std::uint64_t MAX_RATIO = 250;
inline constexpr std::uint64_t MAX_TOTAL_UNCOMPRESSED = 4'294'967'296;
inline constexpr std::size_t DTD_HEAD_BYTES = 2048;

// "{ns}tag".
std::string q(std::string_view tag, std::string_view ns = NS_MAIN);

// A part's folder, the only part information errors and logs may carry
// (see container/reasons.hpp).
using container::part_kind;
using container::safe_part_kind;

// Raises FILE_CORRUPT "dtd_not_allowed" when "<!DOCTYPE" (any letter case)
// occurs in the first DTD_HEAD_BYTES of `head`.
void reject_dtd(std::string_view head, std::string_view part);

// A relationship's target resolved against its source part: "/x" is
// package-absolute, anything else is relative to the source's folder and
// normalised ("." and empty segments dropped, ".." pops).
std::string resolve_target(std::string_view source_part, std::string_view target);

// One package relationship. `target` may hold user text: no printed form.
struct Relationship {
  std::string id;
  std::string type;  // the "Type" URI after its last "/"
  std::string target;
  bool external = false;
  friend bool operator==(const Relationship&, const Relationship&) = default;
};

struct RelationshipHash {
  std::size_t operator()(const Relationship& r) const;
};

// Lazy (event, element) pairs of one part; see OoxmlPackage::iterparse. The
// member stream is opened on the first next() and released at the end, on a
// failure, on close() and on destruction; after a failure next() returns
// nullopt. Errors: MorvaError FILE_CORRUPT "missing_part", "bad_part",
// "dtd_not_allowed", "bad_xml" (with the part's folder).
using IterParse = base::Pull<container::XmlItem>;

class OoxmlPackage {
 public:
  // Reads the central directory and runs the expansion check. Throws
  // MorvaError FILE_CORRUPT "bad_zip" or "suspicious_compression". The
  // package keeps `source` alive but never closes it itself.
  explicit OoxmlPackage(std::shared_ptr<const io::RandomSource> source);
  ~OoxmlPackage();
  OoxmlPackage(OoxmlPackage&&) noexcept;
  OoxmlPackage& operator=(OoxmlPackage&&) noexcept;

  // Every member name once, in central-directory order.
  const std::vector<std::string>& names() const { return names_; }
  // The record of a member (its last one when the name repeats). A name that
  // is not a member is INTERNAL "not_a_member" with its part (check has()).
  const container::ZipInfo& info(std::string_view part) const;
  bool has(std::string_view part) const;
  std::uint64_t size(std::string_view part) const;

  // Member stream. FILE_CORRUPT "missing_part" / "bad_part".
  std::unique_ptr<container::MemberStream> open(std::string_view part) const;
  // The whole member. Also INTERNAL "part_too_large_for_read" above
  // MAX_READ_BYTES, and "bad_part" for data errors.
  std::string read(std::string_view part) const;
  // The parsed part. Also "dtd_not_allowed" and "bad_xml".
  std::unique_ptr<container::Element> xml(std::string_view part) const;
  // Streams a part of any size; nothing happens before the first next().
  IterParse iterparse(std::string_view part, std::vector<std::string> tags,
                      std::initializer_list<container::XmlEvent> events = {
                          container::XmlEvent::END}) const;
  // From "[Content_Types].xml": an Override for the part, else the Default of
  // its extension, else nullopt.
  std::optional<std::string> content_type(std::string_view part) const;
  // The relationships whose source is `part` ("" for the package root).
  std::vector<Relationship> rels(std::string_view part) const;

  // Refuses later member access; the member table stays readable.
  void close();

 private:
  struct ContentTypes;
  void check_expansion() const;
  const container::ZipInfo* find(std::string_view part) const;

  std::shared_ptr<container::ZipReader> zip_;
  std::vector<std::string> names_;
  std::vector<container::ZipInfo> infos_;  // beside names_
  std::unordered_map<std::string, std::size_t> index_;
  std::unique_ptr<ContentTypes> content_types_;
};

}  // namespace morva::core::formats::sheets::xlsx
