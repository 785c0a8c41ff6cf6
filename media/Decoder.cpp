/*
 * Decoder turns source frames into pictures drawn into a render::IMediaSample. Decode runs
 * Decompress and then Present. Decompress passes compressed frames to a CDecompressor, which is
 * looked up in a process-wide registry keyed by the decoder's address. Present first offers colour
 * YUV frames to the target as they are. Otherwise it sends them through ConvertFrame (packed or
 * decoder-owned planes) or ConvertPicture (FFmpeg pictures). Both gather the planes in Y, V, U
 * order with their row steps for ConvertPlanes, which writes them through a SampleBuffer as a
 * planar copy or as 32-bit pixels. The two member buffers are reused from call to call and only
 * ever grow.
 */
#include "media/Decoder.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <boost/format.hpp>

#include "base/Log.h"
#include "base/frames/FormatTags.h"
#include "imaging/primitives/ImageCopy.h"
#include "imaging/primitives/Yuv420ToRgb.h"
#include "imaging/primitives/YuvToBgra.h"
#include "media/Decompressor.h"
#include "render/IMediaSample.h"
#include "render/PixelCopies.h"
#include "media/FFmpegPicture.h"
#include "media/FFmpegYuvMatrix.h"
#include "media/VideoSourceInterfaces.h"

