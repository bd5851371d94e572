#include "morva/platform/shared_flag.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <system_error>

namespace morva::platform {
namespace MORVA_TEST_FILE {

TEST(SharedFlagTest, TwoMappingsOfOneFlagSeeEachOther) {
  SharedFlag owner = SharedFlag::create();
  EXPECT_FALSE(owner.is_set());
  EXPECT_NE(::fcntl(owner.fd(), F_GETFD) & FD_CLOEXEC, 0);
  SharedFlag other = SharedFlag::adopt(::dup(owner.fd()));
  other.set();
  EXPECT_TRUE(owner.is_set());
  owner.clear();
  EXPECT_FALSE(other.is_set());
  SharedFlag moved(std::move(other));
  owner.set();
  EXPECT_TRUE(moved.is_set());
  EXPECT_FALSE(other.is_set());  // a moved-from flag is empty, never set
}

TEST(SharedFlagTest, AdoptRefusesWhatIsNoFlag) {
  EXPECT_THROW(SharedFlag::adopt(-1), std::system_error);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_THROW(SharedFlag::adopt(fds[0]), std::system_error);  // closes it too
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
