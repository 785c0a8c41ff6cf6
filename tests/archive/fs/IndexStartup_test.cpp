// Index start-up over archives on disk: the fast path, the parse path with
// re-index markers and broken or orphan index files, rebuilding volumes from
// their files, the IndexRebuilding switch, progress, copied and read-only
// archives.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "EngineTestSupport.h"
#include "ReadsTestSupport.h"
#include "archive/files/ArchiveSettings.h"
#include "archive/files/FastIndex.h"
#include "archive/fs/FileSystem.h"
#include "archive/fs/IndexStartup.h"
#include "platform/FolderLock.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/FileSizeCap.h"
#include "support/FuseFolder.h"
#include "support/LockWaiters.h"
#include "support/TempDir.h"

namespace fsys = std::filesystem;
using VindaraFileSystem::DirEntry;

namespace {

constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kVideoKey = "[SOFTWARE\\QOR\\Vindara\\Video]\n";

struct Rec {
    int camera;
    uint32_t id;
    int64_t begin;  // Unix ms
    int64_t end;
};

std::string HourFolderOf(int64_t ms) { return testsupport::LocalHourFolder(ms); }

// Writes the records' archive files into their hour folders: real files whose
// frames run from begin to end, or one-byte placeholders that no frame
// reader accepts (so records taken from them cannot pass for indexed ones).
void WriteFiles(const std::string& archive, const std::vector<Rec>& recs, bool real) {
    for (const auto& r : recs) {
        const std::string path =
            archive + "/" + HourFolderOf(r.begin) + "/" + testsupport::ArchiveFileName(r.camera, r.id);
        if (real)
            testsupport::WriteFileBytes(path, testsupport::BuildArchiveFile(testsupport::MakeSyntheticFrames(
                                                  5, r.begin, (r.end - r.begin) / 4, 5, 32)));
        else
            testsupport::WriteFileBytes(path, {0x00});
    }
    testsupport::MakeFolders(archive + "/INDEX");
    testsupport::MakeFolders(archive + "/PROTECTED");
}

// The hour index files of the records (version 0xAB01).
void WriteIndexes(const std::string& archive, const std::vector<Rec>& recs) {
    std::map<std::string, std::vector<testsupport::IdxRecord>> hours;
    for (const auto& r : recs) {
        testsupport::IdxRecord idx;
        idx.beginS = uint32_t(r.begin / 1000);
        idx.endS = uint32_t(r.end / 1000);
        idx.beginMsPart = uint32_t(r.begin % 1000);
        idx.endMsPart = uint32_t(r.end % 1000);
        idx.fileId = r.id;
        idx.camera = uint32_t(r.camera);
        hours[testsupport::LocalIndexName(r.begin)].push_back(idx);
    }
    for (const auto& [name, records] : hours)
        testsupport::WriteFileBytes(archive + "/INDEX/" + name + ".idx", testsupport::EncodeIdxFile(0xAB01, records));
}

std::vector<std::pair<uint64_t, uint64_t>> Times(FileSystem& fs, int camera) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (auto dir = fs.GetCameraDir(camera, false))
        dir->ForEachEntry(0, 0, [&out](const DirEntry& e) {
            out.emplace_back(e.begin, e.end);
            return true;
        });
    return out;
}

std::vector<std::pair<uint64_t, uint64_t>> TimesOf(const std::vector<Rec>& recs, int camera) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& r : recs)
        if (r.camera == camera) out.emplace_back(uint64_t(r.begin), uint64_t(r.end));
    std::sort(out.begin(), out.end());
    return out;
}

// Every path below root with its size and modification time.
std::map<std::string, std::pair<uintmax_t, int64_t>> Snapshot(const std::string& root) {
    std::map<std::string, std::pair<uintmax_t, int64_t>> out;
    for (const auto& e : fsys::recursive_directory_iterator(root)) {
        struct stat st{};
        ::stat(e.path().c_str(), &st);
        out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0,
                                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

std::set<std::string> IndexFolderNames(const std::string& archive) {
    std::set<std::string> names;
    for (const auto& e : fsys::directory_iterator(archive + "/INDEX")) names.insert(e.path().filename().string());
    return names;
}

// Every file of the INDEX folder with its bytes.
std::map<std::string, std::vector<uint8_t>> IndexFolderBytes(const std::string& archive) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fsys::directory_iterator(archive + "/INDEX"))
        files[e.path().filename().string()] = gavex_test::ReadFileBytes(e.path().string());
    return files;
}

FastIndexMap FastIndexHours(const std::string& archive) {
    uint64_t size = 0;
    FastIndexMap hours;
    LoadFastIndex(archive, size, hours);
    return hours;
}

int32_t HourOf(int64_t ms) { return int32_t(ms / 3600000); }

class IndexStartupTest : public ::testing::Test {
protected:
    void SetUp() override { enginetest::WriteMachineRegistry(""); }

    // An engine initialised over the given archive folders.
    std::unique_ptr<FileSystem> Open(const std::set<std::string>& folders) {
        auto fs = std::make_unique<FileSystem>();
        fs->RebuildProgressChanged.connect([this](uint64_t p) {
            std::lock_guard<std::mutex> lock(mutex);
            rebuildProgress.push_back(p);
        });
        fs->ErrorReported.connect([this](int, const char* text, unsigned long) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(text);
        });
        enginetest::RunOrAbort("Init", [&] {
            initResult = fs->Init(folders, [this](int p) { initProgress.push_back(p); }, {}, 1);
        });
        return fs;
    }

    std::string Volume(const char* name) const { return dir.path() + "/" + name; }

    enginetest::ScopedTimeZone zone{kZone};
    gavex_test::TempDir dir{"indexstartup"};
    std::mutex mutex;
    std::vector<uint64_t> rebuildProgress;
    std::vector<int> initProgress;
    std::vector<std::string> errors;
    bool initResult = false;

    const int64_t t0 = testsupport::LocalUnixMs(2022, 3, 5, 14, 10, 0, 250);
    // Two cameras over three hours, one file per camera and hour.
    const std::vector<Rec> recs = {
        {1, 0x10, t0, t0 + 60000},
        {2, 0x11, t0 + 5000, t0 + 65000},
        {1, 0x12, t0 + 3600000, t0 + 3660000},
        {2, 0x13, t0 + 3605000, t0 + 3665000},
        {1, 0x14, t0 + 7200000, t0 + 7260500},
    };
};

TEST_F(IndexStartupTest, ParsePathLoadsIndexFilesAndWritesTheFastIndex) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, false);
    WriteIndexes(a, recs);

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
    EXPECT_TRUE(rebuildProgress.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(FastIndexHours(a), (FastIndexMap{{1, {HourOf(t0), HourOf(t0) + 1, HourOf(t0) + 2}},
                                               {2, {HourOf(t0), HourOf(t0) + 1}}}));
    EXPECT_EQ(ReadIndexRebuilding(), 0);
}

// The volume counts as loaded when any of its index files gave records, not
// only when the last one read did; an index file without entries, whose
// folder holds no recording, stays.
TEST_F(IndexStartupTest, AnyIndexFileWithRecordsLoadsTheVolume) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, false);
    WriteIndexes(a, recs);
    const int64_t late = t0 + 6 * 3600000;
    testsupport::WriteFileBytes(a + "/" + HourFolderOf(late) + "/notes.txt", {0x00});
    const std::string emptyIdx = a + "/INDEX/" + testsupport::LocalIndexName(late) + ".idx";
    testsupport::WriteFileBytes(emptyIdx, testsupport::EncodeIdxFile(0xAB01, {}));

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_TRUE(rebuildProgress.empty());
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(gavex_test::ReadFileBytes(emptyIdx).size(), 4u);
}

// With a fast index the INDEX folder is not scanned: a broken and an orphan
// index file stay, and the hours' records come from their index files when
// a query needs them.
TEST_F(IndexStartupTest, FastPathRegistersHoursWithoutScanning) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, false);
    WriteIndexes(a, recs);
    Open({a});
    ASSERT_FALSE(FastIndexHours(a).empty());

    const std::string broken = a + "/INDEX/" + testsupport::LocalIndexName(t0 + 5 * 3600000) + ".idx";
    testsupport::WriteFileBytes(broken, {0xFF, 0xAA, 0x00, 0x00, 1, 2, 3});
    testsupport::MakeFolders(a + "/" + HourFolderOf(t0 + 5 * 3600000));
    testsupport::WriteFileBytes(a + "/" + HourFolderOf(t0 + 5 * 3600000) + "/5._01", {0x00});
    const std::string orphan = a + "/INDEX/" + testsupport::LocalIndexName(t0 + 9 * 3600000) + ".idx";
    testsupport::WriteFileBytes(orphan, testsupport::EncodeIdxFile(0xAB01, {}));

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_TRUE(fsys::exists(broken));
    EXPECT_TRUE(fsys::exists(orphan));
    auto dir = fs->GetCameraDir(1, false);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->HourCount(), 3u);
    EXPECT_FALSE(dir->IsHourLoaded(HourOf(t0)));
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
}

