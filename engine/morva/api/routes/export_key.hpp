// The Key side of one export: its key material together with the very
// secret its fakes were drawn from, its targets and cleanups. A Key is
// sealed from this record alone, so a session secret replaced after the
// export can never be sealed with this export's material, and the reverse.
//
// Sealing copies the material under the record's lock and seals the copy
// outside it: a wipe (a new export, a closed file, a new secret) that comes
// meanwhile never leaves a half-wiped material under the seal, and once the
// record is wiped no Key is sealed from it ("no_key") — a Key without pair
// tags would only fail later, at restore.
//
// Thread safety: every member may run on any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/api/routes/file_sessions.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/restore/key/key_file.hpp"
#include "morva/core/restore/mapping/material.hpp"

namespace morva::api {

namespace key_reasons {
inline constexpr const char* NO_KEY = "no_key";
}  // namespace key_reasons

class ExportKey {
 public:
  // `targets` and `cleanups` hold one list per file of the export, in export
  // order (later files' target ids prefixed).
  ExportKey(std::vector<std::vector<core::Target>> targets,
            std::vector<std::vector<std::string>> cleanups, std::string lang,
            std::span<const std::uint8_t> secret,
            std::unique_ptr<core::restore::KeyMaterial> material);
  ~ExportKey();
  ExportKey(const ExportKey&) = delete;
  ExportKey& operator=(const ExportKey&) = delete;

  // The Key side of a session's last export, made of copies of the group's
  // targets, cleanups, language, secret and key material; null when the
  // group holds no key material (wiped, or none was asked for). The caller
  // holds the group for the length of the call (FileSessions::with_group),
  // so the copy is whole; the group may be wiped as soon as it returns.
  static std::unique_ptr<ExportKey> of_group(const ExportGroup& group);

  // A newly sealed Key (fresh salt and nonce each time). Wiped:
  // FILE_NOT_FOUND "no_key". The builder's errors pass unchanged.
  core::restore::Bytes seal(const core::formats::FormatAdapter& adapter) const;

  // How many pair tags the material holds (0 once wiped), for the log.
  std::size_t tag_count() const;

  // Wipes the material and the secret; later seals are refused. Idempotent.
  void wipe() noexcept;
  bool wiped() const;

 private:
  const std::vector<std::vector<core::Target>> targets_;
  const std::vector<std::vector<std::string>> cleanups_;
  const std::string lang_;
  mutable std::mutex mutex_;
  base::SecureBuffer secret_;
  std::unique_ptr<core::restore::KeyMaterial> material_;
};

// The Key's download name: the display name's stem + ".morvakey".
std::string key_download_name(std::string_view display_name);

}  // namespace morva::api
