// The drive of a path: the root drive anywhere but below a removable-media
// folder; there, the mount point below that folder, or none when nothing is
// mounted. Real mount points stand in for plugged sticks: /proc and /dev
// below "/", and, where the test may mount, a memory file system and a bind
// mount (same file system, found through the mount table) on folders of its
// own.

#include "platform/Drives.h"

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RemovableMedia.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedRemovableMedia;

// Runs in `folder` while it lives.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::string& folder) : m_saved(fs::current_path()) { fs::current_path(folder); }
    ~ScopedCurrentFolder() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

// A folder mounted onto another for the life of the object.
class ScopedBindMount {
public:
    ScopedBindMount(const std::string& source, const std::string& target) : m_target(target)
    {
        m_mounted = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~ScopedBindMount()
    {
        if (m_mounted)
            ::umount2(m_target.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_target;
    bool m_mounted = false;
};

TEST(Drives, RootDriveAnywhereButBelowARemovableMediaFolderWhereOnlyAMountCounts)
{
    gavex_test::TempDir dir("drives");
    const std::string media = fs::canonical(dir.path()).string() + "/media";
    fs::create_directories(media + "/usb");            // an unplugged stick's mount folder
    fs::create_directories(media + "/user/USB stick");  // a plugged one, where the test may mount
    fs::create_directories(dir / "stick");
    fs::create_directory_symlink(media + "/usb", dir / "link");
    ScopedBindMount stick(dir / "stick", media + "/user/USB stick");
    const ScopedRemovableMedia removable({media});

    struct Case {
        const char* name;
        std::string path;
        std::string root;
        std::string currentFolder = {};  // for a relative path
        bool needsMount = false;
    };
    const std::vector<Case> cases = {
        {"the root", "/", "/"},
        {"missing folders elsewhere", dir / "Documents/Export/Screenshots/", "/"},
        {"the removable-media folder itself", media, "/"},
        {"the unplugged stick's mount folder", media + "/usb", ""},
        {"below it, with a trailing slash", media + "/usb/export/out/", ""},
        {"a stick whose mount folder is gone too", media + "/card/out", ""},
        {"leaving the folder by ..", media + "/usb/../../elsewhere", "/"},
        {"a relative path onto the stick", "usb/out", "", media},
        {"a relative path out of the folder", "../out", "/", media},
        {"a link to the stick's mount folder", dir / "link/out", ""},
        {"a stick mounted one level down", media + "/user/USB stick/export", media + "/user/USB stick", "", true},
        {"beside a stick, in a folder that is no drive", media + "/user/other", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMount && !stick.mounted())
            continue;  // mounting needs root (or a user namespace)
        std::unique_ptr<ScopedCurrentFolder> current;
        if (!c.currentFolder.empty())
            current = std::make_unique<ScopedCurrentFolder>(c.currentFolder);
        EXPECT_EQ(platform::DriveRoot(c.path), c.root) << c.path;
    }
    EXPECT_EQ(platform::DriveRoot(""), "") << "an empty path names no drive";
}

// With "/" as the removable-media folder, the mount points below the root
// that every Linux system has are drives that are present.
TEST(Drives, RealMountPointsBelowTheFolderArePresentDrives)
{
    const ScopedRemovableMedia removable({"/"});
    const struct {
        std::string path;
        std::string root;
    } cases[] = {
        {"/proc/self/fd", "/proc"},
        {"/dev/no such folder/out", "/dev"},
        {"/no such folder of the drives test/out", ""},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::DriveRoot(c.path), c.root) << c.path;
}

// A memory file system plugged below the folder and unplugged again.
TEST(Drives, AMountedFileSystemIsADriveUntilItIsUnmounted)
{
    gavex_test::TempDir dir("drives-plug");
    const std::string media = fs::canonical(dir.path()).string();
    const std::string stick = media + "/stick";
    fs::create_directory(stick);
    const ScopedRemovableMedia removable({media});
    if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting needs root (or a user namespace)";
    EXPECT_EQ(platform::DriveRoot(stick + "/Export/Screenshots/"), stick);
    ASSERT_EQ(::umount2(stick.c_str(), MNT_DETACH), 0);
    EXPECT_EQ(platform::DriveRoot(stick + "/Export/Screenshots/"), "");
}

}  // namespace
