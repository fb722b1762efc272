#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/profile_folder.hpp"
#include "test_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Whatever the umask, the folder is the user's alone: a shared /tmp shows
// nothing of the session to another user.
TEST(ProfileFolderPosixTest, TheFolderIsTheOwnersAloneWhateverTheUmask) {
  const fs::path parent = testing_support::freshTestFolder("profile_folder_posix_test");
  for (mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const mode_t old = ::umask(umask);
    auto folder = ProfileFolder::make(parent, "norvyn-");
    ::umask(old);
    ASSERT_TRUE(folder) << folder.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((*folder)->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "umask " << umask;
    ASSERT_EQ(::stat(((*folder)->path() / kProfileLockName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "umask " << umask;
  }
  fs::remove_all(parent);
}

}  // namespace
}  // namespace platform
