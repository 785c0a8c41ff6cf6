// A FUSE file system for tests: a passthrough over a backing folder that
// behaves as the drives with the fewest means do (exFAT through FUSE, a FAT
// image, shared folders of virtual machines, network and cloud mounts): it
// takes a plain rename but refuses every rename flag (RENAME_NOREPLACE and
// the others, EINVAL) and every hard or symbolic link (EPERM). On top, a test
// can choose faults:
//   links                hard links work (as on NFS, which still refuses the
//                        rename flags);
//   no_dot_names         creating a file whose name begins with a dot fails
//                        with EACCES (a share that takes no hidden names);
//   busy_unlink          removing a file that is open fails with EBUSY (a
//                        share that cannot remove an open file, FUSE that
//                        cannot rename it away);
//   link_inos            with links: a name made by link(2) has an inode
//                        number of its own (as libfuse file systems without
//                        use_ino and sshfs give), the same on every stat,
//                        kept when the name is renamed and gone with it;
//                        for mounts with use_ino (the default): without it
//                        libfuse gives every name its own number anyway;
//   no_use_ino           mounted as libfuse's high-level file systems are
//                        by default: libfuse numbers the nodes itself, one
//                        node for each name it was told of (its node id is
//                        the inode number), so that a name made by link(2)
//                        is another node to the kernel with another number,
//                        the same on every stat while the kernel keeps the
//                        name (a name it forgets, under memory pressure,
//                        may come back with a new one), carried along by a
//                        rename and shown by a name renamed over; the other
//                        name's cached attributes (its link count) stay
//                        until attr_timeout runs out. Removing an open file
//                        still removes its backing name at once (libfuse's
//                        hard_remove, no .fuse_hidden files);
//   one_link             stat reports one link for every regular file, as
//                        sshfs does;
//   place_race=TEXT      the first plain rename, link or exclusive create
//                        (O_CREAT|O_EXCL) onto a free path that holds TEXT
//                        (ends with it, when it ends in '$') finds a file
//                        placed there just before (another machine's,
//                        between a check and the call): the rename replaces
//                        it, the link and the create fail with EEXIST; once
//                        for each path;
//   place_after=TEXT     the first rename or link onto a path TEXT matches
//                        (as place_race does), once it has succeeded, is
//                        followed at once by another writer's file
//                        ("replaced by another writer\n") put over the new
//                        name, written beside it and renamed over it: the
//                        name shows another file with another inode number
//                        (with link_inos, the name's own number is gone)
//                        when the call returns; once for each path;
//   fail_on=CALL         the call that fails: close, fsync, fsyncdir (the
//                        flush of a folder), rename (onto a path that
//                        fail_match names), open, read,
//                        opendir (a folder that cannot be listed, as a drop
//                        box of mode 1733 is for others; the kernel opens a
//                        folder this way also for open(O_DIRECTORY), e.g. to
//                        fsync it; files in it are still created, written
//                        and renamed), or readdir (a listing that fails
//                        partway, as on a failing drive: see fail_after);
//                        several separated by '|'
//                        ("open|opendir"), fail_errno=N  with this errno,
//   fail_match=TEXT      for paths that contain TEXT (all when empty), or
//                        that end with TEXT when it ends in '$' ("/drop$":
//                        the folder drop, not what it holds); several
//                        separated by '|' for paths any of them names;
//   fail_after=N         with fail_on=open: a matching file opens N times,
//                        then every further open fails (N=1: the second);
//                        with fail_on=readdir: every listing of a matching
//                        folder gives "." and "..", then its first N names
//                        in byte order, and the read after them fails (a
//                        folder of N names or fewer lists whole);
//   then_fail_stat=TEXT  once fail_on's fault was injected (any call), every
//                        stat and lookup of a path TEXT matches (as
//                        fail_match does) fails with fail_errno: a drive gone
//                        after a failed write; until then they stat as ever;
//   gate=N               writes wait until N files have been created (so that
//                        writers started together overlap), at most
//                        gate_ms milliseconds (default 20000);
//   write_delay_ms=N     each write waits this long first;
//   hold_match=TEXT,hold_until=NAME
//                        writes to paths that hold TEXT wait until the
//                        backing folder holds NAME (at most gate_ms), so that
//                        a test can run something while a writer is midway;
//   hold_create=TEXT     with hold_until: a file created exclusively
//                        (O_CREAT|O_EXCL) at a path TEXT matches (as
//                        fail_match does) is held at its first close: the
//                        close logs "held PATH" and waits as hold_match's
//                        writes do before it returns, so that a test can
//                        run something while a writer's empty claim of a
//                        name stands (the create itself returns at once:
//                        the kernel keeps the folder locked during a create,
//                        which would hold every lookup in it too);
//   mkdir_delay_ms=N     each mkdir waits this long first (a slow share or
//                        stick: writers making the same new folder overlap);
//   cut_match=TEXT,cut_at=OFFSET,cut_to=SIZE
//                        the first read of a file whose path contains TEXT
//                        that reaches byte OFFSET first cuts the backing file
//                        to SIZE bytes (a recorder freeing space while the
//                        file is copied), then reads from the cut file;
//   cut_open=N           only a read through the N-th open of such a file
//                        cuts it (the copy's, after those of a listing);
//   max_read=N           the kernel reads at most N bytes at a time;
//   no_locks             flock(2) and POSIX locks on its files fail with
//                        ENOLCK (without it the kernel keeps them locally);
//   nfs_locks            flock(2) as Linux keeps it on NFS, by whole-file
//                        POSIX locks: LOCK_EX on a descriptor open only for
//                        reading, and LOCK_SH on one open only for writing,
//                        fail with EBADF; other locks are taken on the
//                        backing file, so that two opens conflict (no_locks
//                        wins where both are given);
//   attr_timeout=S, entry_timeout=S
//                        the kernel keeps attributes and names this many
//                        seconds (0 without them): stat through the mount
//                        gives the cached size and times while the backing
//                        file changes, as NFS, CIFS and FUSE caches do;
//   oplog=FILE           appends "create|open|rename|link PATH..." lines,
//                        and "raced|replaced|held PATH" for the faults.
// Usage: gavex_testfs MOUNTPOINT -f -o backing=FOLDER[,option=value...]

