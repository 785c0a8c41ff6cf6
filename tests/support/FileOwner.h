#pragma once
// A file's mode and owner, for tests that a rewrite keeps them: the owner a
// test gives a file away to (only root can), and the check that the file
// still has both.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace gavex_test {

inline constexpr uid_t kOtherUser = 4321;
inline constexpr gid_t kOtherGroup = 4322;

// Gives the file to kOtherUser:kOtherGroup; false when this process may not
// (it does not run as root).
inline bool GiveAway(const std::string& path)
{
    return ::chown(path.c_str(), kOtherUser, kOtherGroup) == 0;
}

// The file has `mode` and, when it was given away, that owner still.
inline void ExpectModeAndOwner(const std::string& path, mode_t mode, bool givenAway)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    if (givenAway) {
        EXPECT_EQ(st.st_uid, kOtherUser) << path;
        EXPECT_EQ(st.st_gid, kOtherGroup) << path;
    }
}

}  // namespace gavex_test
