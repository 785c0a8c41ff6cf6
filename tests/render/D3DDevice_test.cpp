// The Direct3D 9 device over the software device: creation and resets,
// textures in both layouts and filters, blending, strips and clipping,
// device loss, and whole frames captured through the renderer.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "platform/YuvMatrix.h"
#include "render/BasicRenderer.h"
#include "render/D3DRendererDevice.h"
#include "render/RendererPin.h"
#include "support/RecordingDevice.h"

namespace {

namespace d3d = platform::d3d9;
using render::D3DRendererDevice;

// Each constant is opaque (alpha 0xFF in the top byte of the 0xAARRGGBB QRgb layout), so a pixel
// read back from an RGB32 capture can be compared to it with plain equality.
constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// Returns the largest absolute difference over red, green and blue, ignoring alpha. For example,
// (255, 0, 0) against (250, 3, 0) gives 5, which EXPECT_NEAR_RGB then compares with its tolerance.
int Distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Studio-range BT.601 YCbCr (the default of planar pictures) as 0..255 RGB.
QRgb Studio601(double y, double u, double v)
{
    // Clamps before rounding, so values that fall outside the gamut saturate at 0 or 255 instead
    // of wrapping when cast to int.
    auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
    // Expands studio range: luma 16..235 becomes 0..255 and chroma is centred on 128 and scaled by
    // 255/224. Luma 235 gives (235 - 16) * 255 / 219 = 255 and luma 16 gives 0.
    y = (y - 16) * 255 / 219, u = (u - 128) * 255 / 224, v = (v - 128) * 255 / 224;
    // With neutral chroma (u = v = 128) all three channels equal the expanded luma. Studio601(200,
    // 128, 128) gives (200 - 16) * 255 / 219 = 214.25, so the result is grey 214.
    return qRgb(c(y + 1.402 * v), c(y - 0.344136 * u - 0.714136 * v), c(y + 1.772 * u));
}

// On failure both colours are printed in hex. Because this is a macro, the actual and expected
// expressions are each evaluated twice: once in Distance and once in the message.
#define EXPECT_NEAR_RGB(actual, expected, tolerance)                                                          \
    EXPECT_LE(Distance(actual, expected), tolerance) << std::hex << "actual " << (actual) << " expected " \
                                                     << (expected)

// An 8 x 8 image in four quadrants: red, green / white, blue.
void FillQuadrants(render::ITexture& texture)
{
    int pitch = 0;
    // Asks for an 8 x 8 packed (non-planar) buffer. The call writes the row pitch, which can be
    // wider than 8 * 4 bytes, so every row is addressed through the pitch.
    uchar* bits = texture.GetBuffer(QSize(8, 8), pitch, false);
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Rows 0..3 hold red on the left and green on the right; rows 4..7 hold white on the
            // left and blue on the right.
            const QRgb c = y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kWhite : kBlue);
            // The QRgb is copied in host byte order as four bytes per pixel, which is the layout
            // the packed buffer takes.
            std::memcpy(bits + y * pitch + x * 4, &c, 4);
        }
    // Commit makes what was written the texture's content. Every drawing in these tests comes
    // after it.
    texture.Commit();
}

// Each test gets a fresh device built on the software Direct3D object, created without a window
// and with a 64 x 64 back buffer.
class D3DDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bool created = false;
        // created is an out parameter. It is true here for a new device; the reset tests show it
        // comes back false when an existing device is reset.
        device.Create(nullptr, QSize(64, 64), created);
        ASSERT_TRUE(created);
        ASSERT_TRUE(device.IsReady());
    }

    // A scene over the whole 64 x 64 back buffer, cleared to black.
    void Begin()
    {
        // Begin always restores the full viewport, blend mode 0 (replace) and no texture. The
        // opaque black quad therefore clears every pixel, and the tests treat 0xFF000000 as "not
        // drawn".
        device.BeginScene();
        device.SetViewport(QRect(0, 0, 64, 64));
        device.SetBlendMode(0);
        device.SetTexture(nullptr, false);
        device.DrawQuad(QRectF(0, 0, 64, 64), QRectF(), 0xFF000000, 0);
    }

    QImage Capture(const QRect& rect = QRect(0, 0, 64, 64))
    {
        // The scene is ended before reading, so the capture holds what was drawn in it.
        device.EndScene();
        QImage image(rect.size(), QImage::Format_RGB32);
        // The image is prefilled with a marker colour, so any pixel that ReadPixels does not write
        // stays recognisable.
        image.fill(0xFF123456);
        device.ReadPixels(rect, image.bits(), image.bytesPerLine());
        return image;
    }

    // Declared before device because device is initialised from it; member initialisation follows
    // declaration order.
    d3d::Direct3DPtr d3d = d3d::Direct3DCreate9(32);
    D3DRendererDevice device{d3d};
};

TEST(D3DDeviceCreation, OnlyTheReferenceDeviceExistsAndWithoutItCreationThrows)
{
    // A default-constructed device makes its own Direct3D object. Its description shows that the
    // reference rasteriser was chosen.
    D3DRendererDevice device;
    bool created = false;
    device.Create(nullptr, QSize(320, 200), created);
    EXPECT_TRUE(created);
    EXPECT_TRUE(device.IsReady());
    EXPECT_EQ(device.GetDescription(), "Direct3D 9.0 REF renderer.");
    EXPECT_TRUE(device.SupportsYV12());

    auto none = d3d::Direct3DCreate9(32);
    // With the reference device switched off no device type is left, so Create throws a
    // std::exception carrying this message and the device stays not ready.
    none->refAvailable = false;
    D3DRendererDevice failing(none);
    try {
        failing.Create(nullptr, QSize(320, 200), created);
        FAIL() << "no device was possible";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Create device error!");
    }
    EXPECT_FALSE(failing.IsReady());
}

TEST(D3DDeviceCreation, WithoutYV12ConversionTexturesRefusePlanarBuffers)
{
    auto d3d = d3d::Direct3DCreate9(32);
    d3d->yv12Available = false;
    D3DRendererDevice device(d3d);
    // A texture made before the device exists follows the probe made later.
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    bool created = false;
    device.Create(nullptr, QSize(64, 64), created);
    EXPECT_FALSE(texture->SupportsPlanar());
    int pitch = 0;
    // Without YV12 support a request for a planar buffer returns null, while a packed buffer of
    // the same size is still handed out.
    EXPECT_EQ(texture->GetBuffer(QSize(16, 16), pitch, true), nullptr);
    EXPECT_NE(texture->GetBuffer(QSize(16, 16), pitch, false), nullptr);
}

TEST(D3DDeviceCreation, TheBackBufferOnlyGrowsInStepsOf256)
{
    D3DRendererDevice device;
    bool created = false;
    device.Create(nullptr, QSize(640, 480), created);
    d3d::SurfacePtr back;
    ASSERT_EQ(device.Device()->GetBackBuffer(back), d3d::Result::Ok);
    // The first creation uses the requested 640 x 480 exactly; rounding applies only when the
    // buffer has to grow.
    EXPECT_EQ(back->GetDesc().width, 640);
    EXPECT_EQ(back->GetDesc().height, 480);

    // Shrinking to 600 x 400 keeps the device ready. Growing to 700 x 500 passes the current size,
    // so the device stops being ready until Create resets it.
    device.Resize(QSize(600, 400));
    EXPECT_TRUE(device.IsReady()) << "a smaller window never resets";
    device.Resize(QSize(700, 500));
    EXPECT_FALSE(device.IsReady());
    created = true;
    device.Create(nullptr, QSize(700, 500), created);
    EXPECT_FALSE(created) << "a reset, not a new device";
    EXPECT_TRUE(device.IsReady());
    ASSERT_EQ(device.Device()->GetBackBuffer(back), d3d::Result::Ok);
    // After the reset each dimension is rounded up to a multiple of 256: 700 becomes 768 and 500
    // becomes 512.
    EXPECT_EQ(QSize(back->GetDesc().width, back->GetDesc().height), QSize(768, 512));
}

