/*
 * Tests for the platform file wrapper, its exceptions and the in-memory file, each working in a
 * TempDir of its own so that no state passes between tests. Failures reach the caller two ways:
 * methods given a FileException out-parameter return false and fill it, and the others throw a
 * FileException or ArchiveException caught through the common platform::Exception base.
 * ReplaceWhole is checked to put a new file in place whole, keeping the old mode and leaving no
 * temporary behind. RenameNoReplace is run on a local folder and on FUSE folders, which skip when
 * they cannot be mounted. MemFile is checked with owned, fixed, growable and read-only storage.
 */
#include "platform/File.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileOwner.h"
#include "support/FuseFolder.h"
#include "support/TempDir.h"

using platform::ArchiveException;
using platform::File;
using platform::FileException;
using platform::MemFile;

namespace {

// Copies the characters up to the terminating zero but not the zero itself, so Bytes("new") is the
// three bytes 'n','e','w' and compares equal to a three-byte file.
std::vector<std::uint8_t> Bytes(const char* s) { return std::vector<std::uint8_t>(s, s + std::strlen(s)); }

TEST(File, WritesReadsSeeksAndReportsLength) {
    gavex_test::TempDir dir{"platform"};
    const std::string path = dir / "data.bin";
    {
        // On a new path this creates an empty file open both ways; after ten bytes are written the
        // position is 10, equal to the length.
        File f(path, File::modeCreate | File::modeReadWrite);
        f.Write("0123456789", 10);
        EXPECT_EQ(f.GetLength(), 10u);
        EXPECT_EQ(f.GetPosition(), 10u);
        // From the end, -4 on a 10-byte file gives 10 - 4 = 6, and the new position is returned,
        // so the read of 8 that follows can only get bytes 6 to 9.
        EXPECT_EQ(f.Seek(-4, File::end), 6u);
        char buf[8] = {};
        EXPECT_EQ(f.Read(buf, 8), 4u);  // short read at the end
        EXPECT_EQ(std::string(buf, 4), "6789");
        EXPECT_EQ(f.Read(buf, 8), 0u);  // at the end
        // Positional reads leave the position alone.
        EXPECT_EQ(f.ReadAt(2, buf, 3), 3u);
        EXPECT_EQ(std::string(buf, 3), "234");
        // Offset 9 of a 10-byte file leaves one byte, so a request for 3 returns 1; the position
        // is still the 10 that the reads above left.
        EXPECT_EQ(f.ReadAt(9, buf, 3), 1u);
        EXPECT_EQ(f.GetPosition(), 10u);
        // Cuts the file to "012"; the two opens below depend on these three bytes to tell keeping
        // from truncating.
        f.SetLength(3);
        EXPECT_EQ(f.GetLength(), 3u);
        // The name is only the last part of the path, while GetFilePath returns the path exactly
        // as it was opened.
        EXPECT_EQ(f.GetFileName(), "data.bin");
        EXPECT_EQ(f.GetFilePath(), path);
        // Closing explicitly lets IsOpen be checked while the object lives; the destructor then
        // runs on a file that is already closed.
        f.Close();
        EXPECT_FALSE(f.IsOpen());
    }
    {
        File f(path, File::modeCreate | File::modeNoTruncate | File::modeWrite);  // keeps the bytes
        EXPECT_EQ(f.GetLength(), 3u);
    }
    {
        File f(path, File::modeCreate | File::modeWrite);  // truncates
        EXPECT_EQ(f.GetLength(), 0u);
    }
}

// Each failing path is tried twice: through Open with an out-parameter, which returns false
// instead of throwing, and through the constructor, which throws.
TEST(File, OpenFailuresCarryCauseErrnoAndName) {
    gavex_test::TempDir dir{"platform"};
    const std::string plain = dir / "plain";
    { File f(plain, File::modeCreate | File::modeWrite); }
    // cause is the expected FileException cause and err the errno the open must report; opening
    // the folder itself gives EISDIR, expected as accessDenied.
    struct Case {
        std::string path;
        int cause;
        int err;
    } cases[] = {
        {dir / "missing", FileException::fileNotFound, ENOENT},
        {plain + "/below", FileException::badPath, ENOTDIR},
        {dir.path(), FileException::accessDenied, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        File f;
        // Starting from none, 0 and an empty name means each field checked below can only match if
        // Open wrote it.
        FileException error(FileException::none, 0, "");
        EXPECT_FALSE(f.Open(c.path, File::modeRead, &error));
        EXPECT_EQ(error.m_cause, c.cause);
        EXPECT_EQ(error.m_lOsError, c.err);
        EXPECT_EQ(error.m_strFileName, c.path);
        EXPECT_FALSE(f.IsOpen());
        try {
            File g(c.path, File::modeRead);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {  // the common base catches it
            // A pointer dynamic_cast yields null instead of throwing when the caught object is
            // some other platform::Exception, so ASSERT_NE ends the case cleanly.
            auto* fe = dynamic_cast<const FileException*>(&e);
            ASSERT_NE(fe, nullptr);
            EXPECT_EQ(fe->m_cause, c.cause);
            EXPECT_NE(e.GetErrorMessage().find(c.path), std::string::npos);
        }
    }
}

TEST(File, MisuseThrowsInsteadOfFailingSilently) {
    gavex_test::TempDir dir{"platform"};
    File f(dir / "x", File::modeCreate | File::modeReadWrite);
    try {
        // Position -1 would lie before the first byte; the call must throw badSeek rather than
        // clamp the position.
        f.Seek(-1, File::begin);
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.m_cause, FileException::badSeek);
    }
    File ro(dir / "x", File::modeRead);
    try {
        ro.Write("a", 1);
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.m_cause, FileException::invalidFile);  // EBADF: not open for writing
    }
    File closed;
    char c;
    EXPECT_THROW(closed.Read(&c, 1), FileException);
    EXPECT_THROW(closed.GetLength(), FileException);
    closed.Close();  // closing a closed file is harmless
    try {
        File::Remove(dir / "nothing");
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.m_cause, FileException::fileNotFound);
    }
    // Once this rename is done "x" no longer exists, so the next rename from "x" must throw; its
    // cause is not checked.
    File::Rename(dir / "x", dir / "y");
    EXPECT_THROW(File::Rename(dir / "x", dir / "z"), FileException);
}

