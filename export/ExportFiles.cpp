#include "export/ExportFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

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

void WriteNewFile(const std::string& path, const std::string& bytes)
{
    const auto fail = [&path](int error) {
        throw std::system_error(error, std::system_category(), "Writing " + path + " failed");
    };
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0)
        fail(errno);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            fail(errno);
        done += static_cast<size_t>(put);
    }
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

// Whether a failed flock means that the file system keeps no locks.
bool NoLocks(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EBADF;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the regular file `path` (never a folder or a link's target).
void RemoveRegular(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(path.c_str());
}

std::string NewToken()
{
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Removes the temporaries that exports left in `folder` (see
// ExportTemporaries), never those of `keep` (a "<pid>-<n>").
void RemoveLeftoverTemporaries(const std::string& folder, const std::string& keep)
{
    // A folder that cannot be listed (a drop box) keeps them.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    std::map<std::string, std::vector<std::string>> byToken;  // the names listed of each "<pid>-<n>"
    while (const dirent* entry = ::readdir(dir)) {
        std::string final, token;
        if (!ParseTemporaryName(entry->d_name, final, token) || token == keep)
            continue;
        byToken[token].push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto& [token, names] : byToken) {
        // The lock file is asked by its name even where the listing missed
        // it (a listing taken while files are added need not show them all).
        const std::string lockPath = JoinPath(folder, LockFileName(token));
        FileDescriptor lock(::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (lock.get() < 0 && errno != ENOENT)
            continue;
        std::vector<std::string> unheld;
        if (lock.get() >= 0) {
            struct stat info {};
            if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (::flock(lock.get(), LOCK_SH | LOCK_NB) != 0) {
                if (NoLocks(errno))
                    return;
                continue;  // held: a running export's
            }
            for (const std::string& name : names)
                if (name != LockFileName(token))
                    unheld.push_back(name);
        } else {
            // Temporaries without a lock file: each is asked itself.
            for (const std::string& name : names) {
                const std::string path = JoinPath(folder, name);
                FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (file.get() < 0)
                    continue;
                if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) {
                    if (NoLocks(errno))
                        return;
                    continue;
                }
                unheld.push_back(name);
            }
        }
        for (const std::string& name : unheld)
            RemoveRegular(JoinPath(folder, name));
        if (lock.get() >= 0) {
            struct stat held {}, named {};
            if (::fstat(lock.get(), &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && SameFile(held, named))
                ::unlink(lockPath.c_str());
        }
    }
}

}  // namespace

ExportTemporaries::~ExportTemporaries() { Release(); }

void ExportTemporaries::Release() noexcept
{
    for (const auto& group : m_groups) {
        if (group->lock.get() < 0)
            continue;
        // Removed while it is held: no one takes it for a leftover meanwhile.
        const std::string path = JoinPath(group->folder, LockFileName(group->token));
        struct stat held {}, named {};
        if (::fstat(group->lock.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named))
            ::unlink(path.c_str());
        group->lock.Close();
    }
    m_groups.clear();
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
            // No lock file (a full disk, a folder gone): the temporaries
            // themselves tell the failure, if they cannot be made either.
            break;
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR)
                continue;  // taken for a leftover by another export, which removes it
            // A file system without locks: the lock file marks the
            // temporaries as a running export's all the same.
        }
        // A leftover's remover may have taken the file before it was held.
        struct stat held {}, named {};
        if (::fstat(lock.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !SameFile(held, named))
            continue;
        group->lock = std::move(lock);
        break;
    }
    RemoveLeftoverTemporaries(folder, group->token);
    m_groups.push_back(std::move(group));
    return *m_groups.back();
}

std::string ExportTemporaries::Name(const std::string& path)
{
    const bfs::path p(path);
    const std::string name = p.filename().string();
    Group& group = GroupFor(p.parent_path().string(), name);
    group.names.insert(name);
    return path + "." + group.token + kTemporarySuffix;
}

int ExportTemporaries::Open(const std::string& path, unsigned mode, std::string& temp, int& error)
{
    // A name is taken only by a file an earlier process with the same id
    // left behind: another group is tried then.
    constexpr int kTries = 100;
    error = EEXIST;
    for (int n = 0; n < kTries && error == EEXIST; ++n) {
        temp = Name(path);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0)
            return fd;
        error = errno;
    }
    if (error == ENOENT) {
        // The folder is gone (another export's clean-up took it while it was
        // empty): its groups go with it, and a new one is made when the
        // caller has made the folder again.
        const std::string folder = bfs::path(path).parent_path().string();
        for (auto it = m_groups.begin(); it != m_groups.end();)
            it = (*it)->folder == folder ? m_groups.erase(it) : it + 1;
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

void ExportPlacements::Place(const std::string& temp, const std::string& path)
{
    struct stat placed {};
    const bool known = ::lstat(temp.c_str(), &placed) == 0;
    bool stood = false;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int refused = errno;
        if (refused == EEXIST) {
            stood = true;
        } else if (refused == EINVAL || refused == ENOSYS || refused == EOPNOTSUPP) {
            // A file system without the flag (NFS, FAT, most FUSE file
            // systems) is asked first.
            struct stat there {};
            stood = ::lstat(path.c_str(), &there) == 0;
        } else {
            throw bfs::filesystem_error("Export: cannot rename the file into place", bfs::path(temp), bfs::path(path),
                                        boost::system::error_code(refused, boost::system::system_category()));
        }
        if (::rename(temp.c_str(), path.c_str()) != 0)
            throw bfs::filesystem_error("Export: cannot rename the file into place", bfs::path(temp), bfs::path(path),
                                        boost::system::error_code(errno, boost::system::system_category()));
    }
    if (!stood && known)
        m_files.push_back(File{path, placed.st_dev, placed.st_ino});
}

void ExportPlacements::Take(ExportPlacements& other)
{
    m_files.insert(m_files.end(), other.m_files.begin(), other.m_files.end());
    m_folders.insert(m_folders.end(), other.m_folders.begin(), other.m_folders.end());
    other.Forget();
}

void ExportPlacements::Remove() noexcept
{
    const auto failed = [](const std::string& path, int error) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to remove files after export failure: %s",
                      (path + ": " + std::strerror(error)).c_str());
    };
    for (const File& file : m_files) {
        // A file another export put there since is not this export's.
        struct stat now {};
        if (::lstat(file.path.c_str(), &now) != 0 || now.st_dev != file.device || now.st_ino != file.inode)
            continue;
        if (::unlink(file.path.c_str()) != 0 && errno != ENOENT)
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
}

void ExportPlacements::Forget()
{
    m_files.clear();
    m_folders.clear();
}

}  // namespace Storage
