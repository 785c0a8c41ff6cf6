#pragma once
// AVI keeps one time per chunk, the times in decoding order; a stream with
// B-frames shows its pictures in another order, and the n-th picture shown
// takes the time of the n-th chunk. FFmpeg's demuxer gives the chunk times as
// decoding times and guesses presentation times for some pictures only (for
// B-pictures their own chunk's time), so a copy into a container that keeps
// presentation times has to restore them: PresentationTimes orders the
// pictures as a decoder shows them and hands the chunk times out in that
// order.
//
// The order comes from the pictures' headers: MPEG-4 video and MPEG-1/2
// video by picture type (a reference picture shows after the B-pictures
// that follow it; in MPEG-4 a packed chunk counts as its reference picture,
// the placeholder after it as its B-picture), H.264 and HEVC by picture
// order count (FFmpeg's parsers read all but MPEG-4's headers), any other
// codec in decoding order. A packet is handed on once the pictures that can
// show before it have been read, and what is held stays within a fixed
// bound whatever the stream: a damaged or crafted one (a picture followed by
// packets without one, or by pictures that all show before it) would keep
// the picture waiting for a time to the end of the file, and every packet
// after it with it. Past the bound the first packet held takes the first
// chunk time not handed out and goes on; an ordinary stream stays well
// within it and keeps the times its pictures' order gives.

#include <cstdint>
#include <deque>
#include <set>
#include <tuple>

#include "export/FFmpegPacket.h"
#include "export/Mpeg4Headers.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVCodecParserContext;

namespace Storage {

class PresentationTimes {
public:
    // Packets a picture can show ahead of in decoding order (H.264 keeps
    // up to 16 pictures for reordering).
    static constexpr size_t kLookahead = 16;
    // Packets, and their bytes, held at most once Pop has handed on every
    // packet it can. An ordinary stream holds a reference picture while its
    // B-pictures (16 at most) and kLookahead packets more are read: about
    // half the packets.
    static constexpr size_t kHeldPacketsLimit = 4 * kLookahead;
    static constexpr size_t kHeldBytesLimit = size_t{32} << 20;

    explicit PresentationTimes(const AVCodecParameters& parameters);
    ~PresentationTimes();
    PresentationTimes(const PresentationTimes&) = delete;
    PresentationTimes& operator=(const PresentationTimes&) = delete;

    // The next packet of the stream, in decoding order, from the stream's
    // first packet or a key frame on.
    void Push(PacketPtr packet);
    // The stream has no more packets: every packet held gets its time.
    void Finish();
    // The first packet held, in decoding order, with its presentation time;
    // null while its time waits for later packets.
    PacketPtr Pop();

    // What is held now: packets, timed or not, and their bytes.
    size_t HeldPackets() const { return m_held.size(); }
    size_t HeldBytes() const { return m_heldBytes; }

private:
    // Presentation order: a group, a place in the group, then decoding order.
    using Key = std::tuple<int64_t, int64_t, int64_t>;
    struct Held {
        PacketPtr packet;
        Key key;
        bool timed = false;
    };

    Key KeyOf(const AVPacket& packet, int64_t index);
    // A reference picture shows after every picture read before it; a
    // B-picture, or a packet without a picture, before the last reference
    // picture.
    Key ByPictureType(bool reference, int64_t index);
    // Gives the first chunk time not handed out to a packet held.
    void Time(Held& held);
    void Assign();
    // Times the first packets held until what Pop cannot hand on is within
    // the limits.
    void Bound();

    int m_codec;
    Mpeg4Headers m_mpeg4;
    int64_t m_references = 0;  // MPEG-4, MPEG-1/2: reference pictures so far
    AVCodecParserContext* m_parser = nullptr;  // H.264, HEVC, MPEG-1/2
    AVCodecContext* m_parserCodec = nullptr;
    int64_t m_groups = 0;  // H.264, HEVC: key frames so far (each may restart the order count)
    std::deque<Held> m_held;
    size_t m_heldBytes = 0;
    int64_t m_firstHeld = 0;  // decoding index of m_held.front()
    int64_t m_pushed = 0;
    std::set<Key> m_untimed;
    std::deque<int64_t> m_chunkTimes;  // of the chunks whose time is not handed out yet
    int64_t m_lastTime;
};

}  // namespace Storage
