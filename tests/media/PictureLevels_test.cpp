// Pictures keep their levels and colours. Bands encoded full range (MJPEG as
// recorders store it, in each chroma layout, and H.264 flagged full range,
// BT.601 and BT.709) and studio range (H.264, BT.601 and BT.709) show within
// 2 levels of FFmpeg's own RGB decode: as archive frames decoded through the
// channel's chain (archive reader, decoding source, codec add-on, frame
// decoder) and as media files decoded by FFmpeg, converted to RGB as a saved
// frame is, and drawn on the software device and on both OpenGL paths. Grey
// bands check the ranges; coloured ones the matrices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <boost/make_shared.hpp>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "MediaTestSupport.h"
#include "media/Decoder.h"
#include "media/DecompressedVideoSource.h"
#include "media/FFmpegSource.h"
#include "media/MediaSample.h"
#include "render/D3DRendererDevice.h"
#include "render/OGLRendererDevice.h"
#include "render/RendererPin.h"
#include "support/ArchiveFileWriter.h"
#include "support/GreyBands.h"
#include "support/XApplication.h"

using namespace mediatest;
using testsupport::GreyBands;

namespace {

constexpr int64_t kStart = 1700000000000;  // ms since 1970

constexpr GreyBands::Colours kColours = GreyBands::kColours;
constexpr const char* kFull709 = testsupport::kFullRangeBt709Args;
constexpr const char* kStudio709 = testsupport::kStudioRangeBt709Args;

struct StreamCase {
    const char* name;
    const char* encoder;
    const char* args;
    GreyBands::Colours colours = GreyBands::kGreys;
    // Whether the stream is tried as a media file too (the frame decoder
    // draws no 4:4:4 picture of a media file).
    bool mediaFile = true;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c)
{
    return out << c.name;
}

const StreamCase kStreams[] = {
    {"MJPEG420", "mjpeg", "-pix_fmt yuvj420p"},
    {"MJPEG422", "mjpeg", "-pix_fmt yuvj422p"},
    // Brought to 4:2:0 by the add-on's scaler.
    {"MJPEG444", "mjpeg", "-pix_fmt yuvj444p", GreyBands::kGreys, false},
    {"H264FullRange", "libx264", "-pix_fmt yuvj420p"},
    {"H264StudioRange", "libx264", "-pix_fmt yuv420p"},
    {"MJPEGColours", "mjpeg", "-pix_fmt yuvj420p", kColours},
    {"H264FullRangeColours", "libx264", "-pix_fmt yuvj420p", kColours},
    {"H264StudioRangeColours", "libx264", "-pix_fmt yuv420p", kColours},
    // As IP cameras send H.264.
    {"H264FullRangeBt709", "libx264", kFull709, kColours},
    {"H264FullRangeBt709Greys", "libx264", kFull709},
    {"H264StudioRangeBt709", "libx264", kStudio709, kColours},
};

// Where the picture comes from: an archive camera or a media file.
enum class Origin { Archive, MediaFile };

std::ostream& operator<<(std::ostream& out, Origin origin)
{
    return out << (origin == Origin::Archive ? "archive" : "media file");
}

using LevelsCase = std::tuple<StreamCase, Origin>;

std::vector<LevelsCase> LevelsCases()
{
    std::vector<LevelsCase> cases;
    for (const StreamCase& stream : kStreams) {
        cases.emplace_back(stream, Origin::Archive);
        if (stream.mediaFile)
            cases.emplace_back(stream, Origin::MediaFile);
    }
    return cases;
}

std::string StartDisplay()
{
    return testsupport::StartXApplication("test_media");
}

class PictureLevelsTest : public ::testing::TestWithParam<LevelsCase>
{
protected:
    void SetUp() override
    {
        UseProjectAddon();
        const auto& [stream, origin] = GetParam();
        if (!HasEncoder(stream.encoder))
            GTEST_SKIP() << "ffmpeg has no encoder " << stream.encoder;
        if (origin == Origin::Archive)
            OpenArchive(stream);
        else
            OpenMediaFile(stream);
        ASSERT_NE(frame, nullptr);
        if (origin == Origin::Archive) {
            ASSERT_EQ(frame->m_nWidth, GreyBands::kWidth);
            ASSERT_EQ(frame->m_nHeight, GreyBands::kHeight);
        }
    }

    void TearDown() override
    {
        // The media file's frame only points at its source's picture.
        if (filePicture)
            filePicture->m_pData = nullptr;
    }

    void OpenArchive(const StreamCase& stream)
    {
        bands = testsupport::MakeGreyBands(dir.Path(), stream.encoder, stream.args, 3, kStart, 200, stream.colours);
        ASSERT_EQ(bands.frames.size(), 3u) << "ffmpeg could not make the pictures";
        const std::string path = dir.File("0001._01");
        testsupport::WriteBytes(path, testsupport::BuildArchiveFile(bands.frames));
        auto frontEnd = boost::make_shared<Storage::VindaraFileFS>(path);
        frontEnd->Open(false);
        source = filters::CreateArchiveChannelSource(frontEnd, L"1");
        ASSERT_TRUE(source);
        source->Seek(kStart);
        frame = source->GetCurrentFrame();
    }