TEST_F(D3DDeviceTest, QuadsShowTheTextureTurnedByTheirRotation)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    FillQuadrants(*texture);
    // Only 8 x 8 of the 16 x 16 texture was filled, so the part that holds the picture is the
    // top-left half in each direction, 0..0.5.
    EXPECT_EQ(texture->GetSourceRect(), QRectF(0, 0, 0.5, 0.5));
    // Corner k of the target shows source corner (k + rotation / 90) mod 4,
    // counting top-left, top-right, bottom-right, bottom-left.
    const std::array<QRgb, 4> source{kRed, kGreen, kBlue, kWhite};
    // The probes sit 4 pixels inside each corner of the 64 x 64 target, clear of the boundaries
    // between quadrants.
    const std::array<QPoint, 4> at{QPoint(4, 4), QPoint(59, 4), QPoint(59, 59), QPoint(4, 59)};
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        Begin();
        device.SetTexture(texture, false);
        device.DrawQuad(QRectF(0, 0, 64, 64), texture->GetSourceRect(), 0xFFFFFFFF, rotation);
        const QImage image = Capture();
        // Each rotation's capture is written next to the test binaries so it can be looked at.
        image.save(QString(GAVEX_TEST_BINARY_DIR "/d3d_rotation_%1.png").arg(rotation));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(image.pixel(at[k]), source[(k + rotation / 90) % 4]) << "corner " << k;
    }
}

TEST_F(D3DDeviceTest, PlanarFramesAreExpandedFromStudioRange)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    ASSERT_TRUE(texture->SupportsPlanar());
    int pitch = 0;
    uchar* bits = texture->GetBuffer(QSize(16, 16), pitch, true);
    ASSERT_NE(bits, nullptr);
    // For a 16 x 16 planar buffer the luma pitch equals the width. The plane offsets below depend
    // on that.
    ASSERT_EQ(pitch, 16);
    // Luma: 200 on the left, 60 on the right; chroma: neutral above, (U 90,
    // V 200) below.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            bits[y * pitch + x] = x < 8 ? 200 : 60;
    // The V plane follows the 16 luma rows and comes before U, as in YV12. Each chroma plane has
    // half the pitch and 8 rows, so U starts at 256 + 8 * 8 = 320.
    uchar* v = bits + pitch * 16;
    uchar* u = v + pitch / 2 * 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Chroma rows 0..3 cover luma rows 0..7, which is the upper half of the quad.
            v[y * pitch / 2 + x] = y < 4 ? 128 : 200;
            u[y * pitch / 2 + x] = y < 4 ? 128 : 90;
        }
    texture->Commit();
    Begin();
    device.SetTexture(texture, false);
    device.DrawQuad(QRectF(0, 0, 64, 64), texture->GetSourceRect(), 0xFFFFFFFF, 0);
    const QImage image = Capture();
    image.save(GAVEX_TEST_BINARY_DIR "/d3d_yv12.png");
    // Planar textures with no matrix set are expected to use studio-range BT.601, as the Studio601
    // comment states.
    const auto expected = Studio601;
    // Tolerance 2: rounding of 8-bit samples.
    EXPECT_NEAR_RGB(image.pixel(10, 10), expected(200, 128, 128), 2);
    EXPECT_NEAR_RGB(image.pixel(50, 10), expected(60, 128, 128), 2);
    EXPECT_NEAR_RGB(image.pixel(10, 50), expected(200, 90, 200), 2);
    EXPECT_NEAR_RGB(image.pixel(50, 50), expected(60, 90, 200), 2);
    // The texture reads back what the device converted.
    QImage read(16, 16, QImage::Format_RGB32);
    // Texel (2, 12) has luma 200 and lower-half chroma, so reading the texture back gives the same
    // colour as the drawn lower-left quadrant.
    texture->ReadPixels(QRect(0, 0, 16, 16), read.bits(), read.bytesPerLine());
    EXPECT_NEAR_RGB(read.pixel(2, 12), expected(200, 90, 200), 2);
}

// The RGB of Y, U, V under a matrix, from its published factors.
QRgb Expected(platform::YuvMatrix matrix, double y, double u, double v)
{
    // Same clamp-then-round as Studio601.
    auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
    struct Factors {
        double kr, kb;
        bool full;
    };
    // Both BT.709 matrices use Kr 0.2126 and Kb 0.0722; both BT.601 matrices use 0.299 and 0.114.
    // Bt601Video, and any other matrix value, falls through to studio-range BT.601.
    const Factors f = matrix == platform::YuvMatrix::Bt709Video   ? Factors{0.2126, 0.0722, false}
                      : matrix == platform::YuvMatrix::Bt601Full ? Factors{0.299, 0.114, true}
                      : matrix == platform::YuvMatrix::Bt709Full ? Factors{0.2126, 0.0722, true}
                                                                  : Factors{0.299, 0.114, false};
    const double kg = 1 - f.kr - f.kb;
    // Studio range is expanded exactly as in Studio601. Full range keeps luma as it is and only
    // recentres the chroma on zero.
    if (!f.full)
        y = (y - 16) * 255 / 219, u = (u - 128) * 255 / 224, v = (v - 128) * 255 / 224;
    else
        u -= 128, v -= 128;
    // R = Y + 2(1 - Kr)V and B = Y + 2(1 - Kb)U. For BT.601 these factors are 1.402 and 1.772, the
    // same as in Studio601. Green is then solved from Y = Kr R + Kg G + Kb B.
    const double r = y + 2 * (1 - f.kr) * v;
    const double b = y + 2 * (1 - f.kb) * u;
    const double g = (y - f.kr * r - f.kb * b) / kg;
    return qRgb(c(r), c(g), c(b));
}

// One picture case: a matrix and a single Y, U, V that every pixel of the picture takes.
struct RangeCase {
    platform::YuvMatrix matrix;
    int y, u, v;
};