// A fast index cut short, as a crash leaves one, or with part of a stale
// entry after its last: it is refused, every camera and record of the
// archive comes from the index files, and the start writes the fast index
// again whole, so that the next start takes the fast path again.
TEST_F(IndexStartupTest, AFastIndexCutShortGivesWayToTheIndexFilesAndIsWrittenAgain) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, true);
    WriteIndexes(a, recs);
    Open({a});
    const std::string fastIndex = a + "/INDEX/" + kFastIndexFileName;
    const auto whole = gavex_test::ReadFileBytes(fastIndex);
    ASSERT_EQ(whole.size(), kFastIndexHeaderSize + 5 * kFastIndexEntrySize);
    const FastIndexMap hours = FastIndexHours(a);
    auto cut = [&whole](size_t size) { return std::vector<uint8_t>(whole.begin(), whole.begin() + size); };
    std::vector<uint8_t> staleTail = whole;
    AppendFastIndexEntryBytes(staleTail, {0, 9, HourOf(t0)});
    staleTail.resize(staleTail.size() - 4);

    const struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"inside the header", cut(20)},
        {"later inside the header", cut(60)},
        {"the header alone", cut(kFastIndexHeaderSize)},
        {"inside the third entry", cut(kFastIndexHeaderSize + 2 * kFastIndexEntrySize + 4)},
        {"one byte short of the last entry", cut(whole.size() - 1)},
        {"part of a stale entry after the last", staleTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gavex_test::WriteFileBytes(fastIndex, c.bytes);
        {
            auto fs = Open({a});
            EXPECT_TRUE(initResult);
            std::vector<int> ids;
            fs->GetCameraIds(ids);
            EXPECT_EQ(ids, (std::vector<int>{1, 2}));
            EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
            EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
        }
        EXPECT_EQ(gavex_test::ReadFileBytes(fastIndex).size(), whole.size());
        EXPECT_EQ(FastIndexHours(a), hours);
        EXPECT_TRUE(rebuildProgress.empty());

        auto again = Open({a});
        auto dir = again->GetCameraDir(1, false);
        // Taken from the fast index, an hour before the newest waits for a
        // query to load it.
        EXPECT_TRUE(dir && !dir->IsHourLoaded(HourOf(t0)));
        EXPECT_EQ(Times(*again, 1), TimesOf(recs, 1));
    }
}

// Without the fast index: an orphan index file is deleted, a broken one is
// written anew from its hour's files, and an hour under a re-index marker is
// re-indexed (the marker stays). The fast index written lists every hour,
// the re-indexed ones too.
TEST_F(IndexStartupTest, ParsePathRepairsMarkedBrokenAndOrphanHours) {
    enginetest::WriteMachineRegistry(std::string(kVideoKey) + "\"FastIndex\"=\"0\"\n");
    const std::string a = Volume("a");
    const std::vector<Rec> indexed = {recs[0], recs[1]};
    const std::vector<Rec> marked = {recs[2], recs[3]};
    const std::vector<Rec> broken = {recs[4]};
    WriteFiles(a, indexed, false);
    WriteIndexes(a, indexed);
    WriteFiles(a, marked, true);
    const std::string marker = a + "/INDEX/" + testsupport::LocalIndexName(marked[0].begin) + ".ndx";
    testsupport::WriteFileBytes(marker, {});
    WriteFiles(a, broken, true);
    const std::string brokenIdx = a + "/INDEX/" + testsupport::LocalIndexName(broken[0].begin) + ".idx";
    testsupport::WriteFileBytes(brokenIdx, testsupport::EncodeIdxFile(0xAAFF, {{1, 2, 3, 0, 0, 0, 1}}));
    const std::string orphan = a + "/INDEX/" + testsupport::LocalIndexName(t0 + 9 * 3600000) + ".ndx";
    testsupport::WriteFileBytes(orphan, {});
    // What a crash in the middle of an index save leaves beside the index:
    // not an index, so its records are not loaded.
    const std::string leftover = a + "/INDEX/" + testsupport::LocalIndexName(indexed[0].begin) + ".idx.tmp4242_0";
    testsupport::WriteFileBytes(
        leftover, testsupport::EncodeIdxFile(0xAB01, {{uint32_t(indexed[0].begin / 1000),
                                                       uint32_t(indexed[0].end / 1000), 0x77, 0, 0, 0, 9}}));

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_TRUE(rebuildProgress.empty()) << "the volume loaded and is not rebuilt";
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
    EXPECT_TRUE(Times(*fs, 9).empty());
    EXPECT_TRUE(fsys::exists(marker));
    const std::string expected = Volume("expected");
    WriteIndexes(expected, broken);
    EXPECT_EQ(gavex_test::ReadFileBytes(brokenIdx),
              gavex_test::ReadFileBytes(expected + "/INDEX/" + testsupport::LocalIndexName(broken[0].begin) + ".idx"));
    EXPECT_FALSE(fsys::exists(orphan));
    // Loading keeps every hour in memory when the fast index is off.
    EXPECT_TRUE(fs->GetCameraDir(1, false)->IsHourLoaded(HourOf(t0)));
    EXPECT_EQ(FastIndexHours(a), (FastIndexMap{{1, {HourOf(t0), HourOf(t0) + 1, HourOf(t0) + 2}},
                                               {2, {HourOf(t0), HourOf(t0) + 1}}}));
}

// A start that re-indexes a marked hour on a full disk leaves no fast index
// that lists only the re-indexed hour: the next start still finds every
// camera and hour, and writes a fast index of them all, from which the start
// after it finds them too while the marker stands.
TEST_F(IndexStartupTest, AFastIndexSaveCutShortAfterReindexingHidesNoHour) {
    const std::string a = Volume("a");
    std::vector<Rec> all = recs;
    all.push_back({3, 0x15, t0 + 9000, t0 + 69000});
    const std::vector<Rec> marked = {recs[2], recs[3]};
    std::vector<Rec> indexed;
    std::copy_if(all.begin(), all.end(), std::back_inserter(indexed),
                 [&](const Rec& r) { return HourOf(r.begin) != HourOf(marked[0].begin); });
    WriteFiles(a, all, true);
    WriteIndexes(a, indexed);
    testsupport::WriteFileBytes(a + "/INDEX/" + testsupport::LocalIndexName(marked[0].begin) + ".ndx", {});
    const std::string fastIndex = a + "/INDEX/" + kFastIndexFileName;
    {
        // Room for the marked hour's two entries, not for all six.
        testsupport::FileSizeCap cap(kFastIndexHeaderSize + 3 * kFastIndexEntrySize);
        ASSERT_TRUE(cap.Set());
        Open({a});
    }
    ASSERT_TRUE(initResult);
    EXPECT_FALSE(fsys::exists(fastIndex));

    for (int opening = 0; opening < 2; ++opening) {
        auto fs = Open({a});
        ASSERT_TRUE(initResult);
        std::vector<int> ids;
        fs->GetCameraIds(ids);
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
        for (int camera : {1, 2, 3}) EXPECT_EQ(Times(*fs, camera), TimesOf(all, camera)) << "camera " << camera;
        EXPECT_EQ(FastIndexHours(a), (FastIndexMap{{1, {HourOf(t0), HourOf(t0) + 1, HourOf(t0) + 2}},
                                                   {2, {HourOf(t0), HourOf(t0) + 1}},
                                                   {3, {HourOf(t0)}}}));
    }
}

// An index file that holds no entry empties its hour: the empty folder goes,
// and the hour's re-index marker, read after it, finds the folder gone and
// goes too, instead of re-indexing a folder that no longer exists.
TEST_F(IndexStartupTest, HourEmptiedByItsIndexFileLosesItsMarker) {
    enginetest::WriteMachineRegistry(std::string(kVideoKey) + "\"FastIndex\"=\"0\"\n");
    const std::string a = Volume("a");
    const std::vector<Rec> kept = {recs[0], recs[1]};
    WriteFiles(a, kept, false);
    WriteIndexes(a, kept);
    const int64_t emptyHour = t0 + 5 * 3600000;
    const std::string folder = a + "/" + HourFolderOf(emptyHour);
    testsupport::MakeFolders(folder);
    const std::string base = a + "/INDEX/" + testsupport::LocalIndexName(emptyHour);
    testsupport::WriteFileBytes(base + ".idx", testsupport::EncodeIdxFile(0xAB01, {}));
    testsupport::WriteFileBytes(base + ".ndx", {});

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_EQ(Times(*fs, 1), TimesOf(kept, 1));
    EXPECT_FALSE(fsys::exists(folder));
    EXPECT_TRUE(fsys::exists(base + ".idx")) << "a readable index file without entries stays";
    EXPECT_FALSE(fsys::exists(base + ".ndx"));
}

TEST_F(IndexStartupTest, VolumeWithoutIndexesIsRebuiltFromItsFiles) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, true);
    const std::string empty = a + "/" + HourFolderOf(t0 + 20 * 3600000);
    testsupport::MakeFolders(empty);
    testsupport::MakeFolders(a + "/INDEX2");
    testsupport::MakeFolders(a + "/01-02-03 4");
    testsupport::WriteFileBytes(a + "/INDEX/settings.ini", {'x'});
    testsupport::WriteFileBytes(a + "/INDEX/stale.idx", {'y'});

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
    EXPECT_FALSE(fsys::exists(empty));
    EXPECT_TRUE(fsys::exists(a + "/INDEX2"));
    EXPECT_TRUE(fsys::exists(a + "/01-02-03 4"));
    std::set<std::string> want = {"settings.ini", kFastIndexFileName,
                                  testsupport::LocalIndexName(t0 + 20 * 3600000) + ".idx"};
    for (int h = 0; h < 3; ++h) want.insert(testsupport::LocalIndexName(t0 + h * 3600000) + ".idx");
    EXPECT_EQ(IndexFolderNames(a), want);
    EXPECT_EQ(FastIndexHours(a), (FastIndexMap{{1, {HourOf(t0), HourOf(t0) + 1, HourOf(t0) + 2}},
                                               {2, {HourOf(t0), HourOf(t0) + 1}}}));
    EXPECT_EQ(ReadIndexRebuilding(), 0);

    // The rebuilt indexes open the archive by the fast path next time.
    auto again = Open({a});
    EXPECT_EQ(Times(*again, 1), TimesOf(recs, 1));
}

