/*
 * Maps one archive drive or folder to its paths, file names and free space, and holds the
 * process-wide thresholds and temporary writing folder that those decisions read. Settings are
 * created lazily under a mutex on first GetVolumeSettings, or installed by SetVolumeSettings, and
 * callers always get a copy. A Volume resolves its "VIDEO", "INDEX" and "PROTECTED" children to
 * their on-disk spelling each time a path is built. Its free space is cached in m_freeMB, with -2
 * meaning unmeasured, by UpdateFreeSpace, and IsFull judges only that cached figure.
 */
#include "archive/files/Volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>

#include "archive/files/VolumeFreeSizeChecker.h"
#include "archive/files/VolumePaths.h"
#include "base/Log.h"
#include "base/ModuleDir.h"
#include "base/Registry.h"

namespace {

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unsigned decimal text of the registry; false for an empty text.
bool ParseUnsigned(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    // Any non-empty text overwrites value with whatever strtol reads from it.
    value = static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

// g_settings stays null until the first GetVolumeSettings or SetVolumeSettings call; both touch it
// only while holding g_settingsLock.
std::mutex g_settingsLock;
std::unique_ptr<VolumeSettings> g_settings;

// Missing registry values come back as "" and so keep the VolumeSettings defaults.
// PrepareTempWritingDir deletes files, so this runs only when g_settings is first filled.
VolumeSettings ReadVolumeSettings() {
    RegistryKey key("SOFTWARE\\QOR\\Vindara\\Video");
    VolumeSettings settings =
        MakeVolumeSettings(key.ReadString("FreeMB", "", 32), key.ReadString("FreeMBCritical", "", 32),
                           key.ReadString("ArchFreeMB", "", 32), key.ReadString("TempWritingDir", "", 10240));
    PrepareTempWritingDir(settings);
    return settings;
}

}  // namespace

// Up to camera 99 the number is two decimal digits ('w', 5 gives "w05"). Above that it is camera +
// 60 in hex: 100 gives 160, which is "A0".
std::string FormatChannelExtension(char letter, int camera) {
    char text[32];
    if (camera <= 99)
        std::snprintf(text, sizeof text, "%c%02d", letter, camera);
    else
        std::snprintf(text, sizeof text, "%c%02X", letter, static_cast<unsigned>(camera + 60));
    return text;
}

std::string ArchiveFileName(int camera, uint32_t fileId, char letter) {
    char name[32];
    // PRIX32 writes no leading zeros, so id 0x1A2B on camera 5 becomes "1A2B._05".
    std::snprintf(name, sizeof name, "%" PRIX32 ".", fileId);
    return name + FormatChannelExtension(letter, camera);
}

std::string FormatHourFolderName(const TSS& t) {
    // The whole name or nothing: a folder is never named by half a time.
    if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.dwMilliseconds > 999) return std::string();
    std::string date;
    // The formatted date is thrown away; the call serves only to reject dates that FormatDateTo
    // refuses.
    if (!t.FormatDateTo(date, true)) return std::string();
    return FormatArchiveDateTime(t);
}

bool ParseHourFolderName(const std::string& name, TSS& t) {
    // Exactly "DD-MM-YY HH".
    static const char kShape[] = "99-99-99 99";
    // The size of kShape counts its terminating NUL, so the name must be exactly 11 characters.
    if (name.size() != sizeof kShape - 1) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        // A '9' in the shape demands a digit there; every other position must match the shape's
        // character exactly.
        if (kShape[i] == '9' ? !digit : name[i] != kShape[i]) return false;
    }
    auto two = [&](size_t at) { return static_cast<uint16_t>((name[at] - '0') * 10 + (name[at + 1] - '0')); };
    // Zero-initialised, so minutes, seconds and milliseconds come out 0. "05-03-24 17" gives day
    // 5, month 3, year 2024, hour 17.
    TSS parsed{};
    parsed.wDay = two(0);
    parsed.wMonth = two(3);
    parsed.wYear = static_cast<uint16_t>(2000 + two(6));
    parsed.wHour = two(9);
    if (!parsed.IsValidDate() || parsed.wHour > 23) return false;
    // t is written only after every check has passed.
    t = parsed;
    return true;
}

VolumeSettings MakeVolumeSettings(const std::string& freeMB, const std::string& freeMBCritical,
                                  const std::string& archFreeMB, const std::string& tempWritingDir) {
    VolumeSettings s;
    ParseUnsigned(freeMB, s.freeMB);
    ParseUnsigned(freeMBCritical, s.freeMBCritical);
    // Raising freeMB before archFreeMB copies it matters. FreeMB "800" with FreeMBCritical "1000"
    // gives freeMB 1000, and archFreeMB 1000 unless ArchFreeMB is set.
    if (s.freeMB < s.freeMBCritical) s.freeMB = s.freeMBCritical;
    s.archFreeMB = s.freeMB;
    ParseUnsigned(archFreeMB, s.archFreeMB);
    s.tempWritingDir = tempWritingDir;
    return s;
}

