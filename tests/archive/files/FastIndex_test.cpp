/*
 * Tests check the fast index file under an archive's INDEX folder byte for byte and through each
 * of its operations. The header is 106 bytes: the magic text, the version, then the creation time
 * in little-endian order at offset 18. Each entry adds 9 bytes. SaveFastIndex replaces the whole
 * file, AppendFastIndexEntry and AppendFastIndexEntries add to it, and LoadFastIndex turns it into
 * a FastIndexMap keyed by each entry's signed field. The tests also cover refusal of foreign or
 * damaged files, a save cut short by a file-size cap, deletion on an empty save, chunk sizing and
 * the case of the INDEX folder name.
 */
#include "archive/files/FastIndex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/FileSizeCap.h"
#include "support/TempDir.h"

namespace {

// Formats bytes for failure messages as two uppercase hex digits each, with a space between bytes
// and a line break after every 16th byte, so a mismatch can be read by offset.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        // i % 16 == 15 marks bytes 15, 31 and so on, the last of each 16-byte row.
        out << b << ((i % 16 == 15) ? "\n" : " ");
    }
    return out.str();
}

// Gives milliseconds since the Unix epoch from the system clock, the same unit as the header's
// creation time, so a save can be bracketed by two readings.
uint64_t NowUnixMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// An archive folder with its INDEX sub-folder.
struct Archive {
    gavex_test::TempDir dir{"fastindex"};
    // The mkdir result is ignored; any test that needs the folder fails later when the file cannot
    // be written.
    Archive() { ::mkdir((dir.path() + "/INDEX").c_str(), 0755); }
    std::string file() const { return dir.path() + "/INDEX/fastIndex.index"; }
};

TEST(FastIndexTest, HeaderAndEntryBytes) {
    // 10 magic bytes, version 2, the creation time 0x0123456789ABCDEF, 80 zeros.
    std::vector<uint8_t> expected = {'F', 'A', 'S', 'T', '_', 'I', 'N', 'D', 'E', 'X', 2, 0, 0, 0, 0, 0, 0, 0,
                                     0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    expected.resize(106, 0);
    // The 64-bit time is stored low byte first at offsets 18 to 25, so 0x0123456789ABCDEF reads EF
    // CD AB 89 67 45 23 01.
    const auto header = BuildFastIndexHeader(0x0123456789ABCDEFULL);
    EXPECT_EQ(header, expected) << Hex(header);

    std::vector<uint8_t> entries;
    // An entry is one byte, then the signed field in 4 little-endian bytes, then the value in 4
    // little-endian bytes: 460000 is 0x000704E0, which gives E0 04 07 00.
    AppendFastIndexEntryBytes(entries, FastIndexHourEntry{0, 5, 460000});
    AppendFastIndexEntryBytes(entries, FastIndexHourEntry{7, -1, 0x01020304});
    // -1 is written as FF FF FF FF, and 0x01020304 as 04 03 02 01.
    const std::vector<uint8_t> expectedEntries = {0, 5, 0, 0, 0, 0xE0, 0x04, 0x07, 0x00,
                                                  0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1};
    EXPECT_EQ(entries, expectedEntries) << Hex(entries);
}

TEST(FastIndexTest, SaveLoadRoundTrip) {
    Archive archive;
    const std::vector<FastIndexHourEntry> entries = {{0, 5, 460000}, {0, 5, 460001}, {0, 5, 460000},
                                                     {0, 12, 470000}, {0, -3, 1}};
    SaveFastIndex(archive.dir.path(), entries, 0);
    const auto bytes = gavex_test::ReadFileBytes(archive.file());
    // 5 entries at 9 bytes each follow the 106-byte header, giving 151 bytes.
    ASSERT_EQ(bytes.size(), 106u + 5 * 9);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "FAST_INDEX");
    const std::vector<uint8_t> firstEntry(bytes.begin() + 106, bytes.begin() + 115);
    EXPECT_EQ(firstEntry, (std::vector<uint8_t>{0, 5, 0, 0, 0, 0xE0, 0x04, 0x07, 0x00})) << Hex(firstEntry);

    uint64_t size = 0;
    FastIndexMap hours;
    // On success size is set to the file length in bytes.
    ASSERT_TRUE(LoadFastIndex(archive.dir.path(), size, hours));
    EXPECT_EQ(size, bytes.size());
    // The duplicate 460000 under key 5 appears once, so the loaded hours hold each value only once
    // per key.
    const FastIndexMap expected = {{5, {460000, 460001}}, {12, {470000}}, {-3, {1}}};
    EXPECT_EQ(hours, expected);
}

