// Exports into destination folders that are not as a local disk's are, on
// the test FUSE file system: a drop box (writable, not listable) takes a
// whole export; the temporaries a dead export of this machine left are
// cleared (also where flock is a POSIX lock, as on NFS, and after a real
// kill), but nothing else named like a temporary, nothing a running export
// or another machine holds, and nothing where locks or the listing are
// refused; lock files name the machine by a keyed hash, never by its id; no
// lock file stays where open files cannot be removed; exports in other
// processes or on another machine keep each other's temporaries; two
// exports making one new folder at once keep each other's files when one
// fails; an export that fails at its end leaves its day index naming only
// what stands, reports its own failure where the drive cannot tell what
// stands, leaves nothing under a final name on drives without
// RENAME_NOREPLACE, never takes a name another writer placed, takes away a
// copy its own later task wrote again, and names the finished tasks whose
// copies it took away; and an earlier export's settings
// file that cannot be read fails the export with the system's error.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFileExport.h"
#include "NativeFixture.h"
#include "archive/files/ArchiveSettings.h"
#include "export/ExportFiles.h"
#include "support/ArchiveTree.h"
#include "support/FuseFolder.h"
#include "support/MediaFileRecords.h"
#include "support/PictureNumbers.h"
#include "support/RunProgram.h"
#include "support/ScopedTmpfs.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
using exporttest::Base;
using exporttest::ExpectSuccess;
using exporttest::FilesNamed;
using exporttest::Listing;
using exporttest::LockFileText;
using exporttest::Open;
using exporttest::RunExport;
using exporttest::SettingsChannels;
using exporttest::Task;
using exporttest::TwoVolumeArchive;

const int64_t kHourMs = 3'600'000;

std::string Hour() { return testsupport::LocalHourFolder(Base()); }

// The listing of an archive copy of the first volume's hour holding these
// video files, with its marker, day index and settings.
std::vector<std::string> CopyListing(const std::vector<std::string>& videoFiles)
{
    std::vector<std::string> names = {".volumes", "d1/", "d1/VIDEO/", "d1/VIDEO/" + Hour() + "/", "d1/VIDEO/INDEX/",
                                      "d1/VIDEO/INDEX/" + testsupport::LocalIndexName(Base()) + ".idx",
                                      "d1/VIDEO/Settings.xml"};
    for (const std::string& file : videoFiles)
        names.push_back("d1/VIDEO/" + Hour() + "/" + file);
    std::sort(names.begin(), names.end());
    return names;
}

// The copies in `folder` hold the source's bytes.
void ExpectCopiesOfSource(const std::string& folder, const TwoVolumeArchive& archive,
                          const std::vector<std::string>& videoFiles)
{
    for (const std::string& file : videoFiles) {
        const std::string day = "/VIDEO/" + Hour() + "/" + file;
        const std::vector<uint8_t> copy = gavex_test::ReadFileBytes(folder + "/d1" + day);
        const std::vector<uint8_t> source = gavex_test::ReadFileBytes(archive.first + day);
        EXPECT_TRUE(copy == source) << file << ": " << copy.size() << " bytes of " << source.size();
    }
}

// A numbered recording for the media-file exports: 5 s at 25 pictures a
// second, a key frame every 2 s.
class MediaFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<gavex_test::TempDir>("export-folder-faults");
        s_made = testsupport::MakeNumberedVideo(*s_dir / "Cam 2019-03-04 03-06-00_000.mkv", 125, 25,
                                                {"-c:v", "libx264", "-bf", "2", "-g", "50", "-preset", "ultrafast",
                                                 "-x264-params", "scenecut=0"});
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override { ASSERT_TRUE(s_made) << "the source cannot be made"; }

    // The window [1 s, 3 s) of the recording into `destination`.
    static Storage::ExportError ExportMedia(const std::string& destination)
    {
        const std::vector<MediaFileRecord> records =
            testsupport::RecordsOfFile(*s_dir / "Cam 2019-03-04 03-06-00_000.mkv");
        if (records.empty())
            return {.kind = -1, .reason = "the recording does not open"};
        return exporttest::ExportChannel(records, records.front().start + 1000, records.front().start + 3000,
                                         destination);
    }

    // The one media file in `folder` holds the pictures from the key frame
    // at 0 s on, one after another, to the window's end.
    static void ExpectOneWholeMediaFile(const std::string& folder)
    {
        const std::vector<std::string> files = gavex_test::FilesBelow(folder);
        ASSERT_EQ(files.size(), 1u) << gavex_test::Listed(files);
        EXPECT_EQ(fsys::path(files.front()).extension(), ".mkv") << files.front();
        const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(files.front());
        ASSERT_FALSE(pictures.empty()) << files.front() << " does not open";
        for (size_t k = 0; k < pictures.size(); ++k)
            ASSERT_EQ(pictures[k].number, static_cast<int>(k)) << "picture " << k;
        EXPECT_GE(pictures.back().number, 74);
    }

    static std::unique_ptr<gavex_test::TempDir> s_dir;
    static bool s_made;
    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"export-folder-faults-out"};
};

std::unique_ptr<gavex_test::TempDir> MediaFixture::s_dir;
bool MediaFixture::s_made = false;

// --- a drop box ------------------------------------------------------------------

// A folder others may write into but not list (mode 1733, a shared inbox):
// opening it fails with EACCES, also to flush it. The exports land whole.
using DropBox = MediaFixture;

