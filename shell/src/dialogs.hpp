// What the file commands do besides showing a dialog: the proposed name of
// a saved copy, and writing that copy so that nothing planted in the target
// folder is ever followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavilune {

// The name proposed in the save dialog from the "x-name" header (the name's
// UTF-8 bytes as hexadecimal digits): its last path component, trimmed, with
// leading dots removed and at most 200 characters; "Pavilune" when the
// header is absent, not hexadecimal, not UTF-8 or leaves nothing.
std::string proposed_name(const std::optional<std::string_view>& header);

// Writes `bytes` to `target`: an exclusive, no-follow temporary (random
// suffix, owner-only) in the target's folder, written and synced, then
// renamed over the target and the folder synced. On failure the target is
// unchanged, the temporary removed, and false returned.
bool write_copy(const std::filesystem::path& target, std::string_view bytes);

}  // namespace pavilune
