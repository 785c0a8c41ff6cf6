// Folder locks: an exclusive lock keeps out every other holder, shared ones
// only the exclusive one; a thread that holds a folder already holds nothing
// more; several folders are locked in one order whatever order or spelling
// names them, so that two holders of the same folders never wait for each
// other.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/FolderLock.h"
#include "support/LockWaiters.h"
#include "support/TempDir.h"

namespace {

using platform::FolderLock;

// Whether a lock of this kind could be had now on the folder through a
// descriptor of its own (another holder's view).
bool Free(const std::string& folder, int operation)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, operation | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(FolderLock, KeepsOutWhatItsKindKeepsOut)
{
    gavex_test::TempDir dir("folderlock");
    const std::string folder = dir.path();
    const struct {
        FolderLock::Kind kind;
        bool sharedFree, exclusiveFree;
    } cases[] = {
        {FolderLock::Kind::exclusive, false, false},
        {FolderLock::Kind::shared, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind == FolderLock::Kind::shared ? "shared" : "exclusive");
        {
            const FolderLock lock(folder, c.kind);
            EXPECT_TRUE(lock.Held());
            EXPECT_EQ(Free(folder, LOCK_SH), c.sharedFree);
            EXPECT_EQ(Free(folder, LOCK_EX), c.exclusiveFree);
        }
        EXPECT_TRUE(Free(folder, LOCK_EX));
    }
}

TEST(FolderLock, AFolderThisThreadHoldsIsNotLockedAgain)
{
    gavex_test::TempDir dir("folderlock-again");
    const std::string folder = dir.path();
    const FolderLock outer(folder);
    {
        // Through another spelling of the same folder, and as the folder
        // that holds a file in it.
        const FolderLock inner(folder + "/.");
        const FolderLock of = FolderLock::Of(folder + "/file");
        EXPECT_FALSE(inner.Held());
        EXPECT_FALSE(of.Held());
    }
    EXPECT_TRUE(outer.Held());
    EXPECT_FALSE(Free(folder, LOCK_SH));
}

TEST(FolderLock, AFolderThatCannotBeOpenedHoldsNothing)
{
    gavex_test::TempDir dir("folderlock-missing");
    const FolderLock lock(dir.path() + "/missing");
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(platform::LockFolders({dir.path() + "/missing"}).empty());
}

// Another thread's lock waits until the holder lets go.
TEST(FolderLock, AnotherHolderWaitsUntilTheLockGoes)
{
    gavex_test::TempDir dir("folderlock-wait");
    const std::string folder = dir.path();
    auto holder = std::make_unique<FolderLock>(folder);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        const FolderLock lock(folder, FolderLock::Kind::shared);
        got = lock.Held();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gavex_test::HasFlockWaiter(folder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(gavex_test::HasFlockWaiter(folder));
    EXPECT_FALSE(got);
    holder.reset();
    waiter.join();
    EXPECT_TRUE(got);
}

// Two threads lock the same two folders named in opposite orders, and under
// other spellings, over and over: they never wait for each other for ever.
TEST(FolderLock, SeveralFoldersAreLockedInOneOrder)
{
    gavex_test::TempDir dir("folderlock-order");
    const std::string a = dir / "a", b = dir / "b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    const std::vector<std::vector<std::string>> orders = {{a, b}, {b + "/", a + "/."}};
    std::vector<std::thread> threads;
    std::atomic<int> rounds{0};
    for (const auto& order : orders)
        threads.emplace_back([&rounds, order] {
            for (int i = 0; i < 300; ++i) {
                const auto locks = platform::LockFolders(order);
                if (locks.size() == 2 && locks[0]->Held() && locks[1]->Held())
                    ++rounds;
                std::this_thread::yield();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(rounds, 600);
}

}  // namespace