TEST_F(DropBox, MediaAndArchiveExportsLandWhole)
{
    gavex_test::FuseFolder fuse("export-dropbox", {.failOn = "opendir", .failErrno = EACCES, .failMatch = "/drop$"});
    if (!fuse.mounted())
        GTEST_SKIP() << fuse.whyNot();
    fsys::create_directories(fuse.backing() + "/media/drop");
    fsys::create_directories(fuse.backing() + "/archive/drop");
    {
        SCOPED_TRACE("media file");
        ExpectSuccess(ExportMedia(fuse / "media/drop"));
        ExpectOneWholeMediaFile(fuse.backing() + "/media/drop");
    }
    {
        SCOPED_TRACE("archive");
        TwoVolumeArchive archive;
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "archive/drop", {Task({"1", "2"}, Base(), Base() + kHourMs)});
        ExpectSuccess(run.report);
        const std::string copy = fuse.backing() + "/archive/drop";
        EXPECT_EQ(Listing(copy), CopyListing({"10._01", "11._02"}));
        ExpectCopiesOfSource(copy, archive, {"10._01", "11._02"});
        EXPECT_EQ(SettingsChannels(copy + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1, 2}));
    }
}

// --- temporaries left behind ------------------------------------------------------

// A file held under an exclusive flock(2) by a process of its own (a running
// export of another program) until the object goes.
class HeldByAnotherProcess {
public:
    explicit HeldByAnotherProcess(const std::string& path)
    {
        int ready[2], quit[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(quit, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(quit[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            // Until told, or until the test process is gone.
            char any = 0;
            (void)!::read(quit[0], &any, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(quit[0]);
        char held = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
        m_quit = quit[1];
    }
    ~HeldByAnotherProcess()
    {
        if (m_quit >= 0)
            ::close(m_quit);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;

    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_quit = -1;
    bool m_held = false;
};

// A lock file names its machine by a keyed hash of the machine id (which is
// not to be shown: lock files stay on sticks and shares) and the host name,
// on one line.
TEST(LockFileHost, IsAKeyedHashOfTheMachineIdAndTheHostName)
{
    const struct Case {
        const char* machineId;
        const char* host;
        const char* identity;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", "vm",
         "057e8d31fb8fa18d346badbc191ed6d4af0e9193146aced50c3fbac7fc4d06e4 vm"},
        {"fedcba9876543210fedcba9876543210", "cam\nroom",
         "6519c7d460f638ecee7ca3c92bacd0ff9b8eba02e74df145580f909435e39acd cam room"},
        {"", "vm", " vm"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Storage::HostIdentityOf(c.machineId, c.host), c.identity) << c.machineId;
    const std::string machineId = gavex_test::ReadFileString("/etc/machine-id");
    const std::string id = machineId.substr(0, machineId.find('\n'));
    if (!id.empty()) {
        EXPECT_EQ(Storage::HostIdentity().find(id), std::string::npos) << Storage::HostIdentity();
    }
}

// Before it writes into a folder, or where it finds its copies there
// already, an export removes the temporaries that an export of this machine
// left there: those its lock file names, once no one
// holds that lock file, and an empty lock file no one holds (its export was
// killed before it wrote a line). Nothing else: a running export's (the lock
// held, also while it is empty), a temporary its lock file does not name, a
// name that is no plain file name (a NUL would end it at the system call),
// another machine's (whose lock need not reach here), this process's own, a
// user's file or an earlier version's temporary without a lock file; where
// locks are refused or the folder cannot be listed, nothing at all. Where flock is a POSIX lock (NFS,
// which cannot hold a file open only for reading exclusively), the dead
// export's go all the same.
using LeftoverTemporaries = MediaFixture;

TEST_F(LeftoverTemporaries, OnlyWhatADeadExportOfThisMachineNamesIsRemoved)
{
    enum class Where { Plain, NoLocks, NfsLocks, DropBox };
    const struct Case {
        const char* name;
        bool archive;  // an archive export into a day folder there, else a media file
        Where where;
        bool removed;  // the dead export's temporary and lock file
        bool again = false;  // the archive's copy stands there: nothing is written into the folder
    } cases[] = {
        {"media file", false, Where::Plain, true},
        {"archive", true, Where::Plain, true},
        {"archive whose copy stands", true, Where::Plain, true, true},
        {"media file without locks", false, Where::NoLocks, false},
        {"archive without locks", true, Where::NoLocks, false},
        {"archive whose copy stands, without locks", true, Where::NoLocks, false, true},
        {"media file with locks as NFS keeps them", false, Where::NfsLocks, true},
        {"archive with locks as NFS keeps them", true, Where::NfsLocks, true},
        {"archive whose copy stands, with locks as NFS keeps them", true, Where::NfsLocks, true, true},
        {"media file into a drop box", false, Where::DropBox, false},
        {"archive into a drop box", true, Where::DropBox, false},
    };
    const std::string host = Storage::HostIdentity();
    ASSERT_FALSE(host.empty());
    const std::string self = std::to_string(::getpid());
    // Named like temporaries, without a lock file: a user's files, and an
    // earlier version's temporary (which may still be written).
    const std::vector<std::string> unlocked = {"notes.2024-12.exporting", "Budget.2023-2024.exporting",
                                               "X.mkv.4242-0.exporting", "notes.exporting"};
    // A dead export of this machine: its lock file names one temporary, and
    // a user's file by a name that holds a NUL; the other temporary only
    // carries its token.
    const std::string deadLock = ".4244-1.exporting", dead = "Z.mkv.4244-1.exporting",
                      unnamed = "V.mkv.4244-1.exporting", user = "keep.txt";
    const std::string nulNamed = user + std::string(1, '\0') + ".4244-1.exporting";
    // The ones that stay whatever the drive: a running export's (its lock
    // file held by another process), another machine's, this process's own.
    const std::string runningLock = ".4245-2.exporting", running = "W.mkv.4245-2.exporting";
    const std::string otherLock = ".4246-3.exporting", other = "U.mkv.4246-3.exporting";
    const std::string ownLock = "." + self + "-999.exporting", own = "S.mkv." + self + "-999.exporting";
    // Empty lock files: a dead export's, killed before it wrote a line, and
    // a running one's, held while it writes its first.
    const std::string emptyDeadLock = ".4247-4.exporting", emptyRunningLock = ".4248-5.exporting";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoVolumeArchive archive;
        // The folder the export writes into, as the export names it and as
        // the test reaches it.
        const std::string written = c.archive ? "/out/d1/VIDEO/" + Hour() : "/out";
        gavex_test::FuseFolderOptions options;
        if (c.where == Where::NoLocks)
            options.noLocks = true;
        if (c.where == Where::NfsLocks)
            options.nfsLocks = true;
        if (c.where == Where::DropBox)
            options = {.failOn = "opendir", .failErrno = EACCES, .failMatch = written + "$"};
        std::unique_ptr<gavex_test::FuseFolder> fuse;
        std::string destination = m_dir / c.name, reached = destination;
        if (c.where != Where::Plain) {
            fuse = std::make_unique<gavex_test::FuseFolder>("export-leftovers", options);
            if (!fuse->mounted())
                GTEST_SKIP() << fuse->whyNot();
            destination = fuse->path();
            reached = fuse->backing();
        }
        // An earlier export made the day folder (beside the mount: nothing
        // of it is under test).
        if (c.archive)
            ExpectSuccess(RunExport(Open(archive.first), reached + "/out", {Task({"1"}, Base(), Base() + kHourMs)})
                              .report);
        const std::string folder = reached + written;
        fsys::create_directories(folder);
        for (const std::string& name : unlocked)
            gavex_test::WriteFileString(folder + "/" + name, "not this machine's leftover");
        gavex_test::WriteFileString(folder + "/" + user, "a user's file");
        gavex_test::WriteFileString(folder + "/" + deadLock, LockFileText(host, {dead, nulNamed}));
        gavex_test::WriteFileString(folder + "/" + runningLock, LockFileText(host, {running}));
        gavex_test::WriteFileString(folder + "/" + otherLock, LockFileText("0123456789abcdef other-host", {other}));
        gavex_test::WriteFileString(folder + "/" + ownLock, LockFileText(host, {own}));
        for (const std::string& name : {dead, unnamed, running, other, own})
            gavex_test::WriteFileString(folder + "/" + name, "half an export");
        gavex_test::WriteFileString(folder + "/" + emptyDeadLock, "");
        gavex_test::WriteFileString(folder + "/" + emptyRunningLock, "");
        HeldByAnotherProcess holder(folder + "/" + runningLock);
        ASSERT_TRUE(holder.held());
        HeldByAnotherProcess emptyHolder(folder + "/" + emptyRunningLock);
        ASSERT_TRUE(emptyHolder.held());

        if (c.archive)
            ExpectSuccess(RunExport(Open(archive.first), destination + "/out",
                                    {Task({c.again ? "1" : "2"}, Base(), Base() + kHourMs)})
                              .report);
        else
            ExpectSuccess(ExportMedia(destination + "/out"));

        const std::vector<std::string> names = gavex_test::FolderNames(folder);
        const auto there = [&](const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        EXPECT_EQ(there(dead), !c.removed) << gavex_test::Listed(names);
        EXPECT_EQ(there(deadLock), !c.removed) << gavex_test::Listed(names);
        EXPECT_EQ(there(emptyDeadLock), !c.removed) << gavex_test::Listed(names);
        std::vector<std::string> kept = unlocked;
        kept.insert(kept.end(),
                    {unnamed, user, running, runningLock, other, otherLock, own, ownLock, emptyRunningLock});
        for (const std::string& name : kept)
            EXPECT_TRUE(there(name)) << name << " is gone: " << gavex_test::Listed(names);
        // The export's own temporaries and lock files are gone.
        for (const std::string& name : names) {
            if (name.size() > 10 && name.compare(name.size() - 10, 10, ".exporting") == 0) {
                EXPECT_TRUE(name == dead || name == deadLock || name == emptyDeadLock ||
                            std::find(kept.begin(), kept.end(), name) != kept.end())
                    << name;
            }
        }
        if (c.archive) {
            EXPECT_TRUE(there(c.again ? "10._01" : "11._02")) << gavex_test::Listed(names);
        }
    }
}

// A drive that cannot remove a file while it is open (a share, FUSE that
// cannot rename it away): the lock files, removed while they are held
// wherever the drive allows it, go all the same once they are let go, after
// a whole export as after a failed one, of a media file or an archive.
TEST_F(LeftoverTemporaries, NoLockFileStaysWhereOpenFilesCannotBeRemoved)
{
    const struct Case {
        const char* name;
        bool archive;
        const char* failing;  // the file whose flush fails; none when null
    } cases[] = {
        {"media file", false, nullptr},
        {"archive", true, nullptr},
        {"media file failing", false, ".mkv"},
        {"archive failing at a copy", true, "10._01"},
        {"archive failing at its index", true, ".idx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::FuseFolderOptions options{.busyUnlink = true};
        if (c.failing != nullptr)
            options = {.failOn = "fsync", .failErrno = EIO, .failMatch = c.failing, .busyUnlink = true};
        gavex_test::FuseFolder fuse("export-busy-unlink", options);
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        Storage::ExportError report;
        if (c.archive) {
            TwoVolumeArchive archive;
            report = RunExport(Open(archive.first), fuse / "out", {Task({"1", "2"}, Base(), Base() + kHourMs)}).report;
        } else {
            report = ExportMedia(fuse / "out");
        }
        if (c.failing == nullptr)
            ExpectSuccess(report);
        else
            EXPECT_NE(report.kind, 0) << report.reason;
        const std::vector<std::string> left = FilesNamed(fuse.backing(), ".exporting");
        EXPECT_TRUE(left.empty()) << gavex_test::Listed(left);
    }
}

// --- exports side by side in other processes ---------------------------------------

// A program started without waiting for it; Wait gives its exit status
// (-1 when it did not exit by itself). It is waited for when the object goes.
class Started {
public:
    explicit Started(const std::vector<std::string>& args) : m_pid(gavex_test::StartProgram(args)) {}
    ~Started() { Wait(); }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    int Wait()
    {
        if (m_pid > 0) {
            m_status = gavex_test::WaitProgram(m_pid);
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// The command line that runs `program` as on a machine of its own: in mount
// and host-name namespaces of its own, with its own host name and machine id
// (a file bound over /etc/machine-id). Empty `host`: as this machine.
std::vector<std::string> OnMachine(const std::string& host, const std::string& machineId,
                                   std::vector<std::string> program)
{
    if (host.empty())
        return program;
    std::vector<std::string> args = {"unshare", "-m", "-u", "sh", "-c",
                                     "mount --bind \"$1\" /etc/machine-id && hostname \"$2\" && shift 2 && exec \"$@\"",
                                     "sh", machineId, host};
    args.insert(args.end(), program.begin(), program.end());
    return args;
}

// Whether a temporary of an export (not a lock file) stands below `folder`.
bool WritingBelow(const std::string& folder)
{
    for (const std::string& file : gavex_test::FilesBelow(folder)) {
        const std::string name = fsys::path(file).filename().string();
        if (name[0] != '.' && name.size() > 10 && name.compare(name.size() - 10, 10, ".exporting") == 0)
            return true;
    }
    return false;
}

// A long export of channels 1 and 2 through one mount (its copies held
// midway), and a short one of channel 3 into the same day folder through
// another mount of the folder once the first is writing: its sweep for leftovers must not
// take the first one's running temporaries. Both end whole:
// - a writer that can make no lock file (a share that takes no names
//   beginning with a dot), beside another export on the same machine;
// - two machines on one share whose locks do not reach from one to the
//   other (two mounts of one folder, each with its own host name and
//   machine id), so that the second can take the first one's lock.
TEST(ExportsSideBySide, NeitherTakesTheOthersRunningTemporaries)
{
    const bool namespaces = gavex_test::RunProgram({"unshare", "-m", "-u", "true"});
    const struct Case {
        const char* name;
        bool twoMachines;
        bool noDotNames;
    } cases[] = {
        {"a writer without a lock file", false, true},
        {"two machines on one share", true, false},
    };
    TwoVolumeArchive archive;
    int round = 0;
    bool withoutNamespaces = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.twoMachines && !namespaces) {
            withoutNamespaces = true;
            continue;
        }
        // The first one's copies are held midway until the second has ended.
        gavex_test::FuseFolder slow("export-side-by-side",
                                    {.noDotNames = c.noDotNames, .holdMatch = "._0", .holdUntil = "go"});
        if (!slow.mounted())
            GTEST_SKIP() << slow.whyNot();
        gavex_test::FuseFolder second("export-side-by-side-b", {.backing = slow.backing()});
        ASSERT_TRUE(second.mounted()) << second.whyNot();
        const std::string tag = std::to_string(++round);
        const std::string ids = archive.dir / ("ids-" + tag);
        fsys::create_directories(ids);
        gavex_test::WriteFileString(ids + "/a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n");
        gavex_test::WriteFileString(ids + "/b", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n");
        const auto run = [&](const std::string& host, const std::string& id, const std::string& mount,
                             const std::string& channels, const std::string& report) {
            return OnMachine(c.twoMachines ? host : "", id,
                             {GAVEX_TEST_TOOLS_DIR "/export_run", archive.first, mount + "/out", channels,
                              std::to_string(Base()), std::to_string(Base() + kHourMs), report});
        };
        const std::string reportA = ids + "/report-a", reportB = ids + "/report-b";
        Started first(run("machine-a", ids + "/a", slow.path(), "1,2", reportA));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!WritingBelow(slow.backing()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(WritingBelow(slow.backing())) << "the first export did not start writing";
        Started other(run("machine-b", ids + "/b", second.path(), "3", reportB));
        EXPECT_EQ(other.Wait(), 0) << gavex_test::ReadFileString(reportB);
        gavex_test::WriteFileString(slow.backing() + "/go", "");
        EXPECT_EQ(first.Wait(), 0) << gavex_test::ReadFileString(reportA);
        fsys::remove(slow.backing() + "/go");
        const std::string out = slow.backing() + "/out";
        ExpectCopiesOfSource(out, archive, {"10._01", "11._02", "12._03"});
        EXPECT_TRUE(FilesNamed(out, ".exporting").empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
        // Without names beginning with a dot the folder has no marker.
        if (c.noDotNames)
            continue;
        auto copy = Open(out);
        auto source = Open(archive.first);
        ASSERT_TRUE(copy && source);
        for (const char* channel : {"1", "2", "3"})
            EXPECT_TRUE(exporttest::ReadChannel(*copy, channel) == exporttest::ReadChannel(*source, channel))
                << channel;
    }
    if (withoutNamespaces)
        GTEST_SKIP() << "two machines need mount and host-name namespaces (unshare -m -u), not permitted here";
}

// --- an export killed midway ----------------------------------------------------------

// The lock files below `folder`.
std::vector<std::string> LockFilesBelow(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& file : gavex_test::FilesBelow(folder)) {
        const std::string name = fsys::path(file).filename().string();
        if (name[0] == '.' && name.size() > 10 && name.compare(name.size() - 10, 10, ".exporting") == 0)
            found.push_back(file);
    }
    return found;
}

// An export killed while it copies leaves its temporaries with its lock
// file, which names them and its machine, by the keyed hash that stands for
// the machine id and never by the id itself. The next export of the same
// user into that folder removes them and ends whole, on a local folder as
// where flock is a POSIX lock (NFS).
TEST(KilledExport, ItsLeftoversGoWithTheNextExportOfItsUser)
{
    const struct Case {
        const char* name;
        bool nfsLocks;
    } cases[] = {{"a local folder", false}, {"locks as NFS keeps them", true}};
    TwoVolumeArchive archive;
    const std::string machineFile = gavex_test::ReadFileString("/etc/machine-id");
    const std::string machineId = machineFile.substr(0, machineFile.find('\n'));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copies are held at their first write until the export is killed.
        gavex_test::FuseFolder slow("export-killed", {.nfsLocks = c.nfsLocks, .holdMatch = "._0", .holdUntil = "go"});
        if (!slow.mounted())
            GTEST_SKIP() << slow.whyNot();
        const std::string out = slow.backing() + "/out";
        const pid_t pid = gavex_test::StartProgram({GAVEX_TEST_TOOLS_DIR "/export_run", archive.first, slow / "out", "1,2",
                                                    std::to_string(Base()), std::to_string(Base() + kHourMs),
                                                    archive.dir / ("killed-" + std::to_string(++round))});
        ASSERT_GT(pid, 0);
        // Until its lock file names the temporary it writes.
        std::string lockText;
        std::vector<std::string> locks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            locks = LockFilesBelow(out);
            lockText = locks.size() == 1 ? gavex_test::ReadFileString(locks.front()) : std::string();
            if (lockText.find("._01.") != std::string::npos && WritingBelow(out))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A killed process waits for the write the file system holds.
        ::kill(pid, SIGKILL);
        gavex_test::WriteFileString(slow.backing() + "/go", "");
        EXPECT_EQ(gavex_test::WaitProgram(pid), -1);
        ASSERT_EQ(locks.size(), 1u) << gavex_test::Listed(gavex_test::FilesBelow(out));
        const std::string head = "Gavex Player export temporaries\nhost " + Storage::HostIdentity() + "\n";
        EXPECT_EQ(lockText.compare(0, head.size(), head), 0) << lockText;
        if (!machineId.empty()) {
            EXPECT_EQ(lockText.find(machineId), std::string::npos) << lockText;
        }
        const std::string temporary = lockText.substr(head.size(), lockText.find('\n', head.size()) - head.size());
        EXPECT_TRUE(fsys::exists(fsys::path(locks.front()).parent_path() / temporary)) << lockText;

        std::unique_ptr<gavex_test::FuseFolder> nfs;
        std::string next = out;
        if (c.nfsLocks) {
            nfs = std::make_unique<gavex_test::FuseFolder>(
                "export-killed-next", gavex_test::FuseFolderOptions{.nfsLocks = true, .backing = slow.backing()});
            ASSERT_TRUE(nfs->mounted()) << nfs->whyNot();
            next = *nfs / "out";
        }
        ExpectSuccess(RunExport(Open(archive.first), next, {Task({"3"}, Base(), Base() + kHourMs)}).report);
        EXPECT_TRUE(FilesNamed(out, ".exporting").empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
        ExpectCopiesOfSource(out, archive, {"12._03"});
        EXPECT_TRUE(FilesNamed(out, "10._01").empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
        fsys::remove(slow.backing() + "/go");
    }
}

// --- failures beside another export or an earlier one --------------------------------

// Two exports of other channels into one new folder, started together on a
// drive whose mkdirs are slow, so that both find the folders missing and
// make them; the second fails copying a file only it copies. The first
// ends whole and keeps every file; the second's copies are gone.
TEST(ArchiveExportsSharingANewFolder, TheFailingOneLeavesTheOthersFiles)
{
    const struct Round {
        const char* failing;  // the second's file whose close fails
        int mkdirDelayMs;
    } rounds[] = {{"11._02", 300}, {"12._03", 300}, {"11._02", 100}, {"12._03", 100}};
    TwoVolumeArchive archive;
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.failing) + " after mkdirs of " + std::to_string(r.mkdirDelayMs) + " ms");
        gavex_test::FuseFolder fuse("export-new-folder", {.failOn = "close",
                                                          .failErrno = EIO,
                                                          .failMatch = r.failing,
                                                          .mkdirDelayMs = r.mkdirDelayMs});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        auto firstSource = Open(archive.first);
        auto secondSource = Open(archive.first);
        exporttest::ExportRun first, second;
        std::thread one([&] { first = RunExport(firstSource, fuse / "new", {Task({"1"}, Base(), Base() + kHourMs)}); });
        std::thread two(
            [&] { second = RunExport(secondSource, fuse / "new", {Task({"2", "3"}, Base(), Base() + kHourMs)}); });
        one.join();
        two.join();
        ExpectSuccess(first.report);
        EXPECT_NE(second.report.kind, 0) << second.report.reason;
        EXPECT_EQ(second.report.code, EIO) << second.report.reason;
        const std::string copy = fuse.backing() + "/new";
        EXPECT_EQ(Listing(copy), CopyListing({"10._01"}));
        ExpectCopiesOfSource(copy, archive, {"10._01"});
        EXPECT_EQ(SettingsChannels(copy + "/d1/VIDEO/Settings.xml"), (std::vector<int32_t>{1}));
    }
}

// An export into a folder that holds an earlier export of the same hour
// fails at its end. Before its day index is in place (writing the index or
// the settings) it takes its copies away again, and the earlier export's
// files stay as they were. Once the merged index that names the copies has
// replaced the earlier one (the settings file's rename, the folders' flush
// fail after it), the copies stay with it: the folder opens as an archive
// whose every channel reads as the source's, and nothing the index names is
// missing. The drive keeps hard links here (as NFS does), so that the
// export can tell the copies it placed for its own.
TEST(ArchiveExportFailingAtItsEnd, LeavesTheIndexNamingOnlyWhatStands)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* call;
        const char* match;
        bool indexPlaced;  // the merged index replaced the earlier one
    } cases[] = {
        {"close", "Settings.xml", false},
        {"close", ".idx", false},
        {"rename", "/VIDEO/Settings.xml$", true},
        {"fsyncdir", "/VIDEO$", true},
        {"fsyncdir", "/INDEX$", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " of " + c.match);
        gavex_test::FuseFolder fuse("export-after-copies",
                                    {.failOn = c.call, .failErrno = EIO, .failMatch = c.match, .links = true});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const std::string earlier = fuse.backing() + "/out";
        ExpectSuccess(RunExport(Open(archive.first), earlier, {Task({"1"}, Base(), Base() + kHourMs)}).report);
        const auto before = exporttest::Snapshot(earlier);
        ASSERT_EQ(before.size(), 4u);

        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"2", "3"}, Base(), Base() + kHourMs)});
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, EIO) << run.report.reason;
        EXPECT_TRUE(FilesNamed(earlier, ".exporting").empty()) << gavex_test::Listed(FilesNamed(earlier, ".exporting"));
        if (!c.indexPlaced) {
            EXPECT_TRUE(exporttest::Snapshot(earlier) == before) << gavex_test::Listed(Listing(earlier));
            for (const char* name : {"11._02", "12._03"})
                EXPECT_TRUE(FilesNamed(earlier, name).empty()) << gavex_test::Listed(FilesNamed(earlier, name));
            continue;
        }
        ExpectCopiesOfSource(earlier, archive, {"10._01", "11._02", "12._03"});
        auto copy = Open(earlier);
        auto source = Open(archive.first);
        ASSERT_TRUE(copy && source);
        EXPECT_EQ(exporttest::Channels(*copy), (std::vector<std::string>{"1", "2", "3"}));
        for (const char* channel : {"1", "2", "3"}) {
            const auto frames = exporttest::ReadChannel(*copy, channel);
            EXPECT_FALSE(frames.empty()) << channel;
            EXPECT_TRUE(frames == exporttest::ReadChannel(*source, channel)) << channel;
        }
    }
}

// The settings file cannot be renamed in, and then the drive cannot tell
// whether the day index the batch placed stands (a share gone: EIO,
// ENOTCONN). The export reports the rename's failure, not the look's, and
// leaves no temporary; what cannot be told gone is kept: the day index and
// the copies it names.
TEST(ArchiveExportFailingAtItsEnd, ReportsItsOwnFailureWhereTheIndexCannotBeSeen)
{
    TwoVolumeArchive archive;
    for (const int error : {EIO, ENOTCONN}) {
        SCOPED_TRACE(std::strerror(error));
        gavex_test::FuseFolder fuse("export-index-unseen", {.failOn = "rename",
                                                            .failErrno = error,
                                                            .failMatch = "/VIDEO/Settings.xml$",
                                                            .thenFailStat = ".idx$"});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"1", "2"}, Base(), Base() + kHourMs)});
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, error) << run.report.reason;
        EXPECT_NE(run.report.reason.find("cannot rename the file into place"), std::string::npos) << run.report.reason;
        const std::string out = fuse.backing() + "/out";
        EXPECT_TRUE(FilesNamed(out, ".exporting").empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
        EXPECT_TRUE(fsys::exists(out + "/d1/VIDEO/INDEX/" + testsupport::LocalIndexName(Base()) + ".idx"))
            << gavex_test::Listed(Listing(out));
        ExpectCopiesOfSource(out, archive, {"10._01", "11._02"});
        EXPECT_FALSE(fsys::exists(out + "/d1/VIDEO/Settings.xml"));
    }
}

