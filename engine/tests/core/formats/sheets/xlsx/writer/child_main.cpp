// The writer's test program is also the executable of its pool processes:
// started again with the child marker, it runs the child role instead of the
// tests, as the engine's own main does.
//
// The program tests the parallel paths at their test size: it turns the
// parallel test switch on before anything reads it, so a file with its
// `parallel` flag set splits even small sheets into chunks of 2048 bytes.
// Files without the flag take the sequential road, which the parity tests
// compare against.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/process.hpp"
#include "tests/core/formats/sheets/xlsx/writer/parallel_support.hpp"

namespace {

using morva::core::formats::sheets::xlsx::testing::PROBE_ROLE;

int descriptor(const std::vector<std::pair<std::string, std::string>>& args,
               std::string_view name) {
  for (const auto& [key, value] : args)
    if (key == name) return std::atoi(value.c_str());
  return -1;
}

// A stand-in for an engine process that made a pool: it starts two shard
// processes over its own executable, tells the test the ids of its socket
// holder and of the pool processes, then waits until the test kills it.
int run_probe(const std::vector<std::pair<std::string, std::string>>& args) {
  namespace xlsx = morva::core::formats::sheets::xlsx;
  const int socket = descriptor(args, morva::platform::SOCKET_ARG);
  auto input = morva::core::io::FileSource::open("/proc/self/exe");
  auto counter = morva::platform::SharedCounter::create();
  auto pool = xlsx::start_shard_pool(xlsx::SHARD_POOL_ROLE, 2, *input, counter);
  // One answered task each: both processes serve, so their watch on this
  // process runs before the test kills it.
  pool->submit("?");
  pool->submit("?");
  while (!pool->wait_for(std::chrono::milliseconds(250))) {
  }
  // A holder of the pool's sockets that outlives this process: the pool
  // processes then see no end of their stream, and only their watch on this
  // process ends them.
  const pid_t holder = ::fork();
  if (holder == 0) {
    for (;;) ::pause();
  }
  std::string pids = std::to_string(holder) + " ";
  for (pid_t pid : pool->pids()) pids += std::to_string(pid) + " ";
  morva::platform::send_frame(socket, pids);
  pollfd p{socket, POLLIN, 0};
  for (;;) ::poll(&p, 1, -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    for (const auto& [key, value] : *args)
      if (key == "role" && value == PROBE_ROLE) return run_probe(*args);
    return morva::core::formats::sheets::xlsx::run_child(*args);
  }
  ::setenv("MORVA_TEST_PARALLEL", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
