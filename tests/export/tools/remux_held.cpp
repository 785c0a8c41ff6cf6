// Re-muxes the whole of a media file's video stream into another file as an
// export does, and writes "packets bytes" to a report file: the most FFmpeg
// packets alive at once during the copy, and the most bytes they held then.
// Packets are counted where they are made and freed: av_packet_alloc and
// av_packet_free of this program stand in for FFmpeg's own (and call them),
// for the export's code and FFmpeg's demuxers alike. Arguments: input,
// output, report file, and optionally the window's start in ms (0 when not
// given). Exits with 0 when the copy succeeds.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <unordered_set>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "export/ExportTask.h"
#include "export/FFmpegExport.h"

namespace {

std::unordered_set<AVPacket*>& Alive()
{
    static std::unordered_set<AVPacket*> alive;
    return alive;
}
size_t g_mostPackets = 0;
size_t g_mostBytes = 0;

}  // namespace

extern "C" AVPacket* av_packet_alloc(void)
{
    static const auto real = reinterpret_cast<AVPacket* (*)(void)>(dlsym(RTLD_NEXT, "av_packet_alloc"));
    AVPacket* packet = real();
    if (packet != nullptr) {
        // Measured as the next packet is made: what is held while the copy
        // reads on.
        size_t bytes = 0;
        for (const AVPacket* alive : Alive())
            bytes += static_cast<size_t>(std::max(alive->size, 0));
        g_mostBytes = std::max(g_mostBytes, bytes);
        Alive().insert(packet);
        g_mostPackets = std::max(g_mostPackets, Alive().size());
    }
    return packet;
}

extern "C" void av_packet_free(AVPacket** packet)
{
    static const auto real = reinterpret_cast<void (*)(AVPacket**)>(dlsym(RTLD_NEXT, "av_packet_free"));
    if (packet != nullptr && *packet != nullptr)
        Alive().erase(*packet);
    real(packet);
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    // A damaged stream makes FFmpeg's parsers and decoders report every
    // packet.
    av_log_set_level(AV_LOG_FATAL);
    Storage::FFmpegRemuxer remuxer;
    if (!remuxer.OpenInput(argv[1]))
        return 3;
    Storage::ExportWindow window;
    const int video = av_find_best_stream(remuxer.Input(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return 4;
    window.streamIndexes = {video};
    window.startMs = argc == 5 ? std::atoll(argv[4]) : 0;
    window.endMs = std::numeric_limits<int32_t>::max();
    try {
        remuxer.Remux(Storage::ExportTask{}, window, argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 5;
    }
    remuxer.CloseInput();
    FILE* report = std::fopen(argv[3], "w");
    if (report == nullptr)
        return 6;
    std::fprintf(report, "%zu %zu", g_mostPackets, g_mostBytes);
    return std::fclose(report) == 0 ? 0 : 6;
}
