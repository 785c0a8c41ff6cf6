// Record queries of a channel around local midnight and the summer-time
// changes, answered from directories whose hours load on demand.

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "archive/fs/FileSystem.h"
#include "archive/fs/IndexFile.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"

using ::testing::ElementsAre;
using testsupport::ArchiveTempDir;
using testsupport::ArchiveTree;
using testsupport::LocalUnixMs;
namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

class RecordQueriesTest : public ::testing::Test {
protected:
    RecordQueriesTest() : zone("Europe/Berlin") {
        enginetest::WriteMachineRegistry("");
        drive = dir.File("d");
        ArchiveTree tree(drive);
        for (const auto& r : Records()) tree.Add(r);
        tree.WriteIndexes();
        // The first engine writes the volume's fast index; the engine under
        // test starts from it, so every hour's records are read from the
        // hour index files when a query first reaches that hour.
        {
            FileSystem first;
            first.Init({drive});
        }
        EXPECT_TRUE(std::filesystem::exists(drive + "/VIDEO/INDEX/fastIndex.index"));
        EXPECT_TRUE(engine.Init({drive}));
    }

    static std::vector<testsupport::TreeRecord> Records() {
        return {
            // Camera 1 around midnight of 24/25 and 25/26 May 2022 (UTC+2).
            {1, 0x01, LocalUnixMs(2022, 5, 24, 23, 50), LocalUnixMs(2022, 5, 25, 0, 10)},
            {1, 0x02, LocalUnixMs(2022, 5, 25, 10, 0), LocalUnixMs(2022, 5, 25, 10, 15)},
            {1, 0x03, LocalUnixMs(2022, 5, 25, 13, 45, 10, 250), LocalUnixMs(2022, 5, 25, 13, 50, 0, 500)},
            {1, 0x04, LocalUnixMs(2022, 5, 25, 23, 59, 59), LocalUnixMs(2022, 5, 26, 0, 5)},
            {1, 0x05, LocalUnixMs(2022, 5, 26, 0, 0), LocalUnixMs(2022, 5, 26, 0, 1)},
            // Camera 2: one record.
            {2, 0x06, LocalUnixMs(2022, 5, 25, 13, 45, 10, 250), LocalUnixMs(2022, 5, 25, 13, 50)},
            // Camera 3 on the days summer time ends (30 Oct 2022, 25 hours:
            // 02:30 comes twice, 00:30 and 01:30 UTC) and begins (27 Mar
            // 2022, 23 hours).
            {3, 0x07, Utc0(2022, 10, 30, 0, 30), Utc0(2022, 10, 30, 0, 40)},
            {3, 0x08, Utc0(2022, 10, 30, 1, 30), Utc0(2022, 10, 30, 1, 40)},
            {3, 0x09, LocalUnixMs(2022, 10, 30, 23, 30), LocalUnixMs(2022, 10, 30, 23, 40)},
            {3, 0x0A, LocalUnixMs(2022, 3, 27, 23, 30), LocalUnixMs(2022, 3, 27, 23, 40)},
            {3, 0x0B, LocalUnixMs(2022, 3, 28, 0, 30), LocalUnixMs(2022, 3, 28, 0, 40)},
        };
    }
    static int64_t Utc0(int y, int mo, int d, int h, int mi) {
        return (pt::ptime(gr::date(y, mo, d), pt::hours(h) + pt::minutes(mi)) - pt::ptime(gr::date(1970, 1, 1)))
            .total_milliseconds();
    }

    enginetest::ScopedTimeZone zone;
    ArchiveTempDir dir;
    std::string drive;
    FileSystem engine;
};

