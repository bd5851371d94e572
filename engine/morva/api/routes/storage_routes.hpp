// The routes over the engine's own files in its data folder: the start-up
// notices, the settings document, the recent-files list and the zone
// profiles (profile_routes.hpp). They exist only when the application is
// built with a start-up state. Every request reads the files again, so a
// change made by one route, or by hand, is seen by the next; the routes that
// write hold the application's storage lock, so two updates that arrive
// together apply one after the other. No body is ever logged.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "morva/storage/startup.hpp"

namespace morva::api {

class App;

// GET /api/startup, GET and PUT /api/settings, GET and DELETE /api/recent,
// then the five profile routes, in this order.
void storage_routes(App& app, std::shared_ptr<const storage::StartupState> state);

// The hook the file routes call for each file opened in place: it puts the
// path first in the recent-files list while the user keeps that list on (the
// setting read afresh at each call) and writes nothing while it is off.
// Empty without a start-up state. Failures reach the caller.
std::function<void(const std::filesystem::path&)> recent_hook(App& app);

}  // namespace morva::api
