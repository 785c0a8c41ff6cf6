// Re-indexing an hour folder from the names and frames of its archive files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "EngineTestSupport.h"
#include "archive/files/DynamicFramesReader.h"
#include "archive/files/FastIndex.h"
#include "archive/fs/FileSystem.h"
#include "archive/fs/Reindex.h"
#include "base/Tss.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/TempDir.h"

using VindaraFileSystem::DirEntry;

namespace {

constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// A closed archive file of five frames from beginMs to endMs.
void WriteArchiveFile(const std::string& path, int64_t beginMs, int64_t endMs) {
    const auto frames = testsupport::MakeSyntheticFrames(5, beginMs, (endMs - beginMs) / 4, 5, 32);
    testsupport::WriteFileBytes(path, testsupport::BuildArchiveFile(frames));
}

std::vector<DirEntry> Records(FileSystem& fs, int camera) {
    std::vector<DirEntry> out;
    if (auto dir = fs.GetCameraDir(camera, false))
        dir->ForEachEntry(0, 0, [&out](const DirEntry& e) {
            out.push_back(e);
            return true;
        });
    return out;
}

struct FileStamp {
    int64_t mtimeNs = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, gavex_test::ReadFileBytes(path)};
}

class ReindexTest : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::WriteMachineRegistry("");
        // An empty archive: the start-up finds nothing to index.
        fs = std::make_unique<FileSystem>();
        ASSERT_TRUE(fs->Init({dir.path()}, {}, {}, 1));
        fs->ErrorReported.connect([this](int, const char* text, unsigned long) { errors.push_back(text); });
    }

    std::string Folder(const std::string& hourFolder) const { return dir.path() + "/" + hourFolder; }
    std::string IndexFile(const std::string& hourFolder) const {
        return dir.path() + "/INDEX/" + HourFolderToIndexName(hourFolder);
    }
    std::vector<IndexEntry> ReadIndex(const std::string& hourFolder) {
        std::vector<IndexEntry> entries;
        fs->LoadIndex(0, IndexFile(hourFolder), entries);
        return entries;
    }

    enginetest::ScopedTimeZone zone{kZone};
    gavex_test::TempDir dir{"reindex"};
    std::unique_ptr<FileSystem> fs;
    std::vector<std::string> errors;
    const int64_t hourStart = testsupport::LocalUnixMs(2022, 3, 5, 14);
    const std::string hourFolder = testsupport::LocalHourFolder(testsupport::LocalUnixMs(2022, 3, 5, 14));
};

TEST(ParseChannelSuffixTest, DecimalPairsAndHexAboveNinetyNine) {
    const struct {
        const char* text;
        int camera;
    } cases[] = {{"05", 5}, {"99", 99}, {"00", 0}, {"A0", 100}, {"FF", 195}, {"100", 196}, {"5", -55}, {"0A", -50}};
    for (const auto& c : cases) EXPECT_EQ(ParseChannelSuffix(c.text), c.camera) << c.text;
}

TEST_F(ReindexTest, OnlyCanonicalNamesAreTaken) {
    ASSERT_EQ(hourFolder, "05-03-22 14");
    const struct {
        const char* name;
        bool taken;
        int camera;
        uint32_t fileId;
    } cases[] = {
        {"1A2B._05", true, 5, 0x1A2B},  {"1A2C._A0", true, 100, 0x1A2C}, {"001A2D._05", false, 0, 0},
        {"1a2e._05", false, 0, 0},      {"1A2F._00", false, 0, 0},       {"1A30._5", false, 0, 0},
        {"1A31._05x", false, 0, 0},     {"1A32.t05", false, 0, 0},
    };
    int minute = 1;
    for (const auto& c : cases) {
        const int64_t begin = hourStart + minute++ * 60000;
        WriteArchiveFile(Folder(hourFolder) + "/" + c.name, begin, begin + 20000);
    }
    uint64_t counter = 7;
    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, true, &counter, false));
    EXPECT_EQ(counter, 7u + 2u);

    std::vector<std::pair<int, uint32_t>> got;
    for (const auto& e : ReadIndex(hourFolder)) got.emplace_back(e.cameraId, e.entry.fileId);
    std::vector<std::pair<int, uint32_t>> want;
    for (const auto& c : cases)
        if (c.taken) want.emplace_back(c.camera, c.fileId);
    EXPECT_EQ(got, want);
    EXPECT_EQ(Records(*fs, 5).size(), 1u);
    EXPECT_EQ(Records(*fs, 100).size(), 1u);
}

