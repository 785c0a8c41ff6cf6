// What pacing alone costs a plain libavcodec decoder on this machine: one
// thread decodes the packets of one 1080p25 H.264 file as fast as it can
// (flat out), and, in the same process by alternating pairs, paced: `burst`
// packets back to back, then a sleep until the next group is due, one packet
// every `interval` ms. No code of the player runs here.
//
// A player at x1 is paced by nature. When the paced loop costs more processor
// time per frame than the flat-out one, the difference is the machine's
// (caches and cores left idle between groups), and a player measured against
// flat-out loops carries it too; the real-time benchmark of the controller
// compares against paced loops as well for that reason.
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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/support/BenchFiles.h"
#include "bench/support/PairRatios.h"

namespace {

namespace fs = std::filesystem;

int VideoSeconds()
{
    const char* s = std::getenv("GAVEX_BENCH_REALTIME_SECONDS");
    const int v = s ? std::atoi(s) : 3;
    return v > 0 ? v : 3;
}

const fs::path& Files()
{
    static const fs::path root = benchfiles::MakeCameraCopies("gavex-bench-paced", double(VideoSeconds()), {1});
    return root;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Stream {
    std::vector<AVPacket*> packets;
    AVCodecParameters* parameters = nullptr;

    explicit Stream(const std::string& file)
    {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
            return;
        const int stream = avformat_find_stream_info(format, nullptr) >= 0
                               ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                               : -1;
        if (stream >= 0) {
            parameters = avcodec_parameters_alloc();
            avcodec_parameters_copy(parameters, format->streams[stream]->codecpar);
            for (AVPacket* packet = av_packet_alloc(); av_read_frame(format, packet) >= 0;
                 packet = av_packet_alloc()) {
                if (packet->stream_index == stream)
                    packets.push_back(packet);
                else
                    av_packet_free(&packet);
            }
        }
        avformat_close_input(&format);
    }
    ~Stream()
    {
        for (AVPacket*& packet : packets)
            av_packet_free(&packet);
        avcodec_parameters_free(&parameters);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

// Processor time per picture of one decoding thread; interval zero: flat out.
double DecodeMsPerFrame(const Stream& stream, std::chrono::milliseconds interval, int burst)
{
    double ms = 0;
    std::thread thread([&] {
        const AVCodec* codec = avcodec_find_decoder(stream.parameters->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        if (avcodec_parameters_to_context(context, stream.parameters) < 0 || avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return;
        }
        AVFrame* picture = av_frame_alloc();
        int pictures = 0;
        const double cpu0 = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            if (interval.count() > 0 && i % size_t(burst) == 0)
                std::this_thread::sleep_until(start + interval * i);
            if (avcodec_send_packet(context, stream.packets[i]) < 0)
                continue;
            while (avcodec_receive_frame(context, picture) >= 0)
                ++pictures;
        }
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, picture) >= 0)
            ++pictures;
        if (pictures > 0)
            ms = (ThreadCpuSeconds() - cpu0) * 1000.0 / pictures;
        av_frame_free(&picture);
        avcodec_free_context(&context);
    });
    thread.join();
    return ms;
}

// Args: interval in ms, packets per group.
void BM_PacedDecode(benchmark::State& state)
{
    const Stream stream((Files() / "master.mp4").string());
    if (stream.packets.empty() || stream.parameters == nullptr) {
        state.SkipWithError("no 1080p file (ffmpeg missing?)");
        return;
    }
    const std::chrono::milliseconds interval(state.range(0));
    const int burst = static_cast<int>(std::max<int64_t>(1, state.range(1)));
    benchfiles::PairRatios pairs;
    double flat = 0;
    double paced = 0;
    int runs = 0;
    for (auto _ : state) {
        double f = 0;
        double p = 0;
        if (runs % 2 == 0) {
            f = DecodeMsPerFrame(stream, std::chrono::milliseconds::zero(), 1);
            p = DecodeMsPerFrame(stream, interval, burst);
        } else {
            p = DecodeMsPerFrame(stream, interval, burst);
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
    ->Args({5, 1})
    ->Args({10, 1})
    ->Args({40, 1})
    ->Args({40, 4})
    ->Args({40, 16})
    ->Iterations(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
