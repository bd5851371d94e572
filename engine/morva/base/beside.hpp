// Work that runs beside its caller: on a thread of its own when one can be
// had, else on the caller's thread when the result is asked for. Either way
// the future's get() gives the result or rethrows the job's exception, and
// the future waits for a running job before it goes.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace morva::base {

template <typename Job>
std::future<std::invoke_result_t<Job&>> beside(Job job) {
  try {
    return std::async(std::launch::async, job);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(job));
  }
}

}  // namespace morva::base
