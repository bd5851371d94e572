/*
 * Keeps what is needed to build an export's restore key on request, until it is wiped. The mutex
 * guards the material and the secret, which a wipe may remove while other threads ask for the key.
 * The targets, cleanups and language are read outside the lock, so they must not change after
 * construction.
 */
#include "morva/api/export_key.hpp"

#include "morva/api/export_results.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/restore/run/keys.hpp"

namespace morva::api {

namespace restore = core::restore;

ExportKey::ExportKey(std::vector<std::vector<core::Target>> targets,
                     std::vector<std::vector<std::string>> cleanups, std::string lang,
                     std::span<const std::uint8_t> secret,
                     std::unique_ptr<restore::KeyMaterial> material)
    : targets_(std::move(targets)),
      cleanups_(std::move(cleanups)),
      lang_(std::move(lang)),
      secret_(secret),
      material_(std::move(material)) {}

ExportKey::~ExportKey() {
  wipe();
}

restore::Bytes ExportKey::seal(const core::formats::FormatAdapter& adapter) const {
  // The copy is made whole under the lock; sealing, the slow part, runs on
  // the copy with the lock released.
  restore::KeyMaterial copy;
  base::SecureBuffer secret;
  {
    std::lock_guard hold(mutex_);
    // After a wipe, or when no material was given, sealing ends here with FILE_NOT_FOUND.
    if (!material_ || secret_.empty()) {
      core::raise_error(core::ErrorCode::FILE_NOT_FOUND, key_reasons::NO_KEY);
    }
    // Copied field by field: a new field of the material that the key needs must be added here
    // too.
    copy.sealed_digest = material_->digest();
    copy.tags = material_->tags;
    copy.renames = material_->renames;
    copy.auto_names = material_->auto_names;
    copy.shared_text = material_->shared_text;
    secret = base::SecureBuffer(secret_.span());
  }
  restore::Bytes key =
      restore::run::build_set_key(adapter, targets_, secret.span(), copy, cleanups_, lang_);
  copy.wipe();
  return key;
}

std::size_t ExportKey::tag_count() const {
  std::lock_guard hold(mutex_);
  return material_ ? material_->tags.size() : 0;
}

// May be called repeatedly; a seal that has already made its copy still finishes.
void ExportKey::wipe() noexcept {
  std::lock_guard hold(mutex_);
  if (material_) {
    material_->wipe();
    material_.reset();
  }
  secret_.wipe();
}

// Also true for a key constructed without material.
bool ExportKey::wiped() const {
  std::lock_guard hold(mutex_);
  return !material_;
}

std::string key_download_name(std::string_view display_name) {
  return name_stem(display_name) + std::string(restore::SUFFIX);
}

}  // namespace morva::api