TEST_F(RecordQueriesTest, FindRecordTimeTexts) {
    struct Case {
        int camera;
        const char* request;
        int withMs;
        const char* expected;
    };
    const Case cases[] = {
        {2, "last", 0, "25-05-22 13:45:10"},
        {2, "last", 1, "25-05-22 13:45:10.250"},
        {1, "last", 0, "26-05-22 00:00:00"},
        // A record that begins the evening before is not part of the day; one
        // that begins a second before midnight is, and ends the next day.
        {1, "25-05-22", 0, "10:00:00 10:15:00 -\n13:45:10 13:50:00 -\n23:59:59 00:05:00 -\n"},
        {1, "25-05-22", 1, "10:00:00.000 10:15:00.000 -\n13:45:10.250 13:50:00.500 -\n23:59:59.000 00:05:00.000 -\n"},
        {1, "24.05.2022", 0, "23:50:00 00:10:00 -\n"},
        {1, "26-05-22", 0, "00:00:00 00:01:00 -\n"},
        {1, "27-05-22", 0, ""},
        {1, "", 0, "24-05-22\n25-05-22\n26-05-22\n"},
        {1, nullptr, 0, "24-05-22\n25-05-22\n26-05-22\n"},
        {9, "", 0, ""},
        {9, "last", 0, ""},
        // The day of 25 hours keeps its last hour; the day of 23 hours does
        // not take the next day's first hour.
        {3, "30-10-22", 0, "02:30:00 02:40:00 -\n02:30:00 02:40:00 -\n23:30:00 23:40:00 -\n"},
        {3, "31-10-22", 0, ""},
        {3, "27-03-22", 0, "23:30:00 23:40:00 -\n"},
        {3, "28-03-22", 0, "00:30:00 00:40:00 -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.camera) + " " + (c.request ? c.request : "(null)"));
        EXPECT_EQ(engine.FindRecordTime("", c.camera, c.request, c.withMs), c.expected);
    }
}

TEST_F(RecordQueriesTest, ProtectedRecordsAreMarked) {
    auto cameraDir = engine.GetCameraDir(1, false);
    ASSERT_TRUE(cameraDir);
    auto entry = cameraDir->FindEntry(LocalUnixMs(2022, 5, 25, 13, 0));
    ASSERT_EQ(entry.fileId, 3u);
    cameraDir->RemoveEntry(entry);
    entry.isProtected = 1;
    cameraDir->AddEntry(entry);
    EXPECT_EQ(engine.FindRecordTime("", 1, "25-05-22", 0),
              "10:00:00 10:15:00 -\n13:45:10 13:50:00 +\n23:59:59 00:05:00 -\n");
}

TEST_F(RecordQueriesTest, DaysAndDayEntries) {
    std::vector<gr::date> days;
    engine.GetRecordDays(1, days);
    EXPECT_THAT(days, ElementsAre(gr::date(2022, 5, 24), gr::date(2022, 5, 25), gr::date(2022, 5, 26)));
    days.clear();
    engine.GetRecordHours(9, days);
    EXPECT_TRUE(days.empty());

    std::vector<FileSystem::DayEntry> entries;
    engine.GetDayEntries(1, gr::date(2022, 5, 25), entries);
    const pt::ptime day(gr::date(2022, 5, 25));
    EXPECT_THAT(entries,
                ElementsAre(FileSystem::DayEntry(day + pt::hours(8), day + pt::hours(8) + pt::minutes(15) - pt::microsec(1)),
                            FileSystem::DayEntry(day + pt::hours(11) + pt::minutes(45) + pt::millisec(10250),
                                                 day + pt::hours(11) + pt::minutes(50) + pt::millisec(500) - pt::microsec(1)),
                            FileSystem::DayEntry(day + pt::hours(21) + pt::minutes(59) + pt::seconds(59),
                                                 day + pt::hours(22) + pt::minutes(5) - pt::microsec(1))));

    // The two records of the repeated hour keep their own instants.
    entries.clear();
    engine.GetDayEntries(3, gr::date(2022, 10, 30), entries);
    const pt::ptime oct(gr::date(2022, 10, 30));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, oct + pt::minutes(30));
    EXPECT_EQ(entries[1].first, oct + pt::minutes(90));
    EXPECT_EQ(entries[2].first, oct + pt::hours(22) + pt::minutes(30));

    entries.clear();
    engine.GetDayEntries(9, gr::date(2022, 5, 25), entries);
    EXPECT_TRUE(entries.empty());
}

