#include "export/PresentationTimes.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Storage {

namespace {

size_t Bytes(const AVPacket& packet)
{
    return static_cast<size_t>(std::max(packet.size, 0));
}

bool IsMpeg12Video(int codec)
{
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

}  // namespace

PresentationTimes::PresentationTimes(const AVCodecParameters& parameters)
    : m_codec(parameters.codec_id), m_lastTime(AV_NOPTS_VALUE)
{
    if (m_codec == AV_CODEC_ID_MPEG4) {
        m_mpeg4.ReadHeaders(parameters.extradata, static_cast<size_t>(std::max(parameters.extradata_size, 0)));
    } else if (m_codec == AV_CODEC_ID_H264 || m_codec == AV_CODEC_ID_HEVC || IsMpeg12Video(m_codec)) {
        m_parser = av_parser_init(m_codec);
        m_parserCodec = avcodec_alloc_context3(nullptr);
        if (m_parser == nullptr || m_parserCodec == nullptr ||
            avcodec_parameters_to_context(m_parserCodec, &parameters) < 0) {
            // Without the parser the pictures keep their decoding order.
            av_parser_close(m_parser);
            m_parser = nullptr;
        } else {
            m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        }
    }
}

PresentationTimes::~PresentationTimes()
{
    av_parser_close(m_parser);
    avcodec_free_context(&m_parserCodec);
}

PresentationTimes::Key PresentationTimes::KeyOf(const AVPacket& packet, int64_t index)
{
    if (m_codec == AV_CODEC_ID_MPEG4) {
        const Mpeg4Headers::Picture picture = m_mpeg4.ReadPacket(packet.data, static_cast<size_t>(packet.size));
        // A B-picture, a placeholder (not coded: it stands for the B-picture
        // packed before it) and a packet without a picture show before the
        // last reference picture; a reference picture after every picture
        // read before it.
        return ByPictureType(picture.coded && picture.type != Mpeg4Headers::PictureType::None &&
                                 picture.type != Mpeg4Headers::PictureType::B,
                             index);
    }
    if (m_parser != nullptr) {
        // The MPEG-1/2 parser keeps the type of the last picture it read: a
        // packet without a picture leaves the type unset.
        m_parser->pict_type = AV_PICTURE_TYPE_NONE;
        uint8_t* frame = nullptr;
        int frameSize = 0;
        av_parser_parse2(m_parser, m_parserCodec, &frame, &frameSize, packet.data, packet.size, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        // MPEG-1/2 video: by picture type, as MPEG-4 video above (a packet
        // without a picture shows before the last reference picture).
        if (IsMpeg12Video(m_codec)) {
            const int type = m_parser->pict_type;
            return ByPictureType(type != AV_PICTURE_TYPE_NONE && type != AV_PICTURE_TYPE_B, index);
        }
        // A key frame (in HEVC an IDR, CRA or BLA picture) may restart the
        // order count (an IDR or BLA picture does), and every picture decoded
        // after it shows after every picture decoded before it, but for those
        // that show before it (leading pictures of an open group, which count
        // lower than the key frame).
        if (m_parser->key_frame == 1)
            ++m_groups;
        return {m_groups, m_parser->output_picture_number, index};
    }
    return {0, 0, index};
}

PresentationTimes::Key PresentationTimes::ByPictureType(bool reference, int64_t index)
{
    if (reference)
        ++m_references;
    return {m_references, reference ? 1 : 0, index};
}

void PresentationTimes::Push(PacketPtr packet)
{
    if (!packet)
        return;
    int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (time == AV_NOPTS_VALUE)
        time = m_lastTime == AV_NOPTS_VALUE ? 0 : m_lastTime + std::max<int64_t>(packet->duration, 1);
    m_lastTime = time;
    m_chunkTimes.push_back(time);
    const Key key = KeyOf(*packet, m_pushed++);
    m_untimed.insert(key);
    m_heldBytes += Bytes(*packet);
    m_held.push_back({std::move(packet), key, false});
    while (m_untimed.size() > kLookahead)
        Assign();
    Bound();
}

void PresentationTimes::Time(Held& held)
{
    held.packet->pts = m_chunkTimes.front();
    held.timed = true;
    m_chunkTimes.pop_front();
    m_untimed.erase(held.key);
}

void PresentationTimes::Assign()
{
    // The first picture shown of those without a time takes the first chunk
    // time not handed out.
    Time(m_held[static_cast<size_t>(std::get<2>(*m_untimed.begin()) - m_firstHeld)]);
}

void PresentationTimes::Bound()
{
    // The packets Pop hands on now do not count.
    size_t first = 0;
    size_t bytes = m_heldBytes;
    const auto skipTimed = [&] {
        for (; first < m_held.size() && m_held[first].timed; ++first)
            bytes -= Bytes(*m_held[first].packet);
    };
    skipTimed();
    while (first < m_held.size() && (m_held.size() - first > kHeldPacketsLimit || bytes > kHeldBytesLimit)) {
        // Its time waits on packets further on than any ordinary stream
        // needs: it takes the next chunk time as it stands.
        Time(m_held[first]);
        skipTimed();
    }
}

void PresentationTimes::Finish()
{
    while (!m_untimed.empty())
        Assign();
}

PacketPtr PresentationTimes::Pop()
{
    if (m_held.empty() || !m_held.front().timed)
        return nullptr;
    PacketPtr packet = std::move(m_held.front().packet);
    m_held.pop_front();
    m_heldBytes -= Bytes(*packet);
    ++m_firstHeld;
    return packet;
}

}  // namespace Storage