// A folder whose hour's HH:00 a spring change skipped (Lord Howe Island's 02
// of 6 October 2024, the clock going from 02:00 to 02:30) dates its records
// from the change instant, so that they name that folder again.
TEST_F(ReindexTest, AFolderWhoseHourBeganInSkippedTimeIsDatedFromTheChange) {
    enginetest::ScopedTimeZone lordHowe("Australia/Lord_Howe");
    const std::string folder = "06-10-24 02";
    const int64_t change = 1728142200000;  // 2024-10-05 15:30 UTC
    const int64_t begin = testsupport::LocalUnixMs(2024, 10, 6, 2, 40);
    ASSERT_EQ(testsupport::LocalHourFolder(begin), folder);
    WriteArchiveFile(Folder(folder) + "/1A2B._05", begin, begin + 40000);
    ASSERT_TRUE(fs->ReindexFolder(0, folder, true, nullptr, false));
    const auto records = Records(*fs, 5);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].begin, uint64_t(begin));
    EXPECT_EQ(records[0].date, uint64_t(change));
    EXPECT_EQ(FormatEntryDate(records[0].date), folder);
}

// A copied file carries the copy's times: its record times come from its
// frames, and the file itself is left exactly as it was.
TEST_F(ReindexTest, CopiedFileTakesItsFrameTimesAndStaysUntouched) {
    const int64_t begin = hourStart + 10 * 60000 + 123;
    const int64_t end = begin + 40000;
    const std::string path = Folder(hourFolder) + "/1A2B._05";
    WriteArchiveFile(path, begin, end);
    const FileStamp before = StampOf(path);

    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, true, nullptr, false));

    const auto records = Records(*fs, 5);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].begin, uint64_t(begin));
    EXPECT_EQ(records[0].end, uint64_t(end));
    EXPECT_EQ(records[0].fileId, 0x1A2Bu);
    EXPECT_EQ(records[0].date, uint64_t(hourStart));
    EXPECT_EQ(records[0].fileSize, before.bytes.size());
    EXPECT_FALSE(records[0].isProtected);
    const auto indexed = ReadIndex(hourFolder);
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_EQ(indexed[0].entry.begin, uint64_t(begin));
    EXPECT_EQ(indexed[0].entry.end, uint64_t(end));
    EXPECT_TRUE(StampOf(path) == before);
    EXPECT_TRUE(errors.empty());
}

// A file created within the hour its folder names is indexed from the
// listing alone: its contents are never read.
TEST_F(ReindexTest, FileCreatedInItsHourIsNotOpened) {
    const std::string staged = dir.path() + "/staged";
    testsupport::WriteFileBytes(staged, std::vector<uint8_t>(64, 0xEE));
    struct statx stx{};
    ASSERT_EQ(::statx(AT_FDCWD, staged.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx), 0);
    if (!(stx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the file system keeps no creation time";
    const uint64_t birth = uint64_t(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
    const uint64_t modified = uint64_t(stx.stx_mtime.tv_sec) * 1000 + stx.stx_mtime.tv_nsec / 1000000;
    // The folder of the hour the file was made in; renaming keeps the time.
    const std::string folder = testsupport::LocalHourFolder(int64_t(birth));
    testsupport::MakeFolders(Folder(folder));
    ASSERT_EQ(std::rename(staged.c_str(), (Folder(folder) + "/2F._07").c_str()), 0);

    ASSERT_TRUE(fs->ReindexFolder(0, folder, false, nullptr, false));
    const auto records = Records(*fs, 7);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].begin, birth);
    EXPECT_EQ(records[0].end, modified);
    EXPECT_TRUE(errors.empty());
}

// A damaged file whose times cannot be repaired stays in the records with
// its folder's hour, and the failure is reported.
TEST_F(ReindexTest, UnreadableFileKeepsItsRecord) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* kind;
    } cases[] = {
        {"10._03", std::vector<uint8_t>(10, 0xFF), "::FILE File: "},
        {"11._04", std::vector<uint8_t>(4096, 0x7F), "::FORMAT File: "},
    };
    for (const auto& c : cases) testsupport::WriteFileBytes(Folder(hourFolder) + "/" + c.name, c.bytes);

    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, true, nullptr, false));
    EXPECT_EQ(ReadIndex(hourFolder).size(), 2u);
    ASSERT_EQ(errors.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto records = Records(*fs, 3 + int(i));
        ASSERT_EQ(records.size(), 1u) << cases[i].name;
        EXPECT_EQ(records[0].begin, uint64_t(hourStart));
        EXPECT_NE(errors[i].find(cases[i].kind), std::string::npos) << errors[i];
        EXPECT_NE(errors[i].find(std::string(cases[i].name) + " not read, exception: "), std::string::npos);
    }
}