// Saved over a longer fast index, the file holds the new entries only.
TEST(FastIndexTest, SaveOverALongerFileLeavesOnlyTheNewEntries) {
    Archive archive;
    std::vector<FastIndexHourEntry> many;
    for (int32_t h = 0; h < 50; ++h) many.push_back(FastIndexHourEntry{0, 9, 460000 + h});
    SaveFastIndex(archive.dir.path(), many, 0);
    // 50 entries give 106 + 450 = 556 bytes.
    ASSERT_EQ(gavex_test::ReadFileBytes(archive.file()).size(), 106u + 50 * 9);

    // The second save gives 115 bytes, not 556 with old bytes left behind, so the file is replaced
    // rather than overwritten in place.
    SaveFastIndex(archive.dir.path(), {{0, 5, 460000}}, 0);
    EXPECT_EQ(gavex_test::ReadFileBytes(archive.file()).size(), 106u + 9);
    uint64_t size = 0;
    FastIndexMap hours;
    ASSERT_TRUE(LoadFastIndex(archive.dir.path(), size, hours));
    EXPECT_EQ(hours, (FastIndexMap{{5, {460000}}}));
}

TEST(FastIndexTest, AppendCreatesTheFileWithAHeader) {
    Archive archive;
    ASSERT_TRUE(AppendFastIndexEntry(archive.dir.path(), FastIndexHourEntry{0, 5, 460000}));
    // The first append on a missing file writes the header and then the entry: 106 + 9 = 115.
    EXPECT_EQ(gavex_test::ReadFileBytes(archive.file()).size(), 115u);
    ASSERT_TRUE(AppendFastIndexEntry(archive.dir.path(), FastIndexHourEntry{0, 5, 460000}));
    ASSERT_TRUE(AppendFastIndexEntry(archive.dir.path(), FastIndexHourEntry{0, 6, 460002}));
    // The repeated entry is still written, giving 106 + 3 × 9 = 133 bytes; it is only merged on
    // load.
    EXPECT_EQ(gavex_test::ReadFileBytes(archive.file()).size(), 133u);

    uint64_t size = 0;
    FastIndexMap hours;
    ASSERT_TRUE(LoadFastIndex(archive.dir.path(), size, hours));
    EXPECT_EQ(hours, (FastIndexMap{{5, {460000}}, {6, {460002}}}));
}

TEST(FastIndexTest, AppendOfSeveralEntriesWritesThemAllAfterOneHeader) {
    Archive archive;
    const std::vector<FastIndexHourEntry> entries = {{0, 5, 460000}, {0, 6, 460002}, {0, 5, 460001}};
    // The three entries share one header, and the second call adds no further header.
    ASSERT_TRUE(AppendFastIndexEntries(archive.dir.path(), entries));
    ASSERT_TRUE(AppendFastIndexEntries(archive.dir.path(), {{0, 7, 1}}));
    EXPECT_EQ(gavex_test::ReadFileBytes(archive.file()).size(), 106u + 4 * 9u);

    uint64_t size = 0;
    FastIndexMap hours;
    ASSERT_TRUE(LoadFastIndex(archive.dir.path(), size, hours));
    EXPECT_EQ(hours, (FastIndexMap{{5, {460000, 460001}}, {6, {460002}}, {7, {1}}}));
}

TEST(FastIndexTest, AppendFailsWhenTheFileCannotBeOpened) {
    gavex_test::TempDir dir{"fastindex"};  // no INDEX folder
    // The archive path does not exist, so neither the folder nor the file can be opened.
    EXPECT_FALSE(AppendFastIndexEntry(dir.path() + "/missing", FastIndexHourEntry{0, 1, 1}));
}

