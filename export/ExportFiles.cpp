#include "export/ExportFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

#include "export/ExportErrors.h"
#include "platform/File.h"

namespace Storage {

namespace bfs = boost::filesystem;

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
    throw bfs::filesystem_error(what, bfs::path(path), boost::system::error_code(error, boost::system::system_category()));
}

std::string ExportTempPath(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".exporting";
}

int OpenExportTemporary(const std::string& path, unsigned mode, std::string& temp, int& error)
{
    // A name is taken only by a file left behind by an earlier process with
    // the same id; the next one is tried then.
    constexpr int kTries = 100;
    error = EEXIST;
    for (int n = 0; n < kTries && error == EEXIST; ++n) {
        temp = ExportTempPath(path);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0)
            return fd;
        error = errno;
    }
    return -1;
}

int CreateExportTemporary(const std::string& path, unsigned mode, std::string& temp)
{
    int error = 0;
    const int fd = OpenExportTemporary(path, mode, temp, error);
    if (fd < 0)
        ThrowWriteError("Export: cannot create the temporary file", temp, error);
    return fd;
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

}  // namespace Storage
