#include "platform/Drives.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

namespace fs = std::filesystem;

std::mutex g_foldersLock;
std::vector<std::string>& Folders()
{
    static std::vector<std::string> folders = {"/media", "/run/media", "/mnt"};
    return folders;
}

// Absolute, with the symbolic links of the part that exists resolved and
// "." and ".." of the rest taken away; no trailing '/' but on the root.
fs::path Resolved(const std::string& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec)
        return {};
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        resolved = absolute;
    resolved = resolved.lexically_normal();
    if (!resolved.has_filename() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved;
}

// A mount point field of /proc/self/mountinfo, whose blanks, line breaks and
// backslashes are octal escapes.
std::string Unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::set<std::string> MountPoints()
{
    std::set<std::string> points;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point)
            points.insert(Unescaped(point));
    }
    return points;
}

// A folder whose file system differs from its parent's, or that the mount
// table lists (a bind mount of the same file system).
bool IsMountPoint(const fs::path& folder, const std::set<std::string>& points)
{
    struct stat self {}, parent {};
    if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    if (::stat(folder.parent_path().c_str(), &parent) == 0 && parent.st_dev != self.st_dev)
        return true;
    return points.count(folder.string()) != 0;
}

}  // namespace

std::vector<std::string> RemovableMediaFolders()
{
    std::lock_guard<std::mutex> lock(g_foldersLock);
    return Folders();
}

void SetRemovableMediaFolders(std::vector<std::string> folders)
{
    std::lock_guard<std::mutex> lock(g_foldersLock);
    Folders() = std::move(folders);
}

std::string DriveRoot(const std::string& path)
{
    if (path.empty())
        return {};
    const fs::path target = Resolved(path);
    if (target.empty())
        return {};
    // The deepest removable-media folder the path lies at or below.
    fs::path media;
    for (const std::string& folder : RemovableMediaFolders()) {
        const fs::path candidate = Resolved(folder);
        if (candidate.empty())
            continue;
        const fs::path rest = target.lexically_relative(candidate);
        if (rest.empty() || *rest.begin() == "..")
            continue;
        if (std::distance(candidate.begin(), candidate.end()) > std::distance(media.begin(), media.end()))
            media = candidate;
    }
    if (media.empty())
        return "/";
    const std::set<std::string> points = MountPoints();
    // A drive mounted on the folder itself ("mount /dev/sdb1 /mnt") is the
    // drive of everything below it, unless another is mounted deeper.
    std::string root = IsMountPoint(media, points) ? media.string() : std::string();
    if (target == media)
        return root.empty() ? "/" : root;
    fs::path folder = media;
    for (const fs::path& part : target.lexically_relative(media)) {
        folder /= part;
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            break;  // nothing deeper exists
        if (IsMountPoint(folder, points))
            root = folder.string();
    }
    return root;
}

}  // namespace platform
