// The entry lists of a window (the files a drives export copies, the index
// entries it writes) for a winter and a summer date, in zones whose summer
// time falls in either half of the year: exactly the window's records,
// whichever offset is in force on the day the lists are made.

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "archive/fs/FileSystem.h"
#include "base/Tss.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/ArchiveTss.h"
#include "support/UtcZone.h"

namespace {

struct Date {
    int year, month, day;
};

struct Recorded {
    int camera;
    uint32_t fileId;
    int64_t beginMs;
    std::string path;
};

// (camera, file id, first frame in Unix ms) of an index entry.
using Listed = std::tuple<int, uint32_t, int64_t>;

TEST(EntryLists, AWindowOfAWinterOrSummerDateListsExactlyItsRecords) {
    const Date dates[] = {{2024, 1, 15}, {2024, 7, 15}};
    for (const std::string& zone :
         testsupport::CaseZones({"Europe/Berlin", "America/New_York", "Australia/Adelaide"})) {
        for (const Date& date : dates) {
            SCOPED_TRACE(zone + " " + std::to_string(date.year) + "-" + std::to_string(date.month));
            enginetest::ScopedTimeZone inZone(zone.c_str());
            const auto at = [&](int hour, int minute, int second) {
                return testsupport::LocalUnixMs(date.year, date.month, date.day, hour, minute, second);
            };
            // Cameras 1 and 2 record a second every quarter of an hour from
            // 09:00 to 15:00 local time, camera 2 five seconds after camera 1.
            testsupport::ArchiveTempDir tmp;
            const std::string drive = tmp.Path() + "/d0";
            testsupport::ArchiveTree tree(drive);
            std::vector<Recorded> recorded;
            uint32_t fileId = 1;
            for (int minutes = 9 * 60; minutes <= 15 * 60; minutes += 15) {
                for (int camera : {1, 2}) {
                    const int64_t begin = at(minutes / 60, minutes % 60, camera == 1 ? 0 : 5);
                    tree.Add({camera, fileId, begin, begin + 800});
                    const std::string path = tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(begin) + "/" +
                                             testsupport::ArchiveFileName(camera, fileId);
                    testsupport::WriteBytes(
                        path, testsupport::BuildArchiveFile(testsupport::MakeSyntheticFrames(5, begin, 200, 5, 64)));
                    recorded.push_back({camera, fileId++, begin, path});
                }
            }
            tree.WriteIndexes();
            FileSystem engine;
            ASSERT_TRUE(engine.Init({drive}));

            // 11:45:00 up to 12:00:10: both cameras' 11:45 and 12:00 files.
            const int64_t from = at(11, 45, 0), to = at(12, 0, 10);
            const TSS fromStamp = testsupport::LocalTss(from), toStamp = testsupport::LocalTss(to);
            std::map<std::string, std::set<Listed>> expectedEntries;
            for (int camera : {1, 2}) {
                std::vector<std::string> expected;
                for (const Recorded& r : recorded) {
                    if (r.camera != camera || r.beginMs < from || r.beginMs >= to) continue;
                    expected.push_back(r.path);
                    expectedEntries[tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(r.beginMs) + "/0._01"]
                        .insert({camera, r.fileId, r.beginMs});
                }
                ASSERT_EQ(expected.size(), 2u);
                std::vector<std::string> paths;
                engine.GetEntries(camera, fromStamp, toStamp, paths);
                EXPECT_EQ(paths, expected) << "camera " << camera;
            }

            std::map<std::string, std::vector<IndexEntry>> entries;
            engine.CollectIndexEntries({"1", "2"}, fromStamp, toStamp, entries);
            std::map<std::string, std::set<Listed>> listed;
            for (const auto& [key, list] : entries)
                for (const IndexEntry& e : list)
                    listed[key].insert({e.cameraId, e.entry.fileId, static_cast<int64_t>(e.entry.begin)});
            EXPECT_EQ(listed, expectedEntries);
        }
    }
}

}  // namespace