TEST_F(RecordQueriesTest, EntryFilePaths) {
    auto cameraDir = engine.GetCameraDir(1, false);
    ASSERT_TRUE(cameraDir);
    auto entry = cameraDir->FindEntry(LocalUnixMs(2022, 5, 25, 10, 0));
    ASSERT_EQ(entry.fileId, 2u);
    EXPECT_EQ(engine.GetEntryFilePath(1, entry, '_'), drive + "/VIDEO/25-05-22 10/2._01");
    EXPECT_EQ(engine.GetEntryFilePath(1, entry, 't'), drive + "/VIDEO/25-05-22 10/2.t01");
    entry.isProtected = 1;
    EXPECT_EQ(engine.GetEntryFilePath(1, entry, '_'), drive + "/VIDEO/PROTECTED/25-05-22 10 2._01");
    entry.volumeIndex = 5;
    EXPECT_EQ(engine.GetEntryFilePath(1, entry, '_'), "");
    EXPECT_FALSE(engine.GetCameraDir(9, false));
}

TEST_F(RecordQueriesTest, DirectoryKeptBeyondTheEngineLoadsNothing) {
    auto other = std::make_unique<FileSystem>();
    ASSERT_TRUE(other->Init({drive}));
    auto cameraDir = other->GetCameraDir(1, false);
    ASSERT_TRUE(cameraDir);
    // Started from the fast index: only the newest hour was read (to choose
    // the record volume).
    const size_t loaded = cameraDir->EntryCount();
    EXPECT_LT(loaded, 5u);
    other.reset();
    // The other hours can no longer be read, and nothing reaches the
    // destroyed engine.
    size_t walked = 0;
    cameraDir->ForEachEntry(0, 0, [&](const VindaraFileSystem::DirEntry&) {
        ++walked;
        return true;
    });
    EXPECT_EQ(walked, loaded);
    EXPECT_EQ(cameraDir->EntryCount(), loaded);
}

// A record belongs to the local day it began in and is listed there, once: a
// record just after midnight, one just after the half hour and one across
// midnight, in zones whose offset is not whole hours (the
// hour holding 00:10 begins at 23:30 the day before) and in a whole-hour
// zone, in both halves of the year; the engine started by parsing the hour
// index files and from the fast index.
// A date as the days listing writes it: "DD-MM-YY".
std::string DateText(const gr::date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", int(d.day()), int(d.month()), int(d.year()) % 100);
    return std::string(text);
}