#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Options {
    char* backing = nullptr;
    char* failOn = nullptr;
    int failErrno = 0;
    char* failMatch = nullptr;
    int gate = 0;
    int gateMs = 20000;
    int writeDelayMs = 0;
    char* oplog = nullptr;
    int failAfter = 0;
    int mkdirDelayMs = 0;
    char* cutMatch = nullptr;
    long long cutAt = 0;
    long long cutTo = 0;
    int cutOpen = 0;
    int links = 0;
    int noDotNames = 0;
    int busyUnlink = 0;
    char* placeRace = nullptr;
    char* placeAfter = nullptr;
    char* holdMatch = nullptr;
    int maxRead = 0;
    char* holdUntil = nullptr;
    int noLocks = 0;
    int nfsLocks = 0;
    int linkInos = 0;
    char* thenFailStat = nullptr;
    double attrTimeout = 0;
    double entryTimeout = 0;
    int noUseIno = 0;
    int oneLink = 0;
    char* holdCreate = nullptr;
};

Options g_options;
std::mutex g_mutex;
std::condition_variable g_created;
std::set<std::string> g_createdPaths;
std::map<std::string, int> g_opens;  // successful opens of fail_on=open's files
bool g_cut = false;
int g_cutOpens = 0;                 // opens of cut_match's files so far
std::set<uint64_t> g_cutHandles;    // the handles that may cut (cut_open)
FILE* g_log = nullptr;
std::set<int> g_openFds;             // the backing files open through the mount
std::set<uint64_t> g_heldHandles;    // hold_create's files, until their first close
std::set<std::string> g_raced;      // the paths place_race placed a file at
std::set<std::string> g_replaced;   // the paths place_after put a file over
// link_inos: the inode numbers of the names link(2) made, by path; numbers
// far above those of the backing files.
std::map<std::string, ino_t> g_linkInos;
ino_t g_nextLinkIno = ino_t{1} << 40;
std::atomic<bool> g_faulted{false};  // fail_on's fault was injected at least once