namespace filters {

namespace {

// Decompressors by decoder; shared by every decoding thread.
struct DecoderRegistry {
    std::recursive_mutex lock;
    // Keyed by the decoder's address. The raw pointer a decoder keeps into an entry stays valid
    // only while that entry remains in the map.
    std::map<const Decoder*, std::shared_ptr<CDecompressor>> map;
};

DecoderRegistry& Registry()
{
    // A function-local static is built on first use, and since C++11 its initialisation is
    // thread-safe, so the registry exists before any decoder touches it.
    static DecoderRegistry registry;
    return registry;
}

CDecompressor* GetDecompressor(const Decoder* decoder)
{
    DecoderRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    // operator[] inserts an empty shared_ptr for a decoder it has not seen, and the next line
    // fills that slot.
    auto& entry = registry.map[decoder];
    if (!entry)
        entry = std::make_shared<CDecompressor>();
    // A new stream follows: forget the codec state (Reset also sets the last
    // frame number to -1).
    entry->Reset();
    // The map keeps ownership; the caller gets a plain pointer that lives as long as the entry
    // does.
    return entry.get();
}

// A picture being written into a sample: its buffer, committed only once the
// whole picture is in it (a conversion that throws commits nothing).
class SampleBuffer {
public:
    // The sample fills in bytes per line through the out parameter `pitch`. Data() may be null
    // when the sample gives no buffer, and every caller checks for that before writing.
    SampleBuffer(render::IMediaSample& sample, int32_t w, int32_t h, int32_t& pitch, bool planar)
        : m_sample(sample)
    {
        int bytesPerLine = 0;
        m_data = sample.GetBuffer(QSize(w, h), bytesPerLine, planar);
        pitch = bytesPerLine;
    }
    uint8_t* Data() const { return m_data; }
    void Commit() { m_sample.Commit(); }

private:
    render::IMediaSample& m_sample;
    uint8_t* m_data = nullptr;
};

// Integer divisor for planar targets. For example, w 1920 and a target width of 640 give 3, while
// w 1000 and 640 give 1000/640 = 1, so there is no reduction. Non-planar targets always get 1.
int32_t Reduction(bool planar, int32_t w, TargetSize size)
{
    if (planar && size.width > 0 && size.height > 0 && w / size.width > 1)
        return w / size.width;
    return 1;
}

// Rounds halves upward: 1080 with reduction 3 gives 360, and 1081 with reduction 2 gives 540.5 +
// 0.5, floored to 541.
int32_t Reduced(int32_t value, int32_t reduction)
{
    return static_cast<int32_t>(std::floor(static_cast<double>(value) / reduction + 0.5));
}

}  // namespace

Decoder::Decoder() = default;

Decoder::~Decoder()
{
    // m_decompressor is set only once a compressed frame has been decompressed, so a decoder that
    // never met one has no entry to remove.
    if (m_decompressor != nullptr) {
        DecoderRegistry& registry = Registry();
        std::lock_guard<std::recursive_mutex> guard(registry.lock);
        // The last entry stays until the application's exit clears it.
        if (registry.map.size() > 1)
            registry.map.erase(this);
    }
}

void Decoder::ClearDecompressors()
{
    DecoderRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    registry.map.clear();
}

size_t Decoder::DecompressorCount()
{
    DecoderRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    return registry.map.size();
}

VideoFramePtr Decoder::Decompress(VideoFrame* frame)
{
    // A null frame yields an empty pointer. Decode then logs it and draws nothing.
    if (frame == nullptr)
        return {};
    if (frame->m_nFormat == FrameFormatCompressed) {
        if (m_decompressor == nullptr)
            m_decompressor = GetDecompressor(this);
        return m_decompressor->Decompress(frame, 0);
    }
    return VideoFramePtr(frame);
}

VideoFramePtr Decoder::Drain()
{
    return m_decompressor ? m_decompressor->Drain(0) : VideoFramePtr();
}

VideoFramePtr Decoder::Decode(VideoFrame* frame, render::IMediaSample* target, bool halveHeight,
                              TargetSize targetSize)
{
    VideoFramePtr out = Decompress(frame);
    if (frame != nullptr)
        Present(out, *frame, target, halveHeight, targetSize);
    else
        getDefaultDebugInstance()->Message("NULL frame from decompressor!");
    return out;
}

void Decoder::Present(const VideoFramePtr& out, const VideoFrame& frame, render::IMediaSample* target,
                      bool halveHeight, TargetSize targetSize)
{
    if (!out || out->m_pData == nullptr || target == nullptr) {
        getDefaultDebugInstance()->Message("NULL frame from decompressor!");
        return;
    }
    // The time comes from the source frame, not from the decompressed one.
    const int64_t time = FrameTimeMs(frame);
    if ((out->m_nFormat == FrameFormatYuv420 || out->m_nFormat == FrameFormatYuv422OrGray) && out->m_bColor != 0) {
        // The target receives its own reference before the hand-off. A target that refuses the
        // frame leads to the conversion below instead.
        intrusive_ptr_add_ref(out.get());
        if (target->AcceptFrame(out.get())) {
            target->SetTime(time);
            return;
        }
    }
    // With halveHeight, a 1920x1080 picture gives 1920 > 640 and 1920 < 2160, so the factor is 2.
    // A 1920x540 one fails 1920 < 1080, so the factor is 1.
    const int factor = halveHeight && out->m_nWidth > 640 && out->m_nWidth < 2 * out->m_nHeight ? 2 : 1;
    if (out->m_nFormat == FrameFormatFFmpegPicture) {
        // For this format m_pData points at a holder. When it is not ready, nothing is drawn, but
        // the time is still stamped below.
        const auto* holder = reinterpret_cast<const FFmpegPictureHolder*>(out->m_pData);
        if (holder->ready && holder->picture != nullptr)
            ConvertPicture(*holder->picture, *target, factor, targetSize);
    } else {
        ConvertFrame(*out, *target, factor, targetSize);
    }
    target->SetTime(time);
}

void Decoder::ConvertFrame(const VideoFrame& out, render::IMediaSample& target, int factor, TargetSize targetSize)
{
    const int32_t w = out.m_nWidth;
    const int32_t fullHeight = out.m_nHeight;
    // With factor 2 only half the rows are taken, and the doubled steps below make each of them
    // every second source row.
    const int32_t h = fullHeight / factor;
    if (w <= 0 || h <= 0)
        return;
    // The planes lie packed in the frame's data (4:2:0, or 4:2:2 and grey for
    // format 0), or are the decoder's own, each with its pitch.
    PicturePlanes picture;
    if (!out.GetPicturePlanes(picture)) {
        getDefaultDebugInstance()->Warning("Decoded frame %dx%d holds %u bytes, too few for its planes", w,
                                           fullHeight, out.m_cbData);
        return;
    }
    const uint8_t* planes[3] = {picture.data[0], nullptr, nullptr};
    int32_t steps[3] = {picture.pitch[0] * factor, 0, 0};
    if (picture.count == 3) {
        // The second chroma plane (V) goes first: the order the colour
        // conversion and the YV12 layout take. 4:2:2 has a chroma row per
        // luma row: every second one is taken.
        const int32_t every = out.m_nFormat == FrameFormatYuv422OrGray ? 2 : 1;
        planes[1] = picture.data[2];
        planes[2] = picture.data[1];
        // For example, a 4:2:2 chroma pitch of 960 with factor 2 gives a step of 960 * 2 * 2 =
        // 3840 bytes.
        steps[1] = picture.pitch[2] * factor * every;
        steps[2] = picture.pitch[1] * factor * every;
    }
    target.SetYuvMatrix(out.m_yuvMatrix);
    ConvertPlanes(planes, steps, w, h, target.SupportsPlanar(), out.m_yuvMatrix, target, targetSize);
}

void Decoder::ConvertPlanes(const uint8_t* planes[3], int32_t steps[3], int32_t w, int32_t h, bool planar,
                            platform::YuvMatrix matrix, render::IMediaSample& target, TargetSize targetSize)
{
    const int32_t reduction = Reduction(planar, w, targetSize);
    // With w 1920, h 1080 and reduction 3, the sample is asked for 640x360.
    const int32_t lockedW = Reduced(w, reduction);
    const int32_t lockedH = Reduced(h, reduction);
    int32_t pitch = 0;
    SampleBuffer buffer(target, lockedW, lockedH, pitch, planar);
    if (buffer.Data() == nullptr)
        return;
    if (planar) {
        render::PlaneSet set;
        for (int k = 0; k < 3; ++k) {
            set.planes[k] = planes[k];
            set.pitches[k] = steps[k];
        }
        render::CopyImagePlanes(set, QSize(w, h), buffer.Data(), pitch, lockedH, QSize(lockedW, lockedH));
        // Commit happens only after the copy; an early return on a null buffer commits nothing.
        buffer.Commit();
        return;
    }
    // Studio-range BT.601 pictures take the decoder's own conversion; others
    // the renderer's conversion with their matrix, which reads chroma of
    // half the size rounded up.
    const bool studio601 = matrix == platform::YuvMatrix::Bt601Video;
    if (planes[1] == nullptr || planes[2] == nullptr) {
        // For a non-studio 5x3 grey picture, chromaW is 3 and chromaH is 2: 6 bytes with a step of
        // 3.
        const int32_t chromaW = studio601 ? w / 2 : (w + 1) / 2;
        const int32_t chromaH = studio601 ? h / 2 : (h + 1) / 2;
        planes[1] = planes[2] =
            EnsureBuffer(m_neutralChroma,
                         studio601 ? static_cast<size_t>(w) * h / 4 : static_cast<size_t>(chromaW) * chromaH, 0x80);
        steps[1] = steps[2] = chromaW;
    }
    // The planes come in the order of the renderer's planar pictures (Y, V,
    // U); the conversion takes Y, U, V and writes the sample's byte order.
    const uint8_t* yuv[3] = {planes[0], planes[2], planes[1]};
    const int32_t yuvSteps[3] = {steps[0], steps[2], steps[1]};
    const PrimitiveStatus status =
        studio601 ? ConvertYuv420ToBgrx8uP3C4(yuv, yuvSteps, buffer.Data(), pitch, ImageSize{w, h})
                  : ConvertYuv420ToBgra8uP3C4M(yuv, yuvSteps, buffer.Data(), pitch, ImageSize{w, h}, matrix);
    // OddSize is a warning: the even part was converted.
    if (status < 0)
        throw std::runtime_error("Error converting YUV to RGB");
    buffer.Commit();
}

void Decoder::ConvertPicture(const AVFrame& picture, render::IMediaSample& target, int factor,
                             TargetSize targetSize)
{
    const int32_t w = picture.width;
    const int32_t h = picture.height / factor;
    if (w <= 0 || h <= 0 || picture.data[0] == nullptr)
        return;
    const auto format = static_cast<AVPixelFormat>(picture.format);
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P: {
        // 4:2:2 has a chroma row per luma row, so its chroma steps are doubled to take every
        // second row, as in ConvertFrame.
        const int c = format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P ? 2 : 1;
        // FFmpeg keeps U in data[1] and V in data[2]; they are swapped into the Y, V, U order
        // ConvertPlanes expects.
        const uint8_t* planes[3] = {picture.data[0], picture.data[2], picture.data[1]};
        int32_t steps[3] = {picture.linesize[0] * factor, picture.linesize[2] * factor * c,
                            picture.linesize[1] * factor * c};
        // With null chroma, ConvertPlanes supplies neutral 0x80 chroma, so grey pictures come out
        // grey.
        if (format == AV_PIX_FMT_GRAY8 || planes[1] == nullptr || planes[2] == nullptr)
            planes[1] = planes[2] = nullptr;
        const platform::YuvMatrix matrix = YuvMatrixOfPicture(picture);
        target.SetYuvMatrix(matrix);
        ConvertPlanes(planes, steps, w, h, target.SupportsPlanar(), matrix, target, targetSize);
        return;
    }
    default:
        break;
    }

