// The development command: the engine's API and a page at "/" for a browser,
// without the desktop shell. Its workers, analysis process and pool processes
// start from this executable, so it hands the child roles on exactly as the
// engine does.
#include "morva/api/http/server.hpp"
#include "morva/api/jobs/child_roles.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/platform/allocator.hpp"
#include "morva/platform/process.hpp"

int main(int argc, char** argv) {
  morva::platform::use_large_pages();
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    if (auto code = morva::api::run_child_role(*args)) return *code;
    return morva::core::formats::sheets::run_child(*args);
  }
  return morva::api::dev(argc, argv);
}