// A rebuild writes each hour's index file over the one it finds: what was
// there before leaves no trace (a longer stale file is cut to the new
// length), a link standing at an index name is removed rather than written
// through, an index without its hour folder goes, and so does the temporary
// of an index save that a crash cut short.
TEST_F(IndexStartupTest, RebuildLeavesOnlyTheNewIndexBytes) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, true);
    const std::string hour0 = a + "/INDEX/" + testsupport::LocalIndexName(t0) + ".idx";
    const std::string hour1 = a + "/INDEX/" + testsupport::LocalIndexName(t0 + 3600000) + ".idx";
    const std::string orphan = a + "/INDEX/" + testsupport::LocalIndexName(t0 + 30 * 3600000) + ".idx";
    testsupport::WriteFileBytes(hour0, std::vector<uint8_t>(4096, 0xEE));
    const std::string outside = dir.path() + "/outside.idx";
    const std::vector<uint8_t> outsideBytes(100, 0x5A);
    testsupport::WriteFileBytes(outside, outsideBytes);
    fsys::create_symlink(outside, hour1);
    testsupport::WriteFileBytes(orphan, std::vector<uint8_t>(29, 0x01));
    const std::string leftover = hour0 + ".tmp4242_0";
    testsupport::WriteFileBytes(leftover, testsupport::EncodeIdxFile(0xAB01, {{1, 2, 3, 0, 0, 0, 9}}));
    enginetest::WriteMachineRegistry(std::string(kVideoKey) + "\"IndexRebuilding\"=\"1\"\n");

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_FALSE(rebuildProgress.empty());
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(gavex_test::ReadFileBytes(outside), outsideBytes);
    EXPECT_FALSE(fsys::is_symlink(hour1));
    EXPECT_FALSE(fsys::exists(orphan));
    EXPECT_FALSE(fsys::exists(leftover));
    // Hour 0 holds one file of each camera, hour 1 likewise.
    for (const std::string& path : {hour0, hour1}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(gavex_test::ReadFileBytes(path).size(), 4u + 2 * 25);
        std::vector<IndexEntry> entries;
        EXPECT_TRUE(fs->LoadIndex(0, path, entries));
        ASSERT_EQ(entries.size(), 2u);
    }
    std::vector<IndexEntry> entries;
    ASSERT_TRUE(fs->LoadIndex(0, hour0, entries));
    EXPECT_EQ(entries[0].entry.begin, uint64_t(recs[0].begin));
    EXPECT_EQ(entries[1].entry.begin, uint64_t(recs[1].begin));
}

// The parse path reads every index file whole, however it stands in the
// INDEX folder: one larger than a first read, and one reached through a
// link.
TEST_F(IndexStartupTest, ParsePathReadsLargeAndLinkedIndexFilesWhole) {
    const std::string a = Volume("a");
    WriteFiles(a, {recs[0], recs[2]}, false);
    enginetest::WriteMachineRegistry(std::string(kVideoKey) + "\"FastIndex\"=\"0\"\n");
    // 4000 records of camera 3 in the first hour: about 100 KB.
    std::vector<testsupport::IdxRecord> many;
    for (uint32_t i = 0; i < 4000; ++i) {
        testsupport::IdxRecord r;
        r.beginS = uint32_t(t0 / 1000) + i / 2;
        r.beginMsPart = (i % 2) * 500;
        r.endS = r.beginS + 1;
        r.fileId = 0x1000 + i;
        r.camera = 3;
        many.push_back(r);
    }
    testsupport::WriteFileBytes(a + "/INDEX/" + testsupport::LocalIndexName(t0) + ".idx",
                                testsupport::EncodeIdxFile(0xAB01, many));
    testsupport::IdxRecord one;
    one.beginS = uint32_t(recs[2].begin / 1000);
    one.endS = uint32_t(recs[2].end / 1000);
    one.fileId = recs[2].id;
    one.camera = 1;
    const std::string target = dir.path() + "/elsewhere.idx";
    testsupport::WriteFileBytes(target, testsupport::EncodeIdxFile(0xAB01, {one}));
    fsys::create_symlink(target, a + "/INDEX/" + testsupport::LocalIndexName(recs[2].begin) + ".idx");

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_TRUE(rebuildProgress.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Times(*fs, 3).size(), many.size());
    EXPECT_EQ(Times(*fs, 3).back().first, uint64_t(many.back().beginS) * 1000 + 500);
    ASSERT_EQ(Times(*fs, 1).size(), 1u);
    EXPECT_EQ(Times(*fs, 1)[0].first, uint64_t(one.beginS) * 1000);
}

// Of two volumes only the one that loaded no record is rebuilt; the other
// keeps what its index files say.
TEST_F(IndexStartupTest, OnlyTheVolumeThatLoadedNothingIsRebuilt) {
    const std::string a = Volume("a"), b = Volume("b");
    const std::vector<Rec> onA = {recs[0], recs[1]}, onB = {recs[2], recs[3], recs[4]};
    WriteFiles(a, onA, false);
    WriteIndexes(a, onA);
    WriteFiles(b, onB, true);
    const auto aBefore = Snapshot(a + "/INDEX");

    auto fs = Open({a, b});
    ASSERT_TRUE(initResult);
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
    EXPECT_FALSE(rebuildProgress.empty());
    EXPECT_EQ(IndexFolderNames(b).size(), 3u);  // two hours and the fast index
    // Volume a's index files stand as they were; it got its fast index.
    auto aAfter = Snapshot(a + "/INDEX");
    aAfter.erase(a + "/INDEX/" + kFastIndexFileName);
    EXPECT_EQ(aAfter, aBefore);
}

TEST_F(IndexStartupTest, IndexRebuildingSwitch) {
    const struct {
        const char* value;  // nullptr: missing
        bool rebuilds;
    } cases[] = {{nullptr, false}, {"0", false}, {"abc", false}, {"1", true}, {"7", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        const std::string a = Volume(c.value ? c.value : "missing");
        WriteFiles(a, recs, false);
        WriteIndexes(a, recs);
        std::string text = kVideoKey;
        if (c.value) text += std::string("\"IndexRebuilding\"=\"") + c.value + "\"\n";
        // A lost-folder finding would also rebuild; the switch goes first.
        text += "\"CheckLostFolders\"=\"1\"\n";
        enginetest::WriteMachineRegistry(text);
        rebuildProgress.clear();

        auto fs = Open({a});
        ASSERT_TRUE(initResult);
        EXPECT_EQ(!rebuildProgress.empty(), c.rebuilds);
        // Placeholders give no frame times: a rebuild shows in the records.
        EXPECT_EQ(Times(*fs, 1) == TimesOf(recs, 1), !c.rebuilds);
        EXPECT_EQ(Times(*fs, 1).size(), 3u);
        EXPECT_EQ(ReadIndexRebuilding(), 0);
    }
}

// The rebuild's percentages rise to 100 after the last hour folder; the
// initialisation's own progress rises to 100 without going back.
TEST_F(IndexStartupTest, ProgressIsReportedInOrder) {
    const struct {
        std::vector<int> foldersPerVolume;
        std::vector<uint64_t> rebuild;  // empty: only check the order
    } cases[] = {
        {{4}, {25, 50, 75, 100}},
        {{2, 3}, {}},
        {{0}, {0}},
        {{0, 0}, {0, 0}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(run);
        std::set<std::string> volumes;
        for (size_t v = 0; v < c.foldersPerVolume.size(); ++v) {
            const std::string path = Volume(("p" + std::to_string(run) + "_" + std::to_string(v)).c_str());
            std::vector<Rec> files;
            for (int h = 0; h < c.foldersPerVolume[v]; ++h)
                files.push_back({1, uint32_t(h + 1), t0 + (int64_t(v) * 10 + h) * 3600000,
                                 t0 + (int64_t(v) * 10 + h) * 3600000 + 1000});
            WriteFiles(path, files, true);
            volumes.insert(path);
        }
        ++run;
        rebuildProgress.clear();
        initProgress.clear();
        auto fs = Open(volumes);

        if (!c.rebuild.empty()) {
            EXPECT_EQ(rebuildProgress, c.rebuild);
        }
        ASSERT_FALSE(rebuildProgress.empty());
        if (rebuildProgress.back() != 0) {
            EXPECT_EQ(rebuildProgress.back(), 100u);
            EXPECT_TRUE(std::adjacent_find(rebuildProgress.begin(), rebuildProgress.end(),
                                           [](uint64_t x, uint64_t y) { return x >= y; }) == rebuildProgress.end());
        }
        ASSERT_FALSE(initProgress.empty());
        EXPECT_TRUE(std::is_sorted(initProgress.begin(), initProgress.end()));
        EXPECT_EQ(initProgress.front(), 10);
        EXPECT_EQ(initProgress.back(), 100);
    }
}

// An archive copied with fresh file times is rebuilt from its frames and its
// files are left exactly as they were.
TEST_F(IndexStartupTest, CopiedArchiveWithFreshTimes) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, true);
    std::map<std::string, std::pair<uintmax_t, int64_t>> files;
    for (const auto& [path, stamp] : Snapshot(a))
        if (fsys::is_regular_file(path)) files[path] = stamp;
    std::map<std::string, std::vector<uint8_t>> bytes;
    for (const auto& f : files) bytes[f.first] = gavex_test::ReadFileBytes(f.first);

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
    EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
    for (const auto& f : files) {
        EXPECT_EQ(Snapshot(a)[f.first], f.second) << f.first;
        EXPECT_EQ(gavex_test::ReadFileBytes(f.first), bytes[f.first]) << f.first;
    }
    EXPECT_TRUE(errors.empty());
}

