#pragma once
// How every export writes its files, for both engines: under a temporary of
// its own beside the final name, created exclusively, flushed to the disk and
// renamed in, the folders flushed after; a new media file under the first
// free name; and a full disk reported alike wherever it is met.

#include <string>
#include <vector>

namespace Storage {

// Owns a file descriptor; closes it when destroyed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; the errno of a failed close, else 0.
    int Close();

private:
    int m_fd;
};

// Sets the last export error to 112 and throws std::runtime_error(text), as
// every export reports a full disk, whichever call met it.
[[noreturn]] void ThrowDiskFull(const std::string& text);
// A failed write, create or flush of `path`: a full disk (ENOSPC, EDQUOT)
// as ThrowDiskFull("disk is full"), any other errno as a filesystem error.
[[noreturn]] void ThrowWriteError(const char* what, const std::string& path, int error);

// The temporary name a file is written under until its task succeeds:
// beside `path`, ending ".exporting", and a new one at every call, unique in
// this process and among processes (it holds the process id), so that two
// exports into one folder never write into one file.
std::string ExportTempPath(const std::string& path);
// Creates a new temporary for `path` (ExportTempPath) exclusively, never
// opening a file that is there already, with permissions `mode`; returns its
// descriptor (the caller closes it) and its name in `temp`, or -1 with the
// errno in `error`.
int OpenExportTemporary(const std::string& path, unsigned mode, std::string& temp, int& error);
// The same; a failure throws as ThrowWriteError.
int CreateExportTemporary(const std::string& path, unsigned mode, std::string& temp);
// Creates the file `path`, which must not be there, holding `bytes`. Errors
// are std::system_error with the system's error.
void WriteNewFile(const std::string& path, const std::string& bytes);

// Flushes the written file at `path` to the disk, as it must be before it is
// renamed in (a crash or a stick pulled out would otherwise leave a whole
// file's name on a file cut short). A failure throws as ThrowWriteError (EIO
// of a network share's write-back among them).
void FlushFile(const std::string& path);
// Flushes the folders that hold `paths` (each once), so that the names
// renamed into them, created or removed, stay after a crash. A folder that is
// gone, or that cannot be opened to be flushed (EACCES, EPERM: a drop box its
// user may write into but not list), is passed over; a failure throws as
// FlushFile does.
void FlushFolders(const std::vector<std::string>& paths);

// Moves the finished file at `temporary` to `path`, or when something is
// there to the first free name with a number after the name, " 1", " 2", ...
// before the extension; never over a file. Returns the name given; throws a
// filesystem error when no name can be had.
std::string MoveToFreeName(const std::string& temporary, const std::string& path);

}  // namespace Storage
