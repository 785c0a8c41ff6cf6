// The frame decoder's conversions into samples: field selection, planar
// reduction, grey and 4:2:2 frames, the packed FFmpeg pixel formats, and the
// order of the sample calls and nothing committed when a conversion fails;
// the colour numbers of a picture that name no matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/Decoder.h"
#include "media/FFmpegPicture.h"
#include "media/FFmpegYuvMatrix.h"
#include "media/MediaSample.h"
#include "media/VideoSourceInterfaces.h"
#include "MediaTestSupport.h"

namespace {

// A decoded frame of the archive decoders: format -3 (4:2:0) or 0 (4:2:2 with
// colour, grey without), planes filled with y, u, v.
VideoFramePtr MakePlanarFrame(int w, int h, int format, int color, uint8_t y, uint8_t u, uint8_t v)
{
    VideoFramePtr frame(new VideoFrame("", 0), false);
    frame->m_nWidth = w;
    frame->m_nHeight = h;
    frame->m_nFormat = format;
    frame->m_bColor = color;
    const size_t luma = static_cast<size_t>(w) * h;
    // Grey frames carry no chroma. Format 0 has two chroma planes of luma/2 each (4:2:2), and -3
    // has two of luma/4 each (4:2:0). At 64x32 that totals 4096 or 3072 bytes.
    const size_t chroma = color == 0 ? 0 : format == 0 ? luma / 2 : luma / 4;
    frame->AllocData(static_cast<uint32_t>(luma + 2 * chroma));
    // The data size matches the allocation here. Tests shrink it afterwards to simulate short
    // frames.
    frame->m_cbData = static_cast<uint32_t>(luma + 2 * chroma);
    // The planes lie back to back as Y, U, V. For a grey frame both chroma memsets are
    // zero-length.
    std::memset(frame->m_pData, y, luma);
    std::memset(frame->m_pData + luma, u, chroma);
    std::memset(frame->m_pData + luma + chroma, v, chroma);
    return frame;
}

struct FieldCase {
    int w, h;
    bool halve;
    // lockedHeight is the sample height the decoder must produce for that size and halve flag.
    int lockedHeight;
};

TEST(DecoderConvertTest, InterlacedSizesKeepOneFieldWhenAsked)
{
    // 720x576 and 1920x1080 lose half their height only when halve is set. 640x480 and 1920x540
    // keep their height even with halve set.
    const FieldCase cases[] = {
        {720, 576, true, 288},  {720, 576, false, 576}, {640, 480, true, 480},
        {1920, 540, true, 540}, {1920, 1080, true, 540},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " halve " << c.halve);
        filters::Decoder decoder;
        render::ImageMediaSample sample(false);
        // The frame is grey 4:2:2 (format 0, no colour), so only luma is stored.
        VideoFramePtr frame = MakePlanarFrame(c.w, c.h, 0, 0, 100, 0, 0);
        decoder.Decode(frame.get(), &sample, c.halve, {});
        EXPECT_EQ(sample.Width(), c.w);
        EXPECT_EQ(sample.Height(), c.lockedHeight);
    }
}

TEST(DecoderConvertTest, NarrowPlanarTargetTakesEveryNthPixel)
{
    filters::Decoder decoder;
    render::ImageMediaSample sample(true);
    // The frame is colour 4:2:0 with U 60 and V 200 throughout, so the chroma planes can be
    // recognised in the output.
    VideoFramePtr frame = MakePlanarFrame(1280, 720, -3, 1, 0, 60, 200);
    for (int x = 0; x < 1280; ++x)
        frame->m_pData[x] = static_cast<uint8_t>(x);  // first luma row: a ramp
    // The target is 300x200. The decoder takes every 4th pixel on both axes: 1280 / 4 = 320 and
    // 720 / 4 = 180.
    decoder.Decode(frame.get(), &sample, false, {300, 200});
    EXPECT_EQ(sample.Width(), 320);
    EXPECT_EQ(sample.Height(), 180);
    EXPECT_TRUE(sample.Planar());
    // Sample byte 1 is source pixel 4 of the ramp, and byte 10 is pixel 40, showing the step of 4.
    EXPECT_EQ(sample.Bytes()[1], 4);
    EXPECT_EQ(sample.Bytes()[10], 40);
    // YV12: V first, then U.
    const int pitch = sample.Pitch();
    // The V plane starts right after the luma plane of pitch * 180 bytes.
    EXPECT_EQ(sample.Bytes()[pitch * 180], 200);
    // U follows V, which is a quarter of the luma plane. That puts U at pitch * 180 * 5 / 4.
    EXPECT_EQ(sample.Bytes()[pitch * 180 * 5 / 4], 60);
    EXPECT_EQ(sample.CommitCount(), 1);
}