// A write-protected archive opens: its records are built in memory and
// nothing on it changes, neither with broken and orphan index files nor
// when it has no index at all, and the next start finds the same. A volume
// is read-only when its own folder or its INDEX folder is: a writable INDEX
// folder of a read-only volume gets no fast index either, which would list
// hours whose index files were never written.
TEST_F(IndexStartupTest, ReadOnlyArchiveInitialisesWithoutWriting) {
    const struct {
        const char* name;
        bool withIndexes;
        bool indexFolderWritable;
    } cases[] = {
        {"indexed", true, false},
        {"bare", false, false},
        {"indexed, INDEX folder writable", true, true},
        {"bare, INDEX folder writable", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = Volume(c.name);
        WriteFiles(a, recs, true);
        if (c.withIndexes) {
            WriteIndexes(a, {recs[0], recs[1], recs[2], recs[3]});
            testsupport::WriteFileBytes(a + "/INDEX/" + testsupport::LocalIndexName(recs[4].begin) + ".idx",
                                        testsupport::EncodeIdxFile(0xAAFF, {}));
            testsupport::WriteFileBytes(a + "/INDEX/" + testsupport::LocalIndexName(t0 + 9 * 3600000) + ".idx",
                                        testsupport::EncodeIdxFile(0xAB01, {}));
        }
        testsupport::MakeFolders(a + "/" + HourFolderOf(t0 + 30 * 3600000));  // empty hour folder
        for (const auto& e : fsys::recursive_directory_iterator(a))
            if (e.is_directory() && !(c.indexFolderWritable && e.path().filename() == "INDEX"))
                fsys::permissions(e.path(), fsys::perms::all & ~fsys::perms::owner_write &
                                                                  ~fsys::perms::group_write & ~fsys::perms::others_write);
        fsys::permissions(a, fsys::perms::owner_read | fsys::perms::owner_exec | fsys::perms::group_read |
                                 fsys::perms::group_exec | fsys::perms::others_read | fsys::perms::others_exec);
        const auto before = Snapshot(a);

        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "first start" : "second start");
            auto fs = Open({a});
            ASSERT_TRUE(initResult);
            EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
            EXPECT_EQ(Times(*fs, 2), TimesOf(recs, 2));
            EXPECT_EQ(Snapshot(a), before);
        }
    }
}

TEST_F(IndexStartupTest, ChannelsWithoutRecordsLeaveTheSettings) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, false);
    WriteIndexes(a, recs);
    Settings settings;
    for (int id : {1, 2, 3, 50001}) settings.GetChannel(id);
    settings.Save(ArchiveSettingsPath(a));

    auto fs = Open({a});
    ASSERT_TRUE(initResult);
    EXPECT_EQ(fs->GetSettings().GetChannelIds(), (std::vector<int32_t>{1, 2}));
}

// An hour window that leaves out every index file of a volume does not make
// the volume count as broken.
TEST_F(IndexStartupTest, HourWindowOutsideTheVolumeDoesNotRebuildIt) {
    const std::string a = Volume("a");
    WriteFiles(a, recs, false);
    WriteIndexes(a, recs);
    const auto before = Snapshot(a);
    auto fs = std::make_unique<FileSystem>();
    fs->RebuildProgressChanged.connect([this](uint64_t p) { rebuildProgress.push_back(p); });
    const auto later = boost::posix_time::from_time_t(std::time_t(t0 / 1000 + 48 * 3600));
    fs->SetHourWindow({later, later + boost::posix_time::hours(24)});
    ASSERT_TRUE(fs->Init({a}, {}, {}, 1));
    EXPECT_TRUE(rebuildProgress.empty());
    EXPECT_TRUE(Times(*fs, 1).empty());
    EXPECT_EQ(Snapshot(a), before);
}

// An export cut off between making a copy and writing its first byte leaves
// an empty file under an archive name: here a copy beside camera 1's file of
// the first hour, and the only file of camera 3. It is no recording. A
// rebuild and a re-index marker give it no record (and the rebuilt index no
// entry); where an index names it all the same, loaded whole or hour by hour
// on demand, every other file of the hour and every other camera still plays
// frame by frame as without it, and the empty file stays where it is.
TEST_F(IndexStartupTest, EmptyArchiveFileIsNoRecording) {
    const int64_t hourStart = testsupport::LocalUnixMs(2022, 3, 5, 14);
    const Rec emptyCopies[] = {{1, 0x15, hourStart, hourStart}, {3, 0x16, hourStart, hourStart}};
    std::vector<Rec> named = recs;
    named.insert(named.end(), std::begin(emptyCopies), std::end(emptyCopies));
    // One command of the front end; the frame's time, or -1.
    const auto read = [](FileSystem& fs, int camera, unsigned code, const std::string& text) -> int64_t {
        VideoFramePtr frame = readstest::CommandFrame(camera, text);
        std::string error;
        if (!fs.ExecuteCommand("", frame.get(), code, {}, -1, 0, &error)) return -1;
        return readstest::FrameUnixMs(*frame);
    };
    // What the front end gets stepping through a camera from a new reader:
    // the first frame, then forward steps (code 3, then code 0 "next" into
    // the next file); or the newest frame (code 4 "last"), then backward
    // steps (code 1, then code 4 "prev").
    const auto play = [&read](FileSystem& fs, int camera, bool forward) {
        const auto command = [&](unsigned code, const std::string& text) { return read(fs, camera, code, text); };
        command(16, "");  // closes and drops the camera's reader
        std::vector<int64_t> times;
        for (int64_t t = forward ? command(0, "first") : command(4, "last"); t >= 0;) {
            times.push_back(t);
            t = forward ? command(3, "") : command(1, "");
            if (t < 0) t = forward ? command(0, "next") : command(4, "prev");
        }
        return times;
    };
    const auto frameTimes = [this](int camera) {
        std::vector<int64_t> times;
        for (const Rec& r : recs)
            if (r.camera == camera)
                for (int i = 0; i < 5; ++i) times.push_back(r.begin + i * (r.end - r.begin) / 4);
        std::sort(times.begin(), times.end());
        return times;
    };

    enum class State { NoIndex, Marked, Named, NamedOnDemand };
    const struct {
        const char* what;
        State state;
    } cases[] = {
        {"no index: rebuilt", State::NoIndex},
        {"hour marked for re-indexing", State::Marked},
        {"index names the empty files", State::Named},
        {"index names the empty files, hours loaded on demand", State::NamedOnDemand},
    };
    int volume = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string a = Volume(("empty" + std::to_string(volume++)).c_str());
        WriteFiles(a, recs, true);
        std::vector<std::string> emptyPaths;
        for (const Rec& r : emptyCopies) {
            emptyPaths.push_back(a + "/" + HourFolderOf(r.begin) + "/" + testsupport::ArchiveFileName(r.camera, r.id));
            testsupport::WriteFileBytes(emptyPaths.back(), {});
        }
        const std::string firstIndex = a + "/INDEX/" + testsupport::LocalIndexName(hourStart) + ".idx";
        enginetest::WriteMachineRegistry("");
        if (c.state == State::Marked) {
            WriteIndexes(a, recs);
            fsys::remove(firstIndex);
            testsupport::WriteFileBytes(a + "/INDEX/" + testsupport::LocalIndexName(hourStart) + ".ndx", {});
        } else if (c.state == State::Named) {
            WriteIndexes(a, named);
            enginetest::WriteMachineRegistry(std::string(kVideoKey) + "\"FastIndex\"=\"0\"\n");
        } else if (c.state == State::NamedOnDemand) {
            WriteIndexes(a, named);
            Open({a});
            ASSERT_FALSE(FastIndexHours(a).empty());
        }

        auto fs = Open({a});
        ASSERT_TRUE(initResult);
        if (c.state == State::NoIndex || c.state == State::Marked) {
            EXPECT_EQ(Times(*fs, 1), TimesOf(recs, 1));
            EXPECT_TRUE(Times(*fs, 3).empty());
        }
        if (c.state == State::NoIndex) {
            std::vector<IndexEntry> entries;
            ASSERT_TRUE(fs->LoadIndex(0, firstIndex, entries));
            std::vector<std::tuple<int, uint32_t, uint64_t, uint64_t>> got;
            for (const IndexEntry& e : entries)
                got.emplace_back(e.cameraId, e.entry.fileId, e.entry.begin, e.entry.end);
            EXPECT_EQ(got, (std::vector<std::tuple<int, uint32_t, uint64_t, uint64_t>>{
                               {1, 0x10, recs[0].begin, recs[0].end}, {2, 0x11, recs[1].begin, recs[1].end}}));
        }
        for (int camera = 1; camera <= 3; ++camera) {
            SCOPED_TRACE(camera);
            const std::vector<int64_t> expected = frameTimes(camera);
            EXPECT_EQ(play(*fs, camera, true), expected);
            EXPECT_EQ(play(*fs, camera, false), std::vector<int64_t>(expected.rbegin(), expected.rend()));
            // Every frame by its time; the hour's start, where the empty
            // copies' records stood, gives the first frame after it.
            for (int64_t t : expected) EXPECT_EQ(read(*fs, camera, 8, readstest::TimeText(t)), t);
            EXPECT_EQ(read(*fs, camera, 8, readstest::TimeText(hourStart)), expected.empty() ? -1 : expected.front());
        }
        for (const std::string& path : emptyPaths) {
            ASSERT_TRUE(fsys::exists(path)) << path;
            EXPECT_EQ(fsys::file_size(path), 0u) << path;
        }
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(errors.empty()) << errors.front();
        errors.clear();
    }
}

}  // namespace