// The tasks of a batch that fails at its end had reported 100. Its report
// names the rows of those whose copies it took away, and no other: a task
// whose copies a day index in place names, or whose copies went over an
// earlier export's files (which are not the batch's to take), keeps its
// export. So too when a later task failed and the end of the finished ones
// failed after it.
TEST(ArchiveExportFailingAtItsEnd, NamesTheTasksWhoseCopiesItTookAway)
{
    TwoVolumeArchive archive;
    const int64_t nothing = Base() + 30LL * 24 * kHourMs;  // nothing recorded then
    const std::string tenOClock = "d1/VIDEO/" + Hour() + "/";
    const std::string elevenOClock = "d2/VIDEO/" + testsupport::LocalHourFolder(Base() + kHourMs) + "/";
    const auto hour = [](std::vector<std::string> channels, int64_t from, int row) {
        return Task(std::move(channels), from, from + kHourMs, row);
    };
    const struct Case {
        const char* name;
        std::vector<Storage::ExportTask> earlier;  // exported there before
        std::vector<Storage::ExportTask> batch;
        std::vector<std::string> copies;  // the file each task of the batch copies; "" for none
        const char* call;
        const char* match;
        int kind;
        std::vector<int32_t> undone;
    } cases[] = {
        {"into a new folder, the settings' temporary fails",
         {},
         {hour({"1"}, Base(), 1), hour({"2"}, Base(), 3)},
         {tenOClock + "10._01", tenOClock + "11._02"},
         "close",
         "Settings.xml.",
         4,
         {1, 3}},
        {"beside an earlier export, the merged day index stands",
         {hour({"1"}, Base(), 0)},
         {hour({"2"}, Base(), 0), hour({"3"}, Base(), 1)},
         {tenOClock + "11._02", tenOClock + "12._03"},
         "rename",
         "/VIDEO/Settings.xml$",
         4,
         {}},
        {"a day index stands on one volume, the other volume's was new",
         {hour({"1"}, Base(), 0)},
         {hour({"2"}, Base(), 0), hour({"1"}, Base() + kHourMs, 1)},
         {tenOClock + "11._02", elevenOClock + "20._01"},
         "fsyncdir",
         "/d2/VIDEO/INDEX$",
         4,
         {1}},
        {"copies put over an earlier export's files",
         {hour({"1"}, Base(), 0)},
         {hour({"1"}, Base(), 0), hour({"2"}, Base(), 1)},
         {tenOClock + "10._01", tenOClock + "11._02"},
         "close",
         "Settings.xml.",
         4,
         {1}},
        {"a later task failed, then the end of the finished one",
         {},
         {hour({"1"}, Base(), 2), hour({"2"}, nothing, 5)},
         {tenOClock + "10._01", ""},
         "close",
         "Settings.xml.",
         6,
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::FuseFolder fuse("export-undone-tasks",
                                    {.failOn = c.call, .failErrno = EIO, .failMatch = c.match, .links = true});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const std::string out = fuse.backing() + "/out";
        if (!c.earlier.empty())
            ExpectSuccess(RunExport(Open(archive.Source()), out, c.earlier).report);

        const exporttest::ExportRun run = RunExport(Open(archive.Source()), fuse / "out", c.batch);
        EXPECT_EQ(run.report.kind, c.kind) << run.report.reason;
        EXPECT_EQ(run.report.undoneRows, c.undone);
        // Every task that copied reported 100; those named lost their copies,
        // the others' stand.
        for (size_t i = 0; i < c.batch.size(); ++i) {
            if (c.copies[i].empty())
                continue;
            const int32_t row = c.batch[i].row;
            SCOPED_TRACE("row " + std::to_string(row));
            const auto percents = run.percents.find(row);
            ASSERT_NE(percents, run.percents.end());
            EXPECT_EQ(percents->second.back(), 100);
            const bool undone = std::find(c.undone.begin(), c.undone.end(), row) != c.undone.end();
            EXPECT_NE(fsys::exists(out + "/" + c.copies[i]), undone) << gavex_test::Listed(Listing(out));
        }
    }
}

// Two tasks of a batch copy one archive file (their windows share it); the
// second writes it again over the first's copy. The batch then fails at its
// end, on a drive without RENAME_NOREPLACE (its settings file's or day
// index's temporary cannot be closed) or with it (the disk fills up before
// the day index): the name is still the batch's own, so nothing stays under
// a final name, and both tasks lost their copies, whether the second copied
// another file too or that one alone.
TEST(ArchiveExportFailingAtItsEnd, TakesAwayTheCopyItsOwnLaterTaskWroteAgain)
{
    TwoVolumeArchive archive;
    const struct Drive {
        const char* name;
        gavex_test::FuseFolderOptions options;  // failOn empty: a small tmpfs that fills up
    } drives[] = {
        {"no hard links, EIO closing the settings", {.failOn = "close", .failErrno = EIO, .failMatch = "Settings.xml."}},
        {"libfuse's defaults, EDQUOT closing the day index",
         {.failOn = "close",
          .failErrno = EDQUOT,
          .failMatch = ".idx.",
          .attrTimeoutS = 1,
          .entryTimeoutS = 1,
          .noUseIno = true}},
        {"hard links, one link reported (sshfs), EIO closing the settings",
         {.failOn = "close",
          .failErrno = EIO,
          .failMatch = "Settings.xml.",
          .attrTimeoutS = 1,
          .entryTimeoutS = 1,
          .links = true,
          .noUseIno = true,
          .oneLink = true}},
        {"a share's caches of 30 s, EIO closing the settings",
         {.failOn = "close",
          .failErrno = EIO,
          .failMatch = "Settings.xml.",
          .attrTimeoutS = 30,
          .entryTimeoutS = 30,
          .noUseIno = true}},
        {"RENAME_NOREPLACE, the disk full at the day index", {}},
    };
    const struct Shape {
        const char* name;
        int64_t secondTo;  // the second task's window: [Base + 1 s, Base + secondTo)
        std::vector<std::string> secondCopies;
    } shapes[] = {
        {"the second copies the next hour's file too",
         2 * kHourMs,
         {"d1/VIDEO/" + Hour() + "/10._01", "d2/VIDEO/" + testsupport::LocalHourFolder(Base() + kHourMs) + "/20._01"}},
        {"the second copies the shared file alone", 2000, {"d1/VIDEO/" + Hour() + "/10._01"}},
    };
    for (const Drive& d : drives) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(d.name) + "; " + shape.name);
            std::unique_ptr<gavex_test::FuseFolder> fuse;
            std::unique_ptr<gavex_test::ScopedTmpfs> disk;
            std::string out, backing;
            if (!d.options.failOn.empty()) {
                fuse = std::make_unique<gavex_test::FuseFolder>("export-written-again", d.options);
                if (!fuse->mounted())
                    GTEST_SKIP() << fuse->whyNot();
                out = *fuse / "out";
                backing = fuse->backing() + "/out";
            } else {
                disk = std::make_unique<gavex_test::ScopedTmpfs>("export-written-again", "16m");
                if (!disk->mounted())
                    GTEST_SKIP() << "a small tmpfs cannot be mounted here";
                out = backing = disk->path() + "/out";
            }
            const std::vector<Storage::ExportTask> batch = {Task({"1"}, Base(), Base() + 2000, 1),
                                                            Task({"1"}, Base() + 1000, Base() + shape.secondTo, 2)};
            const exporttest::ExportRun run =
                RunExport(Open(archive.Source()), out, batch, -1,
                          [&](Storage::IPlayerExport&, int percent, const Storage::ExportTask& task) {
                              if (task.row != 2 || percent != 100)
                                  return;
                              for (const std::string& copy : shape.secondCopies) {
                                  EXPECT_TRUE(fsys::exists(backing + "/" + copy)) << copy;
                              }
                              if (disk)
                                  exporttest::FillUp(disk->path(), 0);
                          });
            EXPECT_NE(run.report.kind, 0) << run.report.reason;
            for (const int32_t row : {1, 2}) {
                ASSERT_TRUE(run.percents.count(row)) << row;
                EXPECT_EQ(run.percents.at(row).back(), 100) << row;
            }
            EXPECT_EQ(run.report.undoneRows, (std::vector<int32_t>{1, 2}));
            EXPECT_TRUE(gavex_test::FilesBelow(backing).empty()) << gavex_test::Listed(Listing(backing));
        }
    }
}

