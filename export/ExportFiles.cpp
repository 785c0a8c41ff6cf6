#include "export/ExportFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include "archive/files/XmlArchiveCheck.h"
#include "base/Log.h"
#include "export/ExportErrors.h"
#include "platform/File.h"

namespace Storage {

namespace bfs = boost::filesystem;

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

int FileDescriptor::Close()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

void ThrowDiskFull(const std::string& text)
{
    SetLastExportError(kExportCodeDiskFull);
    throw std::runtime_error(text);
}

void ThrowWriteError(const char* what, const std::string& path, int error)
{
    if (IsDiskFullErrno(error))
        ThrowDiskFull("disk is full");
    throw bfs::filesystem_error(what, bfs::path(path),
                                boost::system::error_code(error, boost::system::system_category()));
}

namespace {

// Writes all of `bytes` to `fd`: 0, or the errno of the write that failed.
int WriteAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += static_cast<size_t>(put);
    }
    return 0;
}

}  // namespace

void WriteNewFile(const std::string& path, const std::string& bytes)
{
    const auto fail = [&path](int error) {
        throw std::system_error(error, std::system_category(), "Writing " + path + " failed");
    };
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0)
        fail(errno);
    if (const int error = WriteAll(file.get(), bytes))
        fail(error);
    if (const int error = file.Close())
        fail(error);
}

void FlushFile(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        ThrowWriteError("Export: cannot open the written file to flush it", path, errno);
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        ThrowWriteError("Export: cannot flush the written file", path, errno);
    if (const int error = file.Close())
        ThrowWriteError("Export: cannot flush the written file", path, error);
}

void FlushFolders(const std::vector<std::string>& paths)
{
    std::set<std::string> folders;
    for (const std::string& path : paths)
        folders.insert(bfs::path(path).parent_path().string());
    for (const std::string& folder : folders) {
        FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            // A folder that is gone, or that its user may write into but not
            // open (a drop box), is passed over.
            if (errno == ENOENT || errno == EACCES || errno == EPERM)
                continue;
            ThrowWriteError("Export: cannot open the folder to flush it", folder, errno);
        }
        // EINVAL: a file system that keeps no folders to flush.
        if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
            ThrowWriteError("Export: cannot flush the folder", folder, errno);
        if (const int error = fd.Close())
            ThrowWriteError("Export: cannot flush the folder", folder, error);
    }
}

std::string MoveToFreeName(const std::string& temporary, const std::string& path)
{
    const bfs::path wanted(path);
    const std::string stem = (wanted.parent_path() / wanted.stem()).string();
    const std::string extension = wanted.extension().string();
    constexpr int kMostNames = 10000;
    int error = EEXIST;
    for (int n = 0; n < kMostNames && error == EEXIST; ++n) {
        const std::string name = n == 0 ? path : stem + " " + std::to_string(n) + extension;
        error = platform::File::RenameNoReplace(temporary, name);
        if (error == 0)
            return name;
    }
    throw bfs::filesystem_error("Cannot name the exported file", bfs::path(temporary), wanted,
                                boost::system::error_code(error, boost::system::system_category()));
}

namespace {

constexpr const char* kTemporarySuffix = ".exporting";

// The token of a temporary's or lock file's name, "<pid>-<n>" before
// ".exporting", and the final name before it (empty for a lock file); false
// for a name of another form.
bool ParseTemporaryName(const std::string& name, std::string& final, std::string& token)
{
    const size_t suffix = std::strlen(kTemporarySuffix);
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
        return false;
    const std::string rest = name.substr(0, name.size() - suffix);
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos)
        return false;
    token = rest.substr(dot + 1);
    const size_t dash = token.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string::npos || !digits(token.substr(0, dash)) || !digits(token.substr(dash + 1)))
        return false;
    final = rest.substr(0, dot);
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

std::string LockFileName(const std::string& token) { return "." + token + kTemporarySuffix; }

// The first lines of a lock file; the names of its temporaries follow, a line
// each.
constexpr const char* kLockHeader = "Gavex Player export temporaries\n";
std::string LockFileHeader(const std::string& host) { return kLockHeader + ("host " + host + "\n"); }
// A lock file longer than this is no lock file of ours.
constexpr size_t kMostLockFileBytes = size_t{4} << 20;

