// Archive pictures keep their levels. Grey bands encoded full range (MJPEG as
// recorders store it, in each chroma layout, and H.264 flagged full range) and
// studio range (plain H.264), stored in an archive file and decoded through the
// channel's chain (archive reader, decoding source, codec add-on, frame
// decoder), show within 2 levels of FFmpeg's own RGB decode: converted to RGB
// as a saved frame is, and drawn on the software device and on both OpenGL
// paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <boost/make_shared.hpp>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "MediaTestSupport.h"
#include "media/Decoder.h"
#include "media/DecompressedVideoSource.h"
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

struct StreamCase {
    const char* name;
    const char* encoder;
    const char* args;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c)
{
    return out << c.name;
}

const StreamCase kStreams[] = {
    {"MJPEG420", "mjpeg", "-pix_fmt yuvj420p"},
    {"MJPEG422", "mjpeg", "-pix_fmt yuvj422p"},
    // Brought to 4:2:0 by the add-on's scaler.
    {"MJPEG444", "mjpeg", "-pix_fmt yuvj444p"},
    {"H264FullRange", "libx264", "-pix_fmt yuvj420p"},
    {"H264StudioRange", "libx264", "-pix_fmt yuv420p"},
};

std::string StartDisplay()
{
    return testsupport::StartXApplication("test_media");
}

class ArchiveLevelsTest : public ::testing::TestWithParam<StreamCase>
{
protected:
    void SetUp() override
    {
        UseProjectAddon();
        if (!HasEncoder(GetParam().encoder))
            GTEST_SKIP() << "ffmpeg has no encoder " << GetParam().encoder;
        bands = testsupport::MakeGreyBands(dir.Path(), GetParam().encoder, GetParam().args, 3, kStart, 200);
        ASSERT_EQ(bands.frames.size(), 3u) << "ffmpeg could not make the pictures";
        const std::string path = dir.File("0001._01");
        testsupport::WriteBytes(path, testsupport::BuildArchiveFile(bands.frames));
        auto frontEnd = boost::make_shared<Storage::VindaraFileFS>(path);
        frontEnd->Open(false);
        source = filters::CreateArchiveChannelSource(frontEnd, L"1");
        ASSERT_TRUE(source);
        source->Seek(kStart);
        frame = source->GetCurrentFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->m_nWidth, GreyBands::kWidth);
        ASSERT_EQ(frame->m_nHeight, GreyBands::kHeight);
    }

    testsupport::ArchiveTempDir dir;
    GreyBands bands;
    boost::shared_ptr<filters::IVideoSource> source;
    VideoFrame* frame = nullptr;  // the source's current picture
};

// Converted to RGB (the saved frame's path) with FFmpeg's levels.
TEST_P(ArchiveLevelsTest, PicturesConvertToRgbWithFfmpegsLevels)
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
TEST_P(ArchiveLevelsTest, PicturesShowFfmpegsLevelsOnBothDevices)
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

INSTANTIATE_TEST_SUITE_P(Streams, ArchiveLevelsTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

}  // namespace
