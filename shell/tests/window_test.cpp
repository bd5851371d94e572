/*
 * Checks the height fitting and the window state storage declared in window.hpp. The fitting cases
 * sit in a table, and each row runs through one parameterised body that compares a single call
 * with its expected result. The state is checked first as text in memory, then through a real file
 * in a temporary folder, whose path follows environment variables set before it is asked for.
 */
#include "window.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace pavilune {
namespace {

namespace fs = std::filesystem;

struct FitCase {
  const char* name;
  double wanted;
  std::uint32_t physical_height;
  double scale;
  std::optional<Monitor> monitor;
  // Empty means that no new height is expected.
  std::optional<int> expected;
};

class FitHome : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitHome, ComputesTheNewHeight) {
  const auto& c = GetParam();
  EXPECT_EQ(fit_home_height(c.wanted, c.physical_height, c.scale, c.monitor), c.expected);
}

const Monitor SCREEN{.work_height = 1040, .scale = 1.0};
const Monitor HIDPI{.work_height = 1560, .scale = 1.5};

// Growth must exceed one logical pixel: 701 against 700 gives nothing, while 702.5 gives the whole
// number 703. In the scaled row, 1050 / 1.5 is 700 and the work area is 1560 / 1.5 = 1040, so the
// limit is again 1000, 40 below the work area.
INSTANTIATE_TEST_SUITE_P(
    Table, FitHome,
    ::testing::Values(FitCase{"smaller", 650, 700, 1.0, SCREEN, std::nullopt},
                      FitCase{"within_tolerance", 700.4, 700, 1.0, SCREEN, std::nullopt},
                      FitCase{"exactly_one_more", 701, 700, 1.0, SCREEN, std::nullopt},
                      FitCase{"grows", 702.5, 700, 1.0, SCREEN, 703},
                      FitCase{"limited_by_work_area", 1500, 700, 1.0, SCREEN, 1000},
                      FitCase{"scaled", 1200, 1050, 1.5, HIDPI, 1000},
                      FitCase{"no_monitor", 1500, 700, 1.0, std::nullopt, std::nullopt},
                      FitCase{"not_finite", std::numeric_limits<double>::infinity(), 700, 1.0,
                              SCREEN, std::nullopt},
                      FitCase{"nan", std::nan(""), 700, 1.0, SCREEN, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowState, RoundTripsAndRefusesOtherTexts) {
  WindowState state{.x = -20, .y = 300, .fullscreen = true, .decorated = false};
  EXPECT_EQ(parse_window_state(window_state_json(state)), state);
  EXPECT_EQ(window_state_json(state).find("width"), std::string::npos);
  // Numbers must not stand in for booleans, nor fractions for coordinates; 1e9 is refused although
  // it fits a 32-bit int.
  for (const char* bad : {"", "[]", "{}", R"({"x":1,"y":2,"fullscreen":1,"decorated":true})",
                          R"({"x":1.5,"y":2,"fullscreen":false,"decorated":true})",
                          R"({"x":1e9,"y":2,"fullscreen":false,"decorated":true})"}) {
    EXPECT_FALSE(parse_window_state(bad).has_value()) << bad;
  }
}

TEST(WindowState, SavedPrivatelyUnderTheConfigFolder) {
  // The process id keeps simultaneous runs out of each other's folders.
  auto home = fs::temp_directory_path() / ("pavilune-state-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  auto file = window_state_path();
  EXPECT_EQ(file, home / "config" / "pavilune" / "window-state.json");
  WindowState state{.x = 10, .y = 20, .fullscreen = false, .decorated = true};
  ASSERT_TRUE(save_window_state(file, state));
  EXPECT_EQ(load_window_state(file), state);
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the load.
  std::ofstream(file) << "not json";
  EXPECT_FALSE(load_window_state(file).has_value());
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", home.c_str(), 1);
  // A relative XDG_CONFIG_HOME is passed over in favour of .config under HOME.
  EXPECT_EQ(window_state_path(), home / ".config" / "pavilune" / "window-state.json");
  fs::remove_all(home);
}

}  // namespace
}  // namespace pavilune