    void OpenMediaFile(const StreamCase& stream)
    {
        const std::string path = dir.File("bands.mkv");
        bands = testsupport::MakeGreyBandsFile(path, stream.encoder, stream.args, 3, stream.colours);
        ASSERT_FALSE(bands.referenceRgb.empty()) << "ffmpeg could not make the file";
        ASSERT_TRUE(file.Open(path, ""));
        file.Seek(0);
        ASSERT_TRUE(file.IsFrameReady());
        filePicture = VideoFramePtr(new VideoFrame("", 0), false);
        filePicture->m_nFormat = FrameFormatFFmpegPicture;
        filePicture->m_pData = reinterpret_cast<uint8_t*>(file.GetPictureHolder());
        filePicture->m_cbData = sizeof(filters::FFmpegPictureHolder);
        frame = filePicture.get();
    }

    testsupport::ArchiveTempDir dir;
    GreyBands bands;
    boost::shared_ptr<filters::IVideoSource> source;
    filters::FFmpegVideoSource file;
    VideoFramePtr filePicture;
    VideoFrame* frame = nullptr;  // the picture shown
};

// Converted to RGB (the saved frame's path) with FFmpeg's levels.
TEST_P(PictureLevelsTest, PicturesConvertToRgbWithFfmpegsLevels)
{
    render::ImageMediaSample rgb(false);
    filters::Decoder decoder;
    decoder.Decode(frame, &rgb, false, filters::TargetSize{});
    ASSERT_EQ(rgb.CommitCount(), 1);
    ASSERT_EQ(rgb.Width(), GreyBands::kWidth);
    testsupport::ExpectGreyBands(bands, [&](int x, int y) {
        const uint8_t* p = rgb.Bytes().data() + y * rgb.Pitch() + x * 4;
        return uint32_t(0xFF000000u) | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    });
}

// Drawn unscaled on the software device and on OpenGL converting on the
// processor and through its program.
TEST_P(PictureLevelsTest, PicturesShowFfmpegsLevelsOnBothDevices)
{
    if (StartDisplay().empty())
        GTEST_SKIP() << "this process runs a non-X application (run the case on its own)";
    QWidget window;
    window.resize(128, 64);
    ASSERT_TRUE(render::OGLRendererDevice::PrepareGLWindow(&window));
    using Where = render::OGLRendererDevice::Options::CpuPictures;
    struct Device {
        const char* name;
        std::unique_ptr<render::IRendererDevice> device;
    };
    Device devices[3];
    devices[0] = {"software", std::make_unique<render::D3DRendererDevice>()};
    for (const Where where : {Where::Always, Where::Never}) {
        render::OGLRendererDevice::Options options;
        options.cpuPictures = where;
        devices[where == Where::Always ? 1 : 2] = {where == Where::Always ? "OpenGL, processor" : "OpenGL, program",
                                                   std::make_unique<render::OGLRendererDevice>(options)};
    }
    for (Device& d : devices) {
        SCOPED_TRACE(d.name);
        render::IRendererDevice& device = *d.device;
        bool created = false;
        device.Create(d.device.get() == devices[0].device.get() ? nullptr : &window, QSize(128, 64), created);
        ASSERT_TRUE(created);
        render::MediaSample sample;
        sample.SetTexture(device.CreateTexture(QSize(16, 16), false));
        filters::Decoder decoder;
        decoder.Decode(frame, &sample, false, filters::TargetSize{});
        const render::TexturePtr texture = sample.GetTexture();
        device.BeginScene();
        device.SetViewport(QRect(0, 0, 128, 64));
        device.SetBlendMode(0);
        device.SetTexture(render::TexturePtr(), false);
        device.DrawQuad(QRectF(0, 0, 128, 64), QRectF(), 0xFF00FF00u, 0);
        device.SetTexture(texture, false);
        device.DrawQuad(QRectF(0, 0, GreyBands::kWidth, GreyBands::kHeight), texture->GetSourceRect(), 0xFFFFFFFFu,
                        0);
        device.SetTexture(render::TexturePtr(), false);
        device.EndScene();
        device.CopyToBackBuffer(QRect(0, 0, 128, 64));
        QImage image(128, 64, QImage::Format_RGB32);
        device.ReadPixels(QRect(0, 0, 128, 64), image.bits(), static_cast<int>(image.bytesPerLine()));
        testsupport::ExpectGreyBands(bands, [&](int x, int y) { return image.pixel(x, y); });
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PictureLevelsTest,
                         ::testing::ValuesIn(LevelsCases()),
                         [](const ::testing::TestParamInfo<LevelsCase>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Origin::Archive ? "Archive" : "MediaFile");
                         });

}  // namespace
