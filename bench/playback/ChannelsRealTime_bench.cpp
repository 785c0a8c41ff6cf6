// N channels (1, 4, 9, 16) of one 1080p25 H.264 file played at x1 through
// the players controller on the null device, beside N plain libavcodec
// decode loops over the same file's packets in this process (one thread per
// loop, all at once). Which side runs first alternates between iterations.
//
// Counters (video seconds = the recording's length):
//   wall_per_video_s   wall time of ours from Play until every channel ended,
//                      per video second (1.00 = real time)
//   cpu_per_video_s    processor time of ours per video second
//   ref_cpu_per_video_s  the same of the decode loops
//   cpu_ratio          cpu_per_video_s / ref_cpu_per_video_s (cpu_ratio_min
//                      and cpu_ratio_median over the alternating pairs)
//   ref_wall_per_video_s  wall time of the decode loops per video second
//                      (as fast as they can: a measure of the machine)
//   paced_cpu_per_video_s  processor time of the same loops when each decodes
//                      its packets at their due times (x1), per video second;
//                      paced_cpu_ratio_min/median: ours against them by pairs
//   held_cpu_per_video_s  the same of paced loops that decode in groups of
//                      the pins' look-ahead and keep each picture until it is
//                      due, as the pins do; held_cpu_ratio_min/median
//   skipped_per_s      frames skipped by the pins (late), per video second
//                      and channel
//   timer_cpu_per_video_s  processor time of the shared clock's timer thread
//                      (part of ours) per video second
//
// The recording lasts GAVEX_BENCH_REALTIME_SECONDS seconds (3 by default; 10
// for the figures quoted in reviews). GAVEX_BENCH_REALTIME_SIDE=ours, ref or
// paced or held runs that side alone (for perf stat or a profiler on one side; the
// ratios are then absent).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include <boost/make_shared.hpp>

#include "bench/playback/DecodeLoops.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/PairRatios.h"
#include "media/SourceConfiguration.h"
#include "playback/PlaybackGui.h"
#include "playback/PlayersController.h"
#include "playback/SourcePin.h"
#include "render/NullRendererDevice.h"
#include "render/RendererPin.h"
#include "support/SilentSink.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Files()
{
    static const fs::path root =
        benchfiles::MakeCameraCopies("gavex-bench-realtime", double(decodeloops::VideoSeconds()), {1, 4, 9, 16});
    return root;
}

// The one side to run, or empty for all of them.
std::string OnlySide()
{
    const char* s = std::getenv("GAVEX_BENCH_REALTIME_SIDE");
    return s ? std::string(s) : std::string();
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Measure {
    double wall = 0;
    double cpu = 0;
    double skipped = 0;
    double timer = 0;  // the clock's timer thread
};

Measure RunOurs(int count)
{
    auto audio = std::make_shared<filters::AudioPlayer>(std::make_unique<testsupport::SilentSink>(),
                                                        utils::MonotonicTick, false);
    playback::PlayersController controller(
        playback::HeadlessGui::Bundle(std::make_shared<playback::HeadlessGui>()),
        playback::MakePlaybackRenderer(boost::make_shared<render::NullRendererDevice>()), audio);
    SourceConfiguration configuration;
    configuration.SetupWithDefaults((Files() / std::to_string(count)).string(), ISourceConfiguration::AVI_FILES);
    controller.LoadSources(configuration, 0, false);
    const auto& players = controller.GetPlayers();
    // Opened: every channel shows its first frame and its thread is idle.
    for (;;) {
        bool all = !players.empty();
        for (const auto& player : players)
            all = all && player->rendererPin->HasFrame() &&
                  player->pinThread->GetState() == filters::SourcePin::kIdle;
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Measure m;
    const double timer0 = audio->GetClock()->TimerThreadCpuSeconds();
    const double cpu0 = ProcessCpuSeconds();
    const double wall0 = Now();
    controller.Play();
    // Nothing can end before the recording has played, less a margin: this
    // thread sleeps until then, so that its polling (part of the processor
    // time measured here) stays small beside the loops, which it does not
    // burden. Every thread has taken the command by then.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.05, decodeloops::VideoSeconds() - 0.25)));
    for (bool ended = false; !ended;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = true;
        for (const auto& player : players)
            ended = ended && player->pinThread->GetState() == filters::SourcePin::kIdle;
    }
    m.wall = Now() - wall0;
    m.cpu = ProcessCpuSeconds() - cpu0;
    m.timer = audio->GetClock()->TimerThreadCpuSeconds() - timer0;
    for (const auto& player : players)
        m.skipped += double(player->pin->GetSkippedFrames());
    controller.Pause();
    return m;
}

// N plain decoding threads over the same packets, all at once (see
// decodeloops::DecodeAll).
Measure RunReference(int count, const decodeloops::Packets& input,
                     std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero(), int burst = 1,
                     bool hold = false)
{
    Measure m;
    const double cpu0 = ProcessCpuSeconds();
    const double wall0 = Now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] { benchmark::DoNotOptimize(decodeloops::DecodeAll(input, interval, burst, hold)); });
    for (std::thread& thread : threads)
        thread.join();
    m.wall = Now() - wall0;
    m.cpu = ProcessCpuSeconds() - cpu0;
    return m;
}

