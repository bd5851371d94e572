/*
 * Works out how tall the home screen may grow, and keeps the window's position and flags in a
 * small JSON file. Loading runs from a size check through reading to parsing; saving makes the
 * folder and then hands the JSON to write_copy. A state is all or nothing: one missing or mistyped
 * field discards the whole of it.
 */
#include "window.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dialogs.hpp"

namespace pavilune {
namespace {

constexpr double MARGIN = 40.0;
constexpr double TOLERANCE = 1.0;
constexpr std::uintmax_t MAX_STATE_BYTES = 4096;

}  // namespace

std::optional<int> fit_home_height(double wanted, std::uint32_t physical_height, double scale,
                                   const std::optional<Monitor>& monitor) {
  // Written as !(scale > 0) so that a NaN scale is refused along with zero and negative ones.
  if (!std::isfinite(wanted) || !(scale > 0)) return std::nullopt;
  double height = physical_height / scale;
  // With no monitor the limit is the present height, so the growth test below cannot pass.
  double limit = height;
  // A work area of 2080 physical pixels at scale 2 gives 1040 logical, less 40 is 1000; a wanted
  // height of 1200 then becomes 1000.
  if (monitor && monitor->scale > 0) limit = monitor->work_height / monitor->scale - MARGIN;
  double grown = std::ceil(std::min(wanted, limit));
  // From a height of 700, 701 is ignored and 702 is taken.
  if (!(grown > height + TOLERANCE)) return std::nullopt;
  return static_cast<int>(grown);
}

std::string window_state_json(const WindowState& state) {
  nlohmann::ordered_json out;
  out["x"] = state.x;
  out["y"] = state.y;
  out["fullscreen"] = state.fullscreen;
  out["decorated"] = state.decorated;
  return out.dump();
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  // The last argument turns exceptions off: bad JSON comes back as a discarded value.
  auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto integer = [&](const char* key) -> std::optional<int> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    auto v = it->get<std::int64_t>();
    // The range is checked on the 64-bit value, before it is narrowed to int.
    if (v < -100000 || v > 100000) return std::nullopt;
    return static_cast<int>(v);
  };
  auto boolean = [&](const char* key) -> std::optional<bool> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto x = integer("x");
  auto y = integer("y");
  auto fullscreen = boolean("fullscreen");
  auto decorated = boolean("decorated");
  if (!x || !y || !fullscreen || !decorated) return std::nullopt;
  return WindowState{.x = *x, .y = *y, .fullscreen = *fullscreen, .decorated = *decorated};
}

std::filesystem::path window_state_path() {
  std::filesystem::path base;
  // A relative path counts as unset, and the same holds for HOME below.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "pavilune" / "window-state.json";
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (error || size > MAX_STATE_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return parse_window_state(text.str());
}

bool save_window_state(const std::filesystem::path& file, const WindowState& state) {
  auto folder = file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  // Only this last folder is made with mode 0700; one that already exists is accepted with the
  // mode it has. A failure to create the parents shows up here, as mkdir then fails too.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return write_copy(file, window_state_json(state));
}

}  // namespace pavilune
