#pragma once
// An advisory lock (flock(2)) on a folder for the life of the object.
//
// Writers that look at the names in a folder and then act on what they saw
// (an export placing or merging index files, the archive engine reading an
// archive's index files and writing what it learnt from them) hold it, so
// that on this machine no one acts between another's look and its act. An
// exclusive lock keeps out every other holder; shared ones keep out only the
// exclusive one.
//
// A folder this thread holds already is not locked again: the inner lock
// holds nothing and leaves the outer one as it is. Where the folder cannot be
// opened (a drop box) or the drive keeps no locks (or refuses the kind asked,
// as NFS refuses an exclusive lock on a folder opened for reading), nothing
// is held and the holder acts as it would alone, as writers on two machines
// do: a share's locks need not reach from one to the other.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class FolderLock {
public:
    enum class Kind { exclusive, shared };
    explicit FolderLock(const std::string& folder, Kind kind = Kind::exclusive);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // The lock of the folder that holds `path`.
    static FolderLock Of(const std::string& path, Kind kind = Kind::exclusive);
    // Whether this object holds the lock (false where the folder could not be
    // locked, and where this thread held it already).
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;  // closing it lets the lock go; -1 where none is held here
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
};

// Locks of several folders, taken in one order that every holder of more
// than one keeps (by device and inode number, whatever spelling names a
// folder), so that two holders never wait for each other. Folders that
// cannot be looked at are left out.
std::vector<std::unique_ptr<FolderLock>> LockFolders(const std::vector<std::string>& folders,
                                                     FolderLock::Kind kind = FolderLock::Kind::exclusive);

}  // namespace platform
