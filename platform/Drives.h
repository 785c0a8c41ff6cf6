// The drive a path lies on.
//
// Linux has no drive letters: every path lies on the root drive, which is
// always there, except a path below one of the folders where removable media
// are mounted (/media, /run/media and /mnt unless set otherwise). Such a path
// lies on a drive only while that folder itself or some folder of the path
// below it is a mount point; an unplugged stick leaves at most its empty
// mount folder behind, and a write there would land on the root drive
// instead.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folders below which removable media are mounted. Tests point them at
// folders of their own, since they cannot mount or unmount the real ones.
std::vector<std::string> RemovableMediaFolders();
void SetRemovableMediaFolders(std::vector<std::string> folders);

// The root of the drive `path` lies on: "/" for the root drive; for a path
// below a removable-media folder, the deepest mount point on the path from
// that folder (included) down, or empty when there is none (the drive is
// gone). The folder itself lies on the drive mounted on it, else on the root
// drive. A relative path is taken from the current folder, and symbolic links
// of the part that exists are followed. Empty for an empty path.
std::string DriveRoot(const std::string& path);

}  // namespace platform
