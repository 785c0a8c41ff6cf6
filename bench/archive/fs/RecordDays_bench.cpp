// A camera's days after an opening: the days of every camera
// (Dir::GetHourTimes, as the record-days query asks for them) over a
// synthetic archive of 16 cameras x 60 days x 24 hours x 6 files, opened from
// its record index files (every hour loaded) and from its fast index (only
// each camera's newest hour loaded), in UTC and in India's zone (+5:30, where
// every hour that holds a local midnight is one of two days), and with
// damaged end times a month after each begin.
//
// Beside it, in the same iterations and going first by turns, the reference:
// a day per hour record, the local date of the hour's first instant, which is
// what the days cost before records' begins and ends were looked at. The
// figure to watch is the ratio ours / reference. Each pair starts with the
// zone's offset stretches forgotten, as after an opening.

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/files/Dir.h"
#include "archive/fs/FileSystem.h"
#include "base/Tss.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/PairRatios.h"
#include "platform/TimeZone.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/ScopedZone.h"

namespace {

constexpr int kCameras = 16;
constexpr int kDays = 60;
constexpr int kFilesPerHour = 6;
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kMonthMs = 30LL * 24 * kHourMs;

// The archive's hour folders and record index files (no archive files: the
// opening reads only the indexes), written in the zone in force.
struct DaysArchive {
    testsupport::ArchiveTempDir dir;
    std::string registry = dir.File("registry");
    std::string drive = dir.File("vol");

    explicit DaysArchive(bool damagedEnds) {
        testsupport::MakeFolders(registry);
        const testsupport::ArchiveTree tree(drive);
        const int64_t start = testsupport::LocalUnixMs(2024, 3, 4, 0);
        const int64_t fileMs = kHourMs / kFilesPerHour;
        uint32_t fileId = 1;
        for (int h = 0; h < kDays * 24; ++h) {
            const int64_t hourStart = start + int64_t(h) * kHourMs;
            std::vector<testsupport::IdxRecord> records;
            for (int c = 1; c <= kCameras; ++c)
                for (int f = 0; f < kFilesPerHour; ++f) {
                    const int64_t begin = hourStart + f * fileMs + c * 10;
                    const int64_t end = damagedEnds ? begin + kMonthMs : begin + fileMs - 100;
                    testsupport::IdxRecord r;
                    r.beginS = static_cast<uint32_t>(begin / 1000);
                    r.beginMsPart = static_cast<uint32_t>(begin % 1000);
                    r.endS = static_cast<uint32_t>(end / 1000);
                    r.endMsPart = static_cast<uint32_t>(end % 1000);
                    r.fileId = fileId++;
                    r.camera = static_cast<uint32_t>(c);
                    records.push_back(r);
                }
            testsupport::MakeFolders(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(hourStart));
            testsupport::WriteFileBytes(tree.IndexFolder() + "/" + testsupport::LocalIndexName(hourStart) + ".idx",
                                        testsupport::EncodeIdxFile(0xAB01, records));
        }
    }
    void SetFastIndex(bool on) const {
        setenv("GAVEX_REGISTRY_DIR", registry.c_str(), 1);
        std::ofstream(registry + "/machine.reg", std::ios::trunc)
            << "[SOFTWARE\\QOR\\Vindara\\Debug]\n\"Path\"=\"" << registry << "\"\n"
            << "[SOFTWARE\\QOR\\Vindara\\Video]\n\"FastIndex\"=\"" << (on ? 1 : 0) << "\"\n";
    }
};

// One archive per zone and kind of end time, made on first use.
DaysArchive& Archive(const std::string& zone, bool damagedEnds) {
    static std::map<std::pair<std::string, bool>, std::unique_ptr<DaysArchive>> archives;
    auto& archive = archives[{zone, damagedEnds}];
    if (!archive) archive = std::make_unique<DaysArchive>(damagedEnds);
    return *archive;
}

// The days as a day per hour record: the local date of its first instant.
size_t ReferenceDays(const VindaraFileSystem::Dir& dir) {
    VindaraFileSystem::TssSet days;
    dir.ForEachHour(-1, [&days](int32_t hour, const VindaraFileSystem::HourInfo&) {
        TSS day;
        day.FromUtcMilliseconds(static_cast<uint64_t>(hour) * kHourMs + kArchiveUnixOffsetMs);
        day.wHour = day.wMinute = day.wSecond = 0;
        day.dwMilliseconds = 0;
        days.insert(day);
    });
    return days.size();
}

void BM_RecordDaysOfAllCameras(benchmark::State& state, const char* zone, bool fastIndex, bool damagedEnds) {
    testsupport::ScopedZone inZone(zone);
    DaysArchive& archive = Archive(zone, damagedEnds);
    archive.SetFastIndex(fastIndex);
    // The conversions' mode as this archive's settings give it (uncached).
    TssTimeZone::Reset();
    if (fastIndex) {
        // The first opening writes the fast index the measured one starts from.
        FileSystem first;
        first.Init({archive.drive});
    }
    FileSystem engine;
    if (!engine.Init({archive.drive})) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<std::shared_ptr<VindaraFileSystem::Dir>> dirs;
    for (int camera = 1; camera <= kCameras; ++camera)
        if (auto dir = engine.GetCameraDir(camera, false)) dirs.push_back(dir);
    if (dirs.size() != kCameras) {
        state.SkipWithError("cameras missing");
        return;
    }
    double loaded = 0;
    for (const auto& dir : dirs) loaded += static_cast<double>(dir->EntryCount());

    benchfiles::PairRatios pairs;
    double oursSeconds = 0, referenceSeconds = 0;
    size_t oursDays = 0, referenceDays = 0;
    int64_t turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        platform::tz::InvalidateCaches();
        state.ResumeTiming();
        const auto [ours, reference] = benchfiles::TimeBothInTurn(
            turn++,
            [&] {
                oursDays = 0;
                for (const auto& dir : dirs) oursDays += dir->GetHourTimes().size();
            },
            [&] {
                referenceDays = 0;
                for (const auto& dir : dirs) referenceDays += ReferenceDays(*dir);
            });
        state.SetIterationTime(ours);
        oursSeconds += ours;
        referenceSeconds += reference;
        pairs.Add(ours, reference);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursSeconds / n * 1000;
    state.counters["reference_ms"] = referenceSeconds / n * 1000;
    state.counters["ratio"] = referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0;
    // Days of all cameras together (60 a camera; a fast index's hour not
    // loaded that holds a midnight lists the day before the first too).
    state.counters["days"] = static_cast<double>(oursDays);
    state.counters["reference_days"] = static_cast<double>(referenceDays);
    state.counters["loaded"] = loaded;
    pairs.Report(state);
}

BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, utc_index_files, "UTC", false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, utc_fast_index, "UTC", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, kolkata_index_files, "Asia/Kolkata", false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, kolkata_fast_index, "Asia/Kolkata", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, utc_damaged_ends, "UTC", false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, kolkata_damaged_ends, "Asia/Kolkata", false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_RecordDaysOfAllCameras, kolkata_damaged_ends_fast_index, "Asia/Kolkata", true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);

}  // namespace
