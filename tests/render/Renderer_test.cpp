// The render loop against a recording device: what a pass draws and
// presents, frame captures across failures, and device creation errors.

#include <future>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "support/RecordingDevice.h"
#include "render/BasicRenderer.h"
#include "render/NullRendererDevice.h"

namespace {

using testsupport::RecordingDevice;
using CreateMode = RecordingDevice::CreateMode;

// A renderer for the tests that draws each pin in the draw list at full shade 255 and then the
// layer, and counts resource loads. Its destructor calls Stop while the overrides still belong to
// a whole TestRenderer.
class TestRenderer : public render::BasicRenderer {
public:
    using BasicRenderer::BasicRenderer;
    ~TestRenderer() override { Stop(); }

    // Raised by every LoadResources call. The tests compare it with the number of device restores,
    // and it is atomic because the render loop and the test thread both reach it.
    std::atomic<int> loads{0};

    // The cast holds for pins made by CreatePin below, which are all MediaSamplePin objects.
    QRectF ComputeZoomRect(int index, const QPointF& from, const QPointF& to, const QSizeF& size) override
    {
        return boost::dynamic_pointer_cast<render::MediaSamplePin>(GetPin(index))->ComputeZoomRect(from, to, size);
    }

protected:
    // Each pin added through AddPin is a MediaSamplePin bound to this renderer and to its own
    // index.
    render::RendererPinPtr CreatePin(int index) override
    {
        return boost::make_shared<render::MediaSamplePin>(this, index);
    }
    // This order gives the expected call lists their shape. Each pin texture is drawn with
    // "SetBlendMode 0", and then the layer is drawn in the area's viewport with "SetBlendMode 2".
    void Draw(const QRect& area) override
    {
        for (const render::RendererPinPtr& pin : m_drawList)
            DrawSampleTexture(*pin, pin->GetTexture(), 255);
        DrawLayer(area);
    }
    // Nothing is loaded. Only the call is counted, so a test can see when a restore reloads
    // resources.
    void LoadResources() override { ++loads; }
};

// Every size in the expected calls, such as "Create 640x480" and "Present 0,0,640x480", comes from
// this geometry.
const QRect kGeometry(0, 0, 640, 480);

class RendererTest : public ::testing::Test {
protected:
    // Leaves the recorder empty once the start-up present is done, so that each case counts only
    // the calls of its own passes.
    void StartAndSettle()
    {
        renderer.Start(nullptr, kGeometry);
        // The first restore redraws everything once. That present has
        // returned before a case changes how the device behaves: recorded
        // only, it could still take a failure meant for the case's own pass.
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Presented() == 1; }));
        EXPECT_EQ(device->Count("Present"), 1);
        // Clearing here means that Count and Calls in a case start from zero.
        device->ClearCalls();
    }
    // Sleeps for a fixed time instead of waiting on a condition. For example, n = 4 sleeps 16 * 4
    // + 20 = 84 ms.
    void WaitPasses(int n)
    {
        // Passes run every 16 ms; n of them are over after n * 16 ms and a margin.
        std::this_thread::sleep_for(std::chrono::milliseconds(16 * n + 20));
    }

    // Members are built in declaration order, so the device exists before the renderer that is
    // constructed from it. The renderer is destroyed first, so its Stop runs while the device is
    // still alive.
    boost::shared_ptr<RecordingDevice> device = boost::make_shared<RecordingDevice>();
    TestRenderer renderer{device};
};

// Start returns only after the first restore: the device is ready, DeviceCreated has fired once
// and resources are loaded once. The recorded calls begin with the resize and create at the
// geometry, followed by three textures.
TEST_F(RendererTest, StartWaitsForTheFirstRestoreAndASecondStartDoesNothing)
{
    int created = 0;
    renderer.DeviceCreated.connect([&] { ++created; });
    renderer.Start(nullptr, kGeometry);
    EXPECT_TRUE(device->IsReady());
    EXPECT_EQ(created, 1);
    EXPECT_EQ(renderer.loads, 1);  // the background has no image yet
    // The second Start has a different rectangle. The single "Create " and the 640x480 calls show
    // that it changed nothing.
    renderer.Start(nullptr, QRect(0, 0, 100, 100));
    EXPECT_EQ(device->Count("Create "), 1);
    const auto calls = device->Calls();
    EXPECT_EQ(calls[0], "Resize 640x480");
    EXPECT_EQ(calls[1], "Create 640x480");
    EXPECT_EQ(calls[2], "CreateTexture 1x1");
    EXPECT_EQ(calls[3], "CreateTexture 1x1");
    EXPECT_EQ(calls[4], "CreateTexture 64x64");
}

