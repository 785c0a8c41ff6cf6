#pragma once
// What a stream copy needs to know of an MPEG-4 Part 2 (ASP) packet without
// decoding it: the type of its first picture (VOP) and whether that picture
// is coded at all. Xvid and DivX store B-frames "packed" in AVI: a chunk
// holds a reference picture and the B-picture shown before it, and a chunk
// with a single not-coded picture (a placeholder of a few bytes) follows in
// the B-picture's place. The placeholder after an I-picture comes flagged as
// a key frame, though nothing decodes from it.
//
// Whether a picture is coded is read after its time increment, whose width
// comes from the video object layer header (in the stream's set-up bytes or
// in the packets themselves); until one is seen, FFmpeg's rule stands in: a
// packet of one picture and at most 19 bytes is a placeholder.

#include <cstddef>
#include <cstdint>

namespace Storage {

class Mpeg4Headers {
public:
    enum class PictureType { None, I, P, B, S };

    struct Picture {
        PictureType type = PictureType::None;  // of the first picture; None without one
        bool coded = true;
        int count = 0;  // pictures (VOP start codes) in the packet
    };

    // Reads the video object layer headers among the bytes (the stream's
    // set-up bytes, or a packet), keeping the last one's time increment
    // width.
    void ReadHeaders(const uint8_t* data, size_t size);
    // The first picture of a packet, after the headers it carries.
    Picture ReadPacket(const uint8_t* data, size_t size);

    // A key frame a decoder can start from: a coded I-picture first.
    static bool StartsDecoding(const Picture& picture)
    {
        return picture.type == PictureType::I && picture.coded;
    }

private:
    int m_timeIncrementBits = 0;  // 0 until a layer header is read
};

}  // namespace Storage