// Logs the decoder's calls in order.
class CallLogSample : public render::ImageMediaSample {
public:
    using ImageMediaSample::ImageMediaSample;
    // Each override records its name and then forwards to the base. Commit and SetTime only
    // record, so the base sample never sees them.
    std::vector<std::string> calls;
    uchar* GetBuffer(const QSize& size, int& bytesPerLine, bool planar) override
    {
        calls.push_back(planar ? "GetBuffer planar" : "GetBuffer packed");
        return ImageMediaSample::GetBuffer(size, bytesPerLine, planar);
    }
    void Commit() override { calls.push_back("Commit"); }
    void SetTime(int64_t time) override { calls.push_back("SetTime " + std::to_string(time)); }
    bool AcceptFrame(VideoFrame* frame) override
    {
        calls.push_back("AcceptFrame");
        return ImageMediaSample::AcceptFrame(frame);
    }
    bool SupportsPlanar() override
    {
        calls.push_back("SupportsPlanar");
        return ImageMediaSample::SupportsPlanar();
    }
};

TEST(DecoderConvertTest, TheFrameIsOfferedFirstThenWrittenCommittedAndStamped)
{
    filters::Decoder decoder;
    CallLogSample sample(true);
    VideoFramePtr frame = MakePlanarFrame(64, 32, -3, 1, 120, 90, 200);
    // The expected stamp is the frame's time as the decoder computes it.
    const int64_t time = filters::FrameTimeMs(*frame);
    decoder.Decode(frame.get(), &sample, false, {});
    // The decoder offers the frame first, then asks about planar support. It gets a planar buffer
    // because the sample was built planar, commits, and stamps the time last.
    const std::vector<std::string> expected{"AcceptFrame", "SupportsPlanar", "GetBuffer planar", "Commit",
                                            "SetTime " + std::to_string(time)};
    EXPECT_EQ(sample.calls, expected);
}

TEST(DecoderConvertTest, GreyAndColourFramesToRgb)
{
    // 4:2:0 and 4:2:2 of the same colour give the same pixels; grey gets
    // neutral chroma (no cast).
    filters::Decoder decoder;
    // Default-built samples take packed pixels, so each holds 4 bytes per pixel.
    render::ImageMediaSample s420, s422, grey;
    decoder.Decode(MakePlanarFrame(64, 32, -3, 1, 120, 90, 200).get(), &s420, false, {});
    decoder.Decode(MakePlanarFrame(64, 32, 0, 1, 120, 90, 200).get(), &s422, false, {});
    decoder.Decode(MakePlanarFrame(64, 32, 0, 0, 120, 0, 0).get(), &grey, false, {});
    ASSERT_EQ(s420.Bytes().size(), 64u * 32 * 4);
    // 4:2:2 chroma repeated on each row pair equals the 4:2:0 plane, so both frames must give
    // identical bytes.
    EXPECT_EQ(s422.Bytes(), s420.Bytes());
    // Video-range BT.601 (Y 120, Cb 90, Cr 200: a red), in the sample's
    // byte order B, G, R.
    const uint8_t* p = s420.Bytes().data();
    // Worked through: Y (120 - 16) * 255 / 219 = 121.1, Cb -38 * 255 / 224 = -43.3, and Cr 72 *
    // 255 / 224 = 82.0. That gives B = 121.1 - 1.772 * 43.3 = 44 and R = 121.1 + 1.402 * 82.0 =
    // 236.
    EXPECT_EQ(p[0], 44);
    EXPECT_EQ(p[1], 78);
    EXPECT_EQ(p[2], 236);
    // Luma 16..235 spreads over 0..255.
    const uint8_t* g = grey.Bytes().data();
    // Grey luma 120 becomes (120 - 16) * 255 / 219 = 121.1, so 121 in all three channels.
    EXPECT_EQ(g[0], 121);
    EXPECT_EQ(g[1], 121);
    EXPECT_EQ(g[2], 121);
}