// Idle passes draw nothing. After one invalidation, the background covers the whole geometry, and
// the layer quad is shifted by -10,-20 so that its origin stays on the geometry's origin inside
// the 10,20 viewport. Only the area is copied and presented.
TEST_F(RendererTest, APassDrawsAndPresentsOnlyTheInvalidRegion)
{
    StartAndSettle();
    WaitPasses(4);
    EXPECT_TRUE(device->Calls().empty()) << "nothing changed, nothing drawn";

    renderer.InvalidateRect(QRect(10, 20, 50, 40));
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Count("Present") >= 1; }));
    // These extra passes let any further calls be recorded, and the exact vector comparison would
    // then fail on them.
    WaitPasses(2);
    const std::vector<std::string> expected{
        "BeginScene",
        "SetViewport 0,0,640x480",
        "SetBlendMode 0",
        "SetTexture texture",
        "DrawQuad 0,0,640x480 0,0,640x480 FFFFFFFF 0",  // background tiled at 1 x 1
        "SetViewport 10,20,50x40",
        "SetBlendMode 2",
        "SetTexture texture",
        "DrawQuad -10,-20,640x480 0,0,0x0 FFFFFFFF 0",  // layer in the area's viewport
        "EndScene",
        "CopyToBackBuffer 10,20,50x40",
        "Present 10,20,50x40",
    };
    EXPECT_EQ(device->Calls(), expected);
}

// The first rectangle comes before any device exists. The second starts at 700,500, which is past
// both edges of 640x480, so neither leads to a scene.
TEST_F(RendererTest, InvalidationsOutsideTheGeometryOrBeforeTheDeviceAreDropped)
{
    renderer.InvalidateRect(QRect(0, 0, 10, 10));  // no device yet
    StartAndSettle();
    renderer.InvalidateRect(QRect(700, 500, 10, 10));
    WaitPasses(4);
    EXPECT_EQ(device->Count("BeginScene"), 0);
    EXPECT_EQ(device->Count("Present"), 0);
}

// The 1920x1080 picture is scaled by 800 / 1920 into 800x600, which gives 800x450 and leaves (600
// - 450) / 2 = 75 rows above and below. The texture height is 1080 / 1088 = 0.992647 of the
// buffer.
TEST_F(RendererTest, PinsAreDrawnFittedWithBarsAndTheirFrameTexture)
{
    StartAndSettle();
    auto pin = boost::dynamic_pointer_cast<render::MediaSamplePin>(renderer.AddPin());
    ASSERT_TRUE(pin);
    pin->SetRect(QRect(0, 0, 800, 600));
    render::MediaSample& sample = pin->GetSample();
    int pitch = 0;
    ASSERT_NE(sample.GetBuffer(QSize(1920, 1080), pitch, true), nullptr);
    sample.Commit();
    sample.SetTime(0);
    // The pass started by OnSample is the only one recorded, so find reaches its background
    // "SetBlendMode 0" first.
    device->ClearCalls();
    pin->OnSample();
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Count("Present") >= 1; }));
    const auto calls = device->Calls();
    // Moving three calls past the background's blend mode, texture and quad lands on the pin's own
    // calls, and the next six calls are compared.
    auto at = std::find(calls.begin(), calls.end(), "SetBlendMode 0");
    ASSERT_NE(at, calls.end());
    // After the background: the pin's picture fitted into its rectangle
    // (the buffer is 1088 rows high for 1080) and the black bars above and
    // below it.
    const std::vector<std::string> pinCalls(at + 3, at + 9);
    const std::vector<std::string> expected{
        "SetBlendMode 0",
        "SetTexture texture smooth",
        "DrawQuad 0,75,800x450 0,0,1x0.992647 FFFFFFFF 0",
        "SetTexture none",
        "DrawQuad 0,0,800x75 0,0,0x0 FF000000 0",
        "SetTexture none",
    };
    EXPECT_EQ(pinCalls, expected);
    EXPECT_TRUE(pin->HasFrame());
    EXPECT_TRUE(pin->IsUpdated());
}

