// The window's opening of a recorder's archive of 16 cameras x 60 days x 24
// hours x 6 files whose first day is the one Berlin's clocks go back, from
// the fast index: the source opened, then a channel reader made for every
// camera, as the window makes them. In Europe/Berlin, and in UTC (no hour
// repeated). The entries are the recorder's (in Berlin, a file begun in the
// repeated hour's second occurrence entered at its first); the first day's
// files are there, 5 frames each with the recorder's bias, the later days'
// are entries only. "init_ms" and
// "channels_ms" time the two steps apart. For instruction counts, callgrind's
// --toggle-collect='*OpenChannels*' counts the channels' opening alone,
// '*OpenLikeTheWindow*' the whole.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "platform/TimeZone.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"

namespace {

constexpr int kCameras = 16;
constexpr int kDays = 60;
constexpr int kFilesPerHour = 6;
constexpr int64_t kHourMs = 3600000;
// 27 Oct 2024: 03:00 CEST becomes 02:00 CET.
constexpr int64_t kChangeMs = 1729990800000;
constexpr int64_t kFirstMidnightMs = kChangeMs - 3 * kHourMs;  // 00:00 CEST

struct RepeatedHourArchive {
    std::string root;
    std::string drive;

    // `repeats`: the zone sets the clocks back at the change (the recorder
    // enters the second occurrence's local times at the first).
    explicit RepeatedHourArchive(bool repeats)
    {
        char pattern[] = "/tmp/gavex_channel_opening_bench_XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("GAVEX_REGISTRY_DIR", (root + "/registry").c_str(), 1);
        testsupport::MakeFolders(root + "/registry");
        drive = root + "/drive";
        const testsupport::ArchiveTree tree(drive);
        const int64_t fileMs = kHourMs / kFilesPerHour;
        std::map<std::string, std::vector<testsupport::IdxRecord>> indexes;
        uint32_t fileId = 1;
        // The change day has 25 hours.
        const int hours = kDays * 24 + 1;
        for (int h = 0; h < hours; ++h) {
            const int64_t hourStart = kFirstMidnightMs + int64_t(h) * kHourMs;
            const std::string folder = tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(hourStart);
            testsupport::MakeFolders(folder);
            for (int c = 1; c <= kCameras; ++c)
                for (int f = 0; f < kFilesPerHour; ++f) {
                    const int64_t begin = hourStart + f * fileMs + c * 10;
                    const int64_t end = begin + fileMs - 100;
                    const bool second = repeats && begin >= kChangeMs && begin < kChangeMs + kHourMs;
                    const int64_t entered = second ? begin - kHourMs : begin;
                    testsupport::IdxRecord r;
                    r.beginS = uint32_t(entered / 1000);
                    r.beginMsPart = uint32_t(entered % 1000);
                    r.endS = uint32_t((end - (entered != begin ? kHourMs : 0)) / 1000);
                    r.endMsPart = uint32_t(end % 1000);
                    r.fileId = fileId++;
                    r.camera = uint32_t(c);
                    indexes[testsupport::LocalIndexName(hourStart)].push_back(r);
                    if (h < 25) {
                        auto frames = testsupport::MakeSyntheticFrames(5, begin, 1000, 25, 500);
                        for (testsupport::ArchiveFrame& frame : frames)
                            frame.bias = !repeats ? 0 : begin < kChangeMs ? -120 : -60;
                        testsupport::WriteFileBytes(folder + "/" + testsupport::ArchiveFileName(c, r.fileId),
                                                    testsupport::BuildArchiveFile(frames));
                    }
                }
        }
        for (const auto& [name, records] : indexes)
            testsupport::WriteFileBytes(tree.IndexFolder() + "/" + name + ".idx",
                                        testsupport::EncodeIdxFile(0xAB01, records));
        testsupport::MakeFolders(tree.ArchiveFolder() + "/PROTECTED");
    }
    ~RepeatedHourArchive()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

__attribute__((noinline)) boost::shared_ptr<Storage::IVindaraFileSystem> OpenSource(const std::string& drive)
{
    auto fs = Storage::CreateVindaraFileSystem(drive);
    if (fs)
        fs->Initialize(false);
    return fs && fs->IsOpened() ? fs : nullptr;
}

// Every camera's reader; how many were made.
__attribute__((noinline)) int OpenChannels(Storage::IVindaraFileSystem& fs)
{
    int made = 0;
    for (int c = 1; c <= kCameras; ++c)
        if (fs.CreateChannelReader(std::to_string(c)))
            ++made;
    return made;
}

__attribute__((noinline)) bool OpenLikeTheWindow(const std::string& drive, double& initSeconds,
                                                 double& channelsSeconds)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto fs = OpenSource(drive);
    const auto t1 = Clock::now();
    const int made = fs ? OpenChannels(*fs) : 0;
    const auto t2 = Clock::now();
    initSeconds = std::chrono::duration<double>(t1 - t0).count();
    channelsSeconds = std::chrono::duration<double>(t2 - t1).count();
    return made == kCameras;
}

void BM_WindowOpeningOfARepeatedHourDay(benchmark::State& state, const char* zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
    platform::tz::Reload();
    static std::map<std::string, std::unique_ptr<RepeatedHourArchive>> archives;
    auto& made = archives[zone];
    if (!made)
        made = std::make_unique<RepeatedHourArchive>(std::string(zone) != "UTC");
    const RepeatedHourArchive& archive = *made;
    double init = 0, channels = 0;
    // The first opening writes the fast index the others open from.
    if (!OpenLikeTheWindow(archive.drive, init, channels)) {
        state.SkipWithError("the opening failed or missed a camera");
        return;
    }
    double initTotal = 0, channelsTotal = 0;
    for (auto _ : state) {
        if (!OpenLikeTheWindow(archive.drive, init, channels)) {
            state.SkipWithError("the opening failed or missed a camera");
            return;
        }
        state.SetIterationTime(init + channels);
        initTotal += init;
        channelsTotal += channels;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["init_ms"] = initTotal / n * 1000;
    state.counters["channels_ms"] = channelsTotal / n * 1000;
}
BENCHMARK_CAPTURE(BM_WindowOpeningOfARepeatedHourDay, Berlin, "Europe/Berlin")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_WindowOpeningOfARepeatedHourDay, UTC, "UTC")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