TEST(DecoderConvertTest, GreyAfterAPlanarRgbPictureHasNoCast)
{
    // One decoder packs a planar RGB picture, then shows a grey one: the
    // grey picture's chroma is neutral, not what the packing left behind.
    filters::Decoder decoder;
    AVFrame* picture = av_frame_alloc();
    picture->width = 64;
    picture->height = 32;
    // FFmpeg's GBRP stores G, B and R in planes 0, 1 and 2, so filling plane 2 with 255 makes a
    // pure red picture.
    picture->format = AV_PIX_FMT_GBRP;
    ASSERT_GE(av_frame_get_buffer(picture, 0), 0);
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < picture->height; ++y)
            std::memset(picture->data[plane] + y * picture->linesize[plane], plane == 2 ? 255 : 0, picture->width);
    // For FrameFormatFFmpegPicture the frame's data pointer points at a holder wrapping the
    // AVFrame, not at pixel bytes.
    filters::FFmpegPictureHolder holder{true, picture};
    VideoFramePtr packed(new VideoFrame("", 0), false);
    packed->m_nFormat = FrameFormatFFmpegPicture;
    packed->m_pData = reinterpret_cast<uint8_t*>(&holder);
    render::ImageMediaSample red(false);
    decoder.Decode(packed.get(), &red, false, {});
    // The pointer is cleared before the picture is freed and the holder leaves scope. This way the
    // frame never points at them afterwards.
    packed->m_pData = nullptr;
    av_frame_free(&picture);
    // Byte 2 is red in the sample's B, G, R order.
    ASSERT_EQ(red.Bytes()[2], 255);

    render::ImageMediaSample grey(false);
    // Every pixel must come out as plain 121. This shows the grey frame's neutral chroma is
    // rebuilt rather than left over from the RGB packing.
    decoder.Decode(MakePlanarFrame(64, 32, 0, 0, 120, 0, 0).get(), &grey, false, {});
    ASSERT_EQ(grey.Bytes().size(), 64u * 32 * 4);
    for (size_t i = 0; i < grey.Bytes().size(); i += 4) {
        ASSERT_EQ(grey.Bytes()[i], 121) << "pixel " << i / 4;
        ASSERT_EQ(grey.Bytes()[i + 1], 121) << "pixel " << i / 4;
        ASSERT_EQ(grey.Bytes()[i + 2], 121) << "pixel " << i / 4;
    }
}

TEST(DecoderConvertTest, FrameShorterThanItsPlanesIsNotRead)
{
    filters::Decoder decoder;
    render::ImageMediaSample sample;
    VideoFramePtr frame = MakePlanarFrame(64, 32, -3, 1, 1, 2, 3);
    // 2048 bytes hold only the luma, against the 3072 bytes a 64x32 4:2:0 frame needs.
    frame->m_cbData = 64 * 32;  // the chroma planes are missing
    decoder.Decode(frame.get(), &sample, false, {});
    // The short frame is refused before any buffer is asked for.
    EXPECT_EQ(sample.BufferCount(), 0);
}