// Before Start, the capture is a null image. Afterwards, the test takes the pixel's low 24 bits as
// a scene number and expects it to be above the count taken before the request.
TEST_F(RendererTest, RenderToImageReturnsASceneDrawnAfterTheRequest)
{
    EXPECT_TRUE(renderer.RenderToImage(QRect(0, 0, 10, 10)).isNull()) << "no device yet";
    StartAndSettle();
    const int before = device->Scenes();
    const QImage image = renderer.RenderToImage(QRect(5, 5, 20, 10));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(20, 10));
    // The mask drops the alpha byte before the comparison.
    EXPECT_GT(static_cast<int>(image.pixel(3, 3) & 0xFFFFFF), before);
    EXPECT_EQ(device->Count("ReadPixels 5,5,20x10"), 1);
    // The whole geometry was redrawn for it.
    EXPECT_EQ(device->Count("CopyToBackBuffer 0,0,640x480"), 1);
}

// The pass is held inside Present, and the capture is requested while that pass is still
// presenting. Releasing it with false and the Reset mode lets the capture be served by a scene
// drawn after the restore, with no second Create.
TEST_F(RendererTest, RenderToImageReturnsAcrossALostDeviceAndAReset)
{
    StartAndSettle();
    device->holdPresent = true;
    renderer.InvalidateRect(QRect(0, 0, 10, 10));
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->PresentWaiting(); }));
    // The request is posted while the pass presents outside the lock; that
    // present then loses the device, whose restore is only a reset.
    auto capture = std::async(std::launch::async, [&] { return renderer.RenderToImage(QRect(0, 0, 8, 8)); });
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return renderer.IsCapturePending(); }));
    const int before = device->Scenes();
    device->createMode = CreateMode::Reset;
    device->ReleasePresent(false);
    // The bounded wait turns a capture that never returns into a failure instead of a hung test.
    ASSERT_EQ(capture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const QImage image = capture.get();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(static_cast<int>(image.pixel(0, 0) & 0xFFFFFF), before);
    EXPECT_EQ(device->Count("Create "), 1);
}

// Three ways a capture ends with a null image: a read-back that throws, a device that cannot be
// restored, and a loop that is stopped while a capture is pending.
TEST_F(RendererTest, RenderToImageGivesANullImageWhenItCannotBeServed)
{
    StartAndSettle();
    {
        SCOPED_TRACE("the read-back throws");
        device->readPixelsThrows = true;
        EXPECT_TRUE(renderer.RenderToImage(QRect(0, 0, 8, 8)).isNull());
        device->readPixelsThrows = false;
        // A throwing read-back fails only that capture, and the loop keeps running.
        EXPECT_TRUE(renderer.IsRunning());
    }
    {
        SCOPED_TRACE("the device stays lost");
        device->holdPresent = true;
        renderer.InvalidateRect(QRect(0, 0, 10, 10));
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->PresentWaiting(); }));
        auto capture = std::async(std::launch::async, [&] { return renderer.RenderToImage(QRect(0, 0, 8, 8)); });
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return renderer.IsCapturePending(); }));
        // With the NotReady mode, the pending capture gets a null image, and so does a later
        // request, without waiting for a pass.
        device->createMode = CreateMode::NotReady;
        device->ReleasePresent(false);
        ASSERT_EQ(capture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(capture.get().isNull());
        EXPECT_TRUE(renderer.RenderToImage(QRect(0, 0, 8, 8)).isNull()) << "not ready: at once";
    }
    {
        SCOPED_TRACE("the loop stops");
        // The New mode lets the device come back before the third part holds another present.
        device->createMode = CreateMode::New;
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->IsReady(); }));
        device->holdPresent = true;
        renderer.InvalidateRect(QRect(0, 0, 10, 10));
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->PresentWaiting(); }));
        auto capture = std::async(std::launch::async, [&] { return renderer.RenderToImage(QRect(0, 0, 8, 8)); });
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return renderer.IsCapturePending(); }));
        // Stop runs on its own thread because the pass it waits for is still held in Present.
        auto stop = std::async(std::launch::async, [&] { renderer.Stop(); });
        // Released once the loop is told to end: no further pass serves it.
        ASSERT_TRUE(RecordingDevice::WaitFor([&] { return !renderer.IsRunning(); }));
        device->ReleasePresent(true);
        ASSERT_EQ(capture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(capture.get().isNull());
        // Joins the stop, so the fixture's destructor does not race it.
        stop.get();
    }
}