void PrepareTempWritingDir(VolumeSettings& settings) {
    if (settings.tempWritingDir.empty()) return;
    struct stat st;
    if (::stat(settings.tempWritingDir.c_str(), &st) != 0) {
        // errno is saved before logging, which may overwrite it.
        const int error = errno;
        Log()->Warning("[FILESYSTEM][TEMP] Temporary directory \"%s\" is not accessible, error code: %d.",
                       settings.tempWritingDir.c_str(), error);
        Log()->Warning("[FILESYSTEM][TEMP] Temporary directory setting \"TempWritingDir\" will be ignored.");
        settings.tempWritingDir.clear();
        return;
    }
    DIR* dir = ::opendir(settings.tempWritingDir.c_str());
    // An existing folder that cannot be listed keeps the setting; nothing is deleted.
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = VolumePaths::Join(settings.tempWritingDir, name);
        // Sub-folders are not removed: unlink refuses them and that is reported.
        if (::unlink(path.c_str()) == 0)
            Log()->Message("[FILESYSTEM][TEMP] Temporary file \"%s\" removed", path.c_str());
        else
            QOR_LOG_ERROR(Log(), "[FILESYSTEM][TEMP] Failed to remove temporary file \"%s\", error code= %d",
                          path.c_str(), errno);
    }
    ::closedir(dir);
}

VolumeSettings GetVolumeSettings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    // The first caller does the registry read and the folder cleanup while holding the lock, so
    // other callers wait for it.
    if (!g_settings) g_settings = std::make_unique<VolumeSettings>(ReadVolumeSettings());
    return *g_settings;
}

void SetVolumeSettings(const VolumeSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    // Called before any GetVolumeSettings, this means the registry is never read and the temporary
    // folder is never emptied.
    g_settings = std::make_unique<VolumeSettings>(settings);
}

int GetTempWritingDirFreeMB() {
    const std::string dir = GetVolumeSettings().tempWritingDir;
    if (dir.empty()) return -1;
    struct statvfs st;
    if (::statvfs(dir.c_str(), &st) != 0) {
        QOR_LOG_ERROR(Log(),
                      "[FILESYSTEM] Could not determine temporary writing directory free space, DISK=%s, error code= %d",
                      dir.c_str(), errno);
        return -1;
    }
    // The blocks available to unprivileged users times the fragment size give bytes; shifting by
    // 20 gives MB. For example, 1,000,000 blocks × 4096 = 4,096,000,000 bytes, which is 3906 MB.
    return static_cast<int>((static_cast<uint64_t>(st.f_bavail) * st.f_frsize) >> 20);
}

Volume::Volume(bool archive, const std::string& rootPath, bool noFolder)
    : m_rootPath(rootPath), m_archive(archive), m_folderName(noFolder ? std::string() : std::string("VIDEO")) {
    // With noFolder the name stays empty and GetPath returns the root itself.
    if (!m_folderName.empty()) m_folderName = VolumePaths::ChildNameNoCase(m_rootPath, m_folderName);
}

std::string Volume::GetPath() const {
    if (m_folderName.empty()) return m_rootPath;
    return VolumePaths::Join(m_rootPath, m_folderName);
}

std::string Volume::archiveChild(const char* name) const { return VolumePaths::ChildNoCase(GetPath(), name); }

std::string Volume::GetIndexPath() const { return archiveChild("INDEX"); }
std::string Volume::GetProtectedPath() const { return archiveChild("PROTECTED"); }
std::string Volume::GetHourFolderPath(const std::string& hourFolder) const {
    return VolumePaths::Join(GetPath(), hourFolder);
}

bool Volume::CreateDirectories() {
    // The archive folder may have appeared since construction in another case.
    if (!m_folderName.empty()) m_folderName = VolumePaths::ChildNameNoCase(m_rootPath, "VIDEO");
    bool any = false;
    // The archive folder comes first so that INDEX and PROTECTED can be made inside it. The mkdir
    // result is ignored, and the IsDirectory recheck decides the outcome.
    for (const std::string& path : {GetPath(), GetIndexPath(), GetProtectedPath()}) {
        if (!IsDirectory(path)) ::mkdir(path.c_str(), 0775);
        any = IsDirectory(path) || any;
    }
    return any;
}

bool Volume::IsMounted() const {
    const DriveType type = GetDriveType(m_rootPath);
    // Every drive type except network and no-root counts as mounted without asking the checker.
    if (type != DriveType::Network && type != DriveType::NoRootDir) return true;
    return VolumeFreeSizeChecker::GetInstance()->IsMounted(m_rootPath);
}

