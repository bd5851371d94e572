// The start-up sequence: run once per engine process, on the main thread,
// before the service makes its token or port. When it returns the folders
// exist, every record of the engine's loggers goes through the log gate to
// its destination, temporary job folders a crash left behind are gone, and
// the settings are loaded (created on a first launch, set aside and replaced
// when broken). Nothing is caught: the first step that fails ends it with
// its error, and the engine does not start.
#pragma once

#include <optional>

#include "morva/logging_setup/logger.hpp"
#include "morva/storage/paths.hpp"
#include "morva/storage/settings.hpp"

namespace morva::storage {

// Fixed for the life of the process; the service takes its folders and its
// memory limit from it.
struct StartupState {
  const AppPaths paths;
  const settings::Settings settings;
  const bool first_run;  // general.first_run_completed is false
  const bool settings_created;
  const bool settings_reset;
  const int stale_temp_removed;
};

struct StartupOptions {
  // The rotating "morva.log" in the logs folder; false: standard error.
  bool log_to_file = true;
  logging_setup::Level log_level = logging_setup::Level::INFO;
};

// 1. ensure() the folders of `paths` (app_paths() when none);
// 2. configure_logging on `logs` (the file in paths.logs, or standard error);
// 3. sweep() the system temp folder of folders an hour old or more;
// 4. load() the settings;
// 5. log "engine started" (INFO, "morva.storage.startup") with the version
//    and the number of folders swept as "count";
// 6. return the state.
StartupState initialize(logging_setup::LogTree& logs,
                        const std::optional<AppPaths>& paths = std::nullopt,
                        const StartupOptions& options = {});

}  // namespace morva::storage
