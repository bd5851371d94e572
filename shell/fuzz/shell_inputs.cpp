// The two texts the shell reads from its neighbours: the engine child's
// start-up line and the page's "x-name" header. Neither may crash, and what
// they accept must keep its promises: a port in range and a token, and a
// proposed name that is one plain, non-empty file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dialogs.hpp"
#include "sidecar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto info = pavilune::parse_startup_line(text)) {
    if (info->port == 0 || info->token.empty()) std::abort();
    if (pavilune::parse_startup_line(pavilune::engine_info_json(*info)) != info) std::abort();
  }

  const std::string name = pavilune::proposed_name(text);
  if (name.empty() || name.find('/') != std::string::npos || name.front() == '.' ||
      name.find('\0') != std::string::npos) {
    std::abort();
  }
  return 0;
}