// An empty file under an archive name (a copy cut off before its first
// byte) is no recording: the hour's index and records are exactly those of
// the folder without it, nothing is reported, and the file stays. Camera 1's
// file begins at the hour's start, where a record of the empty file would
// have been put, so that such a record would also hide or replace it.
TEST_F(ReindexTest, EmptyFileIsNoRecording) {
    WriteArchiveFile(Folder(hourFolder) + "/20._01", hourStart, hourStart + 40000);
    WriteArchiveFile(Folder(hourFolder) + "/21._02", hourStart + 60000, hourStart + 100000);
    using Record = std::tuple<int, uint64_t, uint64_t, uint32_t, uint8_t, uint64_t, uint64_t>;
    const auto allRecords = [this] {
        std::vector<Record> out;
        for (int camera = 1; camera <= 3; ++camera)
            for (const DirEntry& e : Records(*fs, camera))
                out.emplace_back(camera, e.begin, e.end, e.fileId, e.isProtected, e.fileSize, e.date);
        return out;
    };
    const auto reindex = [this](uint64_t& counter) {
        fs->ClearCameraDirs();
        std::filesystem::remove(IndexFile(hourFolder));
        return fs->ReindexFolder(0, hourFolder, true, &counter, false) &&
               fs->ReindexFolder(0, "PROTECTED", false, &counter, false);
    };
    uint64_t counter = 0;
    ASSERT_TRUE(reindex(counter));
    ASSERT_EQ(counter, 2u);
    const std::vector<uint8_t> index = gavex_test::ReadFileBytes(IndexFile(hourFolder));
    const std::vector<Record> records = allRecords();
    ASSERT_EQ(records.size(), 2u);

    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"copy of a camera's file, listed before it", Folder(hourFolder) + "/1F._01"},
        {"copy of a camera's file, listed after it", Folder(hourFolder) + "/22._01"},
        {"the hour's only file of its camera", Folder(hourFolder) + "/23._03"},
        {"protected copy", dir.path() + "/PROTECTED/" + hourFolder + " 20._01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFileBytes(c.path, {});
        counter = 0;
        ASSERT_TRUE(reindex(counter));
        EXPECT_EQ(counter, 2u);
        EXPECT_EQ(gavex_test::ReadFileBytes(IndexFile(hourFolder)), index);
        EXPECT_EQ(allRecords(), records);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_TRUE(std::filesystem::exists(c.path));
        EXPECT_EQ(std::filesystem::file_size(c.path), 0u);
        std::filesystem::remove(c.path);
        errors.clear();
    }
}

// Emptiness comes before every other source of times: a creation time inside
// the hour, which is otherwise trusted without a look at the file, too. A
// listed size of 0 is only believed when the file says so.
TEST_F(ReindexTest, EmptyFileHasNoTimes) {
    const std::string path = Folder(hourFolder) + "/30._01";
    testsupport::WriteFileBytes(path, {});
    const int64_t created = hourStart + 1000;
    const int fd = ::open(Folder(hourFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ArchiveFileTimes results[] = {
        ResolveArchiveFileTimes(path, uint64_t(hourStart)),
        ResolveArchiveFileTimes(path, uint64_t(hourStart), created, created),
        ResolveArchiveFileTimes(fd, "30._01", path, uint64_t(hourStart), created, created, 0),
    };
    for (const ArchiveFileTimes& times : results) {
        EXPECT_EQ(times.source, ArchiveTimeSource::Empty);
        EXPECT_EQ(times.begin, 0u);
        EXPECT_EQ(times.end, 0u);
        EXPECT_EQ(times.errorKind, 0);
    }

    // A real file listed with size 0 (a listing that could not look at it)
    // is read with its own size.
    const int64_t begin = hourStart + 5 * 60000;
    WriteArchiveFile(Folder(hourFolder) + "/31._01", begin, begin + 20000);
    const ArchiveFileTimes listed =
        ResolveArchiveFileTimes(fd, "31._01", Folder(hourFolder) + "/31._01", uint64_t(hourStart), 0, 0, 0);
    ::close(fd);
    EXPECT_EQ(listed.source, ArchiveTimeSource::Frames);
    EXPECT_EQ(listed.begin, uint64_t(begin));
    EXPECT_EQ(listed.end, uint64_t(begin + 20000));
}

TEST_F(ReindexTest, ProtectedCopyReplacesTheStoredRecord) {
    const int64_t begin = hourStart + 5 * 60000;
    WriteArchiveFile(Folder(hourFolder) + "/1A2B._05", begin, begin + 30000);
    WriteArchiveFile(dir.path() + "/PROTECTED/" + hourFolder + " 1A2B._05", begin, begin + 30000);
    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, false, nullptr, false));
    ASSERT_EQ(Records(*fs, 5).size(), 1u);
    EXPECT_FALSE(Records(*fs, 5)[0].isProtected);

    uint64_t counter = 0;
    ASSERT_TRUE(fs->ReindexFolder(0, "PROTECTED", false, &counter, false));
    EXPECT_EQ(counter, 1u);
    const auto records = Records(*fs, 5);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].isProtected);
    EXPECT_EQ(records[0].fileId, 0x1A2Bu);
    EXPECT_EQ(records[0].date, uint64_t(hourStart));
    // The protected folder writes no index file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/INDEX/PROTECTED.idx"));
}