// Studio black and white, a saturated colour and full-range and BT.709
// pictures, as each drawing path shows them: unscaled, scaled with and
// without smoothing (straight into the scene), turned (through the device
// texture and the rasteriser), and read back from the texture.
TEST_F(D3DDeviceTest, PlanarPicturesAreExpandedToFullRangeOnEveryPath)
{
    using platform::YuvMatrix;
    // Luma 16 and 235 under the studio matrices must reach 0 and 255. Under Bt601Full the same
    // values must stay dark grey and light grey, and under Bt709Full luma 0 and 255 are the
    // extremes.
    const RangeCase cases[] = {
        {YuvMatrix::Bt601Video, 16, 128, 128},  {YuvMatrix::Bt601Video, 235, 128, 128},
        {YuvMatrix::Bt601Video, 170, 166, 16},  {YuvMatrix::Bt601Video, 81, 90, 240},
        {YuvMatrix::Bt709Video, 16, 128, 128},  {YuvMatrix::Bt709Video, 235, 128, 128},
        {YuvMatrix::Bt709Video, 145, 54, 34},   {YuvMatrix::Bt601Full, 16, 128, 128},
        {YuvMatrix::Bt601Full, 235, 128, 128},  {YuvMatrix::Bt601Full, 100, 200, 60},
        {YuvMatrix::Bt709Full, 0, 128, 128},    {YuvMatrix::Bt709Full, 255, 128, 128},
        {YuvMatrix::Bt709Full, 144, 82, 54},    {YuvMatrix::Bt709Full, 100, 200, 60},
    };
    struct Path {
        const char* name;
        QRectF target;
        bool smooth;
        int rotation;
    };
    // Unscaled draws 16 x 16 at (8, 8). Enlarged stretches with smoothing to 64 x 40. Shrunk point
    // squeezes to 7 x 5 without smoothing. Turned covers the whole buffer at 180 degrees.
    const Path paths[] = {{"unscaled", QRectF(8, 8, 16, 16), false, 0},
                          {"enlarged", QRectF(0, 0, 64, 40), true, 0},
                          {"shrunk point", QRectF(3, 5, 7, 5), false, 0},
                          {"turned", QRectF(0, 0, 64, 64), false, 180}};
    for (const RangeCase& c : cases) {
        const QRgb expected = Expected(c.matrix, c.y, c.u, c.v);
        for (const Path& path : paths) {
            SCOPED_TRACE(testing::Message() << path.name << " matrix " << static_cast<int>(c.matrix) << " Y " << c.y
                                            << " U " << c.u << " V " << c.v);
            // A new texture for each path, created with that path's smoothing flag.
            const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), path.smooth);
            int pitch = 0;
            uchar* bits = texture->GetBuffer(QSize(16, 16), pitch, true);
            ASSERT_NE(bits, nullptr);
            // The offsets assume a pitch of 16, the value the studio-range test asserts for a 16 x
            // 16 planar buffer: 256 luma bytes, V at byte 256 and U at 256 * 5 / 4 = 320, each 8 x
            // 8.
            std::memset(bits, c.y, 16 * 16);
            std::memset(bits + 16 * 16, c.v, 8 * 8);
            std::memset(bits + 16 * 16 * 5 / 4, c.u, 8 * 8);
            texture->SetYuvMatrix(c.matrix);
            texture->Commit();
            Begin();
            device.SetTexture(texture, path.smooth);
            device.DrawQuad(path.target, texture->GetSourceRect(), 0xFFFFFFFF, path.rotation);
            const QImage image = Capture();
            // Every target has integer edges, so the aligned rectangle is the target itself. For
            // example, (3, 5, 7, 5) covers pixels 3..9 and 5..9.
            const QRect drawn = path.target.toAlignedRect();
            // Both far corners and the centre are checked with a tolerance of 1, which covers
            // rounding in the conversion.
            for (const QPoint& p : {drawn.topLeft(), drawn.bottomRight(), drawn.center()})
                EXPECT_NEAR_RGB(image.pixel(p), expected, 1) << p.x() << "," << p.y();
            // The pixel just outside each side must still be black, so the quad spills by no
            // pixel. The check is skipped where the quad touches the buffer's edge, as the
            // enlarged and turned paths do.
            if (drawn.left() > 0) {
                EXPECT_EQ(image.pixel(drawn.left() - 1, drawn.top()), 0xFF000000u) << "nothing left of the quad";
            }
            if (drawn.right() < 63) {
                EXPECT_EQ(image.pixel(drawn.right() + 1, drawn.bottom()), 0xFF000000u) << "nothing right of it";
            }
            QImage read(16, 16, QImage::Format_RGB32);
            texture->ReadPixels(QRect(0, 0, 16, 16), read.bits(), read.bytesPerLine());
            // Texel (7, 7) lies inside the uniform picture, so reading back from the texture must
            // match the drawn colour.
            EXPECT_NEAR_RGB(read.pixel(7, 7), expected, 1);
        }
    }
}

// A channel redrawn in later passes: a newly committed picture replaces the
// kept one, an unchanged one is drawn as before, and a scissor limits the
// drawing to its area, the picture's pixels inside it where they belong.
TEST_F(D3DDeviceTest, RedrawnPicturesFollowCommitsAndTheScissor)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), true);
    // Writes luma `left` into columns 0..7 and `right` into columns 8..15.
    auto deliver = [&](int left, int right) {
        int pitch = 0;
        uchar* bits = texture->GetBuffer(QSize(16, 16), pitch, true);
        ASSERT_NE(bits, nullptr);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                bits[y * pitch + x] = static_cast<uchar>(x < 8 ? left : right);
        // 16 * 8 bytes of 128 cover both 8 x 8 chroma planes at pitch 16, so the chroma stays
        // neutral.
        std::memset(bits + 16 * 16, 128, 16 * 8);
        texture->Commit();
    };
    // An empty QRect() scissor leaves the whole quad drawn, as the first three draws show.
    auto draw = [&](const QRect& scissor) {
        Begin();
        device.SetScissor(scissor);
        device.SetTexture(texture, true);
        // The 48-pixel-wide quad from x = 4 spreads 3 pixels over each texel. Pixel x = 10 maps to
        // texel 2 (left half) and x = 45 maps to texel 13 (right half).
        device.DrawQuad(QRectF(4, 4, 48, 40), texture->GetSourceRect(), 0xFFFFFFFF, 0);
        return Capture();
    };
    const QRgb black = Studio601(16, 128, 128), white = Studio601(235, 128, 128);
    deliver(16, 235);
    QImage image = draw(QRect());
    // Exact equality: uniform neighbouring texels leave no rounding room even with smoothing.
    EXPECT_EQ(image.pixel(10, 20), black);
    EXPECT_EQ(image.pixel(45, 20), white);
    image = draw(QRect());
    EXPECT_EQ(image.pixel(10, 20), black) << "unchanged: drawn as before";
    EXPECT_EQ(image.pixel(45, 20), white);
    deliver(235, 16);
    image = draw(QRect());
    EXPECT_EQ(image.pixel(10, 20), white) << "a new commit is drawn";
    EXPECT_EQ(image.pixel(45, 20), black);
    // Only the scissor's part is drawn (Begin cleared the scene to black
    // before the scissor was set).
    deliver(235, 235);
    // The scissor spans x 30..59 and y 10..29. Pixel (45, 35) lies below it and (10, 20) lies to
    // its left.
    image = draw(QRect(30, 10, 30, 20));
    EXPECT_EQ(image.pixel(45, 20), white) << "inside the scissor";
    EXPECT_EQ(image.pixel(30, 10), white) << "the scissor's corner";
    EXPECT_EQ(image.pixel(45, 35), 0xFF000000u) << "below the scissor: not drawn";
    EXPECT_EQ(image.pixel(10, 20), 0xFF000000u) << "left of the scissor: not drawn";
}

