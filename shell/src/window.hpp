// The window's size rules and its remembered state, apart from the toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavilune {

inline constexpr int WINDOW_WIDTH = 940;
inline constexpr int WINDOW_HEIGHT = 700;
inline constexpr int WINDOW_MIN_WIDTH = 900;
inline constexpr int WINDOW_MIN_HEIGHT = 640;

struct Monitor {
  std::uint32_t work_height = 0;  // physical pixels
  double scale = 1.0;
};

// The logical height the home screen gets for `wanted`, or nothing when the
// window stays as it is: never smaller, never beyond the monitor's work area
// less 40, and a growth of one pixel or less is ignored. Without a monitor
// the window never changes.
std::optional<int> fit_home_height(double wanted, std::uint32_t physical_height, double scale,
                                   const std::optional<Monitor>& monitor);

// What is remembered of the window between runs: never its size nor whether
// it was maximized.
struct WindowState {
  int x = 0;
  int y = 0;
  bool fullscreen = false;
  bool decorated = true;
  bool operator==(const WindowState&) const = default;
};

std::string window_state_json(const WindowState& state);
// Nothing for a text that is not such a state.
std::optional<WindowState> parse_window_state(std::string_view text);

// $XDG_CONFIG_HOME/pavilune/window-state.json, or ~/.config/... ; empty
// when neither is known.
std::filesystem::path window_state_path();

// Reads the remembered state, if any; writes it privately and atomically
// (the folder is created owner-only when missing).
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
bool save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace pavilune
