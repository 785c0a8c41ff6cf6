// Opening an archive: initialisation of the engine over a synthetic archive
// (16 cameras x 7 days x 24 hours x 6 files on two volumes) from its record
// index files, and from the fast index, beside a plain readdir walk of the
// same tree in this process in the same iterations, the two sides going first
// by turns. The figure to watch is the ratio of Init to the walk.
//
// A windowless run (saving one frame, exporting a period) opens the archive
// with an hour window on the parse path: it reads the hour index files of the
// window, and those of the hours before it, latest first, only as far as it
// takes to find each camera's file running into the window. The figure to
// watch is again the ratio of Init to the walk of the whole tree, small here
// since a few hours are read out of the week; "found" counts the cameras
// whose record holding the window's first instant is in memory once Init
// returns, and "loaded" the records in memory.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "archive/files/Dir.h"
#include "archive/fs/FileSystem.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/PairRatios.h"

namespace {

struct SyntheticArchive {
    testsupport::ArchiveTempDir dir;
    std::string registry = dir.File("registry");
    std::string drive1 = dir.File("vol1");
    std::string drive2 = dir.File("vol2");
    size_t records = 0;

    SyntheticArchive() {
        testsupport::MakeFolders(registry);
        setenv("GAVEX_REGISTRY_DIR", registry.c_str(), 1);
        records = testsupport::BuildSyntheticArchive({drive1, drive2}, 16, 7, 6, 2024, 3, 4);
    }
    void SetFastIndex(bool on) {
        std::ofstream(registry + "/machine.reg", std::ios::trunc)
            << "[SOFTWARE\\QOR\\Vindara\\Debug]\n\"Path\"=\"" << registry << "\"\n"
            << "[SOFTWARE\\QOR\\Vindara\\Video]\n\"FastIndex\"=\"" << (on ? 1 : 0) << "\"\n";
    }
};

SyntheticArchive& Archive() {
    static SyntheticArchive archive;
    return archive;
}

using benchfiles::WalkTree;

constexpr int kCameras = 16;

// The period a windowless run hands the engine, as the front end does
// (begin and last instant of a boost period), from local times of the
// archive's fourth day (7 March 2024).
struct HourWindow {
    boost::posix_time::ptime first;
    boost::posix_time::ptime last;
};

boost::posix_time::ptime UtcOf(int64_t unixMs) {
    return boost::posix_time::from_time_t(static_cast<std::time_t>(unixMs / 1000)) +
           boost::posix_time::milliseconds(unixMs % 1000);
}

HourWindow LocalPeriod(int hour, int minute, int second, int64_t lengthMs) {
    const int64_t begin = testsupport::LocalUnixMs(2024, 3, 7, hour, minute, second);
    const boost::posix_time::time_period period(UtcOf(begin), UtcOf(begin + lengthMs));
    return {period.begin(), period.last()};
}

// Cameras whose directory holds a record from before or at `t` (UTC ms) to
// at or after it; the look-up loads nothing, every hour being marked loaded
// on the parse path.
int CamerasWithRecordAt(FileSystem& engine, uint64_t t) {
    int found = 0;
    for (int camera = 1; camera <= kCameras; ++camera) {
        const auto dir = engine.GetCameraDir(camera, false);
        if (!dir) continue;
        const VindaraFileSystem::DirEntry entry = dir->FindEntryBefore(t);
        if (entry.IsSet() && entry.end >= t) ++found;
    }
    return found;
}

// Without a window, Init and then every record of camera 1 as the time line
// asks for them; with one, Init alone, as a windowless run opens the archive.
void RunInit(benchmark::State& state, bool fastIndex, const std::optional<HourWindow>& window = std::nullopt) {
    SyntheticArchive& archive = Archive();
    archive.SetFastIndex(fastIndex);
    FileSystem engine;
    const std::set<std::string> drives{archive.drive1, archive.drive2};
    double initSeconds = 0, walkSeconds = 0;
    int64_t turn = 0;
    benchfiles::PairRatios pairs;
    int found = 0;
    double loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.Init({});
        if (window) engine.SetHourWindow({window->first, window->last});
        state.ResumeTiming();
        bool ok = true;
        int64_t walked = 0;
        const auto [init, walk] = benchfiles::TimeBothInTurn(
            turn++,
            [&] {
                ok = engine.Init(drives);
                if (window) return;
                // Every record of camera 1 in memory, as the time line asks for them.
                std::vector<boost::gregorian::date> days;
                engine.GetRecordDays(1, days);
                for (const auto& day : days) {
                    std::vector<FileSystem::DayEntry> entries;
                    engine.GetDayEntries(1, day, entries);
                    benchmark::DoNotOptimize(entries.data());
                }
            },
            [&] { walked = WalkTree(archive.drive1) + WalkTree(archive.drive2); });
        if (!ok) state.SkipWithError("Init failed");
        if (walked == 0) state.SkipWithError("walk found nothing");
        if (window) {
            state.PauseTiming();
            const auto firstMs = (window->first - boost::posix_time::from_time_t(0)).total_milliseconds();
            found = CamerasWithRecordAt(engine, static_cast<uint64_t>(firstMs));
            loaded = 0;
            for (int camera = 1; camera <= kCameras; ++camera)
                if (const auto dir = engine.GetCameraDir(camera, false)) loaded += double(dir->EntryCount());
            if (loaded == 0) state.SkipWithError("the window loaded no record");
            state.ResumeTiming();
        }
        state.SetIterationTime(init);
        initSeconds += init;
        walkSeconds += walk;
        pairs.Add(init, walk);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["records"] = static_cast<double>(archive.records);
    state.counters["walk_ms"] = walkSeconds / n * 1000;
    state.counters["init_ms"] = initSeconds / n * 1000;
    state.counters["ratio"] = walkSeconds > 0 ? initSeconds / walkSeconds : 0;
    if (window) {
        state.counters["found"] = found;
        state.counters["loaded"] = loaded;
    }
    pairs.Report(state);
}

void BM_InitFromIndexFiles(benchmark::State& state) { RunInit(state, false); }
void BM_InitFromFastIndex(benchmark::State& state) {
    // The first run writes the fast index; it is not timed.
    Archive().SetFastIndex(true);
    {
        FileSystem engine;
        engine.Init({Archive().drive1, Archive().drive2});
    }
    RunInit(state, true);
}

// Windowless runs on the parse path (FastIndex off). The first run is not
// timed: an engine opening with a window removes the volumes' fast index, as
// it did not read every hour, so the runs after it all find none.
void RunWindowless(benchmark::State& state, const HourWindow& window) {
    Archive().SetFastIndex(false);
    {
        FileSystem engine;
        engine.SetHourWindow({window.first, window.last});
        engine.Init({Archive().drive1, Archive().drive2});
    }
    RunInit(state, false, window);
}

// A frame saved in the middle of an hour: a zero-length period at 14:30:10,
// where each camera's file holding it began in the same hour.
void BM_WindowlessFrameMidHour(benchmark::State& state) { RunWindowless(state, LocalPeriod(14, 30, 10, 0)); }
// A frame saved at the hour's first instant, 14:00:00. The archive's files
// begin 10 to 160 ms into each hour (10 ms a camera number) and end 100 ms
// before the next one begins, so each camera's last file begun at or before
// that instant began in the hour before, and those of cameras 10 to 16 hold
// it.
void BM_WindowlessFrameHourStart(benchmark::State& state) { RunWindowless(state, LocalPeriod(14, 0, 0, 0)); }
// An export of an hour, 14:20:00 to 15:20:00: two hours of the window.
void BM_WindowlessExportHour(benchmark::State& state) { RunWindowless(state, LocalPeriod(14, 20, 0, 3600000)); }

BENCHMARK(BM_InitFromIndexFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_InitFromFastIndex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
// A windowless opening takes about a millisecond: more pairs, for a steady median.
BENCHMARK(BM_WindowlessFrameMidHour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_WindowlessFrameHourStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_WindowlessExportHour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

}  // namespace
