// Building a Key file from what an export gathered. Stage: restore — the
// export side's last step, run in the engine process when the user downloads
// the Key of an export or files the export into a job folder.
//
// The public part says where the zones are (the adapter's encoded targets,
// positions and options only), what was cleaned, the fake-data language and
// the engine version. The sealed part holds the export's session secret, the
// pair tags, and the names a restore needs: each named target's zone name,
// the sheet renames of the export that were not automatic, and the two
// naming flags. It is sealed with the material's digest, so only the zone
// values of the export's originals open it.
//
// Nothing is kept: the content is dropped once sealed. The material, secret
// and targets stay the caller's. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/restore/key/key_file.hpp"
#include "morva/core/restore/mapping/material.hpp"

namespace morva::core::restore::run {

// The Key of a one-file export: plan {"targets": encoded targets}, the file's
// cleanups as the public cleanups. `secret` is the session secret the fakes
// were drawn from, sealed exactly as given. Errors of the adapter's encoding
// and of seal (E_WRITE_FAILED "key_too_large") pass unchanged.
Bytes build_key(const formats::FormatAdapter& adapter, const std::vector<Target>& targets,
                std::span<const std::uint8_t> secret, const KeyMaterial& material,
                const std::vector<std::string>& cleanups, const std::string& lang);

// The one Key of an export of one or more files, `targets` and `cleanups`
// holding one entry per file in export order (later files' target ids carry
// their member prefix already). One file gives exactly build_key's Key; more
// give plan {"members": [{"targets", "cleanups"} per file]} and the first
// file's cleanups as the public cleanups. Lists of different lengths, or
// none, are a caller's fault: E_INTERNAL "key_plan".
Bytes build_set_key(const formats::FormatAdapter& adapter,
                    const std::vector<std::vector<Target>>& targets,
                    std::span<const std::uint8_t> secret, const KeyMaterial& material,
                    const std::vector<std::vector<std::string>>& cleanups, const std::string& lang);

}  // namespace morva::core::restore::run
