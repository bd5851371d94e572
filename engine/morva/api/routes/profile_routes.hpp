// The zone profile routes: list, read, create, replace and delete the
// profiles the engine keeps in its data folder. The document and its
// validation are the core model's, the files, ids and limits the store's;
// these routes add the answer shapes, the members a client may not set, the
// statuses and the order of the checks (an unknown profile answers 404
// before its body is read). Registered by storage_routes.
#pragma once

#include "morva/storage/paths.hpp"

namespace morva::api {

class App;

// GET and POST /api/profiles, then GET, PUT and DELETE
// /api/profiles/{profile_id}.
void profile_routes(App& app, const storage::AppPaths& paths);

}  // namespace morva::api
