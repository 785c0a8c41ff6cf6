/*
 * Runs one render thread that paces passes to about 16 ms and either restores the device or
 * redraws the invalidated part of the output, plus a capture handshake with it. Invalidations from
 * any thread collect in the invalid region; DrawScene moves that region into the present region;
 * RenderFrame copies it to the back buffer and presents it, and LoseRegions drops both whenever
 * the device is lost or a pass fails. A capture posts a pixel buffer under the renderer lock and
 * sleeps on a condition until the render thread, after drawing a scene and copying it, reads
 * pixels into that buffer and clears it. Start sleeps on the state lock until the first restore
 * signals.
 */
#include "render/BasicRenderer.h"

#include <algorithm>
#include <exception>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "config/QApplicationSettings.h"
#include "base/Log.h"
#include "render/ImagePlacement.h"

namespace render {

namespace {

using Guard = boost::lock_guard<boost::mutex>;

// Measured from the start of a pass: a pass that takes 5 ms sleeps about 11 ms, and one that takes
// longer than 16 ms is followed at once.
constexpr long kPassMicroseconds = 16000;
// How long a capture waits for a device that is not ready before it gives up.
constexpr int kLostDeviceWaitMs = 2000;
// Both capture waits wake at this step to recheck running and the device, so a device that stays
// not ready ends a capture after 2000 / 20 = 100 timed-out polls.
constexpr int kCapturePollMs = 20;

// QRect() spans (0, 0) to (-1, -1): the null region.
const QRect kNoRegion;

// kNoRegion fails both tests, so it marks an empty region; a 1x1 rect (right == left) counts as
// valid.
bool IsValid(const QRect& r)
{
    return r.right() >= r.left() && r.bottom() >= r.top();
}

}  // namespace

// --- frame capture ------------------------------------------------------------

QImage FrameCapture::Capture(boost::unique_lock<boost::mutex>& lock, const QRect& rect,
                             const std::atomic<bool>& running, IRendererDevice& device)
{
    // One request at a time: a second caller waits for the first.
    while (m_bits != nullptr && running)
        m_condition.timed_wait(lock, boost::posix_time::milliseconds(kCapturePollMs));
    // Checked after the wait for an earlier request, so a stopped loop or a degenerate rect
    // returns a null image without posting anything.
    if (!running || rect.width() < 1 || rect.height() < 1)
        return QImage();
    QImage image(rect.width(), rect.height(), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    // A device that fills nothing leaves black, not uninitialised memory.
    image.fill(0xFF000000u);
    // Cleared before posting, so a scene drawn before this request cannot serve it; only DrawScene
    // sets m_rendered again.
    m_rendered = false;
    m_failed = false;
    m_rect = rect;
    // A non-null m_bits is the pending flag; the render thread writes straight into this local
    // image's buffer, which lives until m_bits is cleared.
    m_bits = image.bits();
    m_bytesPerLine = image.bytesPerLine();
    // Only consecutive timed-out polls with the device not ready add up; a ready device resets the
    // count, and a wake by notify leaves it unchanged.
    int lostMs = 0;
    while (m_bits != nullptr) {
        if (!running || lostMs >= kLostDeviceWaitMs) {
            // Withdrawing the request also wakes a second caller waiting in the first loop.
            m_bits = nullptr;
            m_condition.notify_all();
            return QImage();
        }
        if (!m_condition.timed_wait(lock, boost::posix_time::milliseconds(kCapturePollMs)))
            lostMs = device.IsReady() ? 0 : lostMs + kCapturePollMs;
    }
    return m_failed ? QImage() : image;
}

void FrameCapture::OnFramePresented(IRendererDevice& device)
{
    // A present with no scene drawn since the request leaves it pending.
    if (!m_rendered || m_bits == nullptr)
        return;
    try {
        device.ReadPixels(m_rect, m_bits, m_bytesPerLine);
    } catch (const std::exception& e) {
        getDefaultDebugInstance()->Warning("[RENDER] Frame capture failed: %s", e.what());
        // A failed read-back still clears the request below, so the waiter wakes and returns a
        // null image.
        m_failed = true;
    }
    m_bits = nullptr;
    m_condition.notify_all();
}

void FrameCapture::Abandon()
{
    if (m_bits == nullptr)
        return;
    m_bits = nullptr;
    m_failed = true;
    m_condition.notify_all();
}

// --- renderer -----------------------------------------------------------------

BasicRenderer::BasicRenderer(const DevicePtr& device) : m_device(device) {}

BasicRenderer::~BasicRenderer()
{
    Stop();
}

void BasicRenderer::Start(QWidget* window, const QRect& geometry)
{
    if (m_running)
        return;
    // A loop that stopped itself after a failed device creation leaves a joinable thread that must
    // be joined before m_thread is replaced.
    if (m_thread.joinable())
        m_thread.join();  // an earlier loop that ended by itself
    m_window = window;
    if (window != nullptr)
        m_device->PrepareWindow(window);
    SetGeometry(geometry);
    {
        Guard lock(m_stateLock);
        // Cleared so WaitInitialised waits for this run's restore, not a flag left by an earlier
        // run.
        m_initialised = false;
    }
    // The first pass restores the device even when it is ready from an
    // earlier run: that restore is what Start waits for, and it binds the
    // device to the new render thread.
    m_restoreNeeded = true;
    // Set before the thread exists so the loop's first check sees true.
    m_running = true;
    m_thread = boost::thread(&BasicRenderer::RenderLoop, this);
    // A Create that leaves the device not ready returns without notifying, so Start keeps waiting
    // until a pass restores the device or creation throws.
    WaitInitialised();
}

void BasicRenderer::Stop()
{
    m_running = false;
    if (m_thread.joinable()) {
        // The interrupt wakes the loop's sleep, where it is caught, so the join does not wait out
        // the pass.
        m_thread.interrupt();
        m_thread.join();
    }
    Guard lock(m_stateLock);
    // Wakes a WaitInitialised caller so it rechecks m_running, now false.
    m_stateCondition.notify_all();
}

void BasicRenderer::SetGeometry(const QRect& geometry)
{
    {
        Guard lock(m_lock);
        SetRect(geometry);
        m_device->Resize(QSize(m_geometry.width(), m_geometry.height()));
        // Nothing can be drawn on a device that is not ready, so pending regions are dropped; the
        // next restore invalidates the whole output.
        if (!m_device->IsReady())
            LoseRegions();
    }
    GeometryChanged(geometry);
}

QRect BasicRenderer::GetGeometry()
{
    Guard lock(m_lock);
    return m_geometry;
}

void BasicRenderer::SetRect(const QRect& geometry)
{
    m_geometry = geometry;
}

void BasicRenderer::InvalidateRect(const QRect& rect)
{
    Guard lock(m_lock);
    if (m_device->IsReady())
        m_invalidRegion |= rect;
}

void BasicRenderer::InvalidateAll()
{
    InvalidateRect(GetGeometry());
}

void BasicRenderer::InvalidatePinRect(const RendererPin& pin)
{
    Guard lock(m_lock);
    if (!m_device->IsReady())
        return;
    // Clipped to the output: pin (0,0,100,100) on output (0,0,50,50) redraws (0,0,50,50); a pin
    // outside the output redraws everything.
    const QRect rect = pin.GetRect() & m_geometry;
    m_invalidRegion |= rect.isEmpty() ? m_geometry : rect;
}

void BasicRenderer::Update(const uchar* bits, const QSize& size, int bytesPerLine,
                           const std::vector<QRect>* dirtyRects)
{
    TexturePtr layer;
    {
        Guard lock(m_lock);
        // The pointer is copied under the lock and the pixels are uploaded without it; before the
        // first restore there is no layer and the update is dropped.
        layer = m_layerTexture;
    }
    if (!layer)
        return;
    layer->Update(bits, size, bytesPerLine, dirtyRects);
    InvalidateAll();
}

QImage BasicRenderer::RenderToImage(const QRect& rect)
{
    boost::unique_lock<boost::mutex> lock(m_lock);
    if (!m_device->IsReady() || !m_running)
        return QImage();
    // Forces the next pass to draw a scene, which sets m_rendered and lets the capture be served.
    m_invalidRegion |= m_geometry;
    return m_capture.Capture(lock, rect, m_running, *m_device);
}

bool BasicRenderer::IsCapturePending()
{
    Guard lock(m_lock);
    return m_capture.IsPending();
}

std::string BasicRenderer::GetDeviceDescription()
{
    return m_device->GetDescription();
}

RendererPinPtr BasicRenderer::AddPin()
{
    Guard lock(m_lock);
    // Indices follow the add order, so m_pins stays indexable by GetPin while m_drawList is
    // reordered.
    RendererPinPtr pin = CreatePin(static_cast<int>(m_pins.size()));
    m_pins.push_back(pin);
    m_drawList.push_back(pin);
    return pin;
}

void BasicRenderer::RemoveAllPins()
{
    Guard lock(m_lock);
    m_pins.clear();
    m_drawList.clear();
}

RendererPinPtr BasicRenderer::GetPin(int index)
{
    Guard lock(m_lock);
    return m_pins.at(static_cast<std::size_t>(index));
}

void BasicRenderer::DrawPinLast(int index)
{
    Guard lock(m_lock);
    auto found = std::find_if(m_drawList.begin(), m_drawList.end(),
                              [index](const RendererPinPtr& pin) { return pin->GetIndex() == index; });
    // A swap, not a rotation: order [0,1,2,3] with DrawPinLast(1) becomes [0,3,2,1].
    if (found != m_drawList.end())
        std::iter_swap(found, m_drawList.end() - 1);
}

std::vector<int> BasicRenderer::GetDrawOrder()
{
    Guard lock(m_lock);
    std::vector<int> order;
    for (const RendererPinPtr& pin : m_drawList)
        order.push_back(pin->GetIndex());
    return order;
}

int BasicRenderer::GetCount()
{
    Guard lock(m_lock);
    return static_cast<int>(m_pins.size());
}

int BasicRenderer::GetShade(int index)
{
    return GetPin(index)->GetShade();
}

void BasicRenderer::SetShade(int index, int value)
{
    // Out-of-range shades are clamped: 300 becomes 255, -5 becomes 0.
    GetPin(index)->SetShade(std::clamp(value, 0, 255));
    InvalidateAll();
}

QRectF BasicRenderer::GetViewRect(int index)
{
    Guard lock(m_lock);
    // Reads the pin directly because m_lock is not recursive and GetPin would lock it again.
    return m_pins.at(static_cast<std::size_t>(index))->GetViewRect();
}

void BasicRenderer::SetViewRect(int index, const QRectF& rect)
{
    GetPin(index)->SetViewRect(rect);
    InvalidateAll();
}

QRectF BasicRenderer::GetImageRect(int index)
{
    Guard lock(m_lock);
    return m_pins.at(static_cast<std::size_t>(index))->GetImageRect();
}

void BasicRenderer::Draw(const QRect&) {}

void BasicRenderer::LoadResources() {}

void BasicRenderer::OnRenderThreadExit() {}

void BasicRenderer::RenderLoop()
{
    // running was set by Start, before the thread began.
    while (m_running) {
        const boost::posix_time::ptime start = boost::posix_time::microsec_clock::universal_time();
        try {
            // A pass that threw leaves m_restoreNeeded set, so the device is restored even though
            // it reports ready.
            if (m_device->IsReady() && !m_restoreNeeded)
                RenderFrame();
            else
                RestoreDevice();
        } catch (const std::exception& e) {
            // A failed pass is handled like a lost device.
            getDefaultDebugInstance()->Warning("[RENDER] Render pass failed: %s", e.what());
            Guard lock(m_lock);
            LoseRegions();
            m_restoreNeeded = true;
        } catch (...) {
            getDefaultDebugInstance()->Warning("[RENDER] Render pass failed");
            Guard lock(m_lock);
            LoseRegions();
            m_restoreNeeded = true;
        }
        const boost::posix_time::ptime deadline = start + boost::posix_time::microseconds(kPassMicroseconds);
        // Skips the sleep when Stop has run or the pass overran; the interrupted sleep is
        // swallowed so the exit steps below still run.
        if (m_running && boost::posix_time::microsec_clock::universal_time() < deadline) {
            try {
                boost::this_thread::sleep(deadline);
            } catch (const boost::thread_interrupted&) {
            }
        }
    }
    OnRenderThreadExit();
    Guard lock(m_lock);
    // Under the lock, so a capture posted before the loop ended is ended with a null image rather
    // than left waiting.
    m_device->LeaveThread();
    m_capture.Abandon();
}

void BasicRenderer::RestoreDevice()
{
    bool failed = false;
    {
        Guard lock(m_lock);
        try {
            bool created = false;
            // created tells a newly made device from a reset one; only a new device gets textures
            // and the DeviceCreated signal.
            m_device->Create(m_window, QSize(m_geometry.width(), m_geometry.height()), created);
            // Returns without clearing m_restoreNeeded or notifying, so the next pass tries again.
            if (!m_device->IsReady())
                return;
            if (created) {
                CreateTextures();
                DeviceCreated();
            }
            if (!m_layerTexture)
                m_layerTexture = m_device->CreateTexture(QSize(64, 64), false);
            m_restoreNeeded = false;
            // A reset reports no new device, so nobody else would redraw:
            // the whole output is drawn again (and a waiting capture served).
            m_invalidRegion |= m_geometry;
        } catch (const std::exception& e) {
            getDefaultDebugInstance()->Warning("[RENDER] Device creation failed: %s", e.what());
            failed = true;
        }
    }
    if (failed) {
        DeviceError();
        // DeviceError runs outside the renderer lock; clearing m_running ends the loop, and
        // NotifyInitialised below still wakes Start.
        m_running = false;
    }
    NotifyInitialised();
}

void BasicRenderer::CreateTextures()
{
    for (TexturePtr& texture : m_baseTextures) {
        if (!texture)
            texture = m_device->CreateTexture(QSize(1, 1), false);
    }
    // Missing base textures get 1x1 placeholders, and LoadResources runs only while the first one
    // reports an image under 1x1.
    const QSize size = m_baseTextures[0]->GetImageSize();
    if (size.width() < 1 || size.height() < 1)
        LoadResources();
}

void BasicRenderer::RenderFrame()
{
    QRect presented = kNoRegion;
    {
        Guard lock(m_lock);
        DrawScene();
        // Valid only when this pass drew a scene; the copy and the capture read stay under the
        // lock, while Present runs without it.
        if (IsValid(m_presentRegion)) {
            presented = m_presentRegion;
            m_device->CopyToBackBuffer(presented);
            m_presentRegion = kNoRegion;
            m_capture.OnFramePresented(*m_device);
        }
    }
    // A failed Present is treated like a lost device: pending regions are dropped.
    if (IsValid(presented) && !m_device->Present(presented)) {
        Guard lock(m_lock);
        LoseRegions();
    }
}

void BasicRenderer::DrawScene()
{
    if (!IsValid(m_invalidRegion))
        return;
    // Clipped to the output: an invalid (0,0,2000,2000) on an 800x600 output draws (0,0,800,600).
    const QRect area = m_invalidRegion & m_geometry;
    m_invalidRegion = kNoRegion;
    if (!IsValid(area))
        return;
    m_presentRegion |= area;
    m_device->BeginScene();
    m_device->SetViewport(m_geometry);
    // Only the area is presented: nothing outside it need be drawn.
    m_device->SetScissor(area);
    m_device->SetBlendMode(0);
    DrawBackground(m_geometry, m_baseTextures[0]);
    Draw(area);
    m_device->EndScene();
    m_capture.SetRendered();
}

void BasicRenderer::DrawBackground(const QRect& geometry, const TexturePtr& texture)
{
    if (!texture)
        return;
    const QSize image = texture->GetImageSize();
    const double w = std::max(1, image.width());
    const double h = std::max(1, image.height());
    const QRectF target(geometry.left(), geometry.top(), geometry.width(), geometry.height());
    // The source spans the output measured in image sizes: 800x600 over a 64x64 image gives
    // (0,0,12.5,9.375); max(1) keeps an empty image from dividing by zero.
    const QRectF source(0, 0, geometry.width() / w, geometry.height() / h);
    m_device->SetTexture(texture, false);
    m_device->DrawQuad(target, source, 0xFFFFFFFFu, 0);
}

void BasicRenderer::DrawLayer(const QRect& area)
{
    if (!m_layerTexture)
        return;
    m_device->SetViewport(area);
    m_device->SetBlendMode(2);
    // The viewport starts at area's corner, so the layer is shifted back: area at (100,50) puts
    // the layer at (-100,-50).
    const QRectF target = QRectF(m_geometry).translated(-area.left(), -area.top());
    DrawTexture(m_layerTexture, target, m_layerTexture->GetSourceRect(), 0xFFFFFFFFu, 0, false);
}

void BasicRenderer::DrawTexture(const TexturePtr& texture, const QRectF& target, const QRectF& source,
                                std::uint32_t colour, int rotation, bool smooth)
{
    m_device->SetTexture(texture, smooth);
    m_device->DrawQuad(target, source, colour, rotation);
}

void BasicRenderer::FillRect(const QRectF& rect, std::uint32_t colour)
{
    m_device->SetTexture(TexturePtr(), false);
    // No texture and an empty source: a quad of plain colour.
    m_device->DrawQuad(rect, QRectF(0, 0, 0, 0), colour, 0);
}

bool BasicRenderer::DrawSampleTexture(RendererPin& pin, const TexturePtr& texture, int alpha)
{
    if (!texture)
        return false;
    m_device->SetBlendMode(alpha != 255 ? 1 : 0);
    const QRectF p(pin.GetRect());
    const QRectF v = pin.GetViewRect();
    // The view rect holds fractions of the pin rect: pin (100,100,400,300) with view
    // (0.25,0,0.5,1) gives a box from (200,100) to (400,400).
    const QRectF box(QPointF(p.left() + p.width() * v.x(), p.top() + p.height() * v.y()),
                     QPointF(p.left() + p.width() * (v.x() + v.width()), p.top() + p.height() * (v.y() + v.height())));
    ImagePlacement placement;
    PlaceImageClipped(box, texture->GetImageSize(), p, texture->GetSourceRect(), placement, pin.GetRotation());
    // Alpha goes in the top byte; the image quad is white with that alpha and the bars are black
    // with it.
    const std::uint32_t a = static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) << 24;
    m_device->SetTexture(texture, QApplicationSettings::Instance().Antialiasing);
    m_device->DrawQuad(placement.image, placement.texture, a | 0xFFFFFFu, pin.GetRotation());
    FillRect(placement.firstBar, a);
    FillRect(placement.secondBar, a);
    return true;
}

void BasicRenderer::NotifyInitialised()
{
    Guard lock(m_stateLock);
    m_initialised = true;
    m_stateCondition.notify_all();
}

void BasicRenderer::WaitInitialised()
{
    boost::unique_lock<boost::mutex> lock(m_stateLock);
    while (!m_initialised && m_running)
        m_stateCondition.wait(lock);
}

void BasicRenderer::LoseRegions()
{
    // Callers hold the renderer lock.
    m_invalidRegion = kNoRegion;
    m_presentRegion = kNoRegion;
}

}  // namespace render
