#include "export/Mpeg4Headers.h"

namespace Storage {

namespace {

constexpr uint8_t kVopStartCode = 0xB6;
constexpr uint8_t kFirstLayerStartCode = 0x20;
constexpr uint8_t kLastLayerStartCode = 0x2F;
// FFmpeg's largest placeholder (mpeg4_unpack_bframes).
constexpr size_t kPlaceholderMaxSize = 19;

// MSB-first bits of a byte range; reading past its end fails the reader.
class Bits {
public:
    Bits(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t Read(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_position >= m_size * 8) {
                m_failed = true;
                return 0;
            }
            value = (value << 1) | ((m_data[m_position / 8] >> (7 - m_position % 8)) & 1u);
            ++m_position;
        }
        return value;
    }
    bool Failed() const { return m_failed; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    bool m_failed = false;
};

// Offset of the byte after the next start code prefix 00 00 01 at or after
// `from`; `size` when there is none.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from)
{
    for (size_t i = from; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    return size;
}

// The time increment width of a video object layer header (the bytes after
// its start code): rectangular and grey-scale shapes; 0 when unreadable.
int TimeIncrementBits(const uint8_t* data, size_t size)
{
    Bits bits(data, size);
    bits.Read(1);  // random_accessible_vol
    bits.Read(8);  // video_object_type_indication
    uint32_t verid = 1;
    if (bits.Read(1) != 0) {  // is_object_layer_identifier
        verid = bits.Read(4);
        bits.Read(3);  // priority
    }
    if (bits.Read(4) == 15) {  // aspect_ratio_info: extended PAR
        bits.Read(8);
        bits.Read(8);
    }
    if (bits.Read(1) != 0) {  // vol_control_parameters
        bits.Read(2);         // chroma_format
        bits.Read(1);         // low_delay
        if (bits.Read(1) != 0) {  // vbv_parameters
            bits.Read(15);
            bits.Read(1);
            bits.Read(15);
            bits.Read(1);
            bits.Read(15);
            bits.Read(1);
            bits.Read(3);
            bits.Read(11);
            bits.Read(1);
            bits.Read(15);
            bits.Read(1);
        }
    }
    const uint32_t shape = bits.Read(2);
    if (shape == 3 && verid != 1)
        bits.Read(4);  // video_object_layer_shape_extension
    if (bits.Read(1) != 1)  // marker
        return 0;
    const uint32_t resolution = bits.Read(16);
    if (bits.Read(1) != 1 || bits.Failed() || resolution == 0)
        return 0;
    // As FFmpeg counts them: the bits that hold resolution - 1, at least 1.
    int width = 1;
    while (width < 16 && (resolution - 1) >> width != 0)
        ++width;
    return width;
}

}  // namespace

void Mpeg4Headers::ReadHeaders(const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return;
    for (size_t at = NextStartCode(data, size, 0); at < size; at = NextStartCode(data, size, at)) {
        const uint8_t code = data[at];
        if (code == kVopStartCode)
            return;
        if (code >= kFirstLayerStartCode && code <= kLastLayerStartCode) {
            if (const int width = TimeIncrementBits(data + at + 1, size - at - 1))
                m_timeIncrementBits = width;
        }
    }
}

Mpeg4Headers::Picture Mpeg4Headers::ReadPacket(const uint8_t* data, size_t size)
{
    Picture picture;
    if (data == nullptr)
        return picture;
    ReadHeaders(data, size);
    size_t first = size;
    for (size_t at = NextStartCode(data, size, 0); at < size; at = NextStartCode(data, size, at)) {
        if (data[at] != kVopStartCode)
            continue;
        if (picture.count++ == 0)
            first = at + 1;
    }
    if (picture.count == 0)
        return picture;
    Bits bits(data + first, size - first);
    static constexpr PictureType kTypes[] = {PictureType::I, PictureType::P, PictureType::B, PictureType::S};
    picture.type = kTypes[bits.Read(2)];
    if (m_timeIncrementBits == 0) {
        picture.coded = !(picture.count == 1 && size <= kPlaceholderMaxSize);
        return picture;
    }
    while (bits.Read(1) != 0 && !bits.Failed()) {
    }  // modulo_time_base
    const bool marked = bits.Read(1) == 1;
    bits.Read(m_timeIncrementBits);
    const bool markedAgain = bits.Read(1) == 1;
    const bool coded = bits.Read(1) == 1;
    if (bits.Failed() || !marked || !markedAgain)
        picture.coded = !(picture.count == 1 && size <= kPlaceholderMaxSize);
    else
        picture.coded = coded;
    return picture;
}

}  // namespace Storage
