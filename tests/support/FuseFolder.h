#pragma once
// A folder on the test FUSE file system (tools/gavex_testfs.cpp) for the life
// of the object: a passthrough over a backing folder of its own that takes a
// plain rename but refuses rename flags (RENAME_NOREPLACE) and links, as
// exFAT through FUSE, FAT images, shared folders of virtual machines and
// network mounts do; optionally with hard links (NFS), linked names with
// inode numbers of their own (sshfs), inode numbers that libfuse gives (a
// node for each name, as libfuse's file systems are mounted by default),
// one link reported for every file (sshfs), names beginning with a dot refused,
// open files that cannot be removed, a file placed by another writer just
// before a rename, link or exclusive create, or put over the new name just
// after a rename or link, a second mount of another's folder, a fault at
// close, fsync, a folder's flush, rename, open (from the n-th one on), read,
// the opening of a folder (a drop box that cannot be listed) or its listing
// past its first names (a failing drive), names that
// fail their stat after the fault (a drive gone), writes
// held until several files were created, writes or an exclusive create held
// until a file appears, slow writes or mkdirs, a file cut
// short while it is read, advisory locks refused or kept as NFS keeps
// flock, the kernel's attribute and name caches, and a log of the calls.
// Mounting needs /dev/fuse and the right to mount (root): a test checks
// mounted() and skips with whyNot(). The destructor unmounts even when the
// test failed; should the test process die, the file system's process
// follows it (parent-death signal) and FUSE's auto_unmount takes the mount
// away.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace gavex_test {

// What the test file system does beyond a passthrough.
struct FuseFolderOptions {
    // "close", "fsync", "fsyncdir", "rename" (onto a matching path), "open", "read",
    // "opendir" or "readdir" (a listing that fails partway) fails, or several
    // separated by '|' ("open|opendir"); nothing when empty
    std::string failOn{};
    int failErrno = 0;      // with this errno
    // For paths (from the mount's root, "/drop/a.mkv") that hold this; all
    // when empty. Ending in '$': for paths that end with the rest ("/drop$":
    // the folder itself, not what it holds). Several separated by '|': for
    // paths any of them names.
    std::string failMatch{};
    // With "open": a file opens this often, then fails. With "readdir": a
    // listing gives "." and "..", then this many names in byte order, then
    // fails (a folder of no more names lists whole).
    int failAfter = 0;
    // Once the fault above was injected, every stat (and lookup: open,
    // access) of a path this matches, by failMatch's rules, fails with
    // failErrno; nothing when empty.
    std::string thenFailStat{};
    int gate = 0;           // writes wait until this many files were created
    int writeDelayMs = 0;   // each write waits this long first
    int mkdirDelayMs = 0;   // each mkdir waits this long first
    // The first read of a file whose path holds cutMatch that reaches byte
    // cutAt cuts the file to cutTo bytes first; nothing when empty.
    std::string cutMatch{};
    long long cutAt = 0;
    long long cutTo = 0;
    int cutOpen = 0;  // only through the cutOpen-th open of the file; any when 0
    bool noLocks = false;   // flock(2) and POSIX locks fail with ENOLCK
    // flock(2) as on NFS: LOCK_EX on a descriptor open only for reading and
    // LOCK_SH on one open only for writing fail with EBADF; noLocks wins.
    bool nfsLocks = false;
    // The kernel keeps attributes and names this long (stat through the
    // mount is not told of changes to the backing files); none when 0.
    double attrTimeoutS = 0;
    double entryTimeoutS = 0;
    bool log = false;       // keep the calls for Calls()
    bool links = false;     // hard links work (NFS), rename flags are still refused
    // With links: a name made by link(2) has an inode number of its own,
    // kept while the name stands and carried along by a rename of it. For
    // mounts with use_ino: with noUseIno libfuse does this itself.
    bool linkInos = false;
    // Mounted as libfuse's file systems are by default (without use_ino):
    // inode numbers are libfuse's, one node for each name, so a name made
    // by link(2) shows another number than the name linked from, kept while
    // it stands and carried along by a rename; with attrTimeoutS the linked
    // from name's cached link count stays until the timeout (libfuse's
    // defaults are 1 s each for attributes and names).
    bool noUseIno = false;
    bool oneLink = false;  // stat reports one link for every regular file (sshfs)
    bool noDotNames = false;  // names beginning with a dot cannot be created (EACCES)
    bool busyUnlink = false;  // an open file cannot be removed (EBUSY)
    // The first rename, link or exclusive create (O_CREAT|O_EXCL) onto a free
    // path holding this (ending with it, when it ends in '$') finds a file
    // another writer placed there just before; nothing when empty.
    std::string placeRace{};
    // The first rename or link onto a path this matches (as placeRace does),
    // once it succeeded, is followed before the call returns by another
    // writer's file ("replaced by another writer\n", another inode number)
    // put over the new name; nothing when empty.
    std::string placeAfter{};
    // The folder that holds the files, shared with another mount (another
    // machine's view of one share); a folder of its own when empty.
    std::string backing{};
    // Writes to paths holding holdMatch wait until the backing folder holds
    // holdUntil (20 s at most).
    std::string holdMatch{};
    std::string holdUntil{};
    // A file created exclusively (O_CREAT|O_EXCL) at a path this matches
    // (as failMatch does) is held at its first close: the close logs "held
    // PATH" and waits for holdUntil as holdMatch's writes do, while the
    // empty file stands; nothing when empty.
    std::string holdCreate{};
    int maxRead = 0;  // the kernel reads at most this many bytes at a time; its own when 0
};