// A batch failing late (its day index's or settings file's temporary cannot
// be closed: a share's write-back, a full disk) on a drive without
// RENAME_NOREPLACE leaves nothing under a final name: its copies took their
// names in one step (an exclusive create renamed over) and are known by the
// number the file had before the rename, which a rename keeps on every
// drive: also where hard links work but a linked name is a node of its own
// (libfuse's file systems as mounted by default, without use_ino, with the
// kernel's caches of a second; sshfs, which reports one link for every
// file). Into a new folder nothing stays; beside an earlier export, that
// export stays byte for byte.
TEST(ArchiveExportFailingLateOnADriveWithoutNoReplace, LeavesNothingUnderAFinalName)
{
    TwoVolumeArchive archive;
    const struct Drive {
        const char* name;
        gavex_test::FuseFolderOptions options;
    } drives[] = {
        {"no hard links", {}},
        {"hard links", {.links = true}},
        {"hard links with inode numbers of their own", {.links = true, .linkInos = true}},
        {"libfuse's defaults, no hard links", {.attrTimeoutS = 1, .entryTimeoutS = 1, .noUseIno = true}},
        {"libfuse's defaults with hard links",
         {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true}},
        {"hard links, one link reported (sshfs)",
         {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true, .oneLink = true}},
    };
    const struct Fault {
        int error;
        const char* match;  // the temporary whose close fails
    } faults[] = {{EIO, "Settings.xml."}, {EDQUOT, ".idx."}};
    for (const Drive& d : drives) {
        for (const Fault& f : faults) {
            for (const bool earlier : {false, true}) {
                SCOPED_TRACE(std::string(d.name) + ", " + std::strerror(f.error) + " closing " + f.match +
                             (earlier ? " beside an earlier export" : " into a new folder"));
                gavex_test::FuseFolderOptions options = d.options;
                options.failOn = "close";
                options.failErrno = f.error;
                options.failMatch = f.match;
                gavex_test::FuseFolder fuse("export-late-failure", options);
                if (!fuse.mounted())
                    GTEST_SKIP() << fuse.whyNot();
                const std::string out = fuse.backing() + "/out";
                if (earlier)
                    ExpectSuccess(RunExport(Open(archive.first), out, {Task({"1"}, Base(), Base() + kHourMs)}).report);
                const auto before = exporttest::Snapshot(out);
                const std::vector<std::string> listed = Listing(out);
                const exporttest::ExportRun run =
                    RunExport(Open(archive.first), fuse / "out", {Task({"2", "3"}, Base(), Base() + kHourMs)});
                if (f.error == EDQUOT) {
                    EXPECT_EQ(run.report.kind, 2) << run.report.reason;
                    EXPECT_EQ(run.report.code, 112) << run.report.reason;
                } else {
                    EXPECT_EQ(run.report.kind, 4) << run.report.reason;
                    EXPECT_EQ(run.report.code, f.error) << run.report.reason;
                }
                EXPECT_TRUE(exporttest::Snapshot(out) == before) << gavex_test::Listed(Listing(out));
                EXPECT_EQ(Listing(out), listed);
            }
        }
    }
}