TEST(RecordQueriesZones, DaysAndDayEntriesAroundMidnight) {
    struct Zone {
        const char* name;
        const char* what;
    };
    const Zone zones[] = {{"Asia/Kolkata", "+5:30"},
                          {"America/St_Johns", "-3:30 and -2:30"},
                          {"Australia/Adelaide", "+10:30 and +9:30"},
                          {"Europe/Berlin", "+1 and +2"}};
    const gr::date dates[] = {{2024, 1, 15}, {2024, 7, 15}};
    struct Record {
        const char* what;
        int beginDay, beginHour, beginMinute;  // days as offsets from the date
        int endHour, endMinute;                // on the date
        std::vector<int> days;
        const char* listed;  // on the day it began
    };
    const Record records[] = {
        {"00:10", 0, 0, 10, 0, 15, {0}, "00:10:00 00:15:00 -\n"},
        {"00:40", 0, 0, 40, 0, 45, {0}, "00:40:00 00:45:00 -\n"},
        {"23:50 to 00:10", -1, 23, 50, 0, 10, {-1}, "23:50:00 00:10:00 -\n"},
    };
    const pt::ptime epoch(gr::date(1970, 1, 1));
    enginetest::WriteMachineRegistry("");
    for (const Zone& zone : zones) {
        enginetest::ScopedTimeZone inZone(zone.name);
        struct Camera {
            int id;
            gr::date date;
            const Record* record;
            testsupport::TreeRecord tree;
        };
        std::vector<Camera> cameras;
        for (const gr::date& date : dates)
            for (const Record& r : records) {
                const gr::date begin = date + gr::days(r.beginDay);
                const int id = static_cast<int>(cameras.size()) + 1;
                cameras.push_back(
                    {id, date, &r,
                     {id, static_cast<uint32_t>(id),
                      LocalUnixMs(begin.year(), begin.month(), begin.day(), r.beginHour, r.beginMinute),
                      LocalUnixMs(date.year(), date.month(), date.day(), r.endHour, r.endMinute)}});
            }
        ArchiveTempDir dir;
        const std::string drive = dir.File("d");
        ArchiveTree tree(drive);
        for (const Camera& c : cameras) tree.Add(c.tree);
        tree.WriteIndexes();
        // The first engine parses the hour index files and writes the fast
        // index the second one starts from.
        for (const bool fast : {false, true}) {
            const char* start = fast ? "fast index" : "parsed";
            ASSERT_EQ(std::filesystem::exists(drive + "/VIDEO/INDEX/fastIndex.index"), fast);
            FileSystem engine;
            ASSERT_TRUE(engine.Init({drive}));
            for (const Camera& c : cameras) {
                SCOPED_TRACE(std::string(zone.name) + " (" + zone.what + ") " + gr::to_iso_extended_string(c.date) +
                             " " + c.record->what + ", " + start);
                std::vector<gr::date> expected;
                std::string expectedText;
                for (int offset : c.record->days) {
                    expected.push_back(c.date + gr::days(offset));
                    expectedText += DateText(expected.back()) + "\n";
                }
                std::vector<gr::date> days;
                engine.GetRecordDays(c.id, days);
                EXPECT_EQ(days, expected);
                EXPECT_EQ(engine.FindRecordTime("", c.id, "", 0), expectedText);
                // Each day lists the records begun in it.
                for (const gr::date& day : expected) {
                    const bool began = day == c.date + gr::days(c.record->beginDay);
                    EXPECT_EQ(engine.FindRecordTime("", c.id, DateText(day).c_str(), 0),
                              began ? c.record->listed : "")
                        << day;
                    std::vector<FileSystem::DayEntry> entries;
                    engine.GetDayEntries(c.id, day, entries);
                    std::vector<FileSystem::DayEntry> wanted;
                    if (began)
                        wanted.emplace_back(epoch + pt::milliseconds(c.tree.beginMs),
                                            epoch + pt::milliseconds(c.tree.endMs) - pt::microsec(1));
                    EXPECT_EQ(entries, wanted) << day;
                }
            }
        }
    }
}

