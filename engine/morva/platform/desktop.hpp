// Desktop services of the Linux layer: the system folder picker and showing
// a folder in the file manager. Programs are started without any shell, by
// an argument vector, so no character of a prompt or a path can change what
// runs. Nothing here logs, and a path or prompt never reaches an error.
//
// Thread safety: no state; every function may run on any thread.
// choose_folder blocks its caller while the dialog is open (at most its
// limit), so it belongs on a worker thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva::platform {

inline constexpr std::chrono::seconds PICKER_LIMIT{600};

// Shows the desktop's folder dialog ("zenity --file-selection --directory"
// with the prompt as its title, one argument) and gives the folder chosen,
// exactly as written with white space trimmed at both ends. None when no
// desktop is available (neither DISPLAY nor WAYLAND_DISPLAY), the program is
// missing or fails, the user cancels, the answer is not an existing folder,
// or `limit` passes first (the dialog is then ended). `start` is accepted
// and not used: the dialog opens at its own place.
std::optional<std::filesystem::path> choose_folder(
    std::string_view prompt, const std::optional<std::filesystem::path>& start = std::nullopt,
    std::chrono::milliseconds limit = PICKER_LIMIT);

// How a path is shown in a platform's file manager: on "win32" one complete
// command line, elsewhere an argument vector whose first element is the
// program.
struct RevealCommand {
  std::optional<std::string> line;
  std::vector<std::string> argv;
  friend bool operator==(const RevealCommand&, const RevealCommand&) = default;
};

// "darwin": open -R <file>, or open <path>; "win32": explorer /select,"<file>"
// or explorer "<path>"; any other: xdg-open with the path when it is a
// folder, else its parent folder (a file is never handed to xdg-open, which
// would open it rather than show it).
RevealCommand reveal_command(const std::filesystem::path& path,
                             std::string_view platform = "linux");

// Starts reveal_command(path) and returns at once: true once the program
// started, false when it could not be (missing, not executable). The program
// is not waited for, and leaves no zombie behind: it is started from a
// short-lived intermediate process that is reaped at once, so the program
// itself belongs to the system's reaper. Its output goes to /dev/null.
bool reveal(const std::filesystem::path& path);

}  // namespace morva::platform