TEST_F(ReindexTest, EmptyFolderWritesTheVersionWordOnly) {
    testsupport::MakeFolders(Folder(hourFolder));
    uint64_t counter = 0;
    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, true, &counter, false));
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(gavex_test::ReadFileBytes(IndexFile(hourFolder)), (std::vector<uint8_t>{0x01, 0xAB, 0x00, 0x00}));
}

// New hours of a camera are appended to the fast index once; an index-only
// run touches neither the directories nor the fast index.
TEST_F(ReindexTest, NewHoursGoToTheFastIndexOnce) {
    for (uint32_t id = 1; id <= 3; ++id)
        WriteArchiveFile(Folder(hourFolder) + "/" + testsupport::ArchiveFileName(2, id), hourStart + id * 60000,
                         hourStart + id * 60000 + 1000);
    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, false, nullptr, true));
    EXPECT_TRUE(Records(*fs, 2).empty());
    EXPECT_FALSE(std::filesystem::exists(FastIndexPath(dir.path())));

    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, false, nullptr, false));
    EXPECT_EQ(Records(*fs, 2).size(), 3u);
    const auto bytes = gavex_test::ReadFileBytes(FastIndexPath(dir.path()));
    EXPECT_EQ(bytes.size(), kFastIndexHeaderSize + kFastIndexEntrySize);
    uint64_t size = 0;
    FastIndexMap hours;
    ASSERT_TRUE(LoadFastIndex(dir.path(), size, hours));
    EXPECT_EQ(hours, (FastIndexMap{{2, {int32_t(hourStart / 3600000)}}}));
}

TEST_F(ReindexTest, NewHoursOfSeveralCamerasAllReachTheFastIndex) {
    for (int camera = 1; camera <= 3; ++camera)
        WriteArchiveFile(Folder(hourFolder) + "/" + testsupport::ArchiveFileName(camera, uint32_t(camera)),
                         hourStart + camera * 60000, hourStart + camera * 60000 + 1000);
    ASSERT_TRUE(fs->ReindexFolder(0, hourFolder, false, nullptr, false));
    EXPECT_EQ(gavex_test::ReadFileBytes(FastIndexPath(dir.path())).size(),
              kFastIndexHeaderSize + 3 * kFastIndexEntrySize);
    uint64_t size = 0;
    FastIndexMap hours;
    ASSERT_TRUE(LoadFastIndex(dir.path(), size, hours));
    const int32_t hour = int32_t(hourStart / 3600000);
    EXPECT_EQ(hours, (FastIndexMap{{1, {hour}}, {2, {hour}}, {3, {hour}}}));
}

// Times given by a folder listing are taken as they are: a creation time
// inside the hour needs no look at the file (here there is none to look
// at); any other falls back to the frames, and then to the hour.
TEST(ListedFileTimesTest, CreationInsideTheHourIsTrusted) {
    const uint64_t hour = 1646438400000;  // an hour's start, UTC ms
    struct Case {
        int64_t created, modified;
        ArchiveTimeSource source;
        uint64_t begin, end;
    };
    const Case cases[] = {
        {int64_t(hour + 5000), int64_t(hour + 9000), ArchiveTimeSource::FileTimes, hour + 5000, hour + 9000},
        {0, int64_t(hour + 9000), ArchiveTimeSource::Fallback, hour + 9000, hour + 9000},
        {int64_t(hour + 3600000), int64_t(hour - 1), ArchiveTimeSource::Fallback, hour, hour},
    };
    for (const Case& c : cases) {
        const ArchiveFileTimes times =
            ResolveArchiveFileTimes("/nonexistent/gavex/1._01", hour, c.created, c.modified);
        EXPECT_EQ(times.source, c.source) << c.created;
        EXPECT_EQ(times.begin, c.begin) << c.created;
        EXPECT_EQ(times.end, c.end) << c.created;
    }
}

TEST_F(ReindexTest, ReadOnlyIndexFolderIsNotWritten) {
    WriteArchiveFile(Folder(hourFolder) + "/1A2B._05", hourStart + 60000, hourStart + 90000);
    const std::string index = dir.path() + "/INDEX";
    ASSERT_EQ(::chmod(index.c_str(), 0555), 0);
    EXPECT_FALSE(IsFolderWritable(index));
    EXPECT_TRUE(IsFolderWritable(dir.path()));

    EXPECT_FALSE(fs->ReindexFolder(0, hourFolder, true, nullptr, false));
    EXPECT_FALSE(std::filesystem::exists(IndexFile(hourFolder)));
    EXPECT_FALSE(std::filesystem::exists(FastIndexPath(dir.path())));
    // The records are there all the same.
    EXPECT_EQ(Records(*fs, 5).size(), 1u);
}