#define OPTION(text, member) {text, offsetof(Options, member), 1}
const fuse_opt kOptions[] = {
    OPTION("backing=%s", backing),     OPTION("fail_on=%s", failOn), OPTION("fail_errno=%d", failErrno),
    OPTION("fail_match=%s", failMatch), OPTION("gate=%d", gate),      OPTION("gate_ms=%d", gateMs),
    OPTION("write_delay_ms=%d", writeDelayMs), OPTION("oplog=%s", oplog), OPTION("fail_after=%d", failAfter),
    OPTION("mkdir_delay_ms=%d", mkdirDelayMs), OPTION("cut_match=%s", cutMatch), OPTION("cut_at=%lld", cutAt),
    OPTION("cut_to=%lld", cutTo), OPTION("cut_open=%d", cutOpen), OPTION("no_locks", noLocks),
    OPTION("links", links), OPTION("no_dot_names", noDotNames), OPTION("busy_unlink", busyUnlink),
    OPTION("place_race=%s", placeRace), OPTION("hold_match=%s", holdMatch), OPTION("hold_until=%s", holdUntil),
    OPTION("max_read=%d", maxRead), OPTION("nfs_locks", nfsLocks), OPTION("link_inos", linkInos),
    OPTION("then_fail_stat=%s", thenFailStat), OPTION("place_after=%s", placeAfter),
    OPTION("attr_timeout=%lf", attrTimeout),
    OPTION("entry_timeout=%lf", entryTimeout), OPTION("no_use_ino", noUseIno), OPTION("one_link", oneLink),
    OPTION("hold_create=%s", holdCreate), FUSE_OPT_END,
};

std::string Backing(const char* path) { return std::string(g_options.backing) + path; }

