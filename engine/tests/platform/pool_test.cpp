#include "morva/platform/pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace morva::platform {
namespace MORVA_TEST_FILE {

TEST(SharedCounterTest, TwoMappingsShareOneValue) {
  SharedCounter owner = SharedCounter::create();
  EXPECT_EQ(owner.get(), 0);
  EXPECT_NE(::fcntl(owner.fd(), F_GETFD) & FD_CLOEXEC, 0);
  SharedCounter other = SharedCounter::adopt(::dup(owner.fd()));
  other.add(5);
  owner.add(-7);
  EXPECT_EQ(other.get(), -2);
  owner.set(1LL << 40);
  EXPECT_EQ(other.get(), 1LL << 40);
}

TEST(SharedCounterTest, AdditionsFromAnotherProcessAllLand) {
  SharedCounter counter = SharedCounter::create();
  constexpr int kEach = 20000;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < kEach; ++i) counter.add(1);
    ::_exit(0);
  }
  for (int i = 0; i < kEach; ++i) counter.add(2);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(counter.get(), 3 * kEach);
}

TEST(SharedCounterTest, AdoptRefusesWhatIsNoCounter) {
  EXPECT_THROW(SharedCounter::adopt(-1), std::system_error);
  const int fd = ::memfd_create("other", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);  // zero-filled: no counter's mark
  EXPECT_THROW(SharedCounter::adopt(fd), std::system_error);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the refusal
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  void close_writer() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(FrameTest, FramesArriveWholeAndInOrder) {
  const std::string big(1 << 20, 'x');
  std::thread writer([&] {
    send_frame(fds_[0], "");
    send_frame(fds_[0], std::string("a\0b", 3));
    send_frame(fds_[0], big);
    close_writer();
  });
  EXPECT_EQ(receive_frame(fds_[1]), std::string());
  EXPECT_EQ(receive_frame(fds_[1]), std::string("a\0b", 3));
  EXPECT_EQ(receive_frame(fds_[1]), big);
  writer.join();
  EXPECT_EQ(receive_frame(fds_[1]), std::nullopt);  // a clean end
}

TEST_F(FrameTest, TornAndOversizedFramesAreRefused) {
  // Five bytes of an eight-byte length, then the end.
  ASSERT_EQ(::write(fds_[0], "\x05\0\0\0\0", 5), 5);
  close_writer();
  EXPECT_THROW(receive_frame(fds_[1]), FrameError);
}

TEST_F(FrameTest, ALengthBeyondTheLimitIsNeverAllocated) {
  const char head[8] = {0, 0, 0, 0, 0x10, 0, 0, 0};  // 2^36
  ASSERT_EQ(::write(fds_[0], head, 8), 8);
  EXPECT_THROW(receive_frame(fds_[1]), FrameError);
}

TEST_F(FrameTest, TheMakerOfASocketPairIsItsPeer) {
  EXPECT_EQ(socket_peer_pid(fds_[1]), ::getpid());
  EXPECT_EQ(socket_peer_pid(-1), -1);
}

TEST_F(FrameTest, APeerThatDiedWithoutReadingIsGoneNotAnError) {
  // The peer was sent a task and closed without reading it: the kernel resets
  // the connection, which reads as the end, like an orderly close.
  send_frame(fds_[1], "task");
  close_writer();
  EXPECT_EQ(receive_frame(fds_[1]), std::nullopt);
}

TEST_F(FrameTest, SendingToAClosedPeerIsAnErrorNotADeath) {
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_THROW(send_frame(fds_[0], "x"), std::system_error);
}

// A served child goes on with its next task while its parent has not read
// the answer before, however big; the answers come whole and in order, and
// serve ends at the end of the stream once the last one is read.
TEST_F(FrameTest, AServedChildWorksOnWhileItsAnswerWaitsToBeRead) {
  std::mutex mutex;
  std::condition_variable ran;
  std::vector<std::string> tasks;
  // Each answer is far bigger than the socket's buffer.
  const auto answer_of = [](const std::string& task) { return std::string(4 << 20, task[0]); };
  std::thread child([&] {
    serve(fds_[1], [&](std::string& task) {
      {
        const std::lock_guard lock(mutex);
        tasks.push_back(task);
      }
      ran.notify_all();
      return answer_of(task);
    });
  });
  send_frame(fds_[0], "a");
  send_frame(fds_[0], "b");
  {
    std::unique_lock lock(mutex);
    // Fails, rather than hangs, when the child waits for "a"'s answer to be read.
    EXPECT_TRUE(ran.wait_for(lock, std::chrono::minutes(1), [&] { return tasks.size() == 2; }));
  }
  ASSERT_EQ(::shutdown(fds_[0], SHUT_WR), 0);
  EXPECT_EQ(receive_frame(fds_[0]), answer_of("a"));
  EXPECT_EQ(receive_frame(fds_[0]), answer_of("b"));
  child.join();
}

TEST_F(FrameTest, AServedChildWhoseParentIsGoneStops) {
  std::exception_ptr failure;
  std::thread child([&] {
    try {
      serve(fds_[1], [](std::string&) { return std::string(4 << 20, 'x'); });
    } catch (...) {
      failure = std::current_exception();
    }
  });
  send_frame(fds_[0], "a");
  send_frame(fds_[0], "b");
  close_writer();
  child.join();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
}

TEST_F(FrameTest, AServedChildThatFailsWithAnAnswerUnreadStops) {
  // The child's answer to "a" waits for a parent that never reads it, and the
  // next frame is torn: serve fails instead of waiting for the answer to go.
  auto served = std::async(std::launch::async, [&] {
    serve(fds_[1], [](std::string&) { return std::string(4 << 20, 'x'); });
  });
  send_frame(fds_[0], "a");
  ASSERT_EQ(::write(fds_[0], "\x05\0\0\0\0", 5), 5);
  ASSERT_EQ(::shutdown(fds_[0], SHUT_WR), 0);
  ASSERT_EQ(served.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_THROW(served.get(), FrameError);
}

TEST(ProcessorCountTest, AtLeastOne) {
  EXPECT_GE(processor_count(), 1u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
