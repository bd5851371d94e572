// Peak memory and wall time of a benchmark's pass, read from the process's own
// status: the peak (VmHWM) is reset to the resident size before the pass.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace morva::bench {

// The numbers of "Key:" lines of a /proc file (status, smaps_rollup), in KiB
// and in the order of `keys`, read in one pass; 0 for a key absent or a file
// gone.
template <std::size_t N>
std::array<long, N> proc_kib(const std::string& path, const std::array<std::string_view, N>& keys) {
  std::array<long, N> found{};
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    for (std::size_t i = 0; i < N; ++i) {
      if (line.starts_with(keys[i])) found[i] = std::stol(line.substr(keys[i].size()));
    }
  }
  return found;
}

// A "Vm...:" line of /proc/self/status in MiB, 0 when absent.
inline double status_mib(std::string_view key) {
  return static_cast<double>(proc_kib<1>("/proc/self/status", {key})[0]) / 1024.0;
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

// The memory of a process (this one unless told) and of every process below
// it, sampled on a thread while it lives: the pools' processes are spawned
// from here, so their own peaks are not in this process's VmHWM. (The
// kernel's figure for waited-for children is no help: it keeps the spawning
// process's peak from before the child's exec.) `all_peak_mib` is the largest
// sum of their proportional set sizes (Pss: a page shared by several
// processes, such as the program's own code and its libraries, counts once in
// all, split between them) seen at one sample; `all_rss_peak_mib` the same
// with resident sizes, which count a shared page once per process;
// `child_peak_mib` the largest peak (VmHWM) of any one process below the
// root since its exec, as last seen before it ended. Resident sizes are
// sampled every 10 ms; proportional ones, whose reading walks a process's
// page tables and holds up its own mappings meanwhile, and new processes
// every 200 ms: read every 50 ms, they took a tenth of the two processors
// that a 2-core benchmark measures.
class TreeMemory {
 public:
  explicit TreeMemory(pid_t root = ::getpid())
      : root_(root), thread_([this](std::stop_token stop) { run(stop); }) {}
  ~TreeMemory() { thread_.request_stop(); }
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;

  double all_peak_mib() const { return all_peak_kib_.load() / 1024.0; }
  double all_rss_peak_mib() const { return all_rss_peak_kib_.load() / 1024.0; }
  double child_peak_mib() const { return child_peak_kib_.load() / 1024.0; }

 private:
  // Every process below `root`, at any depth: a worker's own pools too.
  // Read from each thread's list of the children it started, so that a
  // sample costs a look at the tree alone, not at every process of the
  // machine (which took a sixth of two processors).
  static std::vector<pid_t> descendants_of(pid_t root) {
    std::vector<pid_t> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
      const pid_t parent = parents.back();
      parents.pop_back();
      std::error_code ec;
      const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
      for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
          found.push_back(child);
          parents.push_back(child);
        }
      }
    }
    return found;
  }

  // A benchmark held to a few processors measures what runs on them: the
  // sampler's own reading of /proc takes a processor beside them when the
  // machine has one.
  static void step_aside() {
    cpu_set_t held;
    CPU_ZERO(&held);
    if (::sched_getaffinity(0, sizeof held, &held) != 0) return;
    cpu_set_t aside;
    CPU_ZERO(&aside);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
      if (!CPU_ISSET(cpu, &held)) CPU_SET(cpu, &aside);
    if (CPU_COUNT(&aside) > 0) ::sched_setaffinity(0, sizeof aside, &aside);
  }

  void run(std::stop_token stop) {
    step_aside();
    // A /proc that cannot be read ends the sampling, not the benchmark: the
    // figures are then what was seen until then.
    try {
      sample(stop);
    } catch (const std::exception&) {
    }
  }

  void sample(std::stop_token stop) {
    const std::string root = "/proc/" + std::to_string(root_);
    std::vector<pid_t> children;
    for (int tick = 0; !stop.stop_requested(); ++tick) {
      const bool whole = tick % 20 == 0;
      if (whole) children = descendants_of(root_);
      long pss = whole ? proc_kib<1>(root + "/smaps_rollup", {"Pss:"})[0] : 0;
      long rss = proc_kib<1>(root + "/status", {"VmRSS:"})[0];
      for (pid_t child : children) {
        const std::string dir = "/proc/" + std::to_string(child);
        if (whole) pss += proc_kib<1>(dir + "/smaps_rollup", {"Pss:"})[0];
        const auto [resident, peak] = proc_kib<2>(dir + "/status", {"VmRSS:", "VmHWM:"});
        rss += resident;
        if (peak > child_peak_kib_.load()) child_peak_kib_.store(peak);
      }
      if (pss > all_peak_kib_.load()) all_peak_kib_.store(pss);
      if (rss > all_rss_peak_kib_.load()) all_rss_peak_kib_.store(rss);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::atomic<long> all_peak_kib_{0};
  std::atomic<long> all_rss_peak_kib_{0};
  std::atomic<long> child_peak_kib_{0};
  pid_t root_;
  std::jthread thread_;
};

inline double seconds_of(auto&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace morva::bench