TEST(FastIndexTest, AppendReportsAFailedWrite) {
    // /dev/full accepts an open for writing but fails every write, so this test needs it to be
    // present and writable.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    gavex_test::TempDir dir{"fastindex"};
    ::mkdir((dir.path() + "/INDEX").c_str(), 0755);
    // The symlink at the index path makes the append write to /dev/full.
    ASSERT_EQ(::symlink("/dev/full", (dir.path() + "/INDEX/fastIndex.index").c_str()), 0);
    EXPECT_FALSE(AppendFastIndexEntry(dir.path(), FastIndexHourEntry{0, 1, 1}));
}

TEST(FastIndexTest, LoadRejectsForeignFiles) {
    Archive archive;
    uint64_t size = 1;
    FastIndexMap hours;
    // Load sets size to 0 on a missing file, even though size started at 1.
    EXPECT_FALSE(LoadFastIndex(archive.dir.path(), size, hours));  // missing
    EXPECT_EQ(size, 0u);

    std::vector<uint8_t> bytes = BuildFastIndexHeader(0);
    // Byte 10 is the version; only version 2 loads.
    bytes[10] = 1;  // version 1
    AppendFastIndexEntryBytes(bytes, FastIndexHourEntry{0, 5, 9});
    gavex_test::WriteFileBytes(archive.file(), bytes);
    EXPECT_FALSE(LoadFastIndex(archive.dir.path(), size, hours));
    EXPECT_TRUE(hours.empty());

    // These 4 bytes match the start of the magic text but stop far short of a header.
    gavex_test::WriteFileBytes(archive.file(), std::vector<uint8_t>{'F', 'A', 'S', 'T'});
    EXPECT_FALSE(LoadFastIndex(archive.dir.path(), size, hours));
}

// Every save and append leaves a header and one or more whole entries. A
// file of another length was cut short (it lists only some of the hours) or
// holds bytes of an older file after its last entry, and is refused: the
// index files then give every hour.
TEST(FastIndexTest, LoadRefusesAFileCutShortOrWithBytesAfterItsLastEntry) {
    Archive archive;
    SaveFastIndex(archive.dir.path(), {{0, 5, 9}, {0, 6, 10}, {0, 7, 11}}, 0);
    const auto whole = gavex_test::ReadFileBytes(archive.file());
    // 3 entries give 106 + 27 = 133 bytes.
    ASSERT_EQ(whole.size(), 106u + 3 * 9);
    auto cut = [&whole](size_t size) { return std::vector<uint8_t>(whole.begin(), whole.begin() + size); };
    std::vector<uint8_t> staleTail = whole;
    // 133 + 5 = 138 bytes, and (138 − 106) % 9 = 5, so the length is not a header plus whole
    // entries.
    staleTail.insert(staleTail.end(), {0, 8, 0, 0, 0});  // the first 5 bytes of an entry for camera 8

    const struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"magic and version only", cut(18)},
        {"inside the header", cut(60)},
        {"one byte short of the header", cut(105)},
        {"the header alone", cut(106)},
        {"inside the first entry", cut(110)},
        {"one byte short of the last entry", cut(132)},
        {"part of a stale entry after the last", staleTail},
    };
    // Every case from 18 to 138 bytes is refused. The header alone at 106 bytes is refused too, so
    // at least one entry is required.
    for (const auto& c : cases) {
        gavex_test::WriteFileBytes(archive.file(), c.bytes);
        uint64_t size = 0;
        FastIndexMap hours;
        EXPECT_FALSE(LoadFastIndex(archive.dir.path(), size, hours)) << c.name;
        // Even on refusal, size reports the file's length, and hours stays empty.
        EXPECT_EQ(size, c.bytes.size()) << c.name;
        EXPECT_TRUE(hours.empty()) << c.name;
    }
}

