#pragma once
// An owned FFmpeg packet.

#include <memory>

extern "C" {
#include <libavcodec/packet.h>
}

namespace Storage {

struct PacketDelete {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDelete>;

}  // namespace Storage
