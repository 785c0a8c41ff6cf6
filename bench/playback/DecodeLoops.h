#pragma once
// What the playback benchmarks measure the player against: the video packets
// of a file read once, and a plain libavcodec decoding loop over them, flat
// out or paced as a plain player at x1 paces itself.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace decodeloops {

// Seconds of video the benchmarks' files last: GAVEX_BENCH_REALTIME_SECONDS,
// 3 by default.
inline int VideoSeconds()
{
    const char* s = std::getenv("GAVEX_BENCH_REALTIME_SECONDS");
    const int v = s ? std::atoi(s) : 3;
    return v > 0 ? v : 3;
}

// The best video stream's packets and parameters, read once; empty when the
// file cannot be read.
struct Packets {
    std::vector<AVPacket*> packets;
    AVCodecParameters* parameters = nullptr;

    explicit Packets(const std::string& file)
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
    ~Packets()
    {
        for (AVPacket*& packet : packets)
            av_packet_free(&packet);
        avcodec_parameters_free(&parameters);
    }
    Packets(const Packets&) = delete;
    Packets& operator=(const Packets&) = delete;

    bool Empty() const { return packets.empty() || parameters == nullptr; }
};

// Decodes every packet into pictures and returns how many came out: as fast
// as it can, or, with a frame interval, `burst` packets back to back and then
// a sleep until the next group is due (one packet per interval from the
// start; a burst of 1 is a plain decoder playing at x1).
inline int DecodeAll(const Packets& input, std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero(),
                     int burst = 1)
{
    const auto start = std::chrono::steady_clock::now();
    const size_t group = size_t(std::max(1, burst));
    const AVCodec* codec = avcodec_find_decoder(input.parameters->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    int pictures = 0;
    if (avcodec_parameters_to_context(context, input.parameters) >= 0 && avcodec_open2(context, codec, nullptr) >= 0) {
        AVFrame* picture = av_frame_alloc();
        for (size_t i = 0; i < input.packets.size(); ++i) {
            if (interval.count() > 0 && i % group == 0)
                std::this_thread::sleep_until(start + interval * i);
            if (avcodec_send_packet(context, input.packets[i]) < 0)
                continue;
            while (avcodec_receive_frame(context, picture) >= 0)
                ++pictures;
        }
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, picture) >= 0)
            ++pictures;
        av_frame_free(&picture);
    }
    avcodec_free_context(&context);
    return pictures;
}

}  // namespace decodeloops
