// Where the engine's data files (word lists, fake data, report texts) live: the
// build and the installer put them beside the executable, keeping their path
// below engine/, so "morva/core/detect/data/places.txt" is found next to
// whichever program runs (engine, worker, test, benchmark, fuzzer).
#pragma once

#include <filesystem>
#include <string_view>

namespace morva::base {

// The folder of the running executable (/proc/self/exe resolved). Throws
// std::filesystem::filesystem_error when it cannot be read.
const std::filesystem::path& executable_dir();

// executable_dir() / relative; `relative` uses "/" separators.
std::filesystem::path resource_path(std::string_view relative);

}  // namespace morva::base