class FuseFolder {
public:
    using Options = FuseFolderOptions;

    explicit FuseFolder(const std::string& tag, const Options& options = {})
        : m_dir(tag),
          m_mountPoint(m_dir / "mount"),
          m_backing(options.backing.empty() ? m_dir / "backing" : options.backing),
          m_logPath(m_dir / "calls.txt")
    {
        if (std::string(GAVEX_TESTFS_PROGRAM).empty()) {
            m_whyNot = "the test file system was not built (no libfuse3)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_whyNot = "/dev/fuse is missing or not usable here";
            return;
        }
        std::filesystem::create_directories(m_mountPoint);
        std::filesystem::create_directories(m_backing);
        std::string mountOptions = "backing=" + m_backing + ",auto_unmount";
        if (!options.failOn.empty())
            mountOptions += ",fail_on=" + options.failOn + ",fail_errno=" + std::to_string(options.failErrno);
        if (!options.failMatch.empty())
            mountOptions += ",fail_match=" + options.failMatch;
        if (options.failAfter > 0)
            mountOptions += ",fail_after=" + std::to_string(options.failAfter);
        if (!options.thenFailStat.empty())
            mountOptions += ",then_fail_stat=" + options.thenFailStat;
        if (options.mkdirDelayMs > 0)
            mountOptions += ",mkdir_delay_ms=" + std::to_string(options.mkdirDelayMs);
        if (!options.cutMatch.empty())
            mountOptions += ",cut_match=" + options.cutMatch + ",cut_at=" + std::to_string(options.cutAt) +
                            ",cut_to=" + std::to_string(options.cutTo) +
                            (options.cutOpen > 0 ? ",cut_open=" + std::to_string(options.cutOpen) : std::string());
        if (options.noLocks)
            mountOptions += ",no_locks";
        if (options.nfsLocks)
            mountOptions += ",nfs_locks";
        if (options.attrTimeoutS > 0)
            mountOptions += ",attr_timeout=" + std::to_string(options.attrTimeoutS);
        if (options.entryTimeoutS > 0)
            mountOptions += ",entry_timeout=" + std::to_string(options.entryTimeoutS);
        if (options.gate > 0)
            mountOptions += ",gate=" + std::to_string(options.gate);
        if (options.writeDelayMs > 0)
            mountOptions += ",write_delay_ms=" + std::to_string(options.writeDelayMs);
        if (options.log)
            mountOptions += ",oplog=" + m_logPath;
        if (options.links)
            mountOptions += ",links";
        if (options.linkInos)
            mountOptions += ",link_inos";
        if (options.noDotNames)
            mountOptions += ",no_dot_names";
        if (options.busyUnlink)
            mountOptions += ",busy_unlink";
        if (options.maxRead > 0)
            mountOptions += ",max_read=" + std::to_string(options.maxRead);
        if (!options.holdMatch.empty())
            mountOptions += ",hold_match=" + options.holdMatch;
        if (!options.holdCreate.empty())
            mountOptions += ",hold_create=" + options.holdCreate;
        if (!options.holdMatch.empty() || !options.holdCreate.empty())
            mountOptions += ",hold_until=" + options.holdUntil;
        if (options.noUseIno)
            mountOptions += ",no_use_ino";
        if (options.oneLink)
            mountOptions += ",one_link";
        if (!options.placeRace.empty())
            mountOptions += ",place_race=" + options.placeRace;
        if (!options.placeAfter.empty())
            mountOptions += ",place_after=" + options.placeAfter;
        const std::string errors = m_dir / "testfs-errors.txt";
        const std::vector<std::string> args = {GAVEX_TESTFS_PROGRAM, m_mountPoint, "-f", "-o", mountOptions};
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int errorsFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (errorsFd >= 0)
                ::dup2(errorsFd, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (errorsFd >= 0)
            ::close(errorsFd);
        if (m_pid < 0) {
            m_whyNot = "cannot start the test file system";
            return;
        }
        // Until the mount is there or the file system's process has ended
        // (mounting refused); a deadline only against a hung start.
        constexpr long kFuseMagic = 0x65735546;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            struct statfs info {};
            if (::statfs(m_mountPoint.c_str(), &info) == 0 && info.f_type == kFuseMagic) {
                m_mounted = true;
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_whyNot = "mounting a FUSE file system is not permitted here: " + ReadFileString(errors);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_whyNot = "the test file system did not come up";
    }

    ~FuseFolder()
    {
        if (m_mounted)
            ::umount2(m_mountPoint.c_str(), MNT_DETACH);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& whyNot() const { return m_whyNot; }
    // The mounted folder, and the folder that holds its files.
    const std::string& path() const { return m_mountPoint; }
    const std::string& backing() const { return m_backing; }
    std::string operator/(const std::string& name) const { return m_mountPoint + "/" + name; }
    // The calls logged so far ("create PATH O_CREAT O_EXCL", "open PATH",
    // "rename FROM TO", "link FROM TO") and the faults done ("raced PATH",
    // "replaced PATH", "held PATH"), paths from the mount's root.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::string text = ReadFileString(m_logPath);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

private:
    TempDir m_dir;
    std::string m_mountPoint, m_backing, m_logPath;
    pid_t m_pid = -1;
    bool m_mounted = false;
    std::string m_whyNot;
};

}  // namespace gavex_test