    int32_t pitch = 0;
    // Packed formats are never reduced: the sample is asked for the full w x h in its non-planar
    // layout.
    SampleBuffer buffer(target, w, h, pitch, false);
    uint8_t* dst = buffer.Data();
    if (dst == nullptr)
        return;
    const int32_t srcStep = picture.linesize[0] * factor;
    switch (format) {
    case AV_PIX_FMT_BGR24:
        // Already in the sample's byte order.
        if (CopyImage8uC3AC4(picture.data[0], srcStep, dst, pitch, ImageSize{w, h}) < 0)
            throw std::runtime_error("Error converting BGR24 to RGB32");
        break;
    case AV_PIX_FMT_RGB24: {
        // Red and blue change places; the fourth byte is left as it is.
        static constexpr int32_t kOrder[4] = {2, 1, 0, 4};
        if (SwapChannels8uC3C4(picture.data[0], srcStep, dst, pitch, ImageSize{w, h}, kOrder, 0) < 0)
            throw std::runtime_error("Error converting RGB24 to RGB32");
        break;
    }
    case AV_PIX_FMT_RGB555LE:
        for (int32_t y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const uint8_t*>(picture.data[0] + static_cast<ptrdiff_t>(y) * srcStep);
            auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * pitch);
            for (int32_t x = 0; x < w; ++x) {
                // The two bytes are read as a little-endian 16-bit value, whatever the host's byte
                // order.
                const uint32_t p = static_cast<uint32_t>(src[2 * x]) | (static_cast<uint32_t>(src[2 * x + 1]) << 8);
                // Each 5-bit field is moved to the top of its own byte: red (bits 10-14) to bits
                // 19-23, green to 11-15, blue to 3-7. For example, 0x7FFF gives 0x00F8F8F8. Stored
                // on a little-endian host, this is B, G, R, 0.
                row[x] = ((p & 0x7C00u) << 9) | ((p & 0x3E0u) << 6) | ((p & 0x1Fu) << 3);
            }
        }
        break;
    case AV_PIX_FMT_GBRP: {
        // GBRP keeps G, B, R in data[0..2]; this order passes G, R, B.
        const uint8_t* planes[3] = {picture.data[0], picture.data[2], picture.data[1]};
        ConvertGbrpToRgb32(planes, srcStep, w, h, dst, pitch);
        break;
    }
    default:
        // Nothing is drawn for other formats.
        return;
    }
    // Reached only after a conversion succeeded. Unsupported formats returned above without
    // committing.
    buffer.Commit();
}