// A copy's name that another writer (another machine on a share, another
// export replacing what it finds) placed just before the export took it,
// or put over it just after, on a drive without RENAME_NOREPLACE, is not
// the export's own: the export that fails later leaves it. The names it
// took itself, by a hard link or an exclusive create, it takes away.
TEST(ArchiveExportFailingOnADriveWithoutNoReplace, KeepsANameAnotherWriterPlaced)
{
    TwoVolumeArchive archive;
    const struct Case {
        const char* name;
        bool links;
        bool linkInos;
        bool after;  // the other writer's file goes over the copy just placed
    } cases[] = {
        {"placed before, hard links", true, false, false},
        {"placed before, no hard links", false, false, false},
        {"put over after, hard links", true, false, true},
        {"put over after, hard links with numbers of their own", true, true, true},
        {"put over after, no hard links", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::FuseFolderOptions options{.failOn = "close",
                                              .failErrno = EIO,
                                              .failMatch = "Settings.xml",
                                              .log = true,
                                              .links = c.links,
                                              .linkInos = c.linkInos};
        (c.after ? options.placeAfter : options.placeRace) = "/11._02$";
        gavex_test::FuseFolder fuse("export-place-race", options);
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"1", "2"}, Base(), Base() + kHourMs)});
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, EIO) << run.report.reason;
        const std::vector<std::string> calls = fuse.Calls();
        const std::string logged = c.after ? "replaced " : "raced ";
        EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                               [&](const std::string& call) { return call.rfind(logged, 0) == 0; }),
                  calls.end())
            << gavex_test::Listed(calls);
        const std::string out = fuse.backing() + "/out";
        const std::vector<std::string> other = FilesNamed(out, "11._02");
        ASSERT_EQ(other.size(), 1u) << gavex_test::Listed(gavex_test::FilesBelow(out));
        if (c.after) {
            EXPECT_EQ(gavex_test::ReadFileString(other.front()), "replaced by another writer\n");
        }
        EXPECT_TRUE(FilesNamed(out, "10._01").empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
        EXPECT_TRUE(FilesNamed(out, ".exporting").empty()) << gavex_test::Listed(gavex_test::FilesBelow(out));
    }
}

// An earlier export's settings file that cannot be read (a failing disk):
// the export cannot merge the channels and fails with the system's error.
TEST(ArchiveExportOverUnreadableSettings, FailsWithTheSystemsError)
{
    TwoVolumeArchive archive;
    for (const char* call : {"read", "open"}) {
        SCOPED_TRACE(call);
        // The final name only: the export's own temporaries are written,
        // and the source is not on the mount.
        gavex_test::FuseFolder fuse("export-unreadable-settings",
                                    {.failOn = call, .failErrno = EIO, .failMatch = "VIDEO/Settings.xml$"});
        if (!fuse.mounted())
            GTEST_SKIP() << fuse.whyNot();
        ExpectSuccess(
            RunExport(Open(archive.first), fuse.backing() + "/out", {Task({"1"}, Base(), Base() + kHourMs)}).report);
        const exporttest::ExportRun run =
            RunExport(Open(archive.first), fuse / "out", {Task({"2"}, Base(), Base() + kHourMs)});
        EXPECT_EQ(run.report.kind, 4) << run.report.reason;
        EXPECT_EQ(run.report.code, EIO) << run.report.reason;
        EXPECT_NE(run.report.reason.find("Input/output error"), std::string::npos) << run.report.reason;
    }
}

}  // namespace