// A replacement stands whole in the file's place, with the old file's mode;
// a write that ends in an exception leaves the old file and no temporary;
// what cannot be written at all is reported without an exception.
TEST(File, ReplaceWholeOrNotAtAll) {
    gavex_test::TempDir dir{"platform"};
    const std::string path = dir / "data.bin";
    // Makes a writer callback for ReplaceWhole; the inner lambda keeps only the pointer, and every
    // text passed in is a string literal.
    auto writeOf = [](const char* text) { return [text](File& file) { file.Write(text, std::strlen(text)); }; };
    { File(path, File::modeCreate | File::modeWrite).Write("old bytes", 9); }
    // A mode other than the default, so the stats below show that a replacement takes the old
    // file's mode.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // The callback writes and then throws; the caller's own exception type comes back out, and
    // afterwards the file still reads "old bytes" and the folder holds nothing but data.bin.
    EXPECT_THROW(File::ReplaceWhole(
                     path,
                     [](File& file) {
                         file.Write("new", 3);
                         throw std::runtime_error("the caller's own failure");
                     },
                     File::ReplaceFlush::always),
                 std::runtime_error);
    EXPECT_EQ(gavex_test::ReadFileBytes(path), Bytes("old bytes"));
    EXPECT_EQ(gavex_test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});

    // Both flush choices must end the same way: "new" as content, mode 0640 kept and data.bin
    // alone in the folder, so the temporary was moved into place.
    for (const auto flush : {File::ReplaceFlush::whenReplacing, File::ReplaceFlush::always}) {
        EXPECT_TRUE(File::ReplaceWhole(path, writeOf("new"), flush));
        EXPECT_EQ(gavex_test::ReadFileBytes(path), Bytes("new"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(gavex_test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});
    }

    const struct Case {
        std::string path;
        int err;
    } failures[] = {
        {dir.path(), EISDIR},               // no regular file
        {dir / "missing/new.bin", ENOENT},  // no temporary
    };
    // With an out-parameter, a folder as target (EISDIR) or a target under a missing folder
    // (ENOENT) makes ReplaceWhole return false and report the errno instead of throwing.
    for (const auto& c : failures) {
        SCOPED_TRACE(c.path);
        FileException error(FileException::none, 0, "");
        EXPECT_FALSE(File::ReplaceWhole(c.path, writeOf("x"), File::ReplaceFlush::always, &error));
        EXPECT_EQ(error.m_lOsError, c.err);
    }
    EXPECT_EQ(gavex_test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});
}

