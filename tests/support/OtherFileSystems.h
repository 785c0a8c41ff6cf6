#pragma once
// Folders on file systems other than a given path's, for copies that cross
// file systems: a folder in /dev/shm when that is another device than the
// path's, and a memory file system mounted for the life of the object where
// the test may mount (root). A test runs its case on each folder it gets and
// skips with missing() when it gets none.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/ScopedTmpfs.h"

namespace gavex_test {

class OtherFileSystemFolders {
public:
    // `tmpfsSize` as mount(8) takes it ("256m"); a memory file system takes
    // only the memory of what is written to it.
    OtherFileSystemFolders(const std::string& tag, const std::string& besides, const std::string& tmpfsSize = "256m")
        : m_tmpfs(tag, tmpfsSize)
    {
        struct stat here {}, shm {};
        if (::stat(besides.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev) {
            std::string folder = "/dev/shm/gavex-" + tag + "-XXXXXX";
            if (::mkdtemp(folder.data()) != nullptr)
                m_shm = folder;
        }
        if (!m_shm.empty())
            m_folders.push_back(m_shm);
        else
            m_missing += "/dev/shm is no other device than " + besides + "; ";
        if (m_tmpfs.mounted())
            m_folders.push_back(m_tmpfs.path());
        else
            m_missing += "a memory file system cannot be mounted here (not root)";
    }
    ~OtherFileSystemFolders()
    {
        std::error_code ec;
        if (!m_shm.empty())
            std::filesystem::remove_all(m_shm, ec);
    }
    OtherFileSystemFolders(const OtherFileSystemFolders&) = delete;
    OtherFileSystemFolders& operator=(const OtherFileSystemFolders&) = delete;

    const std::vector<std::string>& folders() const { return m_folders; }
    // What was not available, for the skip message.
    const std::string& missing() const { return m_missing; }

private:
    ScopedTmpfs m_tmpfs;
    std::string m_shm;
    std::vector<std::string> m_folders;
    std::string m_missing;
};

}  // namespace gavex_test
