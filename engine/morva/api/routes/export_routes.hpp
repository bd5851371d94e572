// The export side of the file API over the open files of the session:
// profiles from zones and applied to a file, the check before export and the
// inspector's samples on the file's check copy, the downloads of the last
// export's copy and report, and the Key of the last export, sealed anew on
// each request.
//
// Every handler runs on a thread of the HTTP server's pool. The main copy is
// read under the file's main lock, the check copy under its check lock, and
// no lock is held while a file is sent. Nothing here logs a name, a path, a
// header text or a value.
#pragma once

#include <memory>

#include "morva/api/routes/file_sessions.hpp"

namespace morva::api {

class App;

void export_routes(App& app, std::shared_ptr<FileSessions> sessions);

}  // namespace morva::api