// Entries appended to a file cut short could make it look whole while it
// lacks what was cut off: such a file is left as it is, still refused.
TEST(FastIndexTest, AppendLeavesAFileCutShortAsItIs) {
    Archive archive;
    // whole holds 106 + 18 = 124 bytes, and each case writes a prefix of it.
    std::vector<uint8_t> whole = BuildFastIndexHeader(0);
    AppendFastIndexEntryBytes(whole, FastIndexHourEntry{0, 5, 9});
    AppendFastIndexEntryBytes(whole, FastIndexHourEntry{0, 6, 10});
    const struct Case {
        const char* name;
        size_t size;
    } cases[] = {
        {"the header alone", 106},
        {"one entry short of the header's end", 97},  // + 9 would be 106
        {"inside the second entry", 106 + 9 + 4},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + c.size);
        gavex_test::WriteFileBytes(archive.file(), bytes);
        // Both append forms must fail on each prefix, including the bare 106-byte header.
        EXPECT_FALSE(AppendFastIndexEntry(archive.dir.path(), FastIndexHourEntry{0, 7, 11})) << c.name;
        EXPECT_FALSE(AppendFastIndexEntries(archive.dir.path(), {{0, 7, 11}, {0, 8, 12}})) << c.name;
        // A failed append leaves the file unchanged byte for byte.
        EXPECT_EQ(gavex_test::ReadFileBytes(archive.file()), bytes) << c.name;
        uint64_t size = 0;
        FastIndexMap hours;
        EXPECT_FALSE(LoadFastIndex(archive.dir.path(), size, hours)) << c.name;
    }
}

// The bytes of a saved file: the header with the time of the save, then the
// entries in list order.
TEST(FastIndexTest, SavedBytes) {
    Archive archive;
    // The creation time must fall between these two readings, so it is taken during the save, not
    // from the third argument.
    const uint64_t before = NowUnixMs();
    SaveFastIndex(archive.dir.path(), {{0, 5, 460000}, {7, -1, 0x01020304}}, 0);
    const uint64_t after = NowUnixMs();
    const auto bytes = gavex_test::ReadFileBytes(archive.file());
    ASSERT_EQ(bytes.size(), 124u) << Hex(bytes);
    uint64_t created = 0;
    // Rebuilds the little-endian time from bytes 18 to 25, starting at the high byte 25 and
    // shifting left by 8 each step.
    for (int i = 7; i >= 0; --i) created = (created << 8) | bytes[18 + i];
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);

    std::vector<uint8_t> expected = {'F', 'A', 'S', 'T', '_', 'I', 'N', 'D', 'E', 'X', 2, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(created >> (8 * i)));
    expected.resize(106, 0);
    // The first byte of each entry is kept as given: 0, then 7.
    expected.insert(expected.end(), {0, 5, 0, 0, 0, 0xE0, 0x04, 0x07, 0x00,  //
                                     0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1});
    EXPECT_EQ(bytes, expected) << "saved:\n" << Hex(bytes) << "\nexpected:\n" << Hex(expected);
}

// A save that the disk cuts short (a cap on the file size stands for a full
// disk) leaves the fast index that was there byte for byte, or none where
// there was none, and nothing beside it.
TEST(FastIndexTest, ASaveCutShortLeavesTheOldFileByteForByte) {
    std::vector<FastIndexHourEntry> old, next;
    // 106 + 4 × 9 = 142 bytes, under every cap, so the old file is always written in full.
    for (int32_t i = 0; i < 4; ++i) old.push_back({0, 1 + i, 460000});   // 142 bytes
    // 106 + 6 × 9 = 160 bytes. The caps of 60, 124 and 159 each stop the write before it
    // completes.
    for (int32_t i = 0; i < 6; ++i) next.push_back({0, 7, 460100 + i});  // 160 bytes
    const struct Case {
        const char* name;
        bool hadOne;
        rlim_t cap;
    } cases[] = {
        {"cut inside the header", true, 60},
        {"cut inside the entries", true, 124},
        {"cut in the last byte", true, 159},
        {"no fast index before", false, 124},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Archive archive;
        if (c.hadOne) SaveFastIndex(archive.dir.path(), old, 0);
        const auto before = gavex_test::ReadFileBytes(archive.file());
        {
            // The inner block ends the cap before the file is read back, so reading and loading
            // run without the limit.
            testsupport::FileSizeCap cap(c.cap);
            ASSERT_TRUE(cap.Set());
            SaveFastIndex(archive.dir.path(), next, 0);
        }
        // The INDEX folder must hold only the old fast index, or nothing, so a failed save leaves
        // no partial file beside it.
        EXPECT_EQ(gavex_test::FolderNames(archive.dir.path() + "/INDEX"),
                  c.hadOne ? std::vector<std::string>{kFastIndexFileName} : std::vector<std::string>{});
        if (!c.hadOne) continue;
        const auto after = gavex_test::ReadFileBytes(archive.file());
        EXPECT_EQ(after, before) << "after:\n" << Hex(after) << "\nbefore:\n" << Hex(before);
        uint64_t size = 0;
        FastIndexMap hours;
        EXPECT_TRUE(LoadFastIndex(archive.dir.path(), size, hours));
        EXPECT_EQ(hours, (FastIndexMap{{1, {460000}}, {2, {460000}}, {3, {460000}}, {4, {460000}}}));
    }
}

