#pragma once
// How every export writes its files, for both engines: under a temporary of
// its own beside the final name, created exclusively, flushed to the disk and
// renamed in, the folders flushed after; a new media file under the first
// free name; and a full disk reported alike wherever it is met.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FolderLock.h"

namespace Storage {

// Owns a file descriptor; closes it when destroyed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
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

// Whether something stands at `path` (a dangling link too), or may: a drive
// that cannot tell (EIO, ENOTCONN) keeps what depends on it, and a name it
// cannot tell free is not taken.
bool MayStand(const std::string& path) noexcept;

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

// The temporaries one writer makes (a task's copy, a media file, the index
// and settings files that end a batch): a file is written under a temporary
// beside its final name, "<final name>.<pid>-<n>.exporting", created
// exclusively, so that two exports into one folder never write into one
// file. In each folder a writer writes into, its temporaries share one
// "<pid>-<n>", and beside them stands the lock file ".<pid>-<n>.exporting",
// held under an exclusive flock(2) from before the first of them is made
// until the writer is released, once the last was renamed in or removed. The
// lock file names the machine that made it (HostIdentity) and, a line each,
// the temporaries made under it.
//
// An export that ended without removing its temporaries (killed, cut off by
// a lost drive or power) leaves them with its lock file: the first temporary
// a writer makes in a folder (or RemoveLeftovers, where it makes none there)
// removes the temporaries that a lock file of this user on this machine
// names, once it holds that lock file itself, and the lock file with them.
// Only names that are plain file names carrying the lock file's token are
// taken, and only while they are regular files of this user. Nothing else is
// removed: not a file only named like a temporary (a user's, an earlier
// version's, one its writer could make no lock file for), not what a lock
// file of another user names (in a folder others may write into) or of
// another machine (a share's locks need not reach from one machine to
// another), not what one held by a running export names, nor anything where
// the file system refuses locks or the folder cannot be listed (a drop box).
class ExportTemporaries {
public:
    ExportTemporaries() = default;
    // Releases the lock files (see Release).
    ~ExportTemporaries();
    ExportTemporaries(const ExportTemporaries&) = delete;
    ExportTemporaries& operator=(const ExportTemporaries&) = delete;

    // Creates a new temporary for `path` exclusively, never opening a file
    // that is there already, with permissions `mode`; returns its descriptor
    // (the caller closes it) and its name in `temp`, or -1 with the errno in
    // `error`.
    int Open(const std::string& path, unsigned mode, std::string& temp, int& error);
    // The name of a new temporary for `path`, for a writer that creates the
    // file itself; no file has that name now.
    std::string Name(const std::string& path);
    // Removes the lock files and lets them go. Call once every temporary was
    // renamed in or removed.
    void Release() noexcept;
    // Removes what exports of this user on this machine left in `folder`, as
    // the first temporary made there does, for a writer that makes none
    // there (what it was to write stands already). Each folder is cleared
    // once for a writer, by this or by its first temporary there.
    void RemoveLeftovers(const std::string& folder);

private:
    struct Group {
        std::string folder;
        std::string token;            // "<pid>-<n>"
        FileDescriptor lock;          // -1 where no lock file could be made
        bool recording = false;       // the lock file names the temporaries
        std::set<std::string> names;  // the final names given a temporary
    };
    Group& GroupFor(const std::string& folder, const std::string& name);
    // The temporary of `path` in `group`, its final name taken.
    static std::string Take(Group& group, const std::string& path);
    // Names `temp` in the group's lock file.
    static void Record(Group& group, const std::string& temp);
    std::vector<std::unique_ptr<Group>> m_groups;
    std::set<std::string> m_cleared;  // the folders cleared of leftovers
};

// This machine as the lock files of ExportTemporaries name it:
// HostIdentityOf the machine id (/etc/machine-id, else
// /var/lib/dbus/machine-id) and the host name; empty when neither can be had
// (its leftovers are then never removed).
const std::string& HostIdentity();
// "<hash> <host name>" on one line: the hash is the HMAC-SHA256 of the
// machine id under this program's own key, in lower-case hex (empty without
// a machine id), so that the id itself is never written.
std::string HostIdentityOf(const std::string& machineId, const std::string& hostName);

// The exclusive lock (platform::FolderLock) exports hold on a folder while
// they look at a name in it and then act on it (a placement, a removal, the
// merge of an earlier export's day index and settings into new ones):
// exports of this machine into one folder, in other processes or threads,
// then never act between another's look and its act, which a drive that
// renames only plainly could not keep apart by itself. The archive engine
// takes the same lock on an archive folder while it reads its index files
// and writes what it learnt from them.
using ExportFolderLock = platform::FolderLock;

// What one export made at its destination, for its clean-up when it fails:
// the folders it created itself and the files it placed where none stood
// before. Remove takes away only those files, and only while they are still
// the ones it placed (or put over them itself), and each of those folders
// only once it is empty: it never removes what another export wrote, nor a
// file of another that it replaced.
class ExportPlacements {
public:
    // Creates `folder` with its parents; records those this call made and
    // gives them, deepest first. A folder another writer made meanwhile is
    // not this export's. Throws a filesystem error.
    std::vector<std::string> CreateFolders(const std::string& folder);
    // Renames the finished temporary `temp` to `path`, replacing a file
    // there. Where none stands, the name is taken in one step
    // (platform::File::RenameNoReplace: RENAME_NOREPLACE, or an exclusive
    // create renamed over where the drive has no such rename) and recorded
    // with the file placed (a rename keeps its number); a name that was
    // taken is replaced and not recorded. Placements and removals in one
    // folder hold its lock (flock(2)), so that exports of this machine never
    // act between another's look at a name and its rename or removal.
    // `earlier` holds what the same writer placed before (the earlier tasks
    // of a batch): a file of its own that this replaces is still its own,
    // and is recorded there as the file put over it. `mayReplace`, when
    // given, is asked under the folder's lock whether the file standing at
    // `path` may be replaced; when it says no, nothing is done and false is
    // returned (true once `temp` is in place). Throws a filesystem error.
    bool Place(const std::string& temp, const std::string& path, ExportPlacements* earlier = nullptr,
               const std::function<bool()>& mayReplace = {});
    // Takes over what `other` recorded, leaving it empty.
    void Take(ExportPlacements& other);
    // Removes the files recorded but those `keep` names, and the folders
    // recorded once empty (a failure is logged and the rest is still tried),
    // and forgets them. Gives the files it removed.
    std::vector<std::string> Remove(const std::function<bool(const std::string&)>& keep = {}) noexcept;
    void Forget();

private:
    struct File {
        std::string path;
        platform::File::Identity placed;  // what the name showed when placed
    };
    std::vector<File> m_files;
    std::vector<std::string> m_folders;
};

}  // namespace Storage
