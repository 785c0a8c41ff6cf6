// What pacing alone costs a plain libavcodec decoder on this machine: one
// thread decodes the packets of one 1080p25 H.264 file as fast as it can
// (flat out), and, in the same process by alternating pairs, paced: `burst`
// pictures back to back, then a sleep until the next group is due, one
// picture every `interval` ms; held: the same groups, each picture kept until
// its due time as a player's buffer keeps it. No code of the player runs
// here.
//
// A player at x1 is paced by nature. When the paced loop costs more processor
// time per frame than the flat-out one, the difference is the machine's
// (caches and cores left idle between groups), and a player measured against
// flat-out loops carries it too; the real-time benchmark of the controller
// compares against paced loops as well for that reason. A player that
// decodes ahead in groups must keep what it decoded until it is due; the held
// cases show what that costs beside groups whose pictures are let go at once.
//
// Counters:
//   flat_ms_per_frame    thread processor time per frame, flat out
//   paced_ms_per_frame   the same, paced
//   paced_ratio_min/median  paced / flat by pairs
//
// The file lasts GAVEX_BENCH_REALTIME_SECONDS seconds (3 by default).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback/DecodeLoops.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/PairRatios.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Files()
{
    static const fs::path root =
        benchfiles::MakeCameraCopies("gavex-bench-paced", double(decodeloops::VideoSeconds()), {1});
    return root;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Processor time per picture of one decoding thread; interval zero: flat out.
double DecodeMsPerFrame(const decodeloops::Packets& input, std::chrono::milliseconds interval, int burst,
                        bool hold = false)
{
    double ms = 0;
    std::thread thread([&] {
        const double cpu0 = ThreadCpuSeconds();
        const int pictures = decodeloops::DecodeAll(input, interval, burst, hold);
        if (pictures > 0)
            ms = (ThreadCpuSeconds() - cpu0) * 1000.0 / pictures;
    });
    thread.join();
    return ms;
}

// Args: interval in ms, pictures per group, held (1) or let go (0).
void BM_PacedDecode(benchmark::State& state)
{
    const decodeloops::Packets stream((Files() / "master.mp4").string());
    if (stream.Empty()) {
        state.SkipWithError("no 1080p file (ffmpeg missing?)");
        return;
    }
    const std::chrono::milliseconds interval(state.range(0));
    const int burst = static_cast<int>(std::max<int64_t>(1, state.range(1)));
    const bool hold = state.range(2) != 0;
    benchfiles::PairRatios pairs;
    double flat = 0;
    double paced = 0;
    int runs = 0;
    for (auto _ : state) {
        double f = 0;
        double p = 0;
        if (runs % 2 == 0) {
            f = DecodeMsPerFrame(stream, std::chrono::milliseconds::zero(), 1);
            p = DecodeMsPerFrame(stream, interval, burst, hold);
        } else {
            p = DecodeMsPerFrame(stream, interval, burst, hold);
            f = DecodeMsPerFrame(stream, std::chrono::milliseconds::zero(), 1);
        }
        pairs.Add(p, f);
        flat += f;
        paced += p;
        ++runs;
    }
    if (runs == 0)
        return;
    state.counters["flat_ms_per_frame"] = flat / runs;
    state.counters["paced_ms_per_frame"] = paced / runs;
    pairs.Report(state, "paced_");
}

BENCHMARK(BM_PacedDecode)
    ->Args({5, 1, 0})
    ->Args({10, 1, 0})
    ->Args({40, 1, 0})
    ->Args({40, 4, 0})
    ->Args({40, 16, 0})
    ->Args({40, 4, 1})
    ->Args({40, 16, 1})
    ->Iterations(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
