#pragma once
// Whether someone waits for a flock(2) lock on a file or folder, as the
// kernel lists its locks in /proc/locks: a waiter's line reads
// "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF". Locks a FUSE file
// system keeps itself are not listed there (the test file system leaves them
// to the kernel unless told otherwise).

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace gavex_test {

inline bool HasFlockWaiter(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", ::major(info.st_dev), ::minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(id) != std::string::npos)
            return true;
    return false;
}

}  // namespace gavex_test