// A new index of an hour lists its whole files: a file without its trailer
// (still being written, never finished, or not one record long yet) is left
// out, given apart for reading; an empty file, a name that is no regular
// file and a name the recorder does not give hold nothing. Camera 1's whole
// file beside each of them is listed all the same.
TEST_F(ReindexTest, ANewIndexOfAnHourListsItsWholeFilesAlone) {
    const std::string folder = Folder(hourFolder);
    const int64_t begin = hourStart + 60000;
    const int64_t otherBegin = hourStart + 5 * 60000;
    WriteArchiveFile(folder + "/20._01", begin, begin + 20000);
    const auto frames = testsupport::MakeSyntheticFrames(5, otherBegin, 5000, 5, 32);
    testsupport::ArchiveFileOptions noTrailer;
    noTrailer.index = testsupport::IndexForm::None;
    const std::vector<uint8_t> unfinished = testsupport::BuildArchiveFile(frames, noTrailer);
    enum class Kind { whole, noTrailer, firstBytes, empty, danglingLink, folder };
    using Record = std::tuple<int, uint32_t, uint64_t, uint64_t>;
    const Record wholeFile{1, 0x20, begin, begin + 20000};
    const struct {
        const char* what;
        Kind kind;
        const char* name;
        bool entered;  // with its whole times
        bool leftOut;
    } cases[] = {
        {"a whole file", Kind::whole, "21._02", true, false},
        {"a file without its trailer", Kind::noTrailer, "21._02", false, true},
        {"a file not one record long", Kind::firstBytes, "21._02", false, true},
        {"an empty file", Kind::empty, "21._02", false, false},
        {"a dangling link", Kind::danglingLink, "21._02", false, false},
        {"a folder", Kind::folder, "21._02", false, false},
        {"a whole file under another name", Kind::whole, "021._02", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + "/" + c.name;
        switch (c.kind) {
        case Kind::whole:
            WriteArchiveFile(path, otherBegin, otherBegin + 20000);
            break;
        case Kind::noTrailer:
            testsupport::WriteFileBytes(path, unfinished);
            break;
        case Kind::firstBytes:
            testsupport::WriteFileBytes(path, std::vector<uint8_t>(unfinished.begin(), unfinished.begin() + 12));
            break;
        case Kind::empty:
            testsupport::WriteFileBytes(path, {});
            break;
        case Kind::danglingLink:
            std::filesystem::create_symlink(folder + "/gone._02", path);
            break;
        case Kind::folder:
            std::filesystem::create_directory(path);
            break;
        }
        std::vector<Record> want{wholeFile};
        if (c.entered) want.emplace_back(2, 0x21, otherBegin, otherBegin + 20000);
        using Names = std::vector<std::pair<int, uint32_t>>;
        const Names wantLeftOut = c.leftOut ? Names{{2, 0x21}} : Names{};
        for (const bool askLeftOut : {true, false}) {
            std::vector<IndexEntry> records, leftOut;
            int error = -1;
            EXPECT_TRUE(ReadHourFolderRecords(folder, hourFolder, {}, records, error, askLeftOut ? &leftOut : nullptr));
            EXPECT_EQ(error, 0);
            std::vector<Record> got;
            for (const IndexEntry& e : records) {
                got.emplace_back(e.cameraId, e.entry.fileId, e.entry.begin, e.entry.end);
                EXPECT_EQ(e.entry.date, uint64_t(hourStart));
            }
            EXPECT_EQ(got, want);
            Names gotLeftOut;
            for (const IndexEntry& e : leftOut) gotLeftOut.emplace_back(e.cameraId, e.entry.fileId);
            EXPECT_EQ(gotLeftOut, askLeftOut ? wantLeftOut : Names{});
        }
        std::filesystem::remove(path);
    }
}

}  // namespace