TEST(DecoderConvertTest, FailedConversionCommitsNothing)
{
    // One pixel wide: the neutral chroma buffer would be 0 bytes.
    filters::Decoder decoder;
    render::ImageMediaSample sample;
    // The frame is 1x2 grey 4:2:2, so chroma is 1 / 2 = 0 samples wide and the neutral chroma
    // buffer cannot be built.
    VideoFramePtr frame = MakePlanarFrame(1, 2, 0, 0, 50, 0, 0);
    EXPECT_THROW(decoder.Decode(frame.get(), &sample, false, {}), std::invalid_argument);
    // The buffer was taken once, but the throw comes before Commit.
    EXPECT_EQ(sample.BufferCount(), 1);
    EXPECT_EQ(sample.CommitCount(), 0) << "a half-written picture is never committed";
}

TEST(DecoderConvertTest, UncompressedFrameNeedsNoDecompressor)
{
    filters::Decoder decoder;
    VideoFramePtr frame = MakePlanarFrame(16, 16, -3, 1, 1, 2, 3);
    // An uncompressed frame comes back as the same object, without a decompressor being chosen.
    VideoFramePtr out = decoder.Decompress(frame.get());
    EXPECT_EQ(out.get(), frame.get());
    EXPECT_EQ(decoder.GetCurrentDecompressor(), nullptr);
    // A null frame gives an empty result.
    EXPECT_FALSE(decoder.Decompress(nullptr));
}

// FFmpeg pictures of the packed formats, through the picture holder.
struct PackedCase {
    const char* name;
    AVPixelFormat format;
    // Only the given bytes are written into the first pixel. The other pixels keep whatever
    // av_frame_get_buffer left.
    std::vector<uint8_t> first;  // bytes of the first source pixel (plane 0 for GBRP)
    uint8_t b, g, r;             // expected sample bytes 0..2
};

TEST(DecoderConvertTest, PackedPicturesBecomeBgrx)
{
    // RGB24 stores R, G, B in memory, so its bytes 10, 20, 30 come out as B 30, G 20, R 10. BGR24
    // is already in sample order.
    const PackedCase cases[] = {
        {"RGB24", AV_PIX_FMT_RGB24, {10, 20, 30}, 30, 20, 10},
        {"BGR24", AV_PIX_FMT_BGR24, {10, 20, 30}, 10, 20, 30},
        // 0x7C1F: full red and blue, no green.
        {"RGB555", AV_PIX_FMT_RGB555LE, {0x1F, 0x7C}, 0xF8, 0x00, 0xF8},
        {"GBRP", AV_PIX_FMT_GBRP, {}, 3, 1, 2},
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* picture = av_frame_alloc();
        picture->width = 4;
        picture->height = 2;
        picture->format = c.format;
        ASSERT_GE(av_frame_get_buffer(picture, 0), 0);
        // GBRP is written plane by plane so the three values land in different planes, and B 3, G
        // 1, R 2 is checked.
        if (c.format == AV_PIX_FMT_GBRP) {
            picture->data[0][0] = 1;  // G
            picture->data[1][0] = 3;  // B
            picture->data[2][0] = 2;  // R
        } else {
            std::memcpy(picture->data[0], c.first.data(), c.first.size());
        }
        filters::FFmpegPictureHolder holder{true, picture};
        VideoFramePtr frame(new VideoFrame("", 0), false);
        frame->m_nFormat = FrameFormatFFmpegPicture;
        frame->m_pData = reinterpret_cast<uint8_t*>(&holder);
        filters::Decoder decoder;
        render::ImageMediaSample sample(true);  // packed formats ignore a planar wish
        decoder.Decode(frame.get(), &sample, false, {});
        frame->m_pData = nullptr;
        // A packed FFmpeg format yields packed pixels even though the sample was built planar.
        ASSERT_FALSE(sample.Planar());
        EXPECT_EQ(sample.Bytes()[0], c.b);
        EXPECT_EQ(sample.Bytes()[1], c.g);
        EXPECT_EQ(sample.Bytes()[2], c.r);
        av_frame_free(&picture);
    }
}

