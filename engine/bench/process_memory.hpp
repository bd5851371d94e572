// Peak memory and wall time of a benchmark's pass, read from the process's own
// status: the peak (VmHWM) is reset to the resident size before the pass.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>

namespace morva::bench {

// A "Vm...:" line of /proc/self/status in MiB, 0 when absent.
inline double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

// Resets the peak to the resident size now and returns that size.
inline double start_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS:");
}

// The peak resident size since the last start_peak().
inline double peak_mib() {
  return status_mib("VmHWM:");
}

// The largest resident peak of the child processes waited for so far.
inline double children_peak_mib() {
  rusage usage{};
  if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

inline double seconds_of(auto&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace morva::bench
