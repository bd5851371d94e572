// The desktop program: one window "main" with the packaged interface, the
// commands the page may call, the engine child, the native menu.
#pragma once

namespace pavilune {

// Runs the program until its event loop ends, then ends the process with
// the loop's exit code.
[[noreturn]] void run(int argc, char** argv);

}  // namespace pavilune