// A picture's colour numbers as libavcodec leaves them, written as the bytes
// of the enum fields (a damaged MPEG-4 header gives matrix 23, which names no
// AVColorSpace). A number that names nothing counts as the default.
TEST(DecoderConvertTest, UnknownColourNumbersGiveTheDefaultMatrix)
{
    const struct {
        const char* name;
        int colorspace;
        int range;
        AVPixelFormat format;
        // matrix is what YuvMatrixOfPicture must report for that colorspace, range and pixel
        // format.
        platform::YuvMatrix matrix;
    } cases[] = {
        {"matrix 23", 23, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt601Video},
        {"matrix 255", 255, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt601Video},
        {"matrix -1", -1, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt601Video},
        {"matrix 23, full range", 23, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt601Full},
        {"matrix 23, YUVJ", 23, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, platform::YuvMatrix::Bt601Full},
        {"range 7", AVCOL_SPC_BT709, 7, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt709Video},
        {"BT.709", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt709Video},
        {"BT.709 full", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, platform::YuvMatrix::Bt709Full},
    };
    // The default picture: BT.601, studio range; a red of that matrix.
    const auto picture = [](int colorspace, int range, AVPixelFormat format) {
        AVFrame* p = av_frame_alloc();
        p->width = 16;
        p->height = 16;
        p->format = format;
        EXPECT_GE(av_frame_get_buffer(p, 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            // 4:2:0 chroma has 8 rows for 16 luma rows. Filling linesize bytes per row covers the
            // row padding too.
            const int rows = plane == 0 ? 16 : 8;
            // Worked through: Y 81, Cb 90, Cr 240 give Y (81 - 16) * 255 / 219 = 75.7 and Cr 112 *
            // 255 / 224 = 127.5. So R = 75.7 + 1.402 * 127.5 = 254 and G is about 0, as the checks
            // below expect.
            std::memset(p->data[plane], plane == 0 ? 81 : plane == 1 ? 90 : 240,
                        static_cast<size_t>(p->linesize[plane]) * rows);
        }
        // The numbers are copied in as raw bytes so the enum fields can hold values that name no
        // enumerator.
        std::memcpy(&p->colorspace, &colorspace, sizeof colorspace);
        std::memcpy(&p->color_range, &range, sizeof range);
        return p;
    };
    // converted frees the picture it is given, so each picture is used once.
    const auto converted = [](AVFrame* p) {
        filters::FFmpegPictureHolder holder{true, p};
        VideoFramePtr frame(new VideoFrame("", 0), false);
        frame->m_nFormat = FrameFormatFFmpegPicture;
        frame->m_pData = reinterpret_cast<uint8_t*>(&holder);
        filters::Decoder decoder;
        render::ImageMediaSample sample(false);
        decoder.Decode(frame.get(), &sample, false, {});
        frame->m_pData = nullptr;
        av_frame_free(&p);
        return sample.Bytes();
    };
    // The reference bytes come from an unspecified colorspace at studio range, which is the
    // default matrix.
    const std::vector<uint8_t> standard = converted(picture(AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P));
    ASSERT_EQ(standard.size(), 16u * 16 * 4);
    EXPECT_GE(standard[2], 250);
    EXPECT_LE(standard[1], 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* p = picture(c.colorspace, c.range, c.format);
        EXPECT_EQ(filters::YuvMatrixOfPicture(*p), c.matrix);
        const std::vector<uint8_t> bytes = converted(p);
        // A case that falls back to the default must match the reference byte for byte. Any other
        // matrix must change the bytes.
        if (c.matrix == platform::YuvMatrix::Bt601Video)
            EXPECT_EQ(bytes, standard);
        else
            EXPECT_NE(bytes, standard);
    }
}

// The visual object headers of an MPEG-4 elementary stream rewritten to carry
// a colour description whose matrix is `matrix`: ffmpeg's encoder writes none
// (and cannot write a number that names no matrix). Byte layout of the
// header after its start code 00 00 01 B5: is_visual_object_identifier (1
// bit, then 4 + 3 bits when set), visual_object_type (4), video_signal_type
// (1), and when that is set video_format (3), video_range (1),
// colour_description (1) and primaries, transfer and matrix (8 each); then
// stuffing: a 0 bit and 1 bits up to the byte's end.
std::vector<uint8_t> WithColourMatrix(const std::vector<uint8_t>& stream, uint8_t matrix)
{
    // out collects the stream with each header rewritten, and at is where copying resumes in the
    // source.
    std::vector<uint8_t> out;
    size_t at = 0;
    const uint8_t header[4] = {0, 0, 1, 0xB5};
    for (;;) {
        // The search starts at the next 00 00 01 B5 at or after at. Bytes before it are copied
        // unchanged.
        const auto found = std::search(stream.begin() + static_cast<ptrdiff_t>(at), stream.end(), header, header + 4);
        const size_t start = static_cast<size_t>(found - stream.begin());
        out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(at), found);
        if (found == stream.end())
            return out;
        out.insert(out.end(), header, header + 4);
        // bit indexes the source bitstream, starting just after the start code.
        size_t bit = (start + 4) * 8;
        // read takes bits most significant first and advances bit. write appends to bits in the
        // same order.
        const auto read = [&](int count) {
            uint32_t value = 0;
            for (int i = 0; i < count; ++i, ++bit)
                value = (value << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1u);
            return value;
        };
        std::vector<bool> bits;
        const auto write = [&](uint32_t value, int count) {
            for (int i = count - 1; i >= 0; --i)
                bits.push_back(((value >> i) & 1u) != 0);
        };
        const uint32_t identified = read(1);
        write(identified, 1);
        // When the identifier bit is set, its 4 + 3 bits of verid and priority are copied across.
        if (identified != 0)
            write(read(7), 7);
        write(read(4), 4);  // visual_object_type: video
        // The source header must carry no signal type, so whatever follows is only stuffing and
        // can be replaced.
        EXPECT_EQ(read(1), 0u) << "the encoder writes no signal type";
        // This sets video_signal_type so that format, range and colour description follow.
        write(1, 1);
        write(5, 3);  // video_format: unspecified
        write(0, 1);  // studio range
        // This sets colour_description so the three 8-bit codes follow.
        write(1, 1);
        write(2, 8);  // primaries and transfer unspecified
        write(2, 8);
        write(matrix, 8);
        write(0, 1);
        while (bits.size() % 8 != 0)
            write(1, 1);
        // The bit list, now a whole number of bytes, is packed most significant first. The new
        // header is 5 or 6 bytes against the 1 or 2 it replaces, which is why the stream grows.
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t k = 0; k < 8; ++k)
                byte = static_cast<uint8_t>((byte << 1) | (bits[i + k] ? 1 : 0));
            out.push_back(byte);
        }
        // The old stuffing up to the next start code is dropped.
        at = (bit + 7) / 8;
        while (at + 2 < stream.size() && !(stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1))
            ++at;
    }
}

