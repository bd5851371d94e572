// The calling thread as the system sees it: its name in the process lists
// and its share of the processors; and work spread over a few threads of
// its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace morva::platform {

// Names the calling thread (at most 15 bytes are kept).
void name_this_thread(const char* name);

// Lowers the calling thread to background work: it yields the processors to
// every thread of normal priority, in this process and others, and runs at
// full speed when they leave them free. Threads it starts afterwards inherit
// the priority. A refusal by the system leaves the thread as it was.
void run_this_thread_in_background();

// Lowers the calling thread below normal priority, but above background
// work: for the helpers of a process that coordinates them, so that the
// coordinator is never kept waiting behind them and they still come before
// background work. Inherited and refused as above.
void run_this_thread_as_helper();

// Runs work(from, to) over [0, n) in slices of `slice` taken in turn by
// `threads` threads, the caller's among them, and returns once every slice
// is done. An exception leaving `work` ends the program: the caller catches
// what a slice may raise.
template <typename Work>
void run_in_slices(std::size_t threads, std::size_t n, std::size_t slice, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto loop = [&] {
    for (;;) {
      const std::size_t from = next.fetch_add(slice);
      if (from >= n) return;
      work(from, std::min(n, from + slice));
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, (n + slice - 1) / slice); ++t)
    helpers.emplace_back(loop);
  loop();
}

// Runs work(i) once for every i in [0, n) on up to `threads` threads, the
// caller's among them. Every part runs even when another has thrown; once
// all have ended, the exception of the first part that threw is raised here.
template <typename Work>
void run_parts(std::size_t threads, std::size_t n, const Work& work) {
  std::vector<std::exception_ptr> failures(n);
  run_in_slices(threads, n, 1, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      try {
        work(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Merges the sorted runs of `items` into one sorted list: run i is
// [runs[i], runs[i + 1]), and `runs` ends with items.size(). Neighbouring
// runs are merged two at a time, side by side on up to `threads` threads,
// into a second list of the same type that then takes the first one's
// place; equal items keep their order, as merging one run after another
// would leave them.
template <typename List, typename Less>
void merge_runs(std::size_t threads, List& items, std::vector<std::size_t> runs, Less less) {
  if (runs.size() <= 2) return;
  List merged(items.size());
  while (runs.size() > 2) {
    const std::size_t count = runs.size() - 1;
    run_parts(threads, (count + 1) / 2, [&](std::size_t pair) {
      const auto at = [&items](std::size_t i) {
        return items.begin() + static_cast<std::ptrdiff_t>(i);
      };
      const std::size_t first = runs[2 * pair];
      const std::size_t middle = runs[2 * pair + 1];
      const auto out = merged.begin() + static_cast<std::ptrdiff_t>(first);
      if (2 * pair + 1 == count) {
        std::copy(at(first), at(middle), out);
        return;
      }
      std::merge(at(first), at(middle), at(middle), at(runs[2 * pair + 2]), out, less);
    });
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < count; i += 2) next.push_back(runs[i]);
    next.push_back(runs.back());
    runs = std::move(next);
    items.swap(merged);
  }
}

// Sorts `items` by `less` on up to `threads` threads: runs of `run` items
// (more than none) side by side, then merge_runs. Stable: equal items keep
// their order.
template <typename List, typename Less>
void sort_in_runs(std::size_t threads, List& items, std::size_t run, Less less) {
  std::vector<std::size_t> runs;
  for (std::size_t from = 0; from < items.size(); from += run) runs.push_back(from);
  runs.push_back(items.size());
  run_parts(threads, runs.size() - 1, [&](std::size_t r) {
    std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                     items.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]), less);
  });
  merge_runs(threads, items, std::move(runs), less);
}

}  // namespace morva::platform
