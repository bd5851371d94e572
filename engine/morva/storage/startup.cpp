#include "morva/storage/startup.hpp"

#include "morva/storage/settings_file.hpp"
#include "morva/storage/tempdirs.hpp"
#include "morva/version.hpp"

namespace morva::storage {

StartupState initialize(logging_setup::LogTree& logs, const std::optional<AppPaths>& paths,
                        const StartupOptions& options) {
  const AppPaths used = ensure(paths);
  logging_setup::configure_logging(
      logs, options.log_level,
      options.log_to_file ? std::optional<std::filesystem::path>(used.logs) : std::nullopt);
  // Every folder whose lock no engine holds is left over from one that
  // ended without its clean-up (killed, crashed): it goes now, whatever its
  // age, since it may hold a copy of a user's original.
  const int removed = tempdirs::sweep({}, 0);
  settings::LoadResult loaded = settings::load(used, logs);
  logs.logger("morva.storage.startup")
      .info("engine started", logging_setup::Extra{.count = removed, .version = kVersion});
  const bool first_run = !loaded.settings.general.first_run_completed;
  return StartupState{used,   std::move(loaded.settings), first_run, loaded.created, loaded.reset,
                      removed};
}

}  // namespace morva::storage