// Zones whose offset is not a whole hour, and a change of offset: a UTC hour
// overlaps two local hours (two .idx files). The fast path loads the same
// records the parse path finds.
TEST(IndexStartupZonesTest, FastPathFindsWhatTheParsePathFinds) {
    struct Day {
        const char* zone;
        int year, month, day;  // UTC day around which records are made
    };
    const Day days[] = {
        {"Asia/Kolkata", 2022, 3, 5},       {"Australia/Adelaide", 2022, 4, 2},
        {"Australia/Adelaide", 2022, 10, 1}, {"Pacific/Chatham", 2022, 4, 2},
        {"Europe/Berlin", 2022, 3, 27},      {"Europe/Berlin", 2022, 10, 30},
    };
    for (const Day& d : days) {
        SCOPED_TRACE(std::string(d.zone) + " " + std::to_string(d.month) + "/" + std::to_string(d.day));
        enginetest::WriteMachineRegistry("");
        enginetest::ScopedTimeZone zone{d.zone};
        gavex_test::TempDir dir{"indexzones"};
        const std::string a = dir.path() + "/a";
        // A record every quarter hour from 12:05 UTC the day before for 36
        // hours, which covers the local change of the zone's offset.
        struct tm utc{};
        utc.tm_year = d.year - 1900;
        utc.tm_mon = d.month - 1;
        utc.tm_mday = d.day - 1;
        utc.tm_hour = 12;
        const int64_t start = int64_t(timegm(&utc)) * 1000 + 5 * 60000;
        std::vector<Rec> recs;
        for (int i = 0; i < 36 * 4; ++i) {
            const int64_t begin = start + int64_t(i) * 15 * 60000;
            recs.push_back({1, uint32_t(0x100 + i), begin, begin + 60000});
        }
        WriteFiles(a, recs, false);
        WriteIndexes(a, recs);

        std::vector<std::pair<uint64_t, uint64_t>> parsed, fast;
        {
            FileSystem fs;
            enginetest::RunOrAbort("Init", [&] { ASSERT_TRUE(fs.Init({a}, nullptr, {}, 1)); });
            parsed = Times(fs, 1);
        }
        ASSERT_FALSE(FastIndexHours(a).empty());
        {
            FileSystem fs;
            enginetest::RunOrAbort("Init", [&] { ASSERT_TRUE(fs.Init({a}, nullptr, {}, 1)); });
            fast = Times(fs, 1);
            // The newest record is found on the fast path too.
            auto camera = fs.GetCameraDir(1, false);
            ASSERT_TRUE(camera);
            EXPECT_EQ(camera->GetLastEntry().begin, uint64_t(recs.back().begin));
        }
        EXPECT_EQ(parsed, TimesOf(recs, 1));
        EXPECT_EQ(fast, parsed);
    }
}

namespace {

boost::posix_time::ptime PTimeOf(int64_t unixMs) {
    return boost::posix_time::from_time_t(std::time_t(unixMs / 1000)) + boost::posix_time::milliseconds(unixMs % 1000);
}

// One volume's record, at local times given from a base hour.
struct WindowRec {
    char volume;  // 'a' or 'b'
    int camera;
    uint32_t id;
    int64_t begin, end;  // ms from the base hour
};

}  // namespace

// A windowless run gives the engine its period; without a fast index the
// parse path reads the hour index files of that period and, latest first,
// those before it until each camera's last file begun before the window is
// known: a file lies in the hour folder of its first picture and runs on
// past the hour. Where a camera's record of the window is known already, no
// earlier hour is read. The window runs from the whole second of its first
// instant, as a query over every hour takes it: a file that ends in that
// second is taken, one that ends before it is not, and a file begun in that
// second does not end the search for the one before it. In zones with
// half-hour offsets and summer time too.
TEST_F(IndexStartupTest, AWindowFindsTheFilesThatRunIntoItFromEarlierHours) {
    constexpr int64_t kMin = 60000, kHour = 3600000;
    enum class Before { indexed, marked, broken };
    const struct Case {
        const char* name;
        int day, hour;  // the base hour, local, of March 2022
        std::vector<WindowRec> recs;
        int64_t from, to;  // the window, ms from the base hour; to < from: a frame save's empty period at from
        std::vector<int> settingsChannels;
        std::vector<std::pair<int, int64_t>> found;  // camera, begin: records that must be known
        // Hours that need no reading, by a record's volume and begin: their
        // index files are made broken, and a read would remove them.
        std::vector<std::pair<char, int64_t>> unread;
        Before before = Before::indexed;                // the hour before's index
        std::vector<std::pair<int, int64_t>> absent{};  // camera, begin: records that must not be known
    } cases[] = {
        {"file begun in the hour before", 5, 11, {{'a', 1, 0x10, -5000, 5000}}, 2000, -1, {}, {{1, -5000}}, {}},
        {"file begun the day before", 6, 0, {{'a', 1, 0x10, -5000, 5000}}, 2000, -1, {}, {{1, -5000}}, {}},
        {"an export's window in the later hour",
         5,
         11,
         {{'a', 1, 0x10, -5000, 5000}, {'a', 2, 0x11, 1000, 9000}},
         0,
         4000,
         {},
         {{1, -5000}, {2, 1000}},
         {}},
        {"a long file begun hours before, another camera's hours between",
         5,
         11,
         {{'a', 2, 0x20, -150 * kMin, 10000},
          {'a', 1, 0x21, -90 * kMin, -85 * kMin},
          {'a', 1, 0x22, -30 * kMin, -25 * kMin},
          {'a', 1, 0x23, 1000, 60000}},
         5000,
         -1,
         {1, 2},
         {{2, -150 * kMin}, {1, 1000}},
         {}},
        {"a camera of the settings without a record in the window",
         5,
         11,
         {{'a', 3, 0x30, -2 * kHour - 5000, 3000}, {'a', 1, 0x31, -10 * kMin, 20000}},
         2000,
         -1,
         {1, 3},
         {{3, -2 * kHour - 5000}, {1, -10 * kMin}},
         {}},
        {"every camera of the settings known in the window: no hour before is read",
         5,
         11,
         {{'a', 1, 0x40, -90 * kMin, -85 * kMin},
          {'a', 1, 0x41, -30 * kMin, -25 * kMin},
          {'a', 1, 0x42, 10 * kMin, 15 * kMin}},
         20 * kMin,
         -1,
         {1},
         {{1, 10 * kMin}},
         {{'a', -90 * kMin}, {'a', -30 * kMin}}},
        {"no settings, every camera with a record known in the window: only the latest hour before is read",
         5,
         11,
         {{'a', 1, 0x43, -90 * kMin, -85 * kMin},
          {'a', 2, 0x44, -30 * kMin, 25 * kMin},
          {'a', 1, 0x45, 10 * kMin, 15 * kMin}},
         20 * kMin,
         -1,
         {},
         {{1, 10 * kMin}, {2, -30 * kMin}},
         {{'a', -90 * kMin}}},
        {"two volumes: the later one's file ends the search",
         5,
         11,
         {{'a', 1, 0x50, -170 * kMin, -160 * kMin}, {'a', 1, 0x51, 30000, 60000}, {'b', 1, 0x52, -2000, 6000}},
         2000,
         -1,
         {},
         {{1, -2000}, {1, 30000}},
         {{'a', -170 * kMin}}},
        {"the hour before under a re-index marker",
         5,
         11,
         {{'a', 1, 0x60, -5000, 5000}},
         2000,
         -1,
         {},
         {{1, -5000}},
         {},
         Before::marked},
        {"the hour before's index broken",
         5,
         11,
         {{'a', 1, 0x60, -5000, 5000}},
         2000,
         -1,
         {},
         {{1, -5000}},
         {},
         Before::broken},
        {"a file ending in the window's first second, the window from its start",
         5,
         11,
         {{'a', 1, 0x70, -5000, 5000}, {'a', 2, 0x71, -6000, 4999}},
         5000,
         -1,
         {},
         {{1, -5000}},
         {},
         Before::indexed,
         {{2, -6000}}},
        {"a file ending in the window's first second, the window from 40 ms into it",
         5,
         11,
         {{'a', 1, 0x70, -5000, 5000}, {'a', 2, 0x71, -6000, 4999}},
         5040,
         -1,
         {},
         {{1, -5000}},
         {},
         Before::indexed,
         {{2, -6000}}},
        {"a file ending in the window's first second, the window from its last millisecond",
         5,
         11,
         {{'a', 1, 0x70, -5000, 5000}, {'a', 2, 0x71, -6000, 4999}},
         5999,
         -1,
         {1, 2},
         {{1, -5000}},
         {},
         Before::indexed,
         {{2, -6000}}},
        {"a file begun in the window's first second: the one before it, ending in that second, is still looked for",
         5,
         11,
         {{'a', 1, 0x72, -5000, 5000}, {'a', 1, 0x73, 5010, 9000}},
         5040,
         -1,
         {1},
         {{1, -5000}, {1, 5010}},
         {}},
    };
    int run = 0;
    for (const char* zone : {kZone, "America/St_Johns", "Australia/Adelaide"}) {
        enginetest::ScopedTimeZone scopedZone{zone};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.name);
            const int64_t base = testsupport::LocalUnixMs(2022, 3, c.day, c.hour);
            const std::string tag = std::to_string(run++);
            std::map<char, std::vector<Rec>> byVolume;
            for (const WindowRec& r : c.recs)
                byVolume[r.volume].push_back({r.camera, r.id, base + r.begin, base + r.end});
            std::set<std::string> folders;
            for (const auto& [volume, recs] : byVolume) {
                const std::string path = Volume((std::string("window") + volume + tag).c_str());
                folders.insert(path);
                WriteFiles(path, recs, c.before != Before::indexed);
                WriteIndexes(path, recs);
                const std::string before = path + "/INDEX/" + testsupport::LocalIndexName(base - 1) + ".idx";
                if (c.before == Before::marked) {
                    fsys::remove(before);
                    testsupport::WriteFileBytes(path + "/INDEX/" + testsupport::LocalIndexName(base - 1) + ".ndx", {});
                } else if (c.before == Before::broken) {
                    testsupport::WriteFileBytes(before, {0x01, 0xAB});
                }
                for (const auto& [unreadVolume, begin] : c.unread)
                    if (unreadVolume == volume)
                        testsupport::WriteFileBytes(
                            path + "/INDEX/" + testsupport::LocalIndexName(base + begin) + ".idx", {0x01, 0xAB});
                if (!c.settingsChannels.empty()) {
                    Settings settings;
                    for (int id : c.settingsChannels) settings.GetChannel(id);
                    settings.Save(ArchiveSettingsPath(path));
                }
            }
            auto fs = std::make_unique<FileSystem>();
            fs->SetHourWindow({PTimeOf(base + c.from),
                               c.to < c.from ? PTimeOf(base + c.from) - boost::posix_time::microseconds(1)
                                             : PTimeOf(base + c.to) - boost::posix_time::microseconds(1)});
            enginetest::RunOrAbort("Init", [&] { ASSERT_TRUE(fs->Init(folders, nullptr, {}, 1)); });
            for (const auto& [volume, begin] : c.unread)
                EXPECT_TRUE(fsys::exists(Volume((std::string("window") + volume + tag).c_str()) + "/INDEX/" +
                                         testsupport::LocalIndexName(base + begin) + ".idx"))
                    << volume << " " << begin;
            std::vector<int> ids;
            fs->GetCameraIds(ids);
            for (const auto& [camera, begin] : c.found) {
                const auto times = Times(*fs, camera);
                EXPECT_TRUE(std::any_of(times.begin(), times.end(),
                                        [&](const auto& t) { return t.first == uint64_t(base + begin); }))
                    << "camera " << camera << " at " << begin;
                EXPECT_NE(std::find(ids.begin(), ids.end(), camera), ids.end()) << camera;
            }
            for (const auto& [camera, begin] : c.absent) {
                const auto times = Times(*fs, camera);
                EXPECT_TRUE(std::none_of(times.begin(), times.end(),
                                         [&](const auto& t) { return t.first == uint64_t(base + begin); }))
                    << "camera " << camera << " at " << begin;
            }
            // Hours outside the window were not all read: no fast index is
            // left to hide them at the next start.
            for (const std::string& folder : folders) EXPECT_FALSE(fsys::exists(FastIndexPath(folder))) << folder;
        }
    }
}

