/*
 * Implements disk files over POSIX descriptors, an in-memory file over a byte buffer, and the two
 * exception types they throw. Each File method checks its descriptor, retries a call cut short by
 * a signal, and turns a failing errno into a FileException through ErrnoToCause, whose cause
 * indexes FileCauseText for the message. ReplaceWhole chains Open, Write, Flush, Close and Rename:
 * it writes a temporary beside the target, carries over mode and owner, flushes, renames, then
 * syncs the folder. RenameNoReplace first tries a one-step no-replace rename and falls back to an
 * exclusive claim. MemFile serves the same interface over owned, borrowed or read-only storage,
 * copying borrowed bytes into owned storage when it must grow.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Indexed by FileException::Cause, so the order of the texts must follow that enum's numbering (0
// to 14); any other value, a negative one included, gives "unknown error".
const char* FileCauseText(int cause) {
    static const char* const kTexts[] = {
        "no error",
        "an unspecified error occurred",
        "the file could not be located",
        "all or part of the path is invalid",
        "the permitted number of open files was exceeded",
        "the file could not be accessed",
        "there was an attempt to use an invalid file handle",
        "the current working directory cannot be removed",
        "there are no more directory entries",
        "there was an error trying to set the file pointer",
        "there was a hardware error",
        "a sharing violation occurred",
        "there was an attempt to lock a region that was already locked",
        "the disk is full",
        "the end of file was reached",
    };
    if (cause >= 0 && cause < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) return kTexts[cause];
    return "unknown error";
}

// Indexed by ArchiveException::Cause (0 to 8), with the same fallback as FileCauseText.
const char* ArchiveCauseText(int cause) {
    static const char* const kTexts[] = {
        "no error",
        "an unspecified error occurred",
        "there was an attempt to write to an archive opened for loading",
        "the end of file was reached while reading an object",
        "there was an attempt to read from an archive opened for storing",
        "the file has an invalid format",
        "there was an attempt to read an object into an object of the wrong type",
        "there was an attempt to read an object with a different version of the class",
        "the buffer is full",
    };
    if (cause >= 0 && cause < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) return kTexts[cause];
    return "unknown error";
}

// Builds the what() text as cause text, then the file name in parentheses, then strerror of
// osError; e.g. cause 2 with ENOENT on "a.bin" gives "the file could not be located (a.bin): " and
// the system's text.
std::string FileWhat(int cause, long osError, const std::string& fileName) {
    std::string s = FileCauseText(cause);
    if (!fileName.empty()) s += " (" + fileName + ")";
    if (osError != 0) s += ": " + std::string(std::strerror(static_cast<int>(osError)));
    return s;
}

// Reads until `count` bytes or the end of the file; a signal does not cut the
// read short. `readSome(dst, n, done)` is one read(2)-like call for bytes
// [done, done + n).
template <typename ReadSome>
std::size_t ReadFully(char* p, std::size_t count, const std::string& path, ReadSome readSome) {
    std::size_t done = 0;
    while (done < count) {
        // done is passed so that a positional reader can add it to its start offset; a reader that
        // moves the file position itself ignores it.
        ssize_t n = readSome(p + done, count - done, done);
        if (n < 0) {
            // EINTR retries the same range; any other failure throws, and the bytes already read
            // are not reported.
            if (errno == EINTR) continue;
            FileException::ThrowErrno(errno, path);
        }
        // Zero is the end of the file, and the count read so far is returned short.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The replacement takes the replaced file's mode and, where this process may
// set it, its owner.
void KeepModeAndOwner(int fd, const struct stat& old, const std::string& path) {
    // Only the low 12 mode bits (permissions, set-id, sticky) are copied. A failing chmod throws,
    // while chown is asked only when owner or group differ and its failure is ignored, so the file
    // then stays owned by this process.
    if (::fchmod(fd, old.st_mode & 07777) != 0) FileException::ThrowErrno(errno, path);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)!::fchown(fd, old.st_uid, old.st_gid);
}

// Gives the open file `fd` an owner, group and mode, asking the system only
// for what differs from what the file has (a drive that gives every file one
// owner and mode, as FAT does, refuses any change); 0, or the errno value of
// the refusal.
int GiveOwnership(int fd, const FileOwnership& wanted) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    const bool owned = now.st_uid == wanted.owner && now.st_gid == wanted.group;
    // fchown is asked only for a differing owner or group, so a drive that refuses any change
    // still succeeds when the file already matches.
    if (!owned && ::fchown(fd, wanted.owner, wanted.group) != 0) return errno;
    // After the owner: a change of owner may clear the set-id bits.
    if ((!owned || (now.st_mode & 07777) != (wanted.mode & 07777)) && ::fchmod(fd, wanted.mode & 07777) != 0)
        return errno;
    return 0;
}

// Makes a rename in the folder of `path` last; a folder that cannot be
// opened or flushed leaves the rename done all the same.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // No slash means the current folder, a slash only at the front means the root: "a/b/c.dat"
    // gives "a/b", "/c.dat" gives "/", "c.dat" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------
FileException::FileException(int cause, long osError, std::string fileName)
    : Exception(FileWhat(cause, osError, fileName)),
      m_cause(cause),
      m_lOsError(osError),
      m_strFileName(std::move(fileName)) {}

// Several errno values share one cause, e.g. EEXIST and ENOTEMPTY become accessDenied; unlisted
// values become genericException, while the errno itself still travels in m_lOsError.
int FileException::ErrnoToCause(int err) {
    switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return accessDenied;
    case EBADF: return invalidFile;
    case ESPIPE:
    case EOVERFLOW: return badSeek;
    case EIO:
    case ENXIO:
    case ENODEV: return hardIO;
    case EBUSY:
    case ETXTBSY: return sharingViolation;
    case EDEADLK:
    case ENOLCK: return lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    default: return genericException;
    }
}

void FileException::ThrowErrno(int err, const std::string& fileName) {
    throw FileException(ErrnoToCause(err), err, fileName);
}

void FileException::Throw(int cause, long osError, const std::string& fileName) {
    throw FileException(cause, osError, fileName);
}

std::string FileException::GetErrorMessage() const { return what(); }

// Unlike FileException, the message has no system error part: cause text and, when given, the file
// name in parentheses.
ArchiveException::ArchiveException(int cause, std::string fileName)
    : Exception(std::string(ArchiveCauseText(cause)) + (fileName.empty() ? "" : " (" + fileName + ")")),
      m_cause(cause),
      m_strFileName(std::move(fileName)) {}

void ArchiveException::Throw(int cause, const std::string& fileName) { throw ArchiveException(cause, fileName); }

std::string ArchiveException::GetErrorMessage() const { return what(); }

// ---------------------------------------------------------------------------
File::File() = default;

// error is thrown only after Open failed, and every failing path of Open assigns it, so it carries
// the real cause.
File::File(const std::string& path, unsigned openFlags) {
    FileException error(FileException::none, 0, path);
    if (!Open(path, openFlags, &error)) throw error;
}

File::~File() {
    if (m_fd >= 0) ::close(m_fd);
}

bool File::Open(const std::string& path, unsigned openFlags, FileException* error) {
    // Reopening closes any descriptor held, so one File can be reused; m_path is set first so that
    // errors and GetFileName name the new path even when the open fails.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_path = path;
    int flags = O_CLOEXEC;
    // Only the low two bits choose the access mode; the value 3 falls to read-only, and the share,
    // type and os flags lie outside these bits and are never read.
    switch (openFlags & 3u) {
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    // Without modeCreate a missing file fails with ENOENT; with it, the file is created with 0666
    // less the umask and truncated unless modeNoTruncate is given.
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        if (error) *error = FileException(FileException::ErrnoToCause(err), err, path);
        return false;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    // A folder can be opened read-only, so it is refused here as accessDenied with EISDIR; when
    // fstat itself fails the file is kept and its length left unknown.
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error) *error = FileException(FileException::accessDenied, EISDIR, path);
        return false;
    }
    m_fd = fd;
    m_lengthKnown = known;
    // Only a successful fstat records the size; otherwise LengthAtOpen asks GetLength each time.
    m_lengthAtOpen = known && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

std::size_t File::Read(void* buffer, std::size_t count) {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    // read advances the shared position itself, so the lambda ignores done; the result is short
    // only at the end of the file.
    return ReadFully(static_cast<char*>(buffer), count, m_path,
                     [this](char* dst, std::size_t n, std::size_t) { return ::read(m_fd, dst, n); });
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    return ReadFully(static_cast<char*>(buffer), count, m_path,
                     [this, offset](char* dst, std::size_t n, std::size_t done) {
                         // Each pread starts at offset + done, so after a partial read the next
                         // call continues where the last stopped, and the file position is never
                         // moved.
                         return ::pread(m_fd, dst, n, static_cast<off_t>(offset + done));
                     });
}

void File::Write(const void* buffer, std::size_t count) {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            FileException::ThrowErrno(errno, m_path);
        }
        // A zero-byte write for a nonzero count is taken as a full disk, so the loop cannot spin
        // without progress.
        if (n == 0) FileException::Throw(FileException::diskFull, ENOSPC, m_path);
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t File::Seek(std::int64_t offset, unsigned from) {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    // Any other value of from, begin included, seeks from the start.
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (r < 0) {
        int err = errno;
        // EINVAL from lseek becomes badSeek here rather than the badPath that ErrnoToCause would
        // give it.
        FileException::Throw(err == EINVAL ? FileException::badSeek : FileException::ErrnoToCause(err), err, m_path);
    }
    return static_cast<std::uint64_t>(r);
}

std::uint64_t File::GetPosition() const {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0) FileException::ThrowErrno(errno, m_path);
    return static_cast<std::uint64_t>(r);
}

std::uint64_t File::GetLength() const {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    struct stat st;
    if (::fstat(m_fd, &st) != 0) FileException::ThrowErrno(errno, m_path);
    // Asked anew on every call, so it reflects writes and truncation since the open, unlike
    // LengthAtOpen.
    return static_cast<std::uint64_t>(st.st_size);
}

void File::SetLength(std::uint64_t length) {
    if (m_fd < 0) FileException::Throw(FileException::invalidFile, EBADF, m_path);
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) FileException::ThrowErrno(errno, m_path);
}

void File::Flush() {
    if (m_fd < 0) return;
    // A descriptor that cannot be synced (EINVAL, EROFS) is not reported; flushing a closed File
    // does nothing.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) FileException::ThrowErrno(errno, m_path);
}

void File::Close() {
    if (m_fd < 0) return;
    int fd = m_fd;
    // Cleared before close, so the object counts as closed even when close reports a failure, and
    // the destructor never closes the number again; EINTR is not reported.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) FileException::ThrowErrno(errno, m_path);
}

void File::Abort() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

std::string File::GetFileName() const {
    auto pos = m_path.find_last_of('/');
    // "a/b/c" gives "c"; a path ending in '/' gives an empty name.
    return pos == std::string::npos ? m_path : m_path.substr(pos + 1);
}

void File::Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0) FileException::ThrowErrno(errno, path);
}

void File::Rename(const std::string& from, const std::string& to) {
    // rename replaces an existing `to` in one step; the exception names `from`.
    if (::rename(from.c_str(), to.c_str()) != 0) FileException::ThrowErrno(errno, from);
}

namespace {

File::Identity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

int File::RenameNoReplace(const std::string& from, const std::string& to) noexcept {
    std::optional<Identity> placed;
    return RenameNoReplace(from, to, placed);
}

int File::RenameNoReplaceAtOnce(const std::string& from, const std::string& to,
                                std::optional<Identity>& placed) noexcept {
    // Reset first, so every failure leaves it empty.
    placed.reset();
    // A rename keeps the file's number: what `from` shows now, `to` shows
    // once renamed (unless another writer replaces it meanwhile, which a
    // later look then tells).
    struct stat moved {};
    // lstat rather than stat, so a symbolic link is identified as the link itself, which is what
    // the rename moves.
    const bool known = ::lstat(from.c_str(), &moved) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return errno;
    if (known) placed = IdentityOf(moved);
    return 0;
}

bool File::NoRenameFlags(int error) noexcept {
    // EINVAL: a file system without the flag (NFS, FAT, CIFS, most FUSE
    // file systems).
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int File::RenameOverClaim(const std::string& from, const std::string& to, std::optional<Identity>& placed) noexcept {
    placed.reset();
    struct stat moved {};
    const bool known = ::lstat(from.c_str(), &moved) == 0;
    // `to` is claimed by creating it exclusively (which fails while anything
    // is there), then `from` is renamed over the claim. Another writer can
    // take the name only by replacing the claim itself, which is checked up
    // to the rename.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // EEXIST here means something already holds `to`; `from` has not been touched.
    if (fd < 0) return errno;
    struct stat claimed {};
    const bool claimKnown = ::fstat(fd, &claimed) == 0;
    // The claim holds no data: a failure its close reports loses nothing.
    ::close(fd);
    // The name must still show the claim's device and inode and still be empty; a writer who
    // replaced it or wrote into it makes this false.
    const auto stillOurs = [&] {
        struct stat now {};
        return claimKnown && ::lstat(to.c_str(), &now) == 0 && now.st_dev == claimed.st_dev &&
               now.st_ino == claimed.st_ino && now.st_size == 0;
    };
    // The claim was replaced between its creation and this look: the other writer's file is left
    // alone and EEXIST reported.
    if (!stillOurs()) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int failed = errno;
        // The claim is removed only while it is still the claim, so nothing another writer put at
        // `to` is deleted.
        if (stillOurs()) ::unlink(to.c_str());
        return failed;
    }
    if (known) placed = IdentityOf(moved);
    return 0;
}

int File::RenameNoReplace(const std::string& from, const std::string& to, std::optional<Identity>& placed) noexcept {
    const int error = RenameNoReplaceAtOnce(from, to, placed);
    // Only a failure for the flags falls back; EEXIST and every other error of the one-step rename
    // are returned as they are.
    return NoRenameFlags(error) ? RenameOverClaim(from, to, placed) : error;
}

std::string File::TemporaryPathBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // Process id plus a process-wide atomic counter: the third call in process 4242 for "x.cfg"
    // gives "x.cfg.tmp4242_2"; processes differ by pid, threads of one process by the counter.
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

bool File::ReplaceWhole(const std::string& path, const std::function<void(File&)>& write, ReplaceFlush flush,
                        FileException* error, const FileOwnership* newFile) {
    struct stat old {};
    // stat follows a symbolic link, so a link to a regular file counts as replaced: the rename
    // puts the new file in place of the link, with the mode and owner of the link's target.
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    // What could not be opened as a file is not replaced either.
    if (replacing && !S_ISREG(old.st_mode)) {
        if (error) *error = FileException(FileException::accessDenied, S_ISDIR(old.st_mode) ? EISDIR : EACCES, path);
        return false;
    }
    const std::string temporary = TemporaryPathBeside(path);
    File file;
    // modeCreate truncates a leftover of the same name; on failure error is filled and nothing
    // exists to clean up.
    if (!file.Open(temporary, modeCreate | modeWrite | typeBinary, error)) return false;
    if (!replacing && newFile) {
        // Given before any byte is written, so a refusal leaves no file with wrong owner or mode;
        // the temporary is closed and removed.
        if (const int refused = GiveOwnership(file.GetHandle(), *newFile)) {
            file.Abort();
            ::unlink(temporary.c_str());
            if (error) *error = FileException(FileException::accessDenied, refused, path);
            return false;
        }
    }
    try {
        write(file);
        // Copied after writing but before the flush, so the mode change is flushed with the data.
        if (replacing) KeepModeAndOwner(file.GetHandle(), old, path);
        // Renamed unflushed, the replacement could be found empty or cut
        // short after a crash where the old file was whole.
        if (replacing || flush == ReplaceFlush::always) file.Flush();
        // Closed before the rename so that a failing close throws and the temporary is removed
        // rather than put in place.
        file.Close();
        Rename(temporary, path);
    } catch (...) {
        // Any exception, from write included, closes without throwing, removes the temporary and
        // passes on, leaving `path` as it was.
        file.Abort();
        ::unlink(temporary.c_str());
        throw;
    }
    // Without this a crash may undo the rename and bring the old file back.
    if (replacing) SyncFolderOf(path);
    return true;
}

// ---------------------------------------------------------------------------
MemFile::MemFile(std::size_t growBytes) : m_growBytes(growBytes ? growBytes : 1024) {}

// Capacity equals size, so the first write past the end grows through Reserve with the default
// step of 1024.
MemFile::MemFile(std::vector<std::uint8_t> bytes) : m_owned(std::move(bytes)) {
    m_data = m_owned.data();
    m_size = m_capacity = m_owned.size();
}

MemFile::MemFile(std::uint8_t* buffer, std::size_t size, std::size_t growBytes) { Attach(buffer, size, growBytes); }

MemFile::MemFile(std::span<const std::uint8_t> view) {
    m_data = const_cast<std::uint8_t*>(view.data());  // never written: m_readOnly
    m_size = m_capacity = view.size();
    m_borrowed = true;
    m_readOnly = true;
}

MemFile::~MemFile() = default;

// A MemFile has no path to open: this always fails with genericException.
bool MemFile::Open(const std::string& path, unsigned, FileException* error) {
    if (error) *error = FileException(FileException::genericException, 0, path);
    return false;
}

void MemFile::Attach(std::uint8_t* buffer, std::size_t size, std::size_t growBytes) {
    m_owned.clear();
    m_data = buffer;
    // A null buffer makes the size 0 whatever is passed; growBytes 0 keeps the buffer fixed, and
    // the position returns to the start.
    m_size = m_capacity = buffer ? size : 0;
    m_pos = 0;
    m_growBytes = growBytes;
    m_borrowed = true;
    m_readOnly = false;
}

std::size_t MemFile::Read(void* buffer, std::size_t count) {
    // After a seek past the end this returns 0, as at the end.
    if (m_pos >= m_size) return 0;
    std::size_t n = std::min(count, m_size - m_pos);
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return n;
}

std::size_t MemFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (offset >= m_size) return 0;
    std::size_t n = std::min<std::size_t>(count, m_size - static_cast<std::size_t>(offset));
    std::memcpy(buffer, m_data + offset, n);
    return n;
}

void MemFile::Reserve(std::size_t needed) {
    if (needed <= m_capacity) return;
    // A read-only view refuses growth before any size check on growBytes.
    if (m_readOnly) FileException::Throw(FileException::accessDenied, EACCES, {});
    // growBytes 0, which Attach sets for a fixed borrowed buffer, cannot grow: diskFull.
    if (m_growBytes == 0) FileException::Throw(FileException::diskFull, ENOSPC, {});
    std::size_t cap = std::max(needed, m_capacity + m_capacity / 2);
    // At least half again the capacity, rounded up to a multiple of m_growBytes: capacity 1000,
    // needed 1001, step 1024 gives max(1001, 1500) = 1500, rounded to 2048.
    cap = (cap + m_growBytes - 1) / m_growBytes * m_growBytes;
    if (m_borrowed) {
        // Borrowed bytes are copied into new owned storage; the borrowed buffer is not touched
        // again.
        std::vector<std::uint8_t> copy(cap);
        if (m_size) std::memcpy(copy.data(), m_data, m_size);
        m_owned.swap(copy);
        m_borrowed = false;
    } else {
        m_owned.resize(cap);
    }
    m_data = m_owned.data();
    m_capacity = cap;
}

void MemFile::Write(const void* buffer, std::size_t count) {
    if (m_readOnly) FileException::Throw(FileException::accessDenied, EACCES, {});
    // An empty write returns here, so it neither extends the file after a seek nor throws
    // diskFull.
    if (count == 0) return;
    Reserve(m_pos + count);
    // The gap left by a seek past the end is zeroed: size 4, position 10, writing 2 bytes zeroes
    // bytes 4 to 9 and leaves size 12.
    if (m_pos > m_size) std::memset(m_data + m_size, 0, m_pos - m_size);
    std::memcpy(m_data + m_pos, buffer, count);
    m_pos += count;
    m_size = std::max(m_size, m_pos);
}

std::uint64_t MemFile::Seek(std::int64_t offset, unsigned from) {
    std::int64_t base = from == current ? static_cast<std::int64_t>(m_pos)
                        : from == end   ? static_cast<std::int64_t>(m_size)
                                        : 0;
    std::int64_t pos = base + offset;
    // Unlike File, a position past the end is accepted and only a negative one throws; nothing is
    // allocated until a write.
    if (pos < 0) FileException::Throw(FileException::badSeek, EINVAL, {});
    m_pos = static_cast<std::size_t>(pos);
    return m_pos;
}

void MemFile::SetLength(std::uint64_t length) {
    if (m_readOnly) FileException::Throw(FileException::accessDenied, EACCES, {});
    // Growing zero-fills the new bytes; shrinking keeps the capacity and pulls the position back
    // to the new end.
    if (length > m_size) {
        Reserve(static_cast<std::size_t>(length));
        std::memset(m_data + m_size, 0, static_cast<std::size_t>(length) - m_size);
    }
    m_size = static_cast<std::size_t>(length);
    if (m_pos > m_size) m_pos = m_size;
}

void MemFile::Close() {
    // Releases owned storage and forgets a borrowed one; IsOpen stays true and the object can be
    // written again as an empty owned file, with a step of 0 restored to 1024 so it can grow.
    m_owned.clear();
    m_owned.shrink_to_fit();
    m_data = nullptr;
    m_size = m_capacity = m_pos = 0;
    m_borrowed = false;
    m_readOnly = false;
    if (m_growBytes == 0) m_growBytes = 1024;
}

std::vector<std::uint8_t> MemFile::TakeBytes() {
    std::vector<std::uint8_t> out;
    // Borrowed storage, a read-only view included, is copied; owned storage is cut to m_size and
    // moved out without a copy.
    if (m_borrowed) {
        out.assign(m_data, m_data + m_size);
    } else {
        m_owned.resize(m_size);
        out.swap(m_owned);
    }
    m_owned.clear();
    m_data = nullptr;
    m_size = m_capacity = m_pos = 0;
    m_borrowed = m_readOnly = false;
    if (m_growBytes == 0) m_growBytes = 1024;
    return out;
}

}  // namespace platform
