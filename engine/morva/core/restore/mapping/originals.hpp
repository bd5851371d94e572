// The originals a Key describes, and putting the files a user picked into
// the Key's order. Stage: restore.
//
// A Key of an export of several files covers all its originals, and opening
// or replaying it needs them in the export's order, one per Key member. The
// user picks them in any order: match_originals sorts them, first by
// structure (which files each member's zones fit), then, when that leaves a
// choice, by trying the fitting orders against the Key, which opens only with
// the right one. key_secret opens a Key with its originals and gives back the
// export's session secret, so that a saved job reopened later draws the same
// fakes.
//
// Everything runs on the caller's thread; the files are only read, and every
// fingerprint made on the way is wiped before a call returns or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/restore/key/key_file.hpp"

namespace morva::core::restore {

// The most fitting orders of the given files that are tried against a Key.
inline constexpr std::size_t MAX_ORDERS = 120;

// The files a Key describes, in export order, each as {"targets": that file's
// targets in the adapter's Key encoding, "cleanups": its cleanup codes}: the
// mappings of the plan's "members" when that is a non-empty list (other
// elements dropped), else one member made of the plan's "targets" (null when
// missing) and the Key's cleanups.
std::vector<nlohmann::ordered_json> key_members(const KeyPublic& pub);

// The targets of member `index` (0-based) decoded against the open file `f`.
// The adapter's E_INVALID_PLAN becomes E_KEY_WRONG_ORIGINAL reason "zones"
// (the plan does not fit this file); a target whose id lacks the member's
// prefix is E_KEY_INVALID reason "plan"; other errors pass unchanged.
std::vector<Target> decode_member(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                  const nlohmann::ordered_json& member, std::size_t index);

// The given files in the Key's member order. Errors: the Key's own reading
// errors (E_KEY_INVALID); E_KEY_WRONG_ORIGINAL with reason "count" (not one
// file per member), "zones" (a member fits no file, no assignment fits every
// member, or no fitting order opens the Key) or "ambiguous" (more than
// MAX_ORDERS orders fit). With one file, or one fitting order, the Key is not
// opened and no value is read. Among orders that open the Key the first in
// lexicographic order wins, so files with the same zone data keep the order
// they were given in.
std::vector<formats::OpenFile*> match_originals(const formats::FormatAdapter& adapter,
                                                const std::vector<formats::OpenFile*>& files,
                                                std::span<const std::uint8_t> key_blob);

// The export's session secret sealed in the Key, opened with the originals in
// any order: match_originals' errors, then open_key's (E_KEY_WRONG_ORIGINAL
// without params when the values do not open it). The caller wipes it with
// the session it seeds.
std::vector<std::uint8_t> key_secret(const formats::FormatAdapter& adapter,
                                     const std::vector<formats::OpenFile*>& files,
                                     std::span<const std::uint8_t> key_blob);

}  // namespace morva::core::restore
