// The drive of a path: the root drive anywhere but below a removable-media
// folder; there, the mount point on that folder itself or below it, or none
// when nothing is mounted. Real mount points stand in for plugged sticks:
// /proc and /dev below "/", and, where the test may mount, a memory file
// system and a bind mount (same file system, found through the mount table)
// on folders of its own; and, as root in a mount namespace of its own, a
// memory file system on /mnt, /media and /run/media themselves.

#include "platform/Drives.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RemovableMedia.h"
#include "support/RunProgram.h"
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
    // A second folder with a drive mounted on the folder itself, as
    // "mount /dev/sdb1 /mnt" leaves it.
    const std::string mnt = fs::canonical(dir.path()).string() + "/mnt";
    fs::create_directories(mnt);
    fs::create_directories(dir / "disk/Export");
    ScopedBindMount disk(dir / "disk", mnt);
    const ScopedRemovableMedia removable({media, mnt});

    struct Case {
        const char* name;
        std::string path;
        std::string root;
        std::string currentFolder = {};  // for a relative path
        const ScopedBindMount* needs = nullptr;  // the mount the case needs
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
        {"a stick mounted one level down", media + "/user/USB stick/export", media + "/user/USB stick", "", &stick},
        {"beside a stick, in a folder that is no drive", media + "/user/other", ""},
        {"a drive mounted on the folder itself", mnt + "/Export/Screenshots/", mnt, "", &disk},
        {"a folder of that drive", mnt + "/Export", mnt, "", &disk},
        {"the folder itself, with its drive mounted", mnt, mnt, "", &disk},
        {"a relative path onto that drive", "new/out", mnt, mnt, &disk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs != nullptr && !c.needs->mounted())
            continue;  // mounting needs root (or a user namespace)
        std::unique_ptr<ScopedCurrentFolder> current;
        if (!c.currentFolder.empty())
            current = std::make_unique<ScopedCurrentFolder>(c.currentFolder);
        EXPECT_EQ(platform::DriveRoot(c.path), c.root) << c.path;
    }
    EXPECT_EQ(platform::DriveRoot(""), "") << "an empty path names no drive";
}

// With "/" as the removable-media folder, the mount points below the root
// that every Linux system has are drives that are present, and "/" itself,
// a mount point too, is the drive of the rest.
TEST(Drives, RealMountPointsBelowTheFolderArePresentDrives)
{
    const ScopedRemovableMedia removable({"/"});
    const struct {
        std::string path;
        std::string root;
    } cases[] = {
        {"/proc/self/fd", "/proc"},
        {"/dev/no such folder/out", "/dev"},
        {"/no such folder of the drives test/out", "/"},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::DriveRoot(c.path), c.root) << c.path;
}

// A memory file system plugged below the folder, or on the folder itself,
// and unplugged again.
TEST(Drives, AMountedFileSystemIsADriveUntilItIsUnmounted)
{
    gavex_test::TempDir dir("drives-plug");
    const std::string media = fs::canonical(dir.path()).string();
    for (const std::string& stick : {media + "/stick", media}) {
        SCOPED_TRACE(stick);
        fs::create_directories(stick);
        const ScopedRemovableMedia removable({media});
        if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting needs root (or a user namespace)";
        EXPECT_EQ(platform::DriveRoot(stick + "/Export/Screenshots/"), stick);
        ASSERT_EQ(::umount2(stick.c_str(), MNT_DETACH), 0);
        EXPECT_EQ(platform::DriveRoot(stick + "/Export/Screenshots/"), "");
    }
}

// The real folders, as a user mounts a stick or a disk on them: in a mount
// namespace of its own (the mounts are seen by nothing else and go with it),
// the tool tells the drives of paths with nothing mounted on the folder, then
// with a memory file system mounted on it.
TEST(Drives, ADriveMountedOnMntMediaOrRunMediaItselfIsPresent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting in a mount namespace of the test's own needs root";
    gavex_test::TempDir dir("drives-namespace");
    int ran = 0;
    for (const std::string folder : {"/mnt", "/media", "/run/media"}) {
        SCOPED_TRACE(folder);
        const fs::path parent = fs::path(folder).parent_path();
        if (!fs::is_directory(folder) && (parent == "/" || !fs::is_directory(parent)))
            continue;  // no such folder, and none can be made in its place here
        const std::string before = dir / "before", after = dir / "after";
        // A missing folder is made on a memory file system over its parent
        // (inside the namespace), not on the machine's own disk.
        const std::string script =
            "set -e; if [ ! -d \"$1\" ]; then mount -t tmpfs gavex-test \"$(dirname \"$1\")\"; mkdir \"$1\"; fi; "
            "\"$2\" \"$3\" \"$1/Export/Screenshots/\" \"$1\"; "
            "mount -t tmpfs -o size=1m gavex-stick \"$1\"; "
            "exec \"$2\" \"$4\" \"$1/Export/Screenshots/\" \"$1\"";
        if (!gavex_test::RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", folder,
                                     GAVEX_TEST_TOOLS_DIR "/drive_root", before, after})) {
            if (!fs::exists(before))
                GTEST_SKIP() << "no mount namespace can be made here (unshare -m)";
            ADD_FAILURE() << "the tool failed";
            continue;
        }
        ++ran;
        EXPECT_EQ(gavex_test::ReadFileString(before), "\n/\n") << "nothing mounted: the drive is gone";
        EXPECT_EQ(gavex_test::ReadFileString(after), folder + "\n" + folder + "\n");
    }
    if (ran == 0)
        GTEST_SKIP() << "none of /mnt, /media and /run/media is there";
}

}  // namespace
