// Reading the committed fixtures of the office tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace morva::core::formats::office::testing {

// Needs MORVA_TEST_DIR to be defined as a string when this header is compiled.
inline std::string fixture_path(const std::string& name) {
  return std::string(MORVA_TEST_DIR) + "/fixtures/" + name;
}

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  // Stops the test on a wrong name, which would otherwise look like an empty file.
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace morva::core::formats::office::testing