TEST_F(D3DDeviceTest, ABufferChangingLayoutIsLaidOutAgain)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    // The texture first holds the packed quadrants and is bound to the device in that layout.
    FillQuadrants(*texture);
    Begin();
    device.SetTexture(texture, false);
    int pitch = 0;
    // The same texture is then asked for a planar 8 x 8 buffer. The pitch still follows the
    // 16-pixel allocation.
    uchar* bits = texture->GetBuffer(QSize(8, 8), pitch, true);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(pitch, 16);
    std::memset(bits, 150, 16 * 16);
    // Neutral chroma is written from the end of the 8 luma rows onward, over the first luma fill,
    // so only the planar chroma offsets matter.
    std::memset(bits + 16 * 8, 128, 16 * 8 * 3 / 4);
    texture->Commit();
    // The texture is bound again after the Commit that changed its layout. Both corners then show
    // the planar grey, and none of the earlier quadrants remain.
    device.SetTexture(texture, false);
    device.DrawQuad(QRectF(0, 0, 64, 64), texture->GetSourceRect(), 0xFFFFFFFF, 0);
    const QImage image = Capture();
    EXPECT_NEAR_RGB(image.pixel(10, 10), Studio601(150, 128, 128), 2);
    EXPECT_NEAR_RGB(image.pixel(50, 50), Studio601(150, 128, 128), 2);
}

TEST_F(D3DDeviceTest, BlendModesUseTheColourOrTheTexturesPremultipliedAlpha)
{
    // Mode 1: an untextured half-transparent black quad over white.
    Begin();
    device.SetTexture(nullptr, false);
    device.DrawQuad(QRectF(0, 0, 64, 64), QRectF(), 0xFFFFFFFF, 0);
    device.SetBlendMode(1);
    // Mode 1 takes alpha from the colour: 0x80 black over white gives 255 * (255 - 128) / 255 =
    // 127 on every channel.
    device.DrawQuad(QRectF(0, 0, 32, 64), QRectF(), 0x80000000, 0);
    // Mode 2: a texture of premultiplied half-transparent red over white.
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    int pitch = 0;
    uchar* bits = texture->GetBuffer(QSize(16, 16), pitch, false);
    for (int i = 0; i < 16 * 16; ++i) {
        // Premultiplied red at alpha 0x80: red 0x80, green and blue 0.
        const quint32 c = 0x80800000;
        std::memcpy(bits + i * 4, &c, 4);
    }
    texture->Commit();
    device.SetBlendMode(2);
    device.SetTexture(texture, false);
    // The vertex colour has alpha 0, yet the texture still shows, so mode 2 takes its alpha from
    // the texture. Over white, red becomes 128 + 255 * 127 / 255 = 255 and green becomes 0 + 127 =
    // 127.
    device.DrawQuad(QRectF(32, 0, 32, 64), texture->GetSourceRect(), 0x00FFFFFF, 0);
    const QImage image = Capture();
    EXPECT_NEAR_RGB(image.pixel(10, 10), qRgb(127, 127, 127), 1);
    EXPECT_NEAR_RGB(image.pixel(50, 10), qRgb(255, 127, 127), 1);
}

TEST_F(D3DDeviceTest, SmoothTexturesFilterAndUseMipLevels)
{
    // A one-pixel checkerboard shrunk eightfold: point sampling keeps pure
    // black or white, mip levels give grey.
    auto checker = [](render::ITexture& texture) {
        int pitch = 0;
        uchar* bits = texture.GetBuffer(QSize(64, 64), pitch, false);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // A pixel is white where x + y is odd, so neighbouring pixels always differ.
                const quint32 c = (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000;
                std::memcpy(bits + y * pitch + x * 4, &c, 4);
            }
        texture.Commit();
    };
    const render::TexturePtr sharp = device.CreateTexture(QSize(16, 16), false);
    const render::TexturePtr smooth = device.CreateTexture(QSize(16, 16), true);
    checker(*sharp);
    checker(*smooth);
    Begin();
    device.SetTexture(sharp, false);
    // 64 texels land on 8 pixels, an eightfold shrink. Point sampling lands on single texels; the
    // mip levels average them.
    device.DrawQuad(QRectF(0, 0, 8, 8), sharp->GetSourceRect(), 0xFFFFFFFF, 0);
    device.SetTexture(smooth, true);
    device.DrawQuad(QRectF(16, 0, 8, 8), smooth->GetSourceRect(), 0xFFFFFFFF, 0);
    // Magnified two texels, black and white, blend bilinearly.
    const render::TexturePtr pair = device.CreateTexture(QSize(2, 1), true);
    int pitch = 0;
    uchar* bits = pair->GetBuffer(QSize(2, 1), pitch, false);
    const quint32 ends[2] = {0xFF000000, 0xFFFFFFFF};
    std::memcpy(bits, ends, 8);
    pair->Commit();
    device.SetTexture(pair, true);
    // Two texels are stretched over 64 pixels. With bilinear filtering green must rise from x = 20
    // through 30 to 40.
    device.DrawQuad(QRectF(0, 32, 64, 8), pair->GetSourceRect(), 0xFFFFFFFF, 0);
    const QImage image = Capture();
    image.save(GAVEX_TEST_BINARY_DIR "/d3d_filters.png");
    const int sharpGrey = qGreen(image.pixel(3, 3));
    // Without smoothing the pixel is pure black or pure white. With smoothing it must fall within
    // 8 of mid grey.
    EXPECT_TRUE(sharpGrey == 0 || sharpGrey == 255) << sharpGrey;
    EXPECT_NEAR(qGreen(image.pixel(19, 3)), 128, 8);
    // The texture coordinates wrap: the gradient runs from the middle of the
    // black texel to the middle of the white one.
    EXPECT_LT(qGreen(image.pixel(20, 35)), qGreen(image.pixel(30, 35)));
    EXPECT_LT(qGreen(image.pixel(30, 35)), qGreen(image.pixel(40, 35)));
}

TEST_F(D3DDeviceTest, ANewSmoothFlagTakesEffectAtTheNextUpload)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    auto* ours = dynamic_cast<render::D3DTexture*>(texture.get());
    ASSERT_NE(ours, nullptr);
    FillQuadrants(*texture);
    Begin();
    device.SetTexture(texture, false);
    // The texture was uploaded without smoothing, so its device texture has a single level and no
    // mips.
    const d3d::TexturePtr first = ours->GetDeviceTexture(false);
    EXPECT_EQ(first->GetLevelCount(), 1);
    // The device takes the texture when it draws with it.
    device.SetTexture(texture, true);
    device.DrawQuad(QRectF(0, 0, 8, 8), texture->GetSourceRect(), 0xFFFFFFFF, 0);
    EXPECT_FALSE(ours->IsSmooth()) << "nothing pending: the flag stays";
    EXPECT_EQ(device.Device()->State().mipFilter, d3d::Filter::None);
    // Only after a new Commit does the upload follow the flag: more than one level, linear mip
    // filtering and anisotropic minification.
    texture->Commit();
    device.SetTexture(texture, true);
    device.DrawQuad(QRectF(0, 0, 8, 8), texture->GetSourceRect(), 0xFFFFFFFF, 0);
    EXPECT_TRUE(ours->IsSmooth());
    EXPECT_GT(ours->GetDeviceTexture(true)->GetLevelCount(), 1);
    EXPECT_EQ(device.Device()->State().mipFilter, d3d::Filter::Linear);
    EXPECT_EQ(device.Device()->State().minFilter, d3d::Filter::Anisotropic);
}