// An hour index that cannot be read (a permission refused, a drive's I/O
// error) may well be whole: the parse path leaves it as it is, byte for
// byte, and takes the hour's records from its files; without it the next
// opening that has no fast index would not know the hour. Only an index
// whose content is refused is written anew from the hour's files. The same
// in the hour before a
// window, in the window's own hour and with no window, on a winter and a
// summer day. The archive lies on the test FUSE drive, which refuses or
// fails the calls on that one index even to root.
TEST_F(IndexStartupTest, AnIndexThatCannotBeReadStaysAndItsHourIsReindexed) {
    enum class Where { beforeTheWindow, inTheWindow, noWindow };
    const struct {
        const char* name;
        Where where;
    } places[] = {
        {"the hour before the window", Where::beforeTheWindow},
        {"the window's own hour", Where::inTheWindow},
        {"no window", Where::noWindow},
    };
    const struct {
        const char* name;
        const char* call;  // the drive call that fails on the index; none: the index is badly formed
        int error;
        bool rewritten;
    } faults[] = {
        {"open refused", "open", EACCES, false},
        {"read fails", "read", EIO, false},
        {"content refused", "", 0, true},
    };
    int run = 0;
    for (const int month : {1, 7}) {
        // Camera 1's file runs from 10:59:55 into 11:00, camera 2's lies in
        // 11:00 with an index that reads, so that the volume loads.
        const int64_t eleven = testsupport::LocalUnixMs(2022, month, 12, 11);
        const std::vector<Rec> recorded = {{1, 0x10, eleven - 5000, eleven + 5000},
                                           {2, 0x11, eleven + 1000, eleven + 3000}};
        const std::string indexName = testsupport::LocalIndexName(recorded[0].begin) + ".idx";
        for (const auto& place : places) {
            for (const auto& fault : faults) {
                SCOPED_TRACE(std::to_string(month) + ", " + place.name + ", " + fault.name);
                const std::string volume = "archive" + std::to_string(run++);
                gavex_test::FuseFolder drive("indexstartup-unreadable",
                                             {.failOn = fault.call,
                                              .failErrno = fault.error,
                                              .failMatch = "/" + volume + "/INDEX/" + indexName});
                if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
                const std::string backing = drive.backing() + "/" + volume;
                WriteFiles(backing, recorded, true);
                WriteIndexes(backing, recorded);
                const std::string index = backing + "/INDEX/" + indexName;
                const std::vector<uint8_t> whole = gavex_test::ReadFileBytes(index);
                if (!*fault.call) testsupport::WriteFileBytes(index, {0x01, 0xAB});
                const std::vector<uint8_t> bytes = gavex_test::ReadFileBytes(index);

                auto fs = std::make_unique<FileSystem>();
                const boost::posix_time::microseconds lastInstant(-1);
                // A frame save's empty period 2 s into 11:00; an export from
                // 10:59:57 to 11:00:04.
                if (place.where == Where::beforeTheWindow)
                    fs->SetHourWindow({PTimeOf(eleven + 2000), PTimeOf(eleven + 2000) + lastInstant});
                else if (place.where == Where::inTheWindow)
                    fs->SetHourWindow({PTimeOf(eleven - 3000), PTimeOf(eleven + 4000) + lastInstant});
                enginetest::RunOrAbort("Init", [&] { ASSERT_TRUE(fs->Init({drive / volume}, nullptr, {}, 1)); });

                EXPECT_TRUE(fsys::exists(index));
                EXPECT_EQ(fsys::exists(index) ? gavex_test::ReadFileBytes(index) : std::vector<uint8_t>{},
                          fault.rewritten ? whole : bytes);
                const auto times = Times(*fs, 1);
                EXPECT_NE(std::find(times.begin(), times.end(),
                                    std::make_pair(uint64_t(recorded[0].begin), uint64_t(recorded[0].end))),
                          times.end());
                EXPECT_EQ(Times(*fs, 2), TimesOf(recorded, 2));
            }
        }
    }
}