void Decoder::ConvertGbrpToRgb32(const uint8_t* const planes[3], int32_t step, int32_t w, int32_t h, uint8_t* dst,
                                 int32_t pitch)
{
    // Rows are packed with no padding (pitch w * 3). A 4x2 picture, for example, needs 24 bytes.
    uint8_t* packed = EnsureBuffer(m_packBuffer, static_cast<size_t>(w) * h * 3, 0);
    if (CopyImage8uP3C3(planes, step, packed, w * 3, ImageSize{w, h}) < 0)
        throw std::runtime_error("Error convert from planar to channels format");
    // Planes were passed G, R, B: destination B, G, R, 0.
    static constexpr int32_t kOrder[4] = {2, 0, 1, 3};
    if (SwapChannels8uC3C4(packed, w * 3, dst, pitch, ImageSize{w, h}, kOrder, 0) < 0)
        throw std::runtime_error("Error swap channels for RGB32");
}

uint8_t* Decoder::EnsureBuffer(std::vector<uint8_t>& buffer, size_t size, uint8_t fill)
{
    // Callers pass positive sizes except in one case: a studio-range grey picture smaller than
    // four pixels, whose w * h / 4 is 0, which ends here with the exception.
    if (size == 0)
        throw std::invalid_argument((boost::format("Error create cache buffer. Invalid size = %1%") % size).str());
    // The buffer only grows. A smaller request returns the larger buffer with its old contents.
    // Growing rewrites every byte with `fill`.
    if (buffer.size() < size)
        buffer.assign(size, fill);
    return buffer.data();
}

std::string GetVideoFrameCodecName(const VideoFrame* frame)
{
    if (frame == nullptr)
        return {};
    const char* name = GetVideoFormatName(GetVideoFrameFormat(frame));
    // A null name would be undefined behaviour for a std::string, so it maps to an empty string.
    return name != nullptr ? name : std::string();
}

}  // namespace filters