// A local day begins at the first instant whose local date is that day. In
// zones whose summer time begins at midnight (00:00 to 01:00) the eve keeps
// its last hour: a recording at 23:30 of a camera that records nothing on the
// change day is listed on the eve, the day the days listing gives it; the
// change day begins at 01:00. The engine started by parsing the hour index
// files and from the fast index.
TEST(RecordQueriesZones, DaysWhoseNextMidnightIsSkipped) {
    struct Zone {
        const char* name;
        gr::date eve;
    };
    const Zone zones[] = {
        {"America/Santiago", {2024, 9, 7}}, {"Asia/Beirut", {2024, 3, 30}}, {"Africa/Cairo", {2024, 4, 25}}};
    // Records as (day offset from the eve, hour, minute), ten minutes each.
    struct Camera {
        const char* what;
        std::vector<std::tuple<int, int, int>> records;
        std::vector<int> days;                       // listed, as offsets from the eve
        std::vector<std::vector<int>> recordsOfDay;  // per listed day: indexes into records
    };
    const Camera cameras[] = {
        {"noon and 23:30 of the eve", {{0, 12, 0}, {0, 23, 30}}, {0}, {{0, 1}}},
        {"23:30 of the eve and 01:10 of the change day", {{0, 23, 30}, {1, 1, 10}}, {0, 1}, {{0}, {1}}},
    };
    const pt::ptime epoch(gr::date(1970, 1, 1));
    enginetest::WriteMachineRegistry("");
    for (const Zone& zone : zones) {
        enginetest::ScopedTimeZone inZone(zone.name);
        ArchiveTempDir dir;
        const std::string drive = dir.File("d");
        ArchiveTree tree(drive);
        std::vector<std::vector<testsupport::TreeRecord>> written;
        uint32_t fileId = 1;
        for (size_t c = 0; c < std::size(cameras); ++c) {
            written.emplace_back();
            for (const auto& [day, hour, minute] : cameras[c].records) {
                const gr::date d = zone.eve + gr::days(day);
                const int64_t begin = LocalUnixMs(d.year(), d.month(), d.day(), hour, minute);
                written.back().push_back({static_cast<int>(c) + 1, fileId++, begin, begin + 600000});
                tree.Add(written.back().back());
            }
        }
        tree.WriteIndexes();
        for (const bool fast : {false, true}) {
            ASSERT_EQ(std::filesystem::exists(drive + "/VIDEO/INDEX/fastIndex.index"), fast);
            FileSystem engine;
            ASSERT_TRUE(engine.Init({drive}));
            for (size_t c = 0; c < std::size(cameras); ++c) {
                const int id = static_cast<int>(c) + 1;
                SCOPED_TRACE(std::string(zone.name) + " " + cameras[c].what + (fast ? ", fast index" : ", parsed"));
                std::vector<gr::date> expected;
                std::string expectedText;
                for (int offset : cameras[c].days) {
                    expected.push_back(zone.eve + gr::days(offset));
                    expectedText += DateText(expected.back()) + "\n";
                }
                std::vector<gr::date> days;
                engine.GetRecordDays(id, days);
                EXPECT_EQ(days, expected);
                EXPECT_EQ(engine.FindRecordTime("", id, "", 0), expectedText);
                // The eve, the change day and the day after: each gives the
                // records begun in it.
                for (int offset = 0; offset <= 2; ++offset) {
                    const gr::date day = zone.eve + gr::days(offset);
                    std::vector<FileSystem::DayEntry> wanted;
                    std::string wantedText;
                    for (size_t i = 0; i < cameras[c].days.size(); ++i) {
                        if (cameras[c].days[i] != offset) continue;
                        for (int r : cameras[c].recordsOfDay[i]) {
                            const testsupport::TreeRecord& rec = written[c][static_cast<size_t>(r)];
                            wanted.emplace_back(epoch + pt::milliseconds(rec.beginMs),
                                                epoch + pt::milliseconds(rec.endMs) - pt::microsec(1));
                            const auto [d, hour, minute] = cameras[c].records[static_cast<size_t>(r)];
                            char line[40];
                            std::snprintf(line, sizeof line, "%02d:%02d:00 %02d:%02d:00 -\n", hour, minute, hour,
                                          minute + 10);
                            wantedText += line;
                        }
                    }
                    std::vector<FileSystem::DayEntry> entries;
                    engine.GetDayEntries(id, day, entries);
                    EXPECT_EQ(entries, wanted) << day;
                    EXPECT_EQ(engine.FindRecordTime("", id, DateText(day).c_str(), 0), wantedText) << day;
                }
            }
        }
    }
}