// An export into the folder places its day indexes under the folder's lock:
// the parse path waits for it and then reads what it placed, and the fast
// index it writes lists that too.
TEST_F(IndexStartupTest, TheParsePathWaitsForAnExportPlacingItsIndexes) {
    const std::string a = Volume("locked");
    const std::vector<Rec> first = {recs[0], recs[1]};
    const std::vector<Rec> added = {{3, 0x30, t0 + 7000, t0 + 67000}, {3, 0x31, t0 + 3607000, t0 + 3667000}};
    WriteFiles(a, first, false);
    WriteIndexes(a, first);
    auto exporting = std::make_unique<platform::FolderLock>(a);
    ASSERT_TRUE(exporting->Held());

    std::unique_ptr<FileSystem> fs;
    std::thread opening([&] { fs = Open({a}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gavex_test::HasFlockWaiter(a) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool waited = gavex_test::HasFlockWaiter(a);
    // What the export places while it holds the folder.
    std::vector<Rec> all = first;
    all.insert(all.end(), added.begin(), added.end());
    WriteFiles(a, added, false);
    WriteIndexes(a, all);
    exporting.reset();
    opening.join();
    ASSERT_TRUE(waited);
    ASSERT_TRUE(initResult);
    EXPECT_EQ(Times(*fs, 3), TimesOf(added, 3));
    EXPECT_EQ(FastIndexHours(a)[3], (std::set<int32_t>{HourOf(added[0].begin), HourOf(added[1].begin)}));
}

// A re-index marker says that its hour's index is not to be trusted: the
// recorder stops appending to it, so the hour's later files are in no index,
// and what it lists may be gone. Every opening takes the hour's records from
// its files alone, the first as the later ones, whether or not a fast index
// was written before the marker appeared; the other hours come from the fast
// index, which the first opening writes when there is none (listing the
// marked hour's cameras too) and the later ones keep as it is. The marker
// and the index stay as they are, byte for byte.
TEST_F(IndexStartupTest, AMarkedHourIsReadFromItsFilesAtEveryOpening) {
    const int64_t hour = testsupport::LocalUnixMs(2022, 3, 5, 11);
    // Camera 3's file is in the hour's index, camera 2's, written after the
    // marker, in none; camera 1's hour is indexed as usual. The index also
    // lists a file of camera 3 that is no longer there.
    const std::vector<Rec> indexed = {{3, 0x30, hour + 1800000, hour + 1810000},
                                      {1, 0x0F, hour - 3600000, hour - 3540000},
                                      {1, 0x10, hour + 3600000, hour + 3660000}};
    const std::vector<Rec> unindexed = {{2, 0x20, hour, hour + 9000}};
    const Rec gone = {3, 0x31, hour + 600000, hour + 610000};
    const struct {
        const char* name;
        bool fastIndexFirst;  // an opening before the marker appeared wrote a fast index
    } cases[] = {
        {"no-fast-index", false},
        {"fast-index-before-the-marker", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = Volume(c.name);
        WriteFiles(a, indexed, true);
        WriteFiles(a, unindexed, true);
        std::vector<Rec> listed = indexed;
        listed.push_back(gone);
        WriteIndexes(a, listed);
        fsys::remove(a + "/" + HourFolderOf(gone.begin) + "/" + testsupport::ArchiveFileName(gone.camera, gone.id));
        const std::string fastIndex = a + "/INDEX/" + kFastIndexFileName;
        if (c.fastIndexFirst) {
            Open({a});
            ASSERT_TRUE(fsys::exists(fastIndex));
        }
        const std::string base = a + "/INDEX/" + testsupport::LocalIndexName(hour);
        testsupport::WriteFileBytes(base + ".ndx", {});
        const std::vector<uint8_t> index = gavex_test::ReadFileBytes(base + ".idx");
        std::vector<uint8_t> fastIndexBytes =
            c.fastIndexFirst ? gavex_test::ReadFileBytes(fastIndex) : std::vector<uint8_t>{};

        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            auto fs = Open({a});
            ASSERT_TRUE(initResult);
            if (c.fastIndexFirst || opening > 1) {
                auto dir = fs->GetCameraDir(1, false);
                // Only a camera's newest hour is read at the opening.
                EXPECT_TRUE(dir && !dir->IsHourLoaded(HourOf(indexed[1].begin))) << "not the fast path";
            }
            EXPECT_EQ(Times(*fs, 2), TimesOf(unindexed, 2));
            EXPECT_EQ(Times(*fs, 3), TimesOf(indexed, 3));
            EXPECT_EQ(Times(*fs, 1), TimesOf(indexed, 1));
            EXPECT_TRUE(rebuildProgress.empty());
            fs.reset();
            ASSERT_TRUE(fsys::exists(fastIndex));
            if (!c.fastIndexFirst && opening == 1) {
                EXPECT_EQ(FastIndexHours(a), (FastIndexMap{{1, {HourOf(indexed[1].begin), HourOf(indexed[2].begin)}},
                                                           {2, {HourOf(hour)}},
                                                           {3, {HourOf(hour)}}}));
                fastIndexBytes = gavex_test::ReadFileBytes(fastIndex);
            }
            EXPECT_EQ(gavex_test::ReadFileBytes(fastIndex), fastIndexBytes);
            ASSERT_TRUE(fsys::exists(base + ".ndx"));
            EXPECT_TRUE(gavex_test::ReadFileBytes(base + ".ndx").empty());
            EXPECT_EQ(gavex_test::ReadFileBytes(base + ".idx"), index);
        }
    }
}

// An opening that could not read an hour's index nor list its folder (a
// drive failing a few calls, modes the user could not read) knows nothing of
// that hour: it writes no fast index, and removes one it found unusable, so
// that the openings after the fault read the index files again and show the
// hour. Without a window and with a windowless run's window that holds
// every hour. The archive lies on the test FUSE drive, which refuses the
// index and the folder even to root.
TEST_F(IndexStartupTest, AnOpeningThatCouldNotReadAnHourWritesNoFastIndex) {
    const int64_t eleven = testsupport::LocalUnixMs(2022, 3, 5, 11);
    const std::vector<Rec> recorded = {{1, 0x10, eleven - 5000, eleven + 14000},
                                       {2, 0x20, eleven, eleven + 9000},
                                       {3, 0x30, eleven + 3600000, eleven + 3609000}};
    const struct {
        const char* name;
        bool window;
        bool oldFastIndex;  // one that is refused (cut inside its header) lies in INDEX
    } cases[] = {
        {"no window", false, false},
        {"a window holding every hour", true, false},
        {"an unusable fast index", false, true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volume = "archive" + std::to_string(run++);
        const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
        gavex_test::FuseFolder drive(
            "indexstartup-unreadable-hour",
            {.failOn = "open|opendir",
             .failErrno = EACCES,
             .failMatch = "/" + volume + "/INDEX/" + indexName + "|/" + volume + "/" + HourFolderOf(eleven) + "$"});
        if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
        const std::string backing = drive.backing() + "/" + volume;
        WriteFiles(backing, recorded, true);
        WriteIndexes(backing, recorded);
        const std::string fastIndex = backing + "/INDEX/" + kFastIndexFileName;
        if (c.oldFastIndex) testsupport::WriteFileBytes(fastIndex, {'F', 'A', 'S', 'T'});
        const std::vector<uint8_t> index = gavex_test::ReadFileBytes(backing + "/INDEX/" + indexName);
        {
            auto fs = std::make_unique<FileSystem>();
            if (c.window)
                fs->SetHourWindow({PTimeOf(recorded[0].begin),
                                   PTimeOf(recorded[2].end) + boost::posix_time::microseconds(-1)});
            enginetest::RunOrAbort("Init", [&] { ASSERT_TRUE(fs->Init({drive / volume}, nullptr, {}, 1)); });
            EXPECT_EQ(Times(*fs, 1), TimesOf(recorded, 1));
            EXPECT_EQ(Times(*fs, 3), TimesOf(recorded, 3));
            EXPECT_TRUE(Times(*fs, 2).empty()) << "the drive hid the hour";
        }
        EXPECT_FALSE(fsys::exists(fastIndex));
        EXPECT_EQ(gavex_test::ReadFileBytes(backing + "/INDEX/" + indexName), index);

        // The hour reads again: this opening and the next (on the fast index
        // it writes) show it.
        for (int opening = 0; opening < 2; ++opening) {
            auto fs = Open({backing});
            ASSERT_TRUE(initResult);
            for (int camera : {1, 2, 3}) EXPECT_EQ(Times(*fs, camera), TimesOf(recorded, camera)) << camera;
            EXPECT_TRUE(fsys::exists(fastIndex));
        }
    }
}

// A rebuild on a drive whose every listing of the volume folder, or of an
// hour folder, fails after its first name (the first hour folder; camera
// 1's file of it) indexes in memory what the listings gave, and removes and
// writes nothing that would lose what they did not give: every index file
// stays byte for byte and no fast index is written. The next opening, the
// drive whole, shows every recording.
TEST_F(IndexStartupTest, ARebuildOfAVolumeListedInPartLosesNothing) {
    const int64_t eleven = testsupport::LocalUnixMs(2022, 3, 5, 11);
    const std::vector<Rec> recorded = {{1, 0x10, eleven, eleven + 9000},
                                       {2, 0x20, eleven, eleven + 9000},
                                       {3, 0x30, eleven + 3600000, eleven + 3609000}};
    const struct {
        const char* name;
        std::string listedInPart;  // below the volume folder
        std::vector<Rec> shown;    // by the rebuild
    } cases[] = {
        {"volume folder", "", {recorded[0], recorded[1]}},
        {"hour folder", "/" + HourFolderOf(eleven), {recorded[0], recorded[2]}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volume = "rebuilt" + std::to_string(run++);
        gavex_test::FuseFolder drive("indexstartup-rebuild-listed-in-part",
                                     {.failOn = "readdir",
                                      .failErrno = EIO,
                                      .failMatch = "/" + volume + c.listedInPart + "$",
                                      .failAfter = 1});
        if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
        const std::string backing = drive.backing() + "/" + volume;
        WriteFiles(backing, recorded, true);
        WriteIndexes(backing, recorded);
        const auto before = IndexFolderBytes(backing);
        ASSERT_EQ(before.size(), 2u);
        enginetest::WriteMachineRegistry(std::string(kVideoKey) + "\"IndexRebuilding\"=\"1\"\n");
        {
            auto fs = Open({drive / volume});
            ASSERT_TRUE(initResult);
            for (int camera : {1, 2, 3}) EXPECT_EQ(Times(*fs, camera), TimesOf(c.shown, camera)) << camera;
        }
        EXPECT_EQ(IndexFolderBytes(backing), before);

        enginetest::WriteMachineRegistry("");
        auto fs = Open({backing});
        ASSERT_TRUE(initResult);
        for (int camera : {1, 2, 3}) EXPECT_EQ(Times(*fs, camera), TimesOf(recorded, camera)) << camera;
    }
}

// The damage an hour index of a recorder's archive may show, and whether
// loading writes it anew from the hour's files on a writable volume (every
// kind but an unknown version, perhaps a newer one, which stays as it is).
struct IndexDamage {
    const char* name;
    std::vector<uint8_t> bytes;
    bool rewritten;
};

// `whole`: a whole index of version 0xAB01 holding one record.
std::vector<IndexDamage> IndexDamages(const std::vector<uint8_t>& whole) {
    const std::vector<uint8_t> header(whole.begin(), whole.begin() + 4);
    std::vector<uint8_t> garbageAfterHeader = header;
    garbageAfterHeader.insert(garbageAfterHeader.end(), 40, 0xA5);
    std::vector<uint8_t> unknownVersion = whole;
    unknownVersion[0] = 0x02;  // 0xAB02
    return {
        {"zero bytes", {}, true},
        {"a few garbage bytes", {0x5A, 0x17, 0x90}, true},
        {"64 bytes of 0xA5", std::vector<uint8_t>(64, 0xA5), true},
        {"header cut short", {whole[0], whole[1]}, true},
        {"record cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 2), true},
        {"garbage after the header", garbageAfterHeader, true},
        {"unknown version", unknownVersion, false},
        {"valid header, first record cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 14), true},
        {"version word alone", header, true},
    };
}

// An hour whose folder holds its recordings is shown at every opening
// whatever became of its index: the first opening reads the hour from its
// files and, on a writable volume, writes the index anew (an index of an
// unknown version stays), and the fast index it writes lists the hour; the
// later openings take it from there. A read-only volume keeps every byte and
// reads the hour from its files each time. Camera 1's file begins in the
// hour before and runs into the damaged hour, camera 3's lies in the hour
// after.
TEST_F(IndexStartupTest, AnHourWithADamagedIndexIsShownAtEveryOpening) {
    const int64_t eleven = testsupport::LocalUnixMs(2024, 1, 15, 11);
    const std::vector<Rec> recorded = {{1, 0x10, eleven - 5000, eleven + 14000},
                                       {2, 0x20, eleven, eleven + 9000},
                                       {3, 0x30, eleven + 3600000, eleven + 3609000}};
    const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
    int run = 0;
    for (const bool readOnly : {false, true}) {
        const std::string probe = Volume("probe");
        WriteIndexes(probe, {recorded[1]});
        const std::vector<uint8_t> whole = gavex_test::ReadFileBytes(probe + "/INDEX/" + indexName);
        for (const IndexDamage& damage : IndexDamages(whole)) {
            SCOPED_TRACE(std::string(readOnly ? "read-only, " : "writable, ") + damage.name);
            const std::string a = Volume(("archive" + std::to_string(run++)).c_str());
            WriteFiles(a, recorded, true);
            WriteIndexes(a, recorded);
            const std::string index = a + "/INDEX/" + indexName;
            testsupport::WriteFileBytes(index, damage.bytes);
            if (readOnly)
                for (const auto& e : fsys::recursive_directory_iterator(a))
                    if (e.is_directory()) fsys::permissions(e.path(), fsys::perms::owner_write, fsys::perm_options::remove);
            if (readOnly) fsys::permissions(a, fsys::perms::owner_write, fsys::perm_options::remove);
            const auto before = Snapshot(a);

            for (int opening = 1; opening <= 3; ++opening) {
                SCOPED_TRACE("opening " + std::to_string(opening));
                auto fs = Open({a});
                ASSERT_TRUE(initResult);
                for (int camera : {1, 2, 3}) EXPECT_EQ(Times(*fs, camera), TimesOf(recorded, camera)) << camera;
                fs.reset();
                if (readOnly) {
                    EXPECT_EQ(Snapshot(a), before);
                    continue;
                }
                EXPECT_EQ(gavex_test::ReadFileBytes(index), damage.rewritten ? whole : damage.bytes);
                EXPECT_EQ(FastIndexHours(a), (FastIndexMap{{1, {HourOf(recorded[0].begin)}},
                                                           {2, {HourOf(recorded[1].begin)}},
                                                           {3, {HourOf(recorded[2].begin)}}}));
            }
            if (readOnly)
                for (const auto& e : fsys::recursive_directory_iterator(a))
                    if (e.is_directory()) fsys::permissions(e.path(), fsys::perms::owner_write, fsys::perm_options::add);
        }
    }
}

// A fast index lists an hour whose index is missing, refused, reads as
// empty or lists nothing of a camera the fast index names there: every
// opening takes the fast path and reads that hour from its files when a
// query needs it. A missing index is written anew from them, whole, on a
// writable volume (an export into the folder removes the fast index, and
// the hour would be known no more); nothing else is written (a parse would
// write the fast index anew, with a new time in its header).
TEST_F(IndexStartupTest, AnHourTheFastIndexListsIsReadFromItsFilesWhenItsIndexGivesNothing) {
    const int64_t eleven = testsupport::LocalUnixMs(2024, 1, 15, 11);
    const std::vector<Rec> recorded = {{1, 0x10, eleven - 5000, eleven + 14000},
                                       {2, 0x20, eleven, eleven + 9000},
                                       {3, 0x30, eleven + 3600000, eleven + 3609000}};
    const std::string indexName = testsupport::LocalIndexName(eleven) + ".idx";
    const struct {
        const char* name;
        bool missing;
        std::vector<uint8_t> bytes;
        bool readOnly = false;
    } cases[] = {
        {"missing", true, {}},
        {"missing on a read-only volume", true, {}, true},
        {"zero bytes", false, {}},
        {"64 bytes of 0xA5", false, std::vector<uint8_t>(64, 0xA5)},
        {"version word alone", false, testsupport::EncodeIdxFile(0xAB01, {})},
        {"unknown version", false, testsupport::EncodeIdxFile(0xAB02, {})},
        // Camera 1's record of the hour before, as an index of this hour
        // may list it too: nothing of camera 2.
        {"camera 1's record alone", false,
         testsupport::EncodeIdxFile(0xAB01, {{uint32_t(recorded[0].begin / 1000), uint32_t(recorded[0].end / 1000),
                                             0x10, 0, uint32_t(recorded[0].begin % 1000),
                                             uint32_t(recorded[0].end % 1000), 1}})},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = Volume(("archive" + std::to_string(run++)).c_str());
        WriteFiles(a, recorded, true);
        WriteIndexes(a, recorded);
        Open({a});
        const std::string fastIndex = a + "/INDEX/" + kFastIndexFileName;
        ASSERT_EQ(FastIndexHours(a)[2], std::set<int32_t>{HourOf(recorded[1].begin)});
        const std::string index = a + "/INDEX/" + indexName;
        const std::vector<uint8_t> whole = gavex_test::ReadFileBytes(index);
        if (c.missing)
            fsys::remove(index);
        else
            testsupport::WriteFileBytes(index, c.bytes);
        const auto setWritable = [&a](bool writable) {
            for (const std::string& folder : {a, a + "/INDEX"})
                fsys::permissions(folder, fsys::perms::owner_write,
                                  writable ? fsys::perm_options::add : fsys::perm_options::remove);
        };
        if (c.readOnly) setWritable(false);
        auto after = IndexFolderBytes(a);
        if (c.missing && !c.readOnly) after[indexName] = whole;

        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            auto fs = Open({a});
            ASSERT_TRUE(initResult);
            for (int camera : {1, 2, 3}) EXPECT_EQ(Times(*fs, camera), TimesOf(recorded, camera)) << camera;
            fs.reset();
            EXPECT_EQ(IndexFolderBytes(a), after);
        }
        if (c.readOnly) setWritable(true);
    }
}

// The on-demand load that writes a missing hour index lists the hour under
// the folder's lock, as the parse path does: an export that holds the folder
// meanwhile, placing a file of that hour and the hour's index, is waited
// for; the load then shows the placed file, and the index the export placed
// stays as it placed it.
TEST_F(IndexStartupTest, AMissingIndexIsWrittenOnlyAfterAnExportPlacingItEnds) {
    const int64_t eleven = testsupport::LocalUnixMs(2024, 1, 15, 11);
    const std::vector<Rec> recorded = {{1, 0x10, eleven - 5000, eleven + 14000}, {2, 0x20, eleven, eleven + 9000}};
    const Rec placed{2, 0x21, eleven + 600000, eleven + 609000};
    const std::string a = Volume("missing-while-exporting");
    WriteFiles(a, recorded, true);
    WriteIndexes(a, recorded);
    Open({a});
    const std::string index = a + "/INDEX/" + testsupport::LocalIndexName(eleven) + ".idx";
    fsys::remove(index);

    auto exporting = std::make_unique<platform::FolderLock>(a);
    ASSERT_TRUE(exporting->Held());
    // The opening (on the fast index) loads the hour at once.
    std::unique_ptr<FileSystem> fs;
    std::vector<std::pair<uint64_t, uint64_t>> shown;
    std::thread loading([&] {
        fs = Open({a});
        if (fs) shown = Times(*fs, 2);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gavex_test::HasFlockWaiter(a) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool waited = gavex_test::HasFlockWaiter(a);
    std::vector<Rec> all = recorded;
    all.push_back(placed);
    WriteFiles(a, {placed}, true);
    // Its records in an order of its own, so that the index it placed is
    // told from one written from the files.
    WriteIndexes(a, {all.rbegin(), all.rend()});
    const std::vector<uint8_t> placedIndex = gavex_test::ReadFileBytes(index);
    exporting.reset();
    loading.join();
    ASSERT_TRUE(waited);
    ASSERT_TRUE(initResult);
    EXPECT_EQ(shown, TimesOf(all, 2));
    EXPECT_EQ(gavex_test::ReadFileBytes(index), placedIndex);
}

// Every re-index marker of a volume holds wherever its hour is loaded: here
// one on the hour before a window, whose index lacks camera 2's file begun
// there after the marker. The fast path loads that hour on demand, the
// parse path among the hours before the window; both read it from its
// files, and neither writes its index, the marker or the fast index.
TEST_F(IndexStartupTest, AMarkerOnAnHourBeforeTheWindowHoldsOnEveryPath) {
    const int64_t ten = testsupport::LocalUnixMs(2024, 1, 15, 10);
    const int64_t eleven = ten + 3600000;
    const std::vector<Rec> indexed = {{1, 0x10, ten, ten + 9000},
                                      {2, 0x20, ten + 1200000, ten + 1209000},
                                      {1, 0x11, eleven, eleven + 59000}};
    const Rec unindexed{2, 0x22, eleven - 60000, eleven + 59000};
    int run = 0;
    for (const bool fastIndex : {true, false}) {
        SCOPED_TRACE(fastIndex ? "fast index" : "no fast index");
        const std::string a = Volume(("marked" + std::to_string(run++)).c_str());
        WriteFiles(a, indexed, true);
        WriteFiles(a, {unindexed}, true);
        WriteIndexes(a, indexed);
        if (fastIndex) Open({a});
        testsupport::WriteFileBytes(a + "/INDEX/" + testsupport::LocalIndexName(ten) + ".ndx", {});
        const auto before = IndexFolderBytes(a);
        ASSERT_EQ(before.count(kFastIndexFileName), fastIndex ? 1u : 0u);
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            auto fs = std::make_unique<FileSystem>();
            fs->SetHourWindow({PTimeOf(eleven + 30000), PTimeOf(eleven + 40000)});
            enginetest::RunOrAbort("Init", [&] { ASSERT_TRUE(fs->Init({a}, nullptr, {}, 1)); });
            const auto times = Times(*fs, 2);
            EXPECT_NE(std::find(times.begin(), times.end(),
                                std::make_pair(uint64_t(unindexed.begin), uint64_t(unindexed.end))),
                      times.end());
            fs.reset();
            EXPECT_EQ(IndexFolderBytes(a), before);
        }
    }
}