TEST_F(D3DDeviceTest, ConvertedTexturesUploadOnlyTheFirstRectangleOfAnUpdate)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), true);
    QImage source(16, 16, QImage::Format_RGB32);
    source.fill(kGreen);
    const std::vector<QRect> rects{QRect(0, 0, 4, 4), QRect(8, 8, 4, 4)};
    // Two dirty rectangles are passed. Pixel (1, 1) lies in the first and (9, 9) in the second, so
    // reading back shows which were uploaded.
    texture->Update(source.constBits(), source.size(), source.bytesPerLine(), &rects);
    QImage read(16, 16, QImage::Format_RGB32);
    read.fill(0);
    texture->ReadPixels(QRect(0, 0, 16, 16), read.bits(), read.bytesPerLine());
    EXPECT_EQ(read.pixel(1, 1), kGreen);
    EXPECT_NE(read.pixel(9, 9), kGreen);
}

TEST_F(D3DDeviceTest, StripsAreClippedToTheViewport)
{
    Begin();
    // The viewport covers buffer pixels 16..47 in each direction, and the strip's coordinates are
    // relative to it.
    device.SetViewport(QRect(16, 16, 32, 32));
    device.SetTexture(nullptr, false);
    // A strip reaching far outside the 32 x 32 viewport (coordinates are
    // relative to it).
    std::vector<render::MeshVertex> mesh(4);
    const double corners[4][2] = {{-100, -100}, {200, -100}, {-100, 200}, {200, 200}};
    for (int i = 0; i < 4; ++i) {
        mesh[i].values[0] = corners[i][0];
        mesh[i].values[1] = corners[i][1];
        mesh[i].values[2] = 1;
    }
    std::vector<std::uint8_t> bytes;
    device.ConvertVertices(mesh, bytes);
    // 24 bytes for each converted vertex, four vertices.
    ASSERT_EQ(bytes.size(), 4u * 24);
    device.DrawStrip(bytes.data(), static_cast<int>(bytes.size()));
    const QImage image = Capture();
    // Untextured strips take the vertex colour 0xFFFF00FF (magenta).
    EXPECT_EQ(image.pixel(16, 16), 0xFFFF00FFu);
    EXPECT_EQ(image.pixel(47, 47), 0xFFFF00FFu);
    EXPECT_EQ(image.pixel(15, 15), 0xFF000000u);
    EXPECT_EQ(image.pixel(48, 30), 0xFF000000u);
}

// What a scene under a scissor must hold: each primitive's pixels (target
// pixels whose centres lie inside it, in viewport coordinates) limited by
// the viewport and the scissor, replacing or blended over what is below.
class ScissorModel {
public:
    // Only pixels inside both the viewport and the scissor can change. A scissor that does not
    // meet the viewport gives an empty clip, and the model stays black.
    ScissorModel(const QRect& viewport, const QRect& scissor) : m_viewport(viewport), m_clip(viewport & scissor)
    {
        // Starts black, matching the scene Begin clears.
        m_image.fill(0xFF000000u);
    }

    // target: integer edges, viewport coordinates; alpha 255 replaces.
    void Draw(const QRect& target, QRgb colour, int alpha = 255)
    {
        // The target is shifted from viewport to buffer coordinates and cut to the clip. QRect's
        // bottom and right edges are inclusive, hence the <= in the loops.
        const QRect pixels = target.translated(m_viewport.topLeft()) & m_clip;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QRgb old = m_image.pixel(x, y);
                // Rounded blend: with alpha 0x80, white over black gives (255 * 128 + 127) / 255 =
                // 128. Alpha 255 gives the source exactly.
                auto mix = [&](int s, int d) { return (s * alpha + d * (255 - alpha) + 127) / 255; };
                m_image.setPixel(x, y, qRgb(mix(qRed(colour), qRed(old)), mix(qGreen(colour), qGreen(old)),
                                            mix(qBlue(colour), qBlue(old))));
            }
    }

    const QImage& Image() const { return m_image; }

private:
    QRect m_viewport;
    QRect m_clip;
    QImage m_image{64, 64, QImage::Format_RGB32};
};

// A scissor holds for every kind of primitive (fills and pictures on the
// direct paths, blended fills, turned pictures and strips on the
// rasteriser) whether it was set before or after the viewport, and a
// scissor reaching past the viewport lets no more through than the
// viewport does. The next scene is drawn without it.
TEST_F(D3DDeviceTest, EveryPrimitiveStaysInsideTheScissorAndTheViewportInEitherOrder)
{
    struct Case {
        const char* name;
        bool scissorFirst;
        QRect viewport;
        QRect scissor;
    };
    // The last case puts the scissor at 0..9, wholly outside the viewport at 20..49, so nothing at
    // all may be drawn.
    const Case cases[] = {
        {"scissor, then viewport", true, QRect(16, 8, 40, 48), QRect(8, 20, 30, 30)},
        {"viewport, then scissor", false, QRect(16, 8, 40, 48), QRect(8, 20, 30, 30)},
        {"scissor past the viewport, set first", true, QRect(20, 20, 24, 24), QRect(4, 4, 56, 30)},
        {"scissor past the viewport, set last", false, QRect(20, 20, 24, 24), QRect(4, 4, 56, 30)},
        {"scissor past the target", true, QRect(8, 8, 48, 48), QRect(30, 30, 100, 100)},
        {"scissor beside the viewport", false, QRect(20, 20, 30, 30), QRect(0, 0, 10, 10)},
    };
    const QRgb kYellow = 0xFFFFFF00u, kMagenta = 0xFFFF00FFu;
    const render::TexturePtr packed = device.CreateTexture(QSize(16, 16), false);
    const render::TexturePtr planar = device.CreateTexture(QSize(16, 16), false);
    {
        int pitch = 0;
        // An 8 x 8 opaque blue packed picture.
        uchar* bits = packed->GetBuffer(QSize(8, 8), pitch, false);
        ASSERT_NE(bits, nullptr);
        for (int i = 0; i < 8 * 8; ++i)
            std::memcpy(bits + (i / 8) * pitch + (i % 8) * 4, &kBlue, 4);
        packed->Commit();
        bits = planar->GetBuffer(QSize(8, 8), pitch, true);
        ASSERT_NE(bits, nullptr);
        // Luma 235 with neutral chroma expands to white under the default studio range, which is
        // why the model draws the planar quad as kWhite.
        std::memset(bits, 235, static_cast<std::size_t>(pitch) * 8);
        std::memset(bits + pitch * 8, 128, static_cast<std::size_t>(pitch) * 8 / 2);
        planar->Commit();
    }
    std::vector<render::MeshVertex> mesh(4);
    // In viewport coordinates, so the model takes it as the rectangle (30, 30, 30, 30).
    const double corners[4][2] = {{30, 30}, {60, 30}, {30, 60}, {60, 60}};
    for (int i = 0; i < 4; ++i) {
        mesh[i].values[0] = corners[i][0];
        mesh[i].values[1] = corners[i][1];
        mesh[i].values[2] = 1;
    }
    std::vector<std::uint8_t> strip;
    device.ConvertVertices(mesh, strip);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        if (c.scissorFirst)
            device.SetScissor(c.scissor);
        device.SetViewport(c.viewport);
        if (!c.scissorFirst)
            device.SetScissor(c.scissor);
        ScissorModel model(c.viewport, c.scissor);
        // An opaque fill and a picture, on the direct paths.
        device.SetTexture(nullptr, false);
        // Each draw is mirrored in the model with the colour it must leave. The fills reach past
        // every edge so that the clip decides.
        device.DrawQuad(QRectF(-10, -10, 20, 200), QRectF(), kGreen, 0);
        model.Draw(QRect(-10, -10, 20, 200), kGreen);
        device.SetTexture(packed, false);
        device.DrawQuad(QRectF(22, -8, 100, 20), packed->GetSourceRect(), kWhite, 0);
        // The packed picture is modulated by white, so it stays blue.
        model.Draw(QRect(22, -8, 100, 20), kBlue);
        device.SetTexture(planar, false);
        device.DrawQuad(QRectF(-6, 14, 16, 8), planar->GetSourceRect(), kWhite, 0);
        model.Draw(QRect(-6, 14, 16, 8), kWhite);
        // A turned picture and a strip, through the rasteriser.
        device.SetTexture(packed, false);
        // The picture is uniform, so a quarter turn leaves the model's rectangle and colour
        // unchanged; only the path through the rasteriser differs.
        device.DrawQuad(QRectF(12, 26, 40, 30), packed->GetSourceRect(), kWhite, 90);
        model.Draw(QRect(12, 26, 40, 30), kBlue);
        device.SetTexture(nullptr, false);
        device.DrawStrip(strip.data(), static_cast<int>(strip.size()));
        model.Draw(QRect(30, 30, 30, 30), kMagenta);
        // A half-transparent fill, blended by the rasteriser, over all of it.
        device.SetBlendMode(1);
        // Yellow's RGB with alpha 0x80, blended by mode 1.
        device.DrawQuad(QRectF(-5, 6, 200, 24), QRectF(), 0x80000000u | (kYellow & 0xFFFFFFu), 0);
        model.Draw(QRect(-5, 6, 200, 24), kYellow, 0x80);
        device.SetBlendMode(0);
        const QImage image = Capture();
        int wrong = 0;
        // Mismatches of more than 1 per channel are counted; only the first five are reported so a
        // broken case does not flood the log.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (Distance(image.pixel(x, y), model.Image().pixel(x, y)) > 1 && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << image.pixel(x, y)
                                  << ", expected " << model.Image().pixel(x, y);
        EXPECT_EQ(wrong, 0);
    }

    // A new scene starts without a scissor, on the rasteriser too.
    Begin();
    device.SetBlendMode(1);
    // No scissor is set in this scene, so a half-transparent white over black reaches both far
    // corners: 255 * 128 / 255 = 128.
    device.DrawQuad(QRectF(0, 0, 64, 64), QRectF(), 0x80FFFFFFu, 0);
    const QImage image = Capture();
    EXPECT_NEAR_RGB(image.pixel(0, 0), qRgb(128, 128, 128), 1);
    EXPECT_NEAR_RGB(image.pixel(63, 63), qRgb(128, 128, 128), 1);
}