// Spring changes off the whole hour: Lord Howe Island skips 02:00 to 02:30,
// the Chatham Islands 02:45 to 03:45. The hour folder whose HH:00 the clock
// skipped ("02", "03") holds the recordings of the rest of that hour, and
// every query names each recording's file in its own folder: the files of a
// period, the export's index entries by hour folder, the day's records. The
// folders around them keep their names. The engine started by parsing the
// hour index files and from the fast index.
TEST(RecordQueriesZones, HourFoldersAtSpringChangesOffTheHour) {
    struct Zone {
        const char* name;
        gr::date day;
        std::vector<std::pair<int, int>> begins;  // local hour and minute, each file five minutes long
    };
    // One camera; every file has the same number, so a file looked for in
    // the wrong folder is found there under the right name.
    const Zone zones[] = {
        {"Australia/Lord_Howe", {2024, 10, 6}, {{1, 50}, {2, 40}, {3, 10}}},
        {"Pacific/Chatham", {2024, 9, 29}, {{2, 30}, {3, 50}, {4, 10}}},
    };
    enginetest::WriteMachineRegistry("");
    for (const Zone& zone : zones) {
        enginetest::ScopedTimeZone inZone(zone.name);
        ArchiveTempDir dir;
        const std::string drive = dir.File("d");
        ArchiveTree tree(drive);
        std::vector<testsupport::TreeRecord> records;
        for (const auto& [hour, minute] : zone.begins) {
            const int64_t begin = LocalUnixMs(zone.day.year(), zone.day.month(), zone.day.day(), hour, minute);
            records.push_back({1, 7, begin, begin + 300000});
            tree.Add(records.back());
        }
        tree.WriteIndexes();
        const auto fileOf = [&](const testsupport::TreeRecord& r) {
            return tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(r.beginMs) + "/" +
                   testsupport::ArchiveFileName(r.camera, r.fileId);
        };
        const auto localTss = [](int64_t unixMs) {
            return TSS::FromUtc(static_cast<uint64_t>(unixMs) + kArchiveUnixOffsetMs);
        };
        for (const bool fast : {false, true}) {
            ASSERT_EQ(std::filesystem::exists(drive + "/VIDEO/INDEX/fastIndex.index"), fast);
            FileSystem engine;
            ASSERT_TRUE(engine.Init({drive}));
            std::vector<std::string> all;
            for (const auto& r : records) {
                SCOPED_TRACE(std::string(zone.name) + " " + testsupport::LocalHourFolder(r.beginMs) +
                             (fast ? ", fast index" : ", parsed"));
                ASSERT_TRUE(std::filesystem::exists(fileOf(r)));
                all.push_back(fileOf(r));
                // A period of two minutes around the file's first minute.
                const TSS from = localTss(r.beginMs - 60000), to = localTss(r.beginMs + 60000);
                std::vector<std::string> paths;
                engine.GetEntries(1, from, to, paths);
                EXPECT_THAT(paths, ElementsAre(fileOf(r)));
                std::map<std::string, std::vector<IndexEntry>> entries;
                engine.CollectIndexEntries({"1"}, from, to, entries);
                ASSERT_EQ(entries.size(), 1u);
                EXPECT_EQ(std::filesystem::path(entries.begin()->first).parent_path(),
                          std::filesystem::path(fileOf(r)).parent_path());
                ASSERT_EQ(entries.begin()->second.size(), 1u);
                EXPECT_EQ(entries.begin()->second[0].entry.begin, static_cast<uint64_t>(r.beginMs));
            }
            // The whole day, and its day listing.
            std::vector<std::string> paths;
            TSS dayStart;
            dayStart.wYear = static_cast<uint16_t>(zone.day.year());
            dayStart.wMonth = static_cast<uint16_t>(zone.day.month());
            dayStart.wDay = static_cast<uint16_t>(zone.day.day());
            TSS dayEnd = dayStart;
            dayEnd.wHour = 23;
            engine.GetEntries(1, dayStart, dayEnd, paths);
            EXPECT_EQ(paths, all) << zone.name;
            std::vector<FileSystem::DayEntry> dayEntries;
            engine.GetDayEntries(1, zone.day, dayEntries);
            EXPECT_EQ(dayEntries.size(), records.size()) << zone.name;
        }
    }
}

}  // namespace
