// The engine executable. A start that carries the child marker is a process
// that a running engine started from its own executable (a worker, the
// analysis process, a pool process of a big worksheet): it is handed to its
// role before anything else happens, before any option, log or file is
// touched. Every other start is the sidecar that the desktop shell runs.
#include "morva/api/http/server.hpp"
#include "morva/api/jobs/child_roles.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/platform/allocator.hpp"
#include "morva/platform/process.hpp"

int main(int argc, char** argv) {
  morva::platform::use_large_pages();
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    // The release engine offers no test jobs.
    if (auto code = morva::api::run_child_role(*args)) return *code;
    return morva::core::formats::sheets::run_child(*args);
  }
  return morva::api::sidecar(argc, argv);
}