// Coverage on fractional and half-pixel edges: renderer coordinates put a
// pixel's centre at +0.5 and the device at the integer, so a pixel is drawn
// when left <= x + 0.5 < right and top <= y + 0.5 < bottom (an edge through
// a centre keeps it on the top and left sides only). The direct fill, the
// rasteriser (a blended opaque fill, a turned fill) and a picture agree,
// inside a viewport away from the origin too.
TEST_F(D3DDeviceTest, EveryPathCoversThePixelsWhoseCentresLieInsideOrOnTheTopLeftEdges)
{
    struct Case {
        QRectF target;  // viewport coordinates
        QRect pixels;   // target pixels expected, viewport coordinates
    };
    // (10.25, 5.75, 3.5, 2.5) spans x 10.25..13.75, holding centres 10.5..13.5 (4 pixels from 10),
    // and y 5.75..8.25, holding 6.5 and 7.5 (2 from 6). (10.51, 5.49, 3, 3) loses centre 10.5 and
    // keeps 5.5. (2.5, 2.5, 0.5, 0.5) keeps the centre on its left and top edges, while (3, 3,
    // 0.5, 0.5) has it on its right and bottom edges and draws nothing.
    const Case cases[] = {
        {QRectF(10.5, 5.5, 20, 10), QRect(10, 5, 20, 10)},
        {QRectF(10, 5, 20, 10), QRect(10, 5, 20, 10)},
        {QRectF(10.25, 5.75, 3.5, 2.5), QRect(10, 6, 4, 2)},
        {QRectF(10.51, 5.49, 3, 3), QRect(11, 5, 3, 3)},
        {QRectF(2.5, 2.5, 0.5, 0.5), QRect(2, 2, 1, 1)},
        {QRectF(3, 3, 0.5, 0.5), QRect()},
    };
    const QRect viewports[] = {QRect(0, 0, 64, 64), QRect(17, 9, 40, 40)};
    const render::TexturePtr picture = device.CreateTexture(QSize(16, 16), false);
    {
        int pitch = 0;
        // A 4 x 4 white picture, so the Picture path must cover the same pixels as the fills.
        uchar* bits = picture->GetBuffer(QSize(4, 4), pitch, false);
        ASSERT_NE(bits, nullptr);
        for (int i = 0; i < 4 * 4; ++i)
            std::memcpy(bits + (i / 4) * pitch + (i % 4) * 4, &kWhite, 4);
        picture->Commit();
    }
    enum Path { DirectFill, BlendedFill, TurnedFill, Picture };
    for (const QRect& viewport : viewports)
        for (const Case& c : cases)
            for (const Path path : {DirectFill, BlendedFill, TurnedFill, Picture}) {
                SCOPED_TRACE(testing::Message() << "viewport at " << viewport.x() << "," << viewport.y()
                                                << ", target " << c.target.x() << "," << c.target.y() << " "
                                                << c.target.width() << "x" << c.target.height() << ", path "
                                                << path);
                Begin();
                device.SetViewport(viewport);
                device.SetTexture(path == Picture ? picture : nullptr, false);
                device.SetBlendMode(path == BlendedFill ? 1 : 0);
                device.DrawQuad(c.target, path == Picture ? picture->GetSourceRect() : QRectF(), kWhite,
                                path == TurnedFill ? 180 : 0);
                device.SetBlendMode(0);
                const QImage image = Capture();
                // A null expectation means no pixel may be drawn. Otherwise the pixels are moved
                // by the viewport's offset into buffer coordinates.
                const QRect expected = c.pixels.isNull() ? QRect() : c.pixels.translated(viewport.topLeft());
                QRect drawn;
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        if (image.pixel(x, y) != 0xFF000000u)
                            drawn |= QRect(x, y, 1, 1);
                EXPECT_EQ(drawn, expected);
                if (!expected.isEmpty()) {
                    // The far corner pixel must be fully white, not a partial edge value.
                    EXPECT_EQ(image.pixel(expected.bottomRight()), kWhite);
                }
            }
}