bool Volume::IsAvailable() const { return IsMounted() && IsDirectory(GetPath()); }

int Volume::UpdateFreeSpace(bool force) {
    // When the volume is not mounted, m_freeMB is left as it was.
    if (!IsMounted()) return 0;
    auto checker = VolumeFreeSizeChecker::GetInstance();
    if (m_freeMB == -2 || force) {
        if (!checker->UpdateFreeSpace(m_rootPath, false)) {
            // A failed measurement resets the value to unmeasured, so the next call measures again
            // even without force.
            m_freeMB = -2;
            return 0;
        }
        m_freeMB = checker->GetFreeMB(m_rootPath);
        Log()->Message("[FS] Initial disk \"%s\" free space is %.2fGB", m_rootPath.c_str(), m_freeMB / 1024.0);
    } else {
        m_freeMB = checker->GetFreeMB(m_rootPath);
    }
    return m_freeMB == -2 ? 0 : m_freeMB;
}

bool IsVolumeFull(bool archive, int freeMB, const VolumeSettings& s) {
    const uint32_t threshold = archive ? s.archFreeMB : s.freeMB;
    // The cast is unsigned, so an unmeasured -2 becomes 4294967294 and counts as not full. With a
    // threshold of 5000, 5000 is full and 5001 is not.
    return freeMB == 0 || static_cast<uint32_t>(freeMB) <= threshold;
}

// Uses the cached m_freeMB; call UpdateFreeSpace first for a current figure.
bool Volume::IsFull() const { return IsVolumeFull(m_archive, m_freeMB, GetVolumeSettings()); }

// The order of checks matters: camera 0 wins over any id, and kRemoteFileId is caught before the
// general negative case. Camera 5 with id -1 gives "writing._05".
std::string Volume::GetFilePath(int camera, int64_t fileId, const std::string& hourFolder, char letter) const {
    if (camera == 0) return VolumePaths::Join(GetPath(), "label.iss");
    const std::string ext = FormatChannelExtension(letter, camera);
    if (fileId == kRemoteFileId) return VolumePaths::Join(GetPath(), "remote." + ext);
    if (fileId < 0) {
        const std::string temp = GetVolumeSettings().tempWritingDir;
        return VolumePaths::Join(temp.empty() ? GetPath() : temp, "writing." + ext);
    }
    return VolumePaths::Join(GetHourFolderPath(hourFolder), ArchiveFileName(camera, static_cast<uint32_t>(fileId), letter));
}

std::string Volume::GetWritingFilePath(int camera, const std::string& suffix) const {
    const std::string temp = GetVolumeSettings().tempWritingDir;
    // The letter is always video. Suffix "2" on camera 7 gives "writing2._07".
    return VolumePaths::Join(temp.empty() ? GetPath() : temp,
                             "writing" + suffix + "." + FormatChannelExtension(kVideoLetter, camera));
}

std::string Volume::GetProtectedFilePath(int camera, int64_t fileId, const TSS& entryTime, char letter) const {
    if (camera == 0 || fileId < 0) return std::string();
    char name[32];
    std::snprintf(name, sizeof name, "%" PRIX32 ".", static_cast<uint32_t>(fileId));
    // An invalid entry time gives an empty hour part, so the file name then begins with the space.
    return VolumePaths::Join(GetProtectedPath(),
                             FormatHourFolderName(entryTime) + " " + name + FormatChannelExtension(letter, camera));
}

bool GetFileCreationUnixMs(const std::string& path, uint64_t& unixMs, int& error) {
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) {
        error = errno;
        return false;
    }
    // Birth time is used only when the file system reported it in stx_mask; otherwise the
    // modification time is used.
    const statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    // 12 s and 345,678,901 ns give 12345 ms.
    unixMs = static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    return true;
}

TSS Volume::GetFileTime(int camera, int64_t fileId, const std::string& hourFolder) const {
    const std::string path = GetFilePath(camera, fileId, hourFolder, kVideoLetter);
    uint64_t unixMs = 0;
    int error = 0;
    TSS result{};
    if (!GetFileCreationUnixMs(path, unixMs, error)) {
        QOR_LOG_ERROR(Log(), "[FS] Failed to get FileTime TSS for '%s', error code %d, %s.", path.c_str(), error,
                      GetSystemErrorMessage(error).c_str());
        return result;
    }
    // kArchiveUnixOffsetMs is added before conversion. On failure the zero-initialised TSS is
    // returned unchanged.
    result.FromUtcMilliseconds(unixMs + kArchiveUnixOffsetMs);
    return result;
}