// Two recorders' files of one camera may begin alike, and the player shows
// the first listed: of those, the file found whole goes first, then the one
// whose frames run longest, then a readable one, then the lower number, into
// the places they held; every other record, another camera's of the same
// begin too, keeps its place, and only the files of such groups are judged.
TEST(ListWholeAndLongestFirstTest, PutsTheWholeAndLongestOfACamerasFilesThatBeginAlikeFirst) {
    using Record = std::tuple<int, uint32_t, uint64_t>;  // camera, file id, begin
    const FramesStanding whole10{true, true, 10}, whole20{true, true, 20}, cut5{true, false, 5},
        cut30{true, false, 30}, single{true, false, 0}, unreadable{false, false, 0};
    const struct {
        const char* what;
        std::vector<Record> listed;
        std::map<uint32_t, FramesStanding> standing;  // of the files judged
        std::vector<uint32_t> ids;                     // in the order wanted
    } cases[] = {
        {"none begins alike", {{2, 0, 100}, {2, 1, 50}, {1, 2, 100}}, {}, {0, 1, 2}},
        {"a damaged copy listed before the whole recording",
         {{1, 7, 10}, {2, 0, 100}, {2, 3, 200}, {2, 1, 100}, {1, 8, 100}},
         {{0, cut30}, {1, whole10}},
         {7, 1, 3, 0, 8}},
        {"two whole: the longer, whatever its number", {{2, 0, 100}, {2, 1, 100}}, {{0, whole10}, {1, whole20}}, {1, 0}},
        {"two whole alike: the lower number, whatever the listing",
         {{2, 5, 100}, {2, 4, 100}},
         {{5, whole10}, {4, whole10}},
         {4, 5}},
        {"two damaged: the longer", {{2, 0, 100}, {2, 1, 100}}, {{0, cut5}, {1, cut30}}, {1, 0}},
        {"unreadable and one record: the readable", {{2, 0, 100}, {2, 1, 100}}, {{0, unreadable}, {1, single}}, {1, 0}},
        {"three: whole, unreadable, damaged",
         {{2, 2, 100}, {2, 0, 100}, {2, 1, 100}},
         {{0, unreadable}, {1, cut30}, {2, whole10}},
         {2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IndexEntry> records;
        for (const auto& [camera, id, begin] : c.listed) {
            IndexEntry record;
            record.cameraId = camera;
            record.entry.fileId = id;
            record.entry.begin = begin;
            record.entry.end = begin + 1000 - id;  // listed ends tell nothing
            records.push_back(record);
        }
        std::map<uint32_t, int> judged;
        ListWholeAndLongestFirst(records, [&](const IndexEntry& e) {
            ++judged[e.entry.fileId];
            const auto found = c.standing.find(e.entry.fileId);
            EXPECT_NE(found, c.standing.end()) << "file " << e.entry.fileId << " judged";
            return found == c.standing.end() ? FramesStanding{} : found->second;
        });
        std::vector<uint32_t> ids;
        for (const IndexEntry& e : records) ids.push_back(e.entry.fileId);
        EXPECT_EQ(ids, c.ids);
        for (const auto& [id, times] : judged) EXPECT_EQ(times, 1) << "file " << id;
    }
}

// What a file's own frames say of it as it stands: whole when its frame
// index gives its last frame, with the span from its first frame to its last;
// when not, the span to its last record that reads whole; nothing of a file
// whose first record cannot be read.
TEST(FramesStandingTest, TellsWholeFilesAndHowFarTheFramesOfDamagedOnesRun) {
    enginetest::ScopedTimeZone zone{kZone};
    gavex_test::TempDir dir{"standing"};
    const int64_t begin = testsupport::LocalUnixMs(2022, 3, 5, 14) + 1234;
    const std::vector<testsupport::ArchiveFrame> frames = testsupport::MakeSyntheticFrames(10, begin, 200, 5, 4000);
    const std::vector<uint8_t> whole = testsupport::BuildArchiveFile(frames);
    testsupport::ArchiveFileOptions noIndex;
    noIndex.index = testsupport::IndexForm::None;
    const std::vector<uint8_t> unfinished = testsupport::BuildArchiveFile(frames, noIndex);
    // Where the first n records end: the file a recorder has written so far.
    const auto recordsEnd = [&](size_t n) {
        return testsupport::BuildArchiveFile({frames.begin(), frames.begin() + n}, noIndex).size();
    };
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        FramesStanding want;
    } cases[] = {
        {"whole", [&] { return whole; }, {true, true, 1800}},
        {"still being written", [&] { return unfinished; }, {true, false, 1800}},
        {"cut within its sixth record",
         [&] { return std::vector<uint8_t>(unfinished.begin(), unfinished.begin() + recordsEnd(5) + 2000); },
         {true, false, 800}},
        {"its tail zeroed from its eighth record",
         [&] {
             std::vector<uint8_t> b = whole;
             std::fill(b.begin() + recordsEnd(7), b.end(), 0);
             return b;
         },
         {true, false, 1200}},
        {"one record", [&] { return testsupport::BuildArchiveFile({frames[0]}, noIndex); }, {true, false, 0}},
        {"its first 4096 bytes zeroed",
         [&] {
             std::vector<uint8_t> b = whole;
             std::fill(b.begin(), b.begin() + 4096, 0);
             return b;
         },
         {false, false, 0}},
        {"zeroed whole", [&] { return std::vector<uint8_t>(whole.size(), 0); }, {false, false, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path() + "/0._02";
        testsupport::WriteFileBytes(path, c.bytes());
        const FramesStanding got = ReadFramesStanding(path);
        EXPECT_EQ(got.readable, c.want.readable);
        EXPECT_EQ(got.whole, c.want.whole);
        EXPECT_EQ(got.run, c.want.run);
    }
    const FramesStanding missing = ReadFramesStanding(dir.path() + "/1._02");
    EXPECT_FALSE(missing.readable || missing.whole || missing.run != 0);
}

// The last frame time the rebuild reads from a file's end must be the one a
// full reader gives, for every index form and every damage that sends the
// reader down another path.
TEST(LastFrameTimeTest, MatchesTheFullReader) {
    enginetest::ScopedTimeZone zone{kZone};
    gavex_test::TempDir dir{"lasttime"};
    const int64_t begin = testsupport::LocalUnixMs(2022, 3, 5, 14) + 1234;
    struct Case {
        const char* name;
        size_t frames;
        std::function<void(testsupport::ArchiveFileOptions&)> options;
    };
    const Case cases[] = {
        {"portable", 5, [](auto&) {}},
        {"portable with id header", 5, [](auto& o) { o.archiveId = 7; }},
        {"portable index an hour off", 5, [](auto& o) { o.indexTimeShiftMs = 3600000; }},
        {"binary index off, not rebased", 5,
         [](auto& o) {
             o.index = testsupport::IndexForm::Binary;
             o.indexTimeShiftMs = 5000;
         }},
        {"trailer counts fewer frames", 5, [](auto& o) { o.frameCount = 3; }},
        {"index larger than one tail read", 3000, [](auto&) {}},
        {"no index", 5, [](auto& o) { o.index = testsupport::IndexForm::None; }},
        {"bad close flag", 5, [](auto& o) { o.closeFlag = 2; }},
        {"bad trailer checksum", 5, [](auto& o) { o.badChecksum = true; }},
        {"unknown stored type", 5, [](auto& o) { o.storedType = 9; }},
        {"index cut short", 5,
         [](auto& o) { o.editBlob = [](std::vector<uint8_t>& blob) { blob.resize(blob.size() - 20); }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ArchiveFileOptions options;
        c.options(options);
        const std::string path = dir.path() + "/1._01";
        testsupport::WriteFileBytes(
            path, testsupport::BuildArchiveFile(testsupport::MakeSyntheticFrames(c.frames, begin, 40, 5, 64), options));

        uint64_t expected = 0;
        bool expectedOk = false;
        try {
            DynamicFramesReader reader(false);
            if (reader.Open(path, 0) && reader.GetFrameCount() > 0) {
                const TSS last = reader.GetFrameTime(reader.GetFrameCount() - 1);
                expectedOk = last.IsValidDate() && last.ToUtcMilliseconds() > kArchiveUnixOffsetMs;
                if (expectedOk) expected = last.ToUtcMilliseconds() - kArchiveUnixOffsetMs;
            }
        } catch (...) {
            // A reader that cannot tell gives no last time.
        }
        uint64_t got = 0;
        EXPECT_EQ(ReadLastFrameTime(path, got), expectedOk);
        if (expectedOk) {
            EXPECT_EQ(got, expected);
        }

        const ArchiveFileTimes times = ResolveArchiveFileTimes(path, 0);
        EXPECT_EQ(times.source, ArchiveTimeSource::Frames);
        if (expectedOk && expected >= times.begin) {
            EXPECT_EQ(times.end, expected);
        }
    }
    // The cases above must reach the reader's own answers, not a default.
    uint64_t last = 0;
    testsupport::WriteFileBytes(dir.path() + "/2._01", testsupport::BuildArchiveFile(
                                                          testsupport::MakeSyntheticFrames(5, begin, 40, 5, 64)));
    ASSERT_TRUE(ReadLastFrameTime(dir.path() + "/2._01", last));
    EXPECT_EQ(last, uint64_t(begin + 4 * 40));
}

// The night the clocks go back (kZone: 03:00 CEST becomes 02:00 CET on 27
// October 2024): the folder "27-10-24 02" holds files of both occurrences of
// 02:xx. A file's record times are the instants its frames are read at, the
// occurrence its first record's bias names (or else its own index), and a
// creation time in either occurrence lies in the folder's hour.
class RepeatedHourTimes : public ReindexTest {
protected:
    static constexpr int64_t kChange = 1729990800000;  // 01:00 UTC
    static constexpr int64_t kHour = 3600000;
    // Five frames 1 min apart; the bias each stores (0: none).
    std::string WriteFile(const std::string& name, int64_t beginMs, int16_t bias) {
        auto frames = testsupport::MakeSyntheticFrames(5, beginMs, 60000, 5, 32);
        for (auto& frame : frames) frame.bias = bias;
        const std::string path = Folder("27-10-24 02") + "/" + name;
        testsupport::WriteFileBytes(path, testsupport::BuildArchiveFile(frames));
        return path;
    }
    const uint64_t folderStart = uint64_t(kChange - kHour);  // 02:00 CEST
};

TEST_F(RepeatedHourTimes, AFileIsTimedByTheOccurrenceItsRecordsKeep) {
    ASSERT_EQ(testsupport::LocalHourFolder(kChange), "27-10-24 02");
    ASSERT_EQ(testsupport::LocalHourFolder(kChange - kHour), "27-10-24 02");
    const int64_t first = kChange - kHour + 10 * 60000;  // 02:10 CEST
    const int64_t second = kChange + 5 * 60000;          // 02:05 CET
    const struct {
        const char* name;
        int64_t beginMs;
        int16_t bias;
        int64_t created;  // listed creation time; 0 for none
        ArchiveTimeSource source;
    } cases[] = {
        {"first occurrence, bias", first, -120, 0, ArchiveTimeSource::Frames},
        {"second occurrence, bias", second, -60, 0, ArchiveTimeSource::Frames},
        {"second occurrence, no bias, its index", second, 0, 0,
         ArchiveTimeSource::Frames},
        {"second occurrence, created then", second, -60, second,
         ArchiveTimeSource::FileTimes},
        {"first occurrence, created then", first, -120, first,
         ArchiveTimeSource::FileTimes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("40._01", c.beginMs, c.bias);
        const int64_t last = c.beginMs + 4 * 60000;
        const ArchiveFileTimes times =
            ResolveArchiveFileTimes(path, folderStart, c.created, c.created ? last : 0);
        EXPECT_EQ(times.source, c.source);
        EXPECT_EQ(times.begin, uint64_t(c.beginMs));
        EXPECT_EQ(times.end, uint64_t(last));
        if (c.created == 0) {
            EXPECT_EQ(ReadFirstFrameTime(path), uint64_t(c.beginMs));
            uint64_t readLast = 0;
            EXPECT_TRUE(ReadLastFrameTime(path, readLast));
            EXPECT_EQ(readLast, uint64_t(last));
        }
    }
}

// Re-indexing enters each file at its own instants, and the index file it
// writes keeps them; an index as the recorder writes it (a file begun in the
// second occurrence entered at the first) is read back at the same instants,
// and an entry whose file cannot be read stays as written.
TEST_F(RepeatedHourTimes, EntriesOfTheFolderAreTheFilesOwnInstants) {
    const int64_t first = kChange - kHour + 10 * 60000;
    const int64_t second = kChange + 5 * 60000;
    WriteFile("41._01", first, -120);
    WriteFile("42._01", second, -60);
    const std::vector<std::pair<int64_t, int64_t>> own = {{first, first + 4 * 60000},
                                                         {second, second + 4 * 60000}};
    const auto spans = [](const std::vector<DirEntry>& entries) {
        std::vector<std::pair<int64_t, int64_t>> found;
        for (const DirEntry& e : entries) found.emplace_back(int64_t(e.begin), int64_t(e.end));
        return found;
    };

    ASSERT_TRUE(fs->ReindexFolder(0, "27-10-24 02", true, nullptr, false));
    EXPECT_EQ(spans(Records(*fs, 1)), own);
    std::vector<DirEntry> written;
    for (const IndexEntry& e : ReadIndex("27-10-24 02")) written.push_back(e.entry);
    EXPECT_EQ(spans(written), own);

    // As the recorder enters them; a third entry names a file that is not there.
    std::vector<testsupport::IdxRecord> recorder;
    for (const auto& [fileId, begin, end] : {std::tuple<uint32_t, int64_t, int64_t>{0x41, first, first + 4 * 60000},
                                             {0x42, second - kHour, second - kHour + 4 * 60000},
                                             {0x43, second - kHour + 30 * 60000, second - kHour + 31 * 60000}}) {
        testsupport::IdxRecord r;
        r.beginS = uint32_t(begin / 1000);
        r.endS = uint32_t(end / 1000);
        r.fileId = fileId;
        r.camera = 1;
        recorder.push_back(r);
    }
    testsupport::WriteFileBytes(IndexFile("27-10-24 02"), testsupport::EncodeIdxFile(0xAB01, recorder));
    std::vector<DirEntry> read;
    for (const IndexEntry& e : ReadIndex("27-10-24 02")) read.push_back(e.entry);
    auto wanted = own;
    wanted.emplace_back(second - kHour + 30 * 60000, second - kHour + 31 * 60000);
    EXPECT_EQ(spans(read), wanted);
}