// The device's scissor rectangle belongs to no viewport: setting a
// viewport keeps it, a reset makes it the whole back buffer again with the
// test off, and an empty one lets nothing through.
TEST(D3D9Scissor, TheRectangleIsIndependentOfTheViewportAndAResetRestoresIt)
{
    d3d::PresentParameters params;
    params.windowSize = QSize(32, 16);
    d3d::DevicePtr device;
    // Uses the platform device directly, without the renderer device around it.
    ASSERT_EQ(d3d::Direct3DCreate9(32)->CreateDevice(d3d::DeviceType::Ref, params, device), d3d::Result::Ok);
    // A new device's scissor is the whole back buffer, and the scissor test starts off.
    EXPECT_EQ(device->GetScissorRect(), QRect(0, 0, 32, 16));
    EXPECT_FALSE(device->State().scissorTest);
    ASSERT_EQ(device->SetScissorRect(QRect(4, 2, 8, 6)), d3d::Result::Ok);
    ASSERT_EQ(device->SetViewport(QRect(16, 0, 16, 16)), d3d::Result::Ok);
    // Setting the viewport left the scissor rectangle as it was.
    EXPECT_EQ(device->GetScissorRect(), QRect(4, 2, 8, 6));

    // An untextured fill over the whole viewport (identity transforms: clip
    // space), drawn with an empty scissor, then with the test off.
    const d3d::Vertex quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFFu, 0, 0},
                                 {1, 1, 0.5f, 0xFFFFFFFFu, 0, 0},
                                 {1, -1, 0.5f, 0xFFFFFFFFu, 0, 0},
                                 {-1, -1, 0.5f, 0xFFFFFFFFu, 0, 0}};
    d3d::SurfacePtr back;
    ASSERT_EQ(device->GetBackBuffer(back), d3d::Result::Ok);
    // Colour and alpha come from the vertex colour, so the untextured fill is opaque white.
    device->State().colorArg1 = d3d::Arg::Diffuse;
    device->State().alphaArg1 = d3d::Arg::Diffuse;
    device->State().scissorTest = true;
    // A scissor of width 0 is empty.
    ASSERT_EQ(device->SetScissorRect(QRect(20, 4, 0, 4)), d3d::Result::Ok);
    ASSERT_EQ(device->BeginScene(), d3d::Result::Ok);
    ASSERT_EQ(device->DrawPrimitiveUP(d3d::Primitive::TriangleFan, 2, quad, sizeof(d3d::Vertex)), d3d::Result::Ok);
    // Pixel (20, 4) lies inside the viewport (16..31) and at the empty scissor's corner, yet it
    // stays 0.
    EXPECT_EQ(back->Pixel(20, 4), 0u) << "an empty scissor";
    device->State().scissorTest = false;
    ASSERT_EQ(device->DrawPrimitiveUP(d3d::Primitive::TriangleFan, 2, quad, sizeof(d3d::Vertex)), d3d::Result::Ok);
    ASSERT_EQ(device->EndScene(), d3d::Result::Ok);
    // With the test off the fill reaches the viewport's left column, x = 16, and not x = 15 beside
    // it.
    EXPECT_EQ(back->Pixel(16, 0), 0xFFFFFFFFu);
    EXPECT_EQ(back->Pixel(15, 0), 0u) << "outside the viewport";

    device->State().scissorTest = true;
    back.reset();
    // The scissor test was switched on just before, so the checks below show that Reset restores
    // both the rectangle and the test state.
    ASSERT_EQ(device->Reset(params), d3d::Result::Ok);
    EXPECT_EQ(device->GetScissorRect(), QRect(0, 0, 32, 16));
    EXPECT_FALSE(device->State().scissorTest);
}