// Whether a failed flock means that the file system keeps no locks. EBADF
// is not among them: it says that this descriptor cannot hold the lock (NFS
// keeps flock as a POSIX lock, which a file open only for reading cannot
// hold exclusively).
bool NoLocks(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` names the file `held` is.
bool StillNamed(const std::string& path, const struct stat& held)
{
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// Whether `info` is a regular file of the user this process acts for.
bool OwnRegular(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_uid == ::geteuid(); }

// Removes `path` when it is a regular file of this user (never a folder, a
// link's target or another user's file, whatever a lock file names).
void RemoveOwnRegular(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && OwnRegular(info))
        ::unlink(path.c_str());
}

// Removes the lock file `path`, open as `lock` and known as `held`, while it
// is still that file. It is removed while it is held, so that no one takes it
// for a leftover meanwhile; a drive that refuses to remove an open file (a
// share, FUSE that cannot rename it away) has it removed once closed.
void RemoveLockFile(const std::string& path, FileDescriptor& lock, const struct stat& held)
{
    if (StillNamed(path, held) && (::unlink(path.c_str()) == 0 || errno == ENOENT)) {
        lock.Close();
        return;
    }
    lock.Close();
    if (StillNamed(path, held))
        ::unlink(path.c_str());
}

std::string TokenPid(const std::string& token) { return token.substr(0, token.find('-')); }

std::string NewToken()
{
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Whether `name` is a temporary of `token`: a plain file name (no folder,
// no NUL, which would end the name at the system call, nor any other
// control character), not its lock file.
bool TemporaryOf(const std::string& name, const std::string& token)
{
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7f;
    });
    std::string final, parsed;
    return plain && ParseTemporaryName(name, final, parsed) && parsed == token && !final.empty() && final != "." &&
           final != "..";
}

// Removes what the lock file of `token` in `folder` names, and the lock file,
// when this user made it on this machine and it can be held now. False when
// the file system keeps no locks (nothing there can be told to be a
// leftover).
bool RemoveLeftover(const std::string& folder, const std::string& token, const std::string& host)
{
    const std::string path = JoinPath(folder, LockFileName(token));
    // Only a lock file of this user is opened: in a folder others may write
    // into (a sticky /tmp, a shared drop folder), another user's could name
    // this user's files. It is opened for writing too, so that it can be
    // held exclusively where flock is a POSIX lock (NFS).
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !OwnRegular(named) || named.st_nlink != 1)
        return true;
    FileDescriptor lock(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (lock.get() < 0)
        return true;
    struct stat held {};
    if (::fstat(lock.get(), &held) != 0 || !OwnRegular(held) || !SameFile(held, named))
        return true;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return !NoLocks(errno);  // held (a running export's), or this one cannot be held: kept
    // The file locked must be the one named: another sweep may have removed
    // it, and a new export made one of that name, since it was opened.
    if (!StillNamed(path, held))
        return true;
    std::string text;
    if (ReadWholeDescriptor(lock.get(), kMostLockFileBytes, text) != 0)
        return true;
    // An empty one names nothing: its export was stopped (killed, or its
    // drive lost) before it wrote its first line, or is making it now and
    // finds it gone once it holds it (and makes another).
    if (text.empty()) {
        RemoveLockFile(path, lock, held);
        return true;
    }
    // Another machine's lock file may name a running export's temporaries
    // (its lock need not reach here); one that names no machine, or is cut
    // short before its names, is no proof of anything.
    const std::string header = LockFileHeader(host);
    if (text.compare(0, header.size(), header) != 0)
        return true;
    // Each name a whole line; a line cut short (a failed write) is no name.
    for (size_t at = header.size(), end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string name = text.substr(at, end - at);
        if (TemporaryOf(name, token))
            RemoveOwnRegular(JoinPath(folder, name));
    }
    RemoveLockFile(path, lock, held);
    return true;
}

// Removes the temporaries that exports of this user on this machine left in
// `folder` (see ExportTemporaries); never those of this process.
void RemoveLeftoverTemporaries(const std::string& folder)
{
    const std::string& host = HostIdentity();
    if (host.empty())
        return;
    // A folder that cannot be listed (a drop box) keeps them.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const std::string self = std::to_string(::getpid());
    std::set<std::string> tokens;  // of the lock files listed
    while (const dirent* entry = ::readdir(dir)) {
        std::string final, token;
        if (ParseTemporaryName(entry->d_name, final, token) && final.empty() && TokenPid(token) != self)
            tokens.insert(token);
    }
    ::closedir(dir);
    for (const std::string& token : tokens)
        if (!RemoveLeftover(folder, token, host))
            return;
}

// The first line of the small file `path`, without surrounding blanks;
// empty when it cannot be read.
std::string FirstLine(const char* path)
{
    std::string line;
    if (ReadWholeFile(path, 4096, line) != 0)
        return {};
    line = line.substr(0, line.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.back()))
        line.pop_back();
    while (!line.empty() && blank(line.front()))
        line.erase(line.begin());
    return line;
}

}  // namespace

std::string HostIdentityOf(const std::string& machineId, const std::string& hostName)
{
    if (machineId.empty() && hostName.empty())
        return std::string();
    // The machine id is not to be shown (it stays in lock files on sticks
    // and shares): what stands for it is an HMAC-SHA256 of it under a key of
    // this program's own, which tells only whether a lock file was made on
    // this machine.
    static constexpr CryptoPP::byte kKey[] = {0x4e, 0x73, 0x72, 0xa9, 0xf6, 0x94, 0x9c, 0x63, 0xda, 0xc8, 0x29,
                                              0x2e, 0x10, 0x90, 0xf7, 0x63, 0x2e, 0xf6, 0xe5, 0xa3, 0x9d, 0x1b,
                                              0x97, 0x15, 0xcd, 0xc2, 0xd1, 0x5c, 0xda, 0x3f, 0x5d, 0x84};
    std::string machine;
    if (!machineId.empty()) {
        CryptoPP::HMAC<CryptoPP::SHA256> hmac(kKey, sizeof kKey);
        CryptoPP::StringSource(machineId, true,
                               new CryptoPP::HashFilter(hmac, new CryptoPP::HexEncoder(
                                                                  new CryptoPP::StringSink(machine), false)));
    }
    std::string text = machine + " " + hostName;
    // One line, whatever the host is called.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

const std::string& HostIdentity()
{
    static const std::string identity = [] {
        std::string machine = FirstLine("/etc/machine-id");
        if (machine.empty())
            machine = FirstLine("/var/lib/dbus/machine-id");
        struct utsname names {};
        return HostIdentityOf(machine, ::uname(&names) == 0 ? names.nodename : "");
    }();
    return identity;
}

ExportTemporaries::~ExportTemporaries() { Release(); }

void ExportTemporaries::Release() noexcept
{
    for (const auto& group : m_groups) {
        if (group->lock.get() < 0)
            continue;
        struct stat held {};
        if (::fstat(group->lock.get(), &held) == 0)
            RemoveLockFile(JoinPath(group->folder, LockFileName(group->token)), group->lock, held);
        group->lock.Close();
    }
    m_groups.clear();
}

void ExportTemporaries::RemoveLeftovers(const std::string& folder)
{
    if (m_cleared.insert(folder).second)
        RemoveLeftoverTemporaries(folder);
}

ExportTemporaries::Group& ExportTemporaries::GroupFor(const std::string& folder, const std::string& name)
{
    for (const auto& group : m_groups)
        if (group->folder == folder && group->names.count(name) == 0)
            return *group;
    auto group = std::make_unique<Group>();
    group->folder = folder;
    constexpr int kTries = 100;
    for (int n = 0; n < kTries; ++n) {
        group->token = NewToken();
        const std::string path = JoinPath(folder, LockFileName(group->token));
        FileDescriptor lock(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (lock.get() < 0) {
            if (errno == EEXIST)
                continue;
            // No lock file (a full disk, a folder gone, a share that takes
            // no names beginning with a dot): the temporaries are never
            // taken for leftovers then.
            break;
        }
        struct stat held {};
        if (::fstat(lock.get(), &held) != 0)
            break;
        // A sweep that opened the new file before it holds it lets it go at
        // once: it names no machine yet.
        int locked = -1, error = 0;
        for (int wait = 0; wait < 100 && locked != 0; ++wait) {
            locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
            error = locked == 0 ? 0 : errno;
            if (locked != 0 && error != EWOULDBLOCK && error != EINTR)
                break;  // a file system without locks: the lock file still names the temporaries
            if (locked != 0)
                ::usleep(2000);
        }
        if (locked != 0 && (error == EWOULDBLOCK || error == EINTR)) {
            RemoveLockFile(path, lock, held);
            continue;
        }
        if (!StillNamed(path, held))
            continue;
        // Where the header cannot be written, no temporary is named in it.
        if (!HostIdentity().empty() && WriteAll(lock.get(), LockFileHeader(HostIdentity())) == 0)
            group->recording = true;
        group->lock = std::move(lock);
        break;
    }
    RemoveLeftovers(folder);
    m_groups.push_back(std::move(group));
    return *m_groups.back();
}

std::string ExportTemporaries::Take(Group& group, const std::string& path)
{
    group.names.insert(bfs::path(path).filename().string());
    return path + "." + group.token + kTemporarySuffix;
}

void ExportTemporaries::Record(Group& group, const std::string& temp)
{
    // A name is a line: one holding a line break is not recorded (it is
    // never taken for a leftover then), nor any after a failed write, which
    // may have left a line cut short.
    const std::string name = bfs::path(temp).filename().string();
    if (!group.recording || name.find('\n') != std::string::npos)
        return;
    group.recording = WriteAll(group.lock.get(), name + "\n") == 0;
}

std::string ExportTemporaries::Name(const std::string& path)
{
    const bfs::path p(path);
    const std::string folder = p.parent_path().string(), name = p.filename().string();
    // A name that is taken (a file an earlier process with the same id left
    // behind) is passed over for another group's.
    constexpr int kTries = 100;
    std::string temp;
    for (int n = 0; n < kTries; ++n) {
        Group& group = GroupFor(folder, name);
        temp = Take(group, path);
        struct stat info {};
        if (::lstat(temp.c_str(), &info) != 0 && errno == ENOENT) {
            Record(group, temp);
            break;
        }
    }
    return temp;
}

int ExportTemporaries::Open(const std::string& path, unsigned mode, std::string& temp, int& error)
{
    const bfs::path p(path);
    const std::string folder = p.parent_path().string(), name = p.filename().string();
    // A name is taken only by a file an earlier process with the same id
    // left behind: another group is tried then.
    constexpr int kTries = 100;
    error = EEXIST;
    for (int n = 0; n < kTries && error == EEXIST; ++n) {
        Group& group = GroupFor(folder, name);
        temp = Take(group, path);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) {
            // Named once it is there: a name taken by another file is never
            // in a lock file.
            Record(group, temp);
            return fd;
        }
        error = errno;
    }
    if (error == ENOENT) {
        // The folder is gone (another export's clean-up took it while it was
        // empty): its groups go with it, and a new one is made when the
        // caller has made the folder again.
        for (auto it = m_groups.begin(); it != m_groups.end();)
            it = (*it)->folder == folder ? m_groups.erase(it) : it + 1;
        m_cleared.erase(folder);
    }
    return -1;
}

std::vector<std::string> ExportPlacements::CreateFolders(const std::string& folder)
{
    std::vector<std::string> missing;  // deepest first
    for (bfs::path p(folder); !p.empty(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0)
            break;
        missing.push_back(p.string());
        if (p == p.root_path())
            break;
    }
    std::vector<std::string> made;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            made.insert(made.begin(), *it);
            m_folders.push_back(*it);
        } else if (errno != EEXIST) {
            throw bfs::filesystem_error("Export: cannot create the folder", bfs::path(*it),
                                        boost::system::error_code(errno, boost::system::system_category()));
        }
    }
    return made;
}

bool ExportPlacements::Place(const std::string& temp, const std::string& path, ExportPlacements* earlier,
                             const std::function<bool()>& mayReplace)
{
    const auto fail = [&](int error) {
        throw bfs::filesystem_error("Export: cannot rename the file into place", bfs::path(temp), bfs::path(path),
                                    boost::system::error_code(error, boost::system::system_category()));
    };
    // The name is taken in one step while none stands there, on every drive:
    // by RENAME_NOREPLACE, or an exclusive create of the name renamed over.
    // The placed file is known by the number it had before the rename (a
    // rename keeps it); a file another writer put over the name since shows
    // another. Exports of this machine claim, replace and remove under the
    // folder's lock, so that none renames over the name between another's
    // claim and its rename, nor between another's look and its removal; a
    // rename that takes the free name in one step needs none.
    std::optional<platform::File::Identity> placed;
    const auto record = [&] {
        if (placed)
            m_files.push_back(File{path, *placed});
        return true;
    };
    int error = platform::File::RenameNoReplaceAtOnce(temp, path, placed);
    if (error == 0)
        return record();
    const ExportFolderLock lock = ExportFolderLock::Of(path);
    if (platform::File::NoRenameFlags(error)) {
        error = platform::File::RenameOverClaim(temp, path, placed);
        if (error == 0)
            return record();
    }
    if (error != EEXIST)
        fail(error);
    if (mayReplace && !mayReplace())
        return false;
    // A file stood there: an earlier export's, which is replaced and whose
    // name is not this export's to take away; or one `earlier` placed, whose
    // name stays the writer's with the file put over it. The folder's lock
    // keeps the name as it was seen until the rename.
    const bool earlierNamed =
        earlier != nullptr && std::any_of(earlier->m_files.begin(), earlier->m_files.end(),
                                          [&path](const File& file) { return file.path == path; });
    struct stat there {}, mine {};
    const bool seen = earlierNamed && ::lstat(path.c_str(), &there) == 0 && ::lstat(temp.c_str(), &mine) == 0;
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail(errno);
    if (!seen)
        return true;
    for (File& file : earlier->m_files)
        if (file.path == path && file.placed.device == static_cast<std::uint64_t>(there.st_dev) &&
            file.placed.inode == static_cast<std::uint64_t>(there.st_ino))
            file.placed = {static_cast<std::uint64_t>(mine.st_dev), static_cast<std::uint64_t>(mine.st_ino)};
    return true;
}

bool MayStand(const std::string& path) noexcept
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void ExportPlacements::Take(ExportPlacements& other)
{
    m_files.insert(m_files.end(), other.m_files.begin(), other.m_files.end());
    m_folders.insert(m_folders.end(), other.m_folders.begin(), other.m_folders.end());
    other.Forget();
}

std::vector<std::string> ExportPlacements::Remove(const std::function<bool(const std::string&)>& keep) noexcept
{
    std::vector<std::string> removed;
    const auto failed = [](const std::string& path, int error) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to remove files after export failure: %s",
                      (path + ": " + std::strerror(error)).c_str());
    };
    for (const File& file : m_files) {
        if (keep && keep(file.path))
            continue;
        // A file another export put there since is not this export's.
        const ExportFolderLock lock = ExportFolderLock::Of(file.path);
        struct stat now {};
        if (::lstat(file.path.c_str(), &now) != 0 || now.st_dev != file.placed.device || now.st_ino != file.placed.inode)
            continue;
        if (::unlink(file.path.c_str()) == 0)
            removed.push_back(file.path);
        else if (errno != ENOENT)
            failed(file.path, errno);
    }
    // Deepest first; a folder that holds anything (another export's files)
    // stays.
    const std::set<std::string> once(m_folders.begin(), m_folders.end());
    std::vector<std::string> folders(once.begin(), once.end());
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& folder : folders)
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
            failed(folder, errno);
    Forget();
    return removed;
}

void ExportPlacements::Forget()
{
    m_files.clear();
    m_folders.clear();
}

}  // namespace Storage