// One throwing DrawQuad makes its pass present nothing. The next pass restores the device without
// a new Create and presents the full 640x480, and a capture still works afterwards.
TEST_F(RendererTest, AThrowingDrawIsHandledLikeALostDevice)
{
    StartAndSettle();
    device->drawQuadThrows = 1;
    renderer.InvalidateRect(QRect(0, 0, 10, 10));
    // The failed pass presents nothing; the next pass restores the device and
    // redraws everything.
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Count("Present") >= 1; }));
    EXPECT_TRUE(renderer.IsRunning());
    EXPECT_EQ(device->Count("Create "), 1);
    EXPECT_EQ(device->Count("Present 0,0,640x480"), 1);
    EXPECT_FALSE(renderer.RenderToImage(QRect(0, 0, 4, 4)).isNull());
}

// One failed present is followed by a restore: DeviceCreated fires twice but "Create " is called
// once, and resources load a second time. The two presents counted are the failed one and the full
// redraw.
TEST_F(RendererTest, AFailedPresentClearsTheRegionsAndTheNextPassRestores)
{
    int created = 0;
    renderer.DeviceCreated.connect([&] { ++created; });
    StartAndSettle();
    device->presentFails = 1;
    renderer.InvalidateRect(QRect(0, 0, 10, 10));
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Count("Present") >= 2; }));
    EXPECT_EQ(device->Count("Create "), 1);
    EXPECT_EQ(created, 2);
    EXPECT_EQ(renderer.loads, 2) << "the background still has no image: loaded again";
}

// The old device cannot keep 1280x720, so it is created again at that size and presented in full.
// The 10x10 invalidation made while the device was not ready never appears.
TEST_F(RendererTest, AGeometryTheDeviceCannotKeepRecreatesItAtTheNewSize)
{
    StartAndSettle();
    renderer.SetGeometry(QRect(0, 0, 1280, 720));
    renderer.InvalidateRect(QRect(0, 0, 10, 10));  // dropped: not ready
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Count("Create 1280x720") == 1; }));
    ASSERT_TRUE(RecordingDevice::WaitFor([&] { return device->Count("Present 0,0,1280x720") == 1; }));
    EXPECT_EQ(device->Count("Present 0,0,10x10"), 0);
}

// A Create that throws reports DeviceError once before Start returns. Over 60 ms, which covers
// several 16 ms passes, the loop does not run and Create is not tried again.
TEST(RendererCreation, ACreationThatThrowsReportsDeviceErrorOnceAndStartReturns)
{
    auto device = boost::make_shared<RecordingDevice>();
    device->createMode = CreateMode::Throw;
    TestRenderer renderer(device);
    int errors = 0;
    renderer.DeviceError.connect([&] { ++errors; });
    renderer.Start(nullptr, kGeometry);
    EXPECT_EQ(errors, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(renderer.IsRunning());
    EXPECT_EQ(device->Count("Create "), 1);
    EXPECT_TRUE(renderer.RenderToImage(kGeometry).isNull());
}

// With the null device, Start still loads resources once, and a pin's texture reports a size of -1
// by -1. A capture is opaque black, and the description is empty.
TEST(RendererCreation, TheNullDeviceDrawsNothingAndCapturesBlack)
{
    TestRenderer renderer(boost::make_shared<render::NullRendererDevice>());
    renderer.Start(nullptr, kGeometry);
    EXPECT_EQ(renderer.loads, 1);
    auto pin = renderer.AddPin();
    EXPECT_EQ(pin->GetTexture()->GetImageSize(), QSize(-1, -1));
    const QImage image = renderer.RenderToImage(QRect(0, 0, 16, 16));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(7, 7), 0xFF000000u);
    EXPECT_EQ(renderer.GetDeviceDescription(), "");
}

// Works without Start. Shades are clamped to 0..255, so 300 becomes 255 and -4 becomes 0. A pin's
// index and its titles' channel match its position.
TEST(RendererChannels, ShadeIsClampedAndViewsAreKeptPerPin)
{
    TestRenderer renderer(boost::make_shared<render::NullRendererDevice>());
    renderer.AddPin();
    renderer.AddPin();
    EXPECT_EQ(renderer.GetCount(), 2);
    renderer.SetShade(0, 300);
    renderer.SetShade(1, -4);
    EXPECT_EQ(renderer.GetShade(0), 255);
    EXPECT_EQ(renderer.GetShade(1), 0);
    EXPECT_EQ(renderer.GetPin(1)->GetIndex(), 1);
    EXPECT_EQ(renderer.GetPin(1)->GetTitles()->GetChannel(), 1);
    renderer.RemoveAllPins();
    EXPECT_EQ(renderer.GetCount(), 0);
}

}  // namespace
