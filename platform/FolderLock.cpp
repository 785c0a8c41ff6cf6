/*
 * Holds advisory flock locks on folders for the life of each FolderLock. Each thread keeps, in
 * t_heldFolders, the (device, inode) pairs it holds, so a second lock on the same folder from the
 * same thread is skipped rather than waiting on itself. The constructor opens the folder,
 * identifies it with fstat, takes the lock and records the pair. The destructor removes the pair
 * and closes the descriptor, which releases the lock. LockFolders identifies folders with stat,
 * sorts and deduplicates them by pair, then locks them in that order.
 */
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/Dir.h"

namespace platform {

namespace {

// The folders (device, inode) this thread holds a FolderLock on.
thread_local std::vector<std::pair<std::uint64_t, std::uint64_t>> t_heldFolders;

auto HeldFolder(std::uint64_t device, std::uint64_t inode)
{
    return std::find(t_heldFolders.begin(), t_heldFolders.end(), std::make_pair(device, inode));
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, Kind kind)
{
    // An empty name opens the current directory. O_DIRECTORY makes a path naming a file fail here,
    // so nothing is held.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0)
        return;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    const auto inode = static_cast<std::uint64_t>(info.st_ino);
    // Held already by this thread (through another descriptor, which flock
    // would wait for): nothing more to hold.
    if (HeldFolder(device, inode) != t_heldFolders.end()) {
        ::close(fd);
        return;
    }
    int locked = -1;
    // The wait is retried while a signal interrupts it; any other failure falls to the check
    // below.
    while ((locked = ::flock(fd, kind == Kind::shared ? LOCK_SH : LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        ::close(fd);  // a drive that keeps no locks
        return;
    }
    m_fd = fd;
    m_device = device;
    m_inode = inode;
    // Recorded only once the lock is held; unheld objects return early in the destructor and never
    // touch the list.
    t_heldFolders.emplace_back(device, inode);
}

FolderLock::~FolderLock()
{
    if (m_fd < 0)
        return;
    const auto held = HeldFolder(m_device, m_inode);
    if (held != t_heldFolders.end())
        t_heldFolders.erase(held);
    ::close(m_fd);
}

FolderLock FolderLock::Of(const std::string& path, Kind kind)
{
    return FolderLock(ParentPath(path), kind);
}

std::vector<std::unique_ptr<FolderLock>> LockFolders(const std::vector<std::string>& folders, FolderLock::Kind kind)
{
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, const std::string*>> ordered;
    for (const std::string& folder : folders) {
        struct stat info {};
        // Paths that fail stat or are not folders are left out. stat follows symbolic links, so a
        // link to a folder is ordered by its target.
        if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ordered.push_back({{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                               &folder});
    }
    // Sorting by pair and then dropping neighbours with the same pair leaves one lock for two
    // spellings of one folder; std::unique keeps the first of each run.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ordered.erase(std::unique(ordered.begin(), ordered.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  ordered.end());
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const auto& item : ordered)
        locks.push_back(std::make_unique<FolderLock>(*item.second, kind));
    return locks;
}

}  // namespace platform