// An MPEG-4 stream whose header carries matrix 23: FFmpeg hands the number
// on in the picture, and the frame decoder converts the picture with the
// default matrix.
TEST(DecoderConvertTest, AnMpeg4HeaderWithAnUnknownMatrixDecodesWithTheDefault)
{
    using namespace mediatest;
    const std::string plain = ScratchDir() + "/matrix.m4v";
    const std::string patched = ScratchDir() + "/matrix23.m4v";
    // -f m4v writes a raw MPEG-4 elementary stream, where the visual object header can be found by
    // its start code.
    ASSERT_TRUE(EncodeTestPattern(plain, 64, 48, 3, "mpeg4", "-f m4v"));
    {
        std::ifstream in(plain, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<uint8_t> rewritten = WithColourMatrix(bytes, 23);
        // The stream must grow, which shows at least one header was rewritten.
        ASSERT_GT(rewritten.size(), bytes.size());
        std::ofstream(patched, std::ios::binary)
            .write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
    }
    const std::vector<Packet> packets = ReadPackets(patched);
    ASSERT_FALSE(packets.empty());
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    bool decoded = false;
    for (const Packet& p : packets) {
        ASSERT_EQ(av_new_packet(packet, static_cast<int>(p.data.size())), 0);
        std::memcpy(packet->data, p.data.data(), p.data.size());
        ASSERT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        // Packets are fed until libavcodec returns the first picture. A receive result other than
        // 0 means none is ready yet.
        if (avcodec_receive_frame(context, picture) == 0) {
            decoded = true;
            break;
        }
    }
    ASSERT_TRUE(decoded);
    int number = 0;
    // The field is read as a raw int because 23 names no AVColorSpace value.
    std::memcpy(&number, &picture->colorspace, sizeof number);
    EXPECT_EQ(number, 23) << "the header's matrix reaches the picture";

    // Unlike converted above, this lambda does not free the picture, so the same picture can be
    // converted twice.
    const auto convert = [](AVFrame* p) {
        filters::FFmpegPictureHolder holder{true, p};
        VideoFramePtr frame(new VideoFrame("", 0), false);
        frame->m_nFormat = FrameFormatFFmpegPicture;
        frame->m_pData = reinterpret_cast<uint8_t*>(&holder);
        filters::Decoder decoder;
        render::ImageMediaSample sample(false);
        decoder.Decode(frame.get(), &sample, false, {});
        frame->m_pData = nullptr;
        return sample.Bytes();
    };
    const std::vector<uint8_t> shown = convert(picture);
    const int unspecified = AVCOL_SPC_UNSPECIFIED;
    // Marking the same picture's colorspace as unspecified must give identical bytes, so matrix 23
    // was treated as the default.
    std::memcpy(&picture->colorspace, &unspecified, sizeof unspecified);
    EXPECT_EQ(shown, convert(picture));
    ASSERT_EQ(shown.size(), 64u * 48 * 4);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

}  // namespace

namespace {

VideoFramePtr UntaggedCompressedFrame()
{
    VideoFramePtr frame(new VideoFrame("", 0), false);
    // The frame is compressed with 8 zero bytes and no codec set, so no decompressor can produce a
    // picture from it.
    frame->m_nFormat = FrameFormatCompressed;
    frame->m_nWidth = 16;
    frame->m_nHeight = 16;
    frame->AllocData(8);
    frame->m_cbData = 8;
    std::memset(frame->m_pData, 0, 8);
    return frame;
}

TEST(DecoderRegistryTest, EntriesLiveWithTheirDecodersAndTheLastOneStays)
{
    // The shared registry is cleared first so the counts below start from zero.
    filters::Decoder::ClearDecompressors();
    auto first = std::make_unique<filters::Decoder>();
    auto second = std::make_unique<filters::Decoder>();
    VideoFramePtr frame = UntaggedCompressedFrame();
    // Decompression fails, yet each decoder still gets its own registry entry.
    EXPECT_FALSE(first->Decompress(frame.get()));
    EXPECT_FALSE(second->Decompress(frame.get()));
    EXPECT_NE(first->GetCurrentDecompressor(), nullptr);
    EXPECT_NE(first->GetCurrentDecompressor(), second->GetCurrentDecompressor());
    EXPECT_EQ(filters::Decoder::DecompressorCount(), 2u);
    first.reset();
    // Destroying the first decoder removes its entry. Destroying the last one leaves its entry in
    // place.
    EXPECT_EQ(filters::Decoder::DecompressorCount(), 1u);
    second.reset();
    EXPECT_EQ(filters::Decoder::DecompressorCount(), 1u);
    filters::Decoder::ClearDecompressors();
    EXPECT_EQ(filters::Decoder::DecompressorCount(), 0u);
}

TEST(DecoderRegistryTest, MissingPictureIsLoggedAndReturned)
{
    filters::Decoder decoder;
    render::ImageMediaSample sample;
    VideoFramePtr frame = UntaggedCompressedFrame();
    // With no picture, Decode returns false and asks the sample for no buffer.
    EXPECT_FALSE(decoder.Decode(frame.get(), &sample, false, {}));
    EXPECT_EQ(sample.BufferCount(), 0);
    // This clears the entry the decoder leaves behind, so later tests start empty.
    filters::Decoder::ClearDecompressors();
}

}  // namespace