void Log(const std::string& line)
{
    if (g_log == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

std::string Flags(int flags)
{
    std::string text;
    if (flags & O_CREAT)
        text += " O_CREAT";
    if (flags & O_EXCL)
        text += " O_EXCL";
    if (flags & O_TRUNC)
        text += " O_TRUNC";
    return text;
}

// Whether `path` holds the non-empty `match`, or ends with it when it ends
// in '$' ("/drop$": the folder drop, not what it holds).
bool PathMatches(const char* path, const char* match)
{
    const size_t length = std::strlen(match);
    if (match[length - 1] != '$')
        return std::strstr(path, match) != nullptr;
    const size_t pathLength = std::strlen(path);
    return pathLength >= length - 1 && std::strncmp(path + pathLength - (length - 1), match, length - 1) == 0;
}

// Whether `test` holds for any non-empty part of the '|'-separated `list`.
template <typename Test>
bool AnyPart(const char* list, Test test)
{
    for (const char* part = list;;) {
        const char* bar = std::strchr(part, '|');
        const std::string text = bar != nullptr ? std::string(part, bar) : std::string(part);
        if (!text.empty() && test(text.c_str()))
            return true;
        if (bar == nullptr)
            return false;
        part = bar + 1;
    }
}

// Whether `path` is one that fail_match names. A file removed while it is
// open has no path (null) when it is flushed or released.
bool Matches(const char* path)
{
    if (path == nullptr)
        return false;
    const char* match = g_options.failMatch;
    return match == nullptr || *match == '\0' ||
           AnyPart(match, [path](const char* part) { return PathMatches(path, part); });
}

// Whether `call` on `path` is the one that fails, whatever the count.
bool Faulty(const char* call, const char* path)
{
    return g_options.failOn != nullptr && g_options.failErrno != 0 &&
           AnyPart(g_options.failOn, [call](const char* part) { return std::strcmp(part, call) == 0; }) &&
           Matches(path);
}

// fail_on's failure, now injected: then_fail_stat's paths fail from here on.
int Injected()
{
    g_faulted = true;
    return -g_options.failErrno;
}

// The injected failure of `call` on `path`, 0 for none.
int Fault(const char* call, const char* path) { return Faulty(call, path) ? Injected() : 0; }

int Result(int r) { return r < 0 ? -errno : r; }

void* Init(fuse_conn_info* connection, fuse_config* config)
{
    if (g_options.maxRead > 0)
        connection->max_read = static_cast<unsigned>(g_options.maxRead);
    // Every process sees the backing folder as it is now, unless the test
    // asked for the kernel's caches.
    config->entry_timeout = g_options.entryTimeout;
    config->attr_timeout = g_options.attrTimeout;
    config->negative_timeout = 0;
    // An open file that is removed loses its backing name at once, rather
    // than being renamed to a .fuse_hidden name that listings would show.
    config->hard_remove = 1;
    // Without use_ino libfuse reports its node ids, one node for each name.
    config->use_ino = g_options.noUseIno != 0 ? 0 : 1;
    return nullptr;
}

// The kernel looks names up through this too: with then_fail_stat, a failed
// stat here fails lstat, open and access of the name alike. A file removed
// while open has no path.
int GetAttr(const char* path, struct stat* st, fuse_file_info* fi)
{
    const char* failing = g_options.thenFailStat;
    if (g_faulted && failing != nullptr && *failing != '\0' && path != nullptr && PathMatches(path, failing))
        return -g_options.failErrno;
    const int r = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(Backing(path).c_str(), st);
    if (r != 0)
        return -errno;
    if (g_options.linkInos != 0 && path != nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto linked = g_linkInos.find(path);
        if (linked != g_linkInos.end())
            st->st_ino = linked->second;
    }
    if (g_options.oneLink != 0 && S_ISREG(st->st_mode))
        st->st_nlink = 1;
    return 0;
}

int Access(const char* path, int mask) { return Result(::access(Backing(path).c_str(), mask)); }

// fail_on=readdir's listing: the kernel reads a folder in several calls,
// each from the offset the last one reached; the call past the first
// fail_after names fails.
int ReadDirCut(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset)
{
    DIR* dir = ::opendir(Backing(path).c_str());
    if (dir == nullptr)
        return -errno;
    std::vector<std::pair<std::string, struct stat>> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        names.emplace_back(name, st);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A name of inode number 0 is one the C library's readdir skips.
    struct stat folder {};
    if (::lstat(Backing(path).c_str(), &folder) != 0)
        return -errno;
    names.insert(names.begin(), {{".", folder}, {"..", folder}});
    const size_t given = 2 + static_cast<size_t>(std::max(g_options.failAfter, 0));
    if (static_cast<size_t>(offset) >= given && names.size() > given)
        return Injected();
    for (size_t at = static_cast<size_t>(offset); at < std::min(names.size(), given); ++at)
        if (fill(buffer, names[at].first.c_str(), &names[at].second, static_cast<off_t>(at + 1),
                 static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*, fuse_readdir_flags)
{
    if (Faulty("readdir", path))
        return ReadDirCut(path, buffer, fill, offset);
    DIR* dir = ::opendir(Backing(path).c_str());
    if (dir == nullptr)
        return -errno;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    ::closedir(dir);
    return 0;
}

int MkDir(const char* path, mode_t mode)
{
    if (g_options.mkdirDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_options.mkdirDelayMs));
    return Result(::mkdir(Backing(path).c_str(), mode));
}

// Listing reads the folder by its path; only the refusal is done here.
int OpenDir(const char* path, fuse_file_info*) { return Fault("opendir", path); }
int Unlink(const char* path)
{
    if (g_options.busyUnlink != 0) {
        struct stat named {};
        if (::lstat(Backing(path).c_str(), &named) == 0) {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const int fd : g_openFds) {
                struct stat open {};
                if (::fstat(fd, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino)
                    return -EBUSY;
            }
        }
    }
    if (::unlink(Backing(path).c_str()) != 0)
        return -errno;
    if (g_options.linkInos != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_linkInos.erase(path);
    }
    return 0;
}
int RmDir(const char* path) { return Result(::rmdir(Backing(path).c_str())); }

// With place_race, the first rename, link or exclusive create onto the free
// path `to` that its text matches finds a file there, placed just before.
void PlaceRace(const char* to)
{
    if (g_options.placeRace == nullptr || *g_options.placeRace == '\0' || !PathMatches(to, g_options.placeRace))
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        struct stat there {};
        if (!g_raced.insert(to).second || ::lstat(Backing(to).c_str(), &there) == 0)
            return;
        const int fd = ::open(Backing(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const char text[] = "placed by another writer\n";
        (void)!::write(fd, text, sizeof text - 1);
        ::close(fd);
    }
    Log(std::string("raced ") + to);
}

// With place_after, the first rename or link onto the path `to` that its
// text matches, once done, is followed by another writer's copy put over the
// new name as a careful writer puts it: written beside it, then renamed over
// it. Called after the call's own link_inos bookkeeping, which this undoes
// for `to`.
void PlaceAfter(const char* to)
{
    if (g_options.placeAfter == nullptr || *g_options.placeAfter == '\0' || !PathMatches(to, g_options.placeAfter))
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_replaced.insert(to).second)
            return;
        const std::string target = Backing(to);
        std::string beside = target + ".XXXXXX";
        const int fd = ::mkstemp(beside.data());
        if (fd < 0)
            return;
        const char text[] = "replaced by another writer\n";
        const bool written =
            ::fchmod(fd, 0644) == 0 && ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
        ::close(fd);
        if (!written || ::rename(beside.c_str(), target.c_str()) != 0) {
            ::unlink(beside.c_str());
            return;
        }
        g_linkInos.erase(to);
    }
    Log(std::string("replaced ") + to);
}

// link_inos: the renamed name `from` keeps its number, and so do the names
// in a renamed folder; the name `to` replaced loses its own.
void MoveLinkInos(const std::string& from, const std::string& to)
{
    // Renaming one name of a file onto another of the same file does nothing.
    struct stat there {};
    if (::lstat(Backing(from.c_str()).c_str(), &there) == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_linkInos.erase(to);
    std::map<std::string, ino_t> moved;
    for (auto linked = g_linkInos.begin(); linked != g_linkInos.end();) {
        const std::string& name = linked->first;
        if (name == from || name.compare(0, from.size() + 1, from + "/") == 0) {
            moved[to + name.substr(from.size())] = linked->second;
            linked = g_linkInos.erase(linked);
        } else {
            ++linked;
        }
    }
    g_linkInos.merge(moved);
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    Log(std::string("rename ") + from + " " + to + (flags != 0 ? " flags" : ""));
    if (flags != 0)
        return -EINVAL;
    if (const int fault = Fault("rename", to))
        return fault;
    PlaceRace(to);
    if (::rename(Backing(from).c_str(), Backing(to).c_str()) != 0)
        return -errno;
    if (g_options.linkInos != 0)
        MoveLinkInos(from, to);
    PlaceAfter(to);
    return 0;
}

int Link(const char* from, const char* to)
{
    Log(std::string("link ") + from + " " + to);
    if (g_options.links == 0)
        return -EPERM;
    PlaceRace(to);
    if (::link(Backing(from).c_str(), Backing(to).c_str()) != 0)
        return -errno;
    if (g_options.linkInos != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_linkInos[to] = g_nextLinkIno++;
    }
    PlaceAfter(to);
    return 0;
}

int SymLink(const char*, const char*) { return -EPERM; }
int ChMod(const char* path, mode_t mode, fuse_file_info*) { return Result(::chmod(Backing(path).c_str(), mode)); }
int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info*)
{
    return Result(::lchown(Backing(path).c_str(), uid, gid));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (fi != nullptr)
        return Result(::ftruncate(static_cast<int>(fi->fh), size));
    return Result(::truncate(Backing(path).c_str(), size));
}

int UTimeNs(const char* path, const timespec times[2], fuse_file_info*)
{
    return Result(::utimensat(AT_FDCWD, Backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// hold_match and hold_create: until the backing folder holds hold_until, at
// most gate_ms.
void HoldUntilMarker()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_options.gateMs);
    const std::string marker = Backing((std::string("/") + g_options.holdUntil).c_str());
    struct stat there {};
    while (::lstat(marker.c_str(), &there) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi)
{
    Log(std::string("create ") + path + Flags(fi->flags));
    const char* name = std::strrchr(path, '/');
    if (g_options.noDotNames != 0 && name != nullptr && name[1] == '.')
        return -EACCES;
    if ((fi->flags & O_EXCL) != 0)
        PlaceRace(path);
    const int fd = ::open(Backing(path).c_str(), fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_createdPaths.insert(path);
        g_openFds.insert(fd);
    }
    g_created.notify_all();
    if ((fi->flags & O_EXCL) != 0 && g_options.holdCreate != nullptr && *g_options.holdCreate != '\0' &&
        g_options.holdUntil != nullptr && PathMatches(path, g_options.holdCreate)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_heldHandles.insert(fi->fh);
    }
    return 0;
}

// Whether `path` is a file cut_match names.
bool CutsFile(const char* path)
{
    return g_options.cutMatch != nullptr && *g_options.cutMatch != '\0' && path != nullptr &&
           std::strstr(path, g_options.cutMatch) != nullptr;
}

int Open(const char* path, fuse_file_info* fi)
{
    Log(std::string("open ") + path + Flags(fi->flags));
    // With fail_after, a matching file opens that many times first.
    const bool counted = Faulty("open", path) && g_options.failAfter > 0;
    if (Faulty("open", path) && !counted)
        return Injected();
    std::unique_lock<std::mutex> lock(g_mutex, std::defer_lock);
    if (counted) {
        lock.lock();
        if (g_opens[path] >= g_options.failAfter)
            return Injected();
    }
    const int fd = ::open(Backing(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    if (counted)
        ++g_opens[path];
    fi->fh = static_cast<uint64_t>(fd);
    if (!lock.owns_lock())
        lock.lock();
    g_openFds.insert(fd);
    lock.unlock();
    if (g_options.cutOpen > 0 && CutsFile(path)) {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (++g_cutOpens == g_options.cutOpen)
            g_cutHandles.insert(fi->fh);
    }
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    if (const int fault = Fault("read", path))
        return fault;
    if (CutsFile(path) && offset + static_cast<off_t>(size) > g_options.cutAt) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_cut && (g_options.cutOpen == 0 || g_cutHandles.count(fi->fh) != 0)) {
            g_cut = true;
            if (::truncate(Backing(path).c_str(), g_options.cutTo) != 0)
                return -errno;
        }
    }
    return Result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    if (g_options.holdMatch != nullptr && g_options.holdUntil != nullptr && path != nullptr &&
        std::strstr(path, g_options.holdMatch) != nullptr)
        HoldUntilMarker();
    if (g_options.gate > 0) {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_created.wait_for(lock, std::chrono::milliseconds(g_options.gateMs),
                           [] { return static_cast<int>(g_createdPaths.size()) >= g_options.gate; });
    }
    if (g_options.writeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_options.writeDelayMs));
    return Result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int StatFs(const char* path, struct statvfs* st) { return Result(::statvfs(Backing(path).c_str(), st)); }

// close(2) reports what this returns. hold_create's files wait here, at
// their first close.
int Flush(const char* path, fuse_file_info* fi)
{
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hold = g_heldHandles.erase(fi->fh) != 0;
    }
    if (hold) {
        Log(std::string("held ") + (path != nullptr ? path : ""));
        HoldUntilMarker();
    }
    return Fault("close", path);
}

int Release(const char*, fuse_file_info* fi)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_openFds.erase(static_cast<int>(fi->fh));
    }
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int FSync(const char* path, int dataOnly, fuse_file_info* fi)
{
    if (const int fault = Fault("fsync", path))
        return fault;
    const int fd = static_cast<int>(fi->fh);
    return Result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int FSyncDir(const char* path, int, fuse_file_info*) { return Fault("fsyncdir", path); }

// Given only with no_locks: the file system keeps no locks.
int Lock(const char*, fuse_file_info*, int, struct flock*) { return -ENOLCK; }
int FLock(const char*, fuse_file_info*, int) { return -ENOLCK; }

// Given with nfs_locks: NFS takes a flock as a whole-file POSIX lock, which
// needs the access of its kind (EBADF otherwise); the lock is taken on the
// backing file, so that other opens conflict with it and it goes with its
// file. The request does not carry the open's flags: the backing descriptor
// has them.
int NfsFLock(const char*, fuse_file_info* fi, int op)
{
    const int fd = static_cast<int>(fi->fh);
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (((op & LOCK_EX) != 0 && access == O_RDONLY) || ((op & LOCK_SH) != 0 && access == O_WRONLY))
        return -EBADF;
    return Result(::flock(fd, op));
}

fuse_operations Operations()
{
    fuse_operations ops {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.access = Access;
    ops.readdir = ReadDir;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.symlink = SymLink;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimeNs;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    ops.fsyncdir = FSyncDir;
    ops.opendir = OpenDir;
    // Without these the kernel keeps advisory locks itself.
    if (g_options.noLocks != 0) {
        ops.lock = Lock;
        ops.flock = FLock;
    } else if (g_options.nfsLocks != 0) {
        ops.flock = NfsFLock;
    }
    return ops;
}

}  // namespace

int main(int argc, char** argv)
{
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &g_options, kOptions, nullptr) != 0)
        return 1;
    if (g_options.backing == nullptr) {
        std::fprintf(stderr, "gavex_testfs: backing=FOLDER is required\n");
        return 1;
    }
    if (g_options.oplog != nullptr)
        g_log = std::fopen(g_options.oplog, "a");
    // Taken by the kernel as a mount option, and asked for again at init.
    if (g_options.maxRead > 0)
        fuse_opt_add_arg(&args, ("-omax_read=" + std::to_string(g_options.maxRead)).c_str());
    const fuse_operations ops = Operations();
    const int status = fuse_main(args.argc, args.argv, &ops, nullptr);
    fuse_opt_free_args(&args);
    return status;
}
