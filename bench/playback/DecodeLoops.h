#pragma once
// What the playback benchmarks measure the player against: the video packets
// of a file read once, and a plain libavcodec decoding loop over them, flat
// out or paced as a plain player at x1 paces itself.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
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

// One libavcodec decoder over the packets, handing out their pictures in
// order.
class Decoder {
public:
    explicit Decoder(const Packets& input) : m_input(input)
    {
        const AVCodec* codec = avcodec_find_decoder(input.parameters->codec_id);
        m_context = avcodec_alloc_context3(codec);
        m_open = avcodec_parameters_to_context(m_context, input.parameters) >= 0 &&
                 avcodec_open2(m_context, codec, nullptr) >= 0;
    }
    ~Decoder() { avcodec_free_context(&m_context); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The next picture into `picture`; false once the packets are used up
    // and the decoder drained.
    bool Next(AVFrame* picture)
    {
        while (m_open) {
            if (avcodec_receive_frame(m_context, picture) >= 0)
                return true;
            if (m_next < m_input.packets.size())
                avcodec_send_packet(m_context, m_input.packets[m_next++]);
            else if (m_next++ == m_input.packets.size())
                avcodec_send_packet(m_context, nullptr);
            else
                m_open = false;
        }
        return false;
    }

private:
    const Packets& m_input;
    AVCodecContext* m_context = nullptr;
    bool m_open = false;
    size_t m_next = 0;
};

// Decodes every packet into pictures and returns how many came out: as fast
// as it can, or, with a frame interval, `burst` pictures back to back and
// then a sleep until the next group is due (one picture per interval from
// the start; a burst of 1 is a plain decoder playing at x1).
//
// With `hold`, a paced loop keeps each picture until its due time, as a
// player with a buffer of `burst` pictures does: at every interval it lets
// the oldest go and, once none is left, decodes the next group.
inline int DecodeAll(const Packets& input, std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero(),
                     int burst = 1, bool hold = false)
{
    const auto start = std::chrono::steady_clock::now();
    const int group = std::max(1, burst);
    Decoder decoder(input);
    AVFrame* picture = av_frame_alloc();
    std::deque<AVFrame*> held;
    int pictures = 0;
    // Up to n pictures, kept when held; false once the decoder has none left.
    const auto decode = [&](int n) {
        for (int i = 0; i < n; ++i) {
            if (!decoder.Next(picture))
                return false;
            ++pictures;
            if (hold)
                held.push_back(av_frame_clone(picture));
            av_frame_unref(picture);
        }
        return true;
    };
    if (interval.count() <= 0) {
        while (decode(1)) {
        }
    } else if (!hold) {
        for (int64_t tick = 0;; tick += group) {
            std::this_thread::sleep_until(start + interval * tick);
            if (!decode(group))
                break;
        }
    } else {
        for (int64_t tick = 0;; ++tick) {
            std::this_thread::sleep_until(start + interval * tick);
            if (!held.empty()) {
                av_frame_free(&held.front());
                held.pop_front();
            }
            if (held.empty() && !decode(group) && held.empty())
                break;
        }
    }
    for (AVFrame*& kept : held)
        av_frame_free(&kept);
    av_frame_free(&picture);
    return pictures;
}

}  // namespace decodeloops