void BM_ChannelsRealTime(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);
    const int count = static_cast<int>(state.range(0));
    const double seconds = decodeloops::VideoSeconds();
    const decodeloops::Packets input((Files() / "master.mp4").string());
    if (input.Empty()) {
        state.SkipWithError("no 1080p file (ffmpeg missing?)");
        return;
    }
    // The paced loops decode each packet at its due time, as ours must.
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds / static_cast<double>(input.packets.size())));
    const auto held = [&] {
        return RunReference(count, input, interval, filters::VindaraSourcePin::kDecodeAhead, true);
    };
    Measure ours, ref, paced, kept;
    benchfiles::PairRatios cpuPairs;
    benchfiles::PairRatios pacedPairs;
    benchfiles::PairRatios heldPairs;
    int runs = 0;
    const std::string side = OnlySide();
    for (auto _ : state) {
        Measure o, r, q, h;
        if (!side.empty()) {
            if (side == "ours")
                o = RunOurs(count);
            else if (side == "ref")
                r = RunReference(count, input);
            else if (side == "held")
                h = held();
            else
                q = RunReference(count, input, interval);
        } else if (runs % 2 == 0) {
            o = RunOurs(count);
            r = RunReference(count, input);
            q = RunReference(count, input, interval);
            h = held();
        } else {
            h = held();
            q = RunReference(count, input, interval);
            r = RunReference(count, input);
            o = RunOurs(count);
        }
        cpuPairs.Add(o.cpu, r.cpu);
        pacedPairs.Add(o.cpu, q.cpu);
        heldPairs.Add(o.cpu, h.cpu);
        ours.wall += o.wall, ours.cpu += o.cpu, ours.skipped += o.skipped, ours.timer += o.timer;
        ref.wall += r.wall, ref.cpu += r.cpu;
        paced.cpu += q.cpu;
        kept.cpu += h.cpu;
        ++runs;
    }
    const double video = seconds * runs;
    state.counters["wall_per_video_s"] = ours.wall / video;
    state.counters["cpu_per_video_s"] = ours.cpu / video;
    state.counters["ref_cpu_per_video_s"] = ref.cpu / video;
    state.counters["cpu_ratio"] = ref.cpu > 0 ? ours.cpu / ref.cpu : 0;
    state.counters["ref_wall_per_video_s"] = ref.wall / video;
    state.counters["skipped_per_s"] = ours.skipped / video / count;
    state.counters["paced_cpu_per_video_s"] = paced.cpu / video;
    state.counters["held_cpu_per_video_s"] = kept.cpu / video;
    state.counters["timer_cpu_per_video_s"] = ours.timer / video;
    cpuPairs.Report(state, "cpu_");
    pacedPairs.Report(state, "paced_cpu_");
    heldPairs.Report(state, "held_cpu_");
}

BENCHMARK(BM_ChannelsRealTime)->Arg(1)->Arg(4)->Arg(9)->Arg(16)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