TEST_F(D3DDeviceTest, PushAndPopRestoreViewportAndTransforms)
{
    Begin();
    device.PushState();
    device.SetViewport(QRect(0, 0, 8, 8));
    // A transform that shifts x by 100. If it survived PopState, the white quad would miss pixel
    // (60, 60).
    render::Matrix4x4 shift{1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device.SetTransform(shift, 0);
    device.PopState();
    // The quad covers the whole buffer only if both the 64 x 64 viewport and the earlier transform
    // are back.
    device.DrawQuad(QRectF(0, 0, 64, 64), QRectF(), 0xFFFFFFFF, 0);
    const QImage image = Capture();
    EXPECT_EQ(image.pixel(60, 60), kWhite);
}

TEST_F(D3DDeviceTest, ALostDeviceIsResetAndTexturesReuploadWithoutTheProducer)
{
    const render::TexturePtr texture = device.CreateTexture(QSize(16, 16), false);
    const render::TexturePtr planar = device.CreateTexture(QSize(16, 16), true);
    FillQuadrants(*texture);
    int pitch = 0;
    uchar* bits = planar->GetBuffer(QSize(16, 16), pitch, true);
    std::memset(bits, 90, 16 * 16);
    std::memset(bits + 16 * 16, 128, 16 * 16 / 2);
    planar->Commit();
    auto draw = [&] {
        Begin();
        device.SetTexture(texture, false);
        device.DrawQuad(QRectF(0, 0, 32, 64), texture->GetSourceRect(), 0xFFFFFFFF, 0);
        device.SetTexture(planar, true);
        device.DrawQuad(QRectF(32, 0, 32, 64), planar->GetSourceRect(), 0xFFFFFFFF, 0);
        device.CopyToBackBuffer(QRect(0, 0, 64, 64));
        return Capture();
    };
    const QImage before = draw();
    EXPECT_TRUE(device.Present(QRect(0, 0, 64, 64)));

    // Lost and not yet resettable: Create changes nothing.
    device.Device()->LoseDevice(false);
    EXPECT_FALSE(device.Present(QRect(0, 0, 64, 64)));
    EXPECT_FALSE(device.IsReady());
    bool created = true;
    // Create leaves `created` unwritten while a reset is impossible, so the true set above stays.
    device.Create(nullptr, QSize(64, 64), created);
    EXPECT_FALSE(device.IsReady());
    EXPECT_TRUE(created) << "not written";
    QImage untouched(8, 8, QImage::Format_RGB32);
    untouched.fill(0xFF123456);
    // While not ready, ReadPixels writes nothing and the marker fill survives.
    device.ReadPixels(QRect(0, 0, 8, 8), untouched.bits(), untouched.bytesPerLine());
    EXPECT_EQ(untouched.pixel(3, 3), 0xFF123456u) << "not ready: nothing read";

    device.Device()->AllowReset();
    // Once a reset is allowed, Create resets the existing device, so `created` comes back false.
    device.Create(nullptr, QSize(64, 64), created);
    ASSERT_TRUE(device.IsReady());
    EXPECT_FALSE(created);
    const QImage after = draw();
    // Neither picture is written again after the reset, yet the frame is identical pixel for
    // pixel: both textures upload again from what they hold themselves.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(device.Present(QRect(0, 0, 64, 64)));
}

TEST(D3DDeviceLifetime, ATextureOutlivingItsDeviceMakesNothingThroughIt)
{
    render::TexturePtr texture;
    {
        D3DRendererDevice device;
        bool created = false;
        // The device is destroyed at the end of this block while the texture lives on.
        device.Create(nullptr, QSize(64, 64), created);
        texture = device.CreateTexture(QSize(16, 16), false);
        FillQuadrants(*texture);
    }
    // After that, Commit and ReadPixels reach no device. The read image keeps its fill, and the
    // texture reports no planar support.
    texture->Commit();
    QImage read(4, 4, QImage::Format_RGB32);
    read.fill(0xFF123456);
    texture->ReadPixels(QRect(0, 0, 4, 4), read.bits(), read.bytesPerLine());
    EXPECT_EQ(read.pixel(0, 0), 0xFF123456u);
    EXPECT_FALSE(texture->SupportsPlanar());
}

// The render thread keeps presenting while the window it shows in is
// closed and destroyed on the GUI thread.
TEST(D3DDeviceLifetime, PresentingAfterTheWindowIsDestroyedTouchesNothingOfIt)
{
    // Static because QApplication keeps the argc and argv it was given for its whole lifetime.
    static int argc = 1;
    static char name[] = "render";
    static char* argv[] = {name, nullptr};
    // Only one application object can exist in a process, so one is made only if none exists yet.
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
    D3DRendererDevice device;
    auto window = std::make_unique<QWidget>();
    window->resize(64, 64);
    bool created = false;
    device.Create(window.get(), QSize(64, 64), created);
    ASSERT_TRUE(created);
    // Lets the window's pending events run before the first present.
    QCoreApplication::processEvents();
    device.BeginScene();
    device.EndScene();
    EXPECT_TRUE(device.Present(QRect(0, 0, 64, 64)));
    // The window is destroyed while the device keeps presenting.
    window.reset();
    // Fill the freed memory so a stale pointer into it would be followed.
    std::vector<std::unique_ptr<QWidget>> others;
    for (int i = 0; i < 8; ++i)
        others.push_back(std::make_unique<QWidget>());
    device.BeginScene();
    device.EndScene();
    EXPECT_TRUE(device.Present(QRect(0, 0, 64, 64)));
    QCoreApplication::processEvents();
}

// Whole passes of the renderer on this device, captured with RenderToImage.
class D3DRenderer : public render::BasicRenderer {
public:
    using BasicRenderer::BasicRenderer;
    // Stopping here halts rendering while this class's overrides still exist; the base destructor
    // runs only after this one.
    ~D3DRenderer() override { Stop(); }

    QRectF ComputeZoomRect(int index, const QPointF& from, const QPointF& to, const QSizeF& size) override
    {
        // Every pin is a MediaSamplePin (see CreatePin), so the cast holds for any valid index.
        return boost::dynamic_pointer_cast<render::MediaSamplePin>(GetPin(index))->ComputeZoomRect(from, to, size);
    }

protected:
    render::RendererPinPtr CreatePin(int index) override
    {
        return boost::make_shared<render::MediaSamplePin>(this, index);
    }
    void Draw(const QRect& area) override
    {
        // Each pin's texture is drawn at full alpha in draw-list order, then the layer on top.
        for (const render::RendererPinPtr& pin : m_drawList)
            DrawSampleTexture(*pin, pin->GetTexture(), 255);
        DrawLayer(area);
    }
    void LoadResources() override {}
};

void RunCaptureCase(QWidget* window)
{
    auto device = boost::make_shared<D3DRendererDevice>();
    D3DRenderer renderer(device);
    // A 320 x 160 area; the two pins below split it into halves of 160 x 160.
    renderer.Start(window, QRect(0, 0, 320, 160));
    auto rgb = boost::dynamic_pointer_cast<render::MediaSamplePin>(renderer.AddPin());
    auto yv12 = boost::dynamic_pointer_cast<render::MediaSamplePin>(renderer.AddPin());
    ASSERT_TRUE(rgb && yv12);
    rgb->SetRect(QRect(0, 0, 160, 160));
    yv12->SetRect(QRect(160, 0, 160, 160));

    int pitch = 0;
    // The same quadrant picture as FillQuadrants, at 64 x 64.
    uchar* bits = rgb->GetSample().GetBuffer(QSize(64, 64), pitch, false);
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb c = y < 32 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kWhite : kBlue);
            std::memcpy(bits + y * pitch + x * 4, &c, 4);
        }
    rgb->GetSample().Commit();
    rgb->GetSample().SetTime(0);
    bits = yv12->GetSample().GetBuffer(QSize(64, 64), pitch, true);
    ASSERT_NE(bits, nullptr);
    // Luma 200 over 64 rows of the pitch, then neutral chroma over half as many bytes.
    std::memset(bits, 200, static_cast<std::size_t>(pitch) * 64);
    std::memset(bits + pitch * 64, 128, static_cast<std::size_t>(pitch) * 64 / 2);
    yv12->GetSample().Commit();
    yv12->GetSample().SetTime(0);
    // Both samples hold time 0 and are announced to their pins only once both are committed.
    rgb->OnSample();
    yv12->OnSample();

    QImage image;
    // Rendering runs on its own thread, so the capture is retried until the first pin's red has
    // arrived.
    testsupport::RecordingDevice::WaitFor([&] {
        image = renderer.RenderToImage(QRect(0, 0, 320, 160));
        return !image.isNull() && image.pixel(20, 20) == kRed;
    });
    image.save(GAVEX_TEST_BINARY_DIR "/d3d_renderer.png");
    // 64 texels are scaled to 160 pixels, about 2.5 per texel. Pixel x = 140 maps to texel 56 (the
    // green or blue side). The tolerance of 8 allows for that scaling.
    EXPECT_NEAR_RGB(image.pixel(20, 20), kRed, 8);
    EXPECT_NEAR_RGB(image.pixel(140, 20), kGreen, 8);
    EXPECT_NEAR_RGB(image.pixel(140, 140), kBlue, 8);
    EXPECT_NEAR_RGB(image.pixel(20, 140), kWhite, 8);
    // Pixel (240, 80) lies in the right-hand pin, whose uniform planar picture must show
    // studio-range luma 200 expanded.
    EXPECT_NEAR_RGB(image.pixel(240, 80), Studio601(200, 128, 128), 8);
    // The presented front image holds the same scene once the pass that
    // served the capture has presented.
    const d3d::DevicePtr platform = device->Device();
    quint32 front = 0;
    testsupport::RecordingDevice::WaitFor([&] {
        // The front image is read under its lock. Pixel (20, 20) sits at byte (20 * width + 20) *
        // 4.
        std::lock_guard<std::mutex> lock(platform->FrontLock());
        std::memcpy(&front, platform->Front().data() + (20 * platform->FrontSize().width() + 20) * 4, 4);
        return Distance(front, kRed) <= 8;
    });
    EXPECT_NEAR_RGB(front, kRed, 8);
    // Without a window only the capture and the front image can be checked.
    if (window == nullptr)
        return;
    // The window shows what was presented (the last presents and paints may
    // still be on their way).
    const std::vector<QPoint> points{QPoint(20, 20), QPoint(140, 20), QPoint(140, 140), QPoint(20, 140),
                                     QPoint(240, 80)};
    QImage grabbed;
    testsupport::RecordingDevice::WaitFor([&] {
        QCoreApplication::processEvents();
        // The grab is converted to RGB32 so its pixels can be compared exactly with the capture.
        grabbed = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return std::all_of(points.begin(), points.end(),
                           [&](const QPoint& p) { return grabbed.pixel(p) == image.pixel(p); });
    });
    grabbed.save(GAVEX_TEST_BINARY_DIR "/d3d_window.png");
    for (const QPoint& p : points)
        EXPECT_EQ(grabbed.pixel(p), image.pixel(p)) << p.x() << "," << p.y();
}

TEST(D3DRendererCapture, RgbAndPlanarChannelsAreDrawnIntoTheirRectangles)
{
    RunCaptureCase(nullptr);
}

TEST(D3DRendererCapture, TheWindowPaintsWhatWasPresented)
{
    static int argc = 1;
    static char name[] = "test_render";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
    // Widgets need a QApplication. If an earlier test of this process made a plain
    // QCoreApplication, the test is skipped.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        GTEST_SKIP() << "another test of this process made a non-widget application";
    QWidget window;
    window.resize(320, 160);
    // Qt fills no background of its own, so the window shows only what was presented.
    window.setAutoFillBackground(false);
    window.show();
    RunCaptureCase(&window);
}

}  // namespace