TEST(FastIndexTest, SavingNothingDeletesTheFile) {
    Archive archive;
    SaveFastIndex(archive.dir.path(), {{0, 1, 2}}, 0);
    ASSERT_EQ(::access(archive.file().c_str(), F_OK), 0);
    // Saving an empty list removes the file instead of writing a header with no entries, which
    // Load would refuse.
    SaveFastIndex(archive.dir.path(), {}, 0);
    EXPECT_NE(::access(archive.file().c_str(), F_OK), 0);
    // Nothing is left to delete, so DeleteFastIndex reports false.
    EXPECT_FALSE(DeleteFastIndex(archive.dir.path()));
}

TEST(FastIndexTest, ChunkedSave) {
    struct Case {
        size_t total;
        int chunkMb;
        std::vector<size_t> pieces;
    } cases[] = {
        {1800000, 1, {1048576, 751424}},
        {1800000, 0, {1800000}},
        {1800000, -4, {1800000}},
        {1048575, 1, {1048575}},
        {2097152, 1, {1048576, 1048576}},
    };
    // Pieces are chunkMb × 1048576 bytes with the rest last. A chunkMb of zero or less, or a total
    // below one chunk, gives one piece. An exact multiple such as 2097152 gives no empty tail.
    for (const auto& c : cases) EXPECT_EQ(FastIndexChunkSizes(c.total, c.chunkMb), c.pieces) << c.total;

    Archive archive;
    std::vector<FastIndexHourEntry> entries(200000);
    // 200000 entries × 9 = 1800000 entry bytes, the total of the first case. Keys 0 to 6 come from
    // i % 7, and the values are all distinct.
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = {0, static_cast<int32_t>(i % 7), static_cast<int32_t>(i)};
    SaveFastIndex(archive.dir.path(), entries, 1);
    // The chunked write still yields one file: the header plus all entry bytes.
    EXPECT_EQ(gavex_test::ReadFileBytes(archive.file()).size(), 106u + 1800000u);
    uint64_t size = 0;
    FastIndexMap hours;
    ASSERT_TRUE(LoadFastIndex(archive.dir.path(), size, hours));
    size_t total = 0;
    for (const auto& camera : hours) total += camera.second.size();
    EXPECT_EQ(total, 200000u);
}

TEST(FastIndexTest, IndexFolderIsFoundInAnyCase) {
    gavex_test::TempDir dir{"fastindex"};
    ::mkdir((dir.path() + "/index").c_str(), 0755);
    // Only a lowercase index folder exists here, and the save must reuse it rather than create
    // INDEX.
    SaveFastIndex(dir.path(), {{0, 3, 4}}, 0);
    EXPECT_EQ(::access((dir.path() + "/index/fastIndex.index").c_str(), F_OK), 0);
    // FastIndexPath returns the folder name as it exists on disk.
    EXPECT_EQ(FastIndexPath(dir.path()), dir.path() + "/index/fastIndex.index");
}

}  // namespace
