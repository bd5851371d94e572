// The one descriptor owner: exactly one close per descriptor, whichever way
// the owner goes (destruction, reset, move, close), and none after release.
#include "morva/platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morva::platform {
namespace MORVA_TEST_FILE {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A fresh descriptor of this process.
int fresh() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(FdTest, ClosesWhatItHoldsExactlyOnce) {
  const int raw = fresh();
  {
    Fd owner(raw);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.get(), raw);
    Fd moved(std::move(owner));
    EXPECT_FALSE(owner);  // a moved-from owner holds nothing
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(FdTest, AssignmentAndResetCloseTheOldDescriptorAndKeepErrno) {
  const int first = fresh();
  const int second = fresh();
  Fd owner(first);
  owner = Fd(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_EQ(owner.get(), second);
  errno = EEXIST;
  owner.reset();
  EXPECT_EQ(errno, EEXIST);  // a caller's error survives the clean-up
  EXPECT_FALSE(is_open(second));
  EXPECT_FALSE(owner);
  EXPECT_FALSE(Fd(-5));  // any negative value holds nothing
}

TEST(FdTest, ReleaseHandsOverAndCloseReports) {
  const int raw = fresh();
  Fd owner(raw);
  EXPECT_EQ(owner.release(), raw);
  EXPECT_FALSE(owner);
  EXPECT_TRUE(is_open(raw));
  Fd again(raw);
  EXPECT_TRUE(again.close());
  EXPECT_FALSE(is_open(raw));
  EXPECT_TRUE(again.close());  // nothing left to close is no failure
  // A descriptor someone else closed already: close says so.
  const int stolen = fresh();
  Fd owner_of_stolen(stolen);
  ::close(stolen);
  EXPECT_FALSE(owner_of_stolen.close());
  EXPECT_EQ(errno, EBADF);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