// A new file replaced whole can be given an owner, group and mode before any
// byte is written: root gives them; a file that stood keeps its own; a
// process that may not give them (here another user, asking for root's
// owner) writes nothing and leaves no temporary.
TEST(File, ReplaceWholeGivesANewFileItsOwnership) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    gavex_test::TempDir dir{"platform"};
    // Opening the folder to everyone lets the child below, running as another user, create files
    // in it, so its expected EPERM comes from the ownership it asks for.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const platform::FileOwnership others{gavex_test::kOtherUser, gavex_test::kOtherGroup, 0664};
    const platform::FileOwnership roots{0, 0, 0600};
    const auto write = [](File& file) { file.Write("new", 3); };
    // Wraps ReplaceWhole with the wanted ownership as the last argument and copies the errno into
    // error; it stays 0 when the write succeeds.
    const auto replace = [&](const std::string& path, const platform::FileOwnership& wanted, int& error) {
        FileException failure(FileException::none, 0, path);
        const bool written = File::ReplaceWhole(path, write, File::ReplaceFlush::whenReplacing, &failure, &wanted);
        error = static_cast<int>(failure.m_lOsError);
        return written;
    };

    int error = 0;
    const std::string given = dir / "given.idx";
    ASSERT_TRUE(replace(given, others, error));
    gavex_test::ExpectModeAndOwner(given, 0664, true);
    EXPECT_EQ(gavex_test::ReadFileBytes(given), Bytes("new"));

    const std::string stood = dir / "stood.idx";
    { File(stood, File::modeCreate | File::modeWrite).Write("old", 3); }
    ASSERT_EQ(::chmod(stood.c_str(), 0640), 0);
    // The file already stood, so the requested owner and mode are not applied: it stays owned by
    // uid 0 with mode 0640.
    ASSERT_TRUE(replace(stood, others, error));
    struct stat st {};
    ASSERT_EQ(::stat(stood.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string refused = dir / "refused.idx";
    // Forking keeps the privilege drop in the child; the group is set before the user because,
    // once root's uid is given up, the group could no longer be changed, and _exit skips the
    // parent's atexit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int childError = 0;
        const bool ok = ::setresgid(gavex_test::kOtherGroup, gavex_test::kOtherGroup, gavex_test::kOtherGroup) == 0 &&
                        ::setresuid(gavex_test::kOtherUser, gavex_test::kOtherUser, gavex_test::kOtherUser) == 0 &&
                        !replace(refused, roots, childError) && childError == EPERM;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // With no refused.idx and no other name here, the refused call left neither its file nor a
    // temporary.
    EXPECT_EQ(gavex_test::FolderNames(dir.path()), (std::vector<std::string>{"given.idx", "stood.idx"}));
}

// Renames into `folder` (empty) by RenameNoReplace: onto a file, a folder and
// a missing folder it fails and leaves both sides as they were; onto a free
// name it moves the file, leaving nothing else behind.
void CheckRenameNoReplace(const std::string& folder) {
    const std::string moved = folder + "/moved.bin";
    gavex_test::WriteFileString(moved, "moved");
    gavex_test::WriteFileString(folder + "/taken.bin", "taken");
    gavex_test::WriteFileString(folder + "/empty.bin", "");
    // A folder and an empty file must refuse the rename just like a file with content: whether the
    // name exists decides, not what it holds.
    ASSERT_EQ(::mkdir((folder + "/folder").c_str(), 0700), 0);
    const struct Case {
        std::string to;
        int err;
    } cases[] = {
        {folder + "/taken.bin", EEXIST},
        {folder + "/empty.bin", EEXIST},
        {folder + "/folder", EEXIST},
        {folder + "/missing/new.bin", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // RenameNoReplace returns an errno value, 0 on success; after each refused attempt the
        // source still holds "moved".
        EXPECT_EQ(File::RenameNoReplace(moved, c.to), c.err);
        EXPECT_EQ(gavex_test::ReadFileString(moved), "moved");
    }
    EXPECT_EQ(gavex_test::ReadFileString(folder + "/taken.bin"), "taken");
    EXPECT_EQ(gavex_test::ReadFileString(folder + "/empty.bin"), "");
    EXPECT_EQ(File::RenameNoReplace(moved, folder + "/free.bin"), 0);
    EXPECT_EQ(gavex_test::ReadFileString(folder + "/free.bin"), "moved");
    // The listing shows moved.bin gone and nothing else left behind by the successful rename.
    EXPECT_EQ(gavex_test::FolderNames(folder),
              (std::vector<std::string>{"empty.bin", "folder", "free.bin", "taken.bin"}));
    // The source was moved away just above, so a second rename of it finds nothing and gives
    // ENOENT.
    EXPECT_EQ(File::RenameNoReplace(moved, folder + "/again.bin"), ENOENT);
}

TEST(File, RenameNoReplaceNeverReplaces) {
    gavex_test::TempDir dir{"platform"};
    CheckRenameNoReplace(dir.path());
}

// A file system that renames only plainly, without RENAME_NOREPLACE and
// without hard links (exFAT through FUSE, network and cloud mounts).
TEST(File, RenameNoReplaceWorksWithoutRenameFlagsOrLinks) {
    gavex_test::FuseFolder fuse("platform-fuse");
    if (!fuse.mounted()) GTEST_SKIP() << fuse.whyNot();
    CheckRenameNoReplace(fuse.path());
}

// The file a free name shows once RenameNoReplace placed it there: the one
// moved, with the number it had before (a rename keeps a file's node), on
// every drive, also where a linked name would be a node of its own and the
// kernel keeps link counts cached (libfuse's defaults, sshfs's one link).
// Where another writer replaced the name at once, what is told is never
// that writer's file.
TEST(File, RenameNoReplaceTellsTheFileItPlaced) {
    // options set up the FUSE folder; a non-empty placeAfter means another writer puts its own
    // file at the target name right after the rename.
    const struct Case {
        const char* name;
        bool fuse;
        gavex_test::FuseFolderOptions options;
    } cases[] = {
        {"a local folder", false, {}},
        {"no hard links", true, {}},
        {"hard links", true, {.links = true}},
        {"hard links with numbers of their own", true, {.links = true, .linkInos = true}},
        {"libfuse's defaults, no hard links", true, {.attrTimeoutS = 1, .entryTimeoutS = 1, .noUseIno = true}},
        {"libfuse's defaults with hard links", true,
         {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true}},
        {"hard links, one link reported (sshfs)", true,
         {.attrTimeoutS = 1, .entryTimeoutS = 1, .links = true, .noUseIno = true, .oneLink = true}},
        {"no hard links, replaced at once", true, {.placeAfter = "/free.bin$"}},
        {"hard links, replaced at once", true, {.links = true, .placeAfter = "/free.bin$"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::TempDir dir{"platform-placed"};
        std::unique_ptr<gavex_test::FuseFolder> fuse;
        if (c.fuse) {
            fuse = std::make_unique<gavex_test::FuseFolder>("platform-placed-fuse", c.options);
            if (!fuse->mounted()) GTEST_SKIP() << fuse->whyNot();
        }
        const std::string folder = fuse ? fuse->path() : dir.path();
        const std::string from = folder + "/moved.bin", to = folder + "/free.bin";
        gavex_test::WriteFileString(from, "moved");
        struct stat before {};
        // The inode number is taken before the rename, which keeps a file's node; placed->inode
        // must match it in every case, including those where the name was then replaced.
        ASSERT_EQ(::lstat(from.c_str(), &before), 0);
        std::optional<File::Identity> placed;
        ASSERT_EQ(File::RenameNoReplace(from, to, placed), 0);
        EXPECT_NE(::access(from.c_str(), F_OK), 0);
        struct stat shown {};
        ASSERT_EQ(::lstat(to.c_str(), &shown), 0);
        const bool replaced = !c.options.placeAfter.empty();
        EXPECT_EQ(gavex_test::ReadFileString(to), replaced ? "replaced by another writer\n" : "moved");
        ASSERT_TRUE(placed);
        // Device and inode must both match what the target name shows now, which holds exactly
        // when no other writer replaced it.
        const bool showsPlaced = placed->device == static_cast<std::uint64_t>(shown.st_dev) &&
                                 placed->inode == static_cast<std::uint64_t>(shown.st_ino);
        EXPECT_EQ(showsPlaced, !replaced);
        EXPECT_EQ(placed->inode, static_cast<std::uint64_t>(before.st_ino));
    }
}

TEST(FileException, MapsErrnoToCauses) {
    const std::pair<int, int> table[] = {
        {0, FileException::none},
        {ENOENT, FileException::fileNotFound},
        {ENOTDIR, FileException::badPath},
        {ENAMETOOLONG, FileException::badPath},
        {EMFILE, FileException::tooManyOpenFiles},
        {EACCES, FileException::accessDenied},
        {EROFS, FileException::accessDenied},
        {EBADF, FileException::invalidFile},
        {ESPIPE, FileException::badSeek},
        {EIO, FileException::hardIO},
        {ETXTBSY, FileException::sharingViolation},
        {ENOLCK, FileException::lockViolation},
        {ENOSPC, FileException::diskFull},
        {EPROTO, FileException::genericException},
    };
    // Each row is a pair of errno and expected cause; the errno is printed on a mismatch to point
    // out the row, and EPROTO, matching no other cause here, is expected as genericException.
    for (auto [err, cause] : table) EXPECT_EQ(FileException::ErrnoToCause(err), cause) << err;
}

TEST(ArchiveException, KeepsCauseAndName) {
    try {
        ArchiveException::Throw(ArchiveException::endOfFile, "a._01");
    } catch (const platform::Exception& e) {
        // A reference dynamic_cast throws std::bad_cast on a wrong type, which gtest reports as a
        // failure; the test pins endOfFile to cause value 3 and a message that contains "end of
        // file".
        auto& ae = dynamic_cast<const ArchiveException&>(e);
        EXPECT_EQ(ae.m_cause, 3);
        EXPECT_EQ(ae.m_strFileName, "a._01");
        EXPECT_NE(e.GetErrorMessage().find("end of file"), std::string::npos);
    }
}

TEST(MemFile, OwnedStorageGrowsAndFillsGapsWithZeros) {
    // Trace: "abc" fills 0..2 and leaves the position at 3; +2 from current moves to 5; "Z" goes
    // to 5, so the length is 6 and bytes 3 and 4 read as zero.
    MemFile f(4);
    f.Write("abc", 3);
    f.Seek(2, File::current);  // past the end
    f.Write("Z", 1);
    EXPECT_EQ(f.GetLength(), 6u);
    std::vector<std::uint8_t> expected = {'a', 'b', 'c', 0, 0, 'Z'};
    EXPECT_EQ(std::vector<std::uint8_t>(f.Data(), f.Data() + f.Size()), expected);
    f.SeekToBegin();
    char buf[10];
    EXPECT_EQ(f.Read(buf, 10), 6u);
    EXPECT_EQ(f.Read(buf, 10), 0u);
    // From offset 5 of 6 bytes only one byte is left to read.
    EXPECT_EQ(f.ReadAt(5, buf, 4), 1u);
    EXPECT_EQ(buf[0], 'Z');
    // -7 from an end at 6 would be -1, before the start, so the seek throws.
    EXPECT_THROW(f.Seek(-7, File::end), FileException);
    // TakeBytes hands the content over and leaves the file empty.
    EXPECT_EQ(f.TakeBytes(), expected);
    EXPECT_EQ(f.GetLength(), 0u);
}

TEST(MemFile, BorrowedBuffers) {
    // Fixed: written in place, a write past its end throws and changes nothing.
    std::uint8_t fixed[4] = {1, 2, 3, 4};
    {
        // Trace: "xy" lands at 1 and 2 in the caller's array, moving the position to 3; three more
        // bytes would need length 6 of a fixed 4, so the write throws diskFull and byte 3 keeps
        // its 4, showing that no part was written.
        MemFile f(fixed, sizeof fixed);
        f.Seek(1, File::begin);
        f.Write("xy", 2);
        EXPECT_EQ(fixed[1], 'x');
        try {
            f.Write("123", 3);
            ADD_FAILURE();
        } catch (const FileException& e) {
            EXPECT_EQ(e.m_cause, FileException::diskFull);
        }
        EXPECT_EQ(fixed[3], 4);
        EXPECT_EQ(f.GetLength(), 4u);
    }
    // Growable: copied out when it must grow; the borrowed buffer is left alone.
    std::uint8_t small[2] = {7, 8};
    {
        // Writing at the end needs 5 bytes of a 2-byte buffer, so the content moves to storage of
        // its own; the later "Q" lands in that copy, leaving small[0] at 7.
        MemFile f(small, sizeof small, 16);
        f.SeekToEnd();
        f.Write("abc", 3);
        f.SeekToBegin();
        f.Write("Q", 1);
        EXPECT_EQ(small[0], 7);
        EXPECT_EQ(f.TakeBytes(), (std::vector<std::uint8_t>{'Q', 8, 'a', 'b', 'c'}));
    }
    // Read-only view.
    const std::vector<std::uint8_t> data = Bytes("frame");
    // A span of const bytes gives a read-only view: Write throws accessDenied, SetLength throws,
    // and TakeBytes returns a copy equal to data.
    MemFile view{std::span<const std::uint8_t>(data)};
    // The zeroed buffer has room past the five bytes read, so a zero follows "frame" and
    // EXPECT_STREQ can compare it as a C string.
    char buf[8] = {};
    EXPECT_EQ(view.Read(buf, 8), 5u);
    EXPECT_STREQ(buf, "frame");
    try {
        view.Write("x", 1);
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.m_cause, FileException::accessDenied);
    }
    EXPECT_THROW(view.SetLength(1), FileException);
    EXPECT_EQ(view.TakeBytes(), data);  // a copy
}

}  // namespace
