/*
 * Drives a Direct3D 9 style device wrapper from the renderer's generic drawing calls, and shows
 * its output in a Qt window through a software front image. D3DTexture keeps its pixels in CPU
 * memory and collects dirty rectangles. GetDeviceTexture uploads those rectangles into a device
 * texture on demand, while DrawPlanar and DrawPacked draw straight from memory into the scene.
 * D3DRendererDevice creates or resets the device in Create, which must run before any drawing, and
 * tracks the view, projection and viewport. When the view is identity and the projection comes
 * from SetViewport, DrawQuad writes scene memory directly; otherwise it falls back to device
 * primitives. Present pushes the back buffer to the device's front image and queues a repaint,
 * which SoftwareFront and FrontPainter serve on the GUI thread under the device's front lock.
 */
#include "render/D3DRendererDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "base/Log.h"
#include "render/ImagePlacement.h"
#include "render/PixelCopies.h"

namespace render {

namespace d3d = platform::d3d9;

namespace {

// Identity in Matrix4x4's 16-element layout: seeds every transform, and SetTransform compares the
// view against it to decide whether the direct drawing path may run.
constexpr Matrix4x4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A failed device call: a std::exception with no text of its own.
void Check(d3d::Result result)
{
    // Every result other than Ok throws, DeviceNotReset included, so callers need no failure
    // branch but must expect the exception.
    if (result != d3d::Result::Ok)
        throw std::exception();
}

// size pixels at dst set to one 0xAARRGGBB colour.
void FillColour(std::uint8_t* dst, int pitch, const QSize& size, std::uint32_t colour)
{
    // Rows step by pitch bytes rather than width times 4, since dst is usually inside a wider
    // surface; an empty size writes nothing.
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch);
        std::fill(row, row + size.width(), colour);
    }
}

// Sends diagnostic text to Qt's debug stream without quotes.
void DebugOutput(const char* text)
{
    qDebug().noquote() << text;
}

}  // namespace

// The presented picture of a window: the software device's front image,
// written by the render thread's presents and painted by the window's GUI
// thread, both under the device's front lock. Painting reads the pixels in
// place: nothing is copied or converted on the way but into the window.
struct SoftwareFront {
    // The device that owns the front image, its size and the lock guarding both.
    d3d::DevicePtr device;
    // Set by the first successful Present; until then Paint returns the whole region so the caller
    // paints it some other way.
    std::atomic<bool> presented{false};

    // Paints region (window coordinates) from the picture; returns the part
    // the picture does not hold.
    QRegion Paint(QPainter& painter, const QRegion& region)
    {
        if (!presented)
            return region;
        // Held for the whole paint so a present cannot change the pixels or the size mid-draw.
        std::lock_guard<std::mutex> lock(device->FrontLock());
        const QSize size = device->FrontSize();
        const QRect whole(QPoint(0, 0), size);
        // A view of the front buffer, not a copy (32-bit pixels, opaque).
        const QImage view(device->Front().data(), size.width(), size.height(), size.width() * 4,
                          QImage::Format_RGB32);
        // Source mode copies the pixels rather than blending them over what the painter already
        // holds.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Example: with a 100x100 picture and a region of 0,0 150x50, this draws 0,0 100x50 and
        // returns 100,0 50x50.
        for (const QRect& rect : region & whole)
            painter.drawImage(rect.topLeft(), view, rect);
        return region - whole;
    }
};

namespace {

// Paints the window from its front image; the window's own paint handler
// does not run.
class FrontPainter : public QObject {
public:
    // Parented to the window so it is deleted with it; it shares ownership of the front, so the
    // picture stays valid while either side still uses it.
    FrontPainter(std::shared_ptr<SoftwareFront> front, QWidget* window) : QObject(window), m_front(std::move(front))
    {
    }

    // Consumes only paint events, and returning true keeps the widget's own paint handler from
    // running. The part of the region the picture does not hold is left unpainted. All other
    // events pass on.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        QPainter painter(widget);
        m_front->Paint(painter, static_cast<QPaintEvent*>(event)->region());
        return true;
    }

private:
    const std::shared_ptr<SoftwareFront> m_front;
};

}  // namespace

// ---- D3DTexture ----

D3DTexture::D3DTexture(D3DRendererDevice* device, const QSize& granularity, bool smooth)
    : MemoryTexture(granularity, true), m_device(device), m_smooth(smooth)
{
}

// Drops the device objects before a device reset while keeping the CPU buffer. A created size of
// -1,-1 never equals a buffer size, so the next upload recreates the texture.
void D3DTexture::Release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_texture.reset();
    m_staging.reset();
    m_createdSize = QSize(-1, -1);
}

// A texture without a buffer yet has nothing to restore.
void D3DTexture::Restore()
{
    if (BufferSize().width() > 0)
        Commit();
}

// Called from the device's destructor. Afterwards the upload, planar-support and read-back paths
// see a null m_device and do nothing or return the old texture.
void D3DTexture::Detach()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_device = nullptr;
    m_texture.reset();
    m_staging.reset();
    m_createdSize = QSize(-1, -1);
}

// Read under m_lock, the same lock under which Detach clears m_device.
bool D3DTexture::SupportsPlanar()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_device != nullptr && m_device->SupportsYV12();
}

// A planar request on a device without YV12 support gets a null buffer, so no planar buffer is
// allocated.
uchar* D3DTexture::GetBuffer(const QSize& imageSize, int& bytesPerLine, bool planar)
{
    if (planar && !SupportsPlanar())
        return nullptr;
    return MemoryTexture::GetBuffer(imageSize, bytesPerLine, planar);
}

bool D3DTexture::IsSmooth()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_smooth;
}

// Moves the base class's dirty rectangles into m_pending, where they wait for GetDeviceTexture to
// upload and clear them. Taking them happens outside m_lock; appending happens under it.
void D3DTexture::TakeChanges()
{
    const std::vector<QRect> taken = TakeDirty();
    if (taken.empty())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.insert(m_pending.end(), taken.begin(), taken.end());
    // Changes that wait long for an upload (the direct paths never ask for
    // one) merge into one rectangle, so the list stays short.
    if (m_pending.size() > 16) {
        // QRect's union with an empty rectangle yields the other operand, so the bound starts from
        // the first pending rectangle; seventeen rectangles become their bounding box.
        QRect all;
        for (const QRect& r : m_pending)
            all |= r;
        m_pending.assign(1, all);
    }
}

// Scales a YUV 4:2:0 picture to size and writes only the visible part of it to dst, which points
// at that part's top-left. The whole scaled picture is cached in m_drawn and reused while nothing
// that shapes it changes. Returns false, leaving dst untouched, for a non-planar or empty texture,
// or when source or visible fall outside the picture or target.
bool D3DTexture::DrawPlanar(const QRect& source, const QSize& size, const QRect& visible, std::uint8_t* dst,
                            int dstPitch, bool smooth, std::vector<std::uint8_t>& scratch)
{
    TakeChanges();
    // Part of the cache key: a new colour matrix forces a redraw.
    const platform::YuvMatrix matrix = GetYuvMatrix();
    std::lock_guard<std::mutex> lock(m_lock);
    const QSize image = ImageSizeLocked();
    if (!PlanarLocked() || image.width() < 1 || image.height() < 1 || size.isEmpty() ||
        !QRect(QPoint(0, 0), image).contains(source) || !QRect(QPoint(0, 0), size).contains(visible))
        return false;
    // Bytes per row of the cached BGRA picture; a 640-wide size gives 2560.
    const std::size_t row = static_cast<std::size_t>(size.width()) * 4;
    // Rows are copied visible.left() times 4 bytes into each cached row, and written dstPitch
    // bytes apart.
    auto copyVisible = [&] {
        for (int y = 0; y < visible.height(); ++y)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstPitch,
                        m_drawn.pixels.data() + row * static_cast<std::size_t>(visible.top() + y) +
                            static_cast<std::size_t>(visible.left()) * 4,
                        static_cast<std::size_t>(visible.width()) * 4);
    };
    // Counted under the lock with the buffer: a commit during the drawing
    // below changes the count and is drawn again next time.
    const std::uint64_t commits = CommitCount();
    if (m_drawn.commits == commits && m_drawn.source == source && m_drawn.size == size && m_drawn.smooth == smooth &&
        m_drawn.matrix == matrix) {
        copyVisible();
        return true;
    }
    // Luma rows are as wide as the buffer, which may exceed the image. The planes follow in Y, V,
    // U order: with pitch 640 and height 480, V starts at 307200 and U at 384000, each chroma
    // plane with half the pitch.
    const int pitch = BufferSizeLocked().width();
    Yuv420View picture;
    picture.y = BufferData();
    picture.v = picture.y + static_cast<std::ptrdiff_t>(pitch) * image.height();
    picture.u = picture.y + static_cast<std::ptrdiff_t>(pitch) * image.height() * 5 / 4;
    picture.lumaPitch = pitch;
    picture.chromaPitch = pitch / 2;
    picture.size = image;
    // The whole picture is made, kept, and its visible part copied.
    m_drawn.pixels.resize(row * static_cast<std::size_t>(size.height()));
    // Marked stale before scaling so that a failed scale leaves no cache that matches.
    m_drawn.commits = ~0ull;
    if (!ScaleYuv420ToBgra(picture, source, size, smooth, matrix, m_drawn.pixels.data(), static_cast<int>(row),
                           scratch))
        return false;
    copyVisible();
    m_drawn.commits = commits;
    m_drawn.source = source;
    m_drawn.size = size;
    m_drawn.smooth = smooth;
    m_drawn.matrix = matrix;
    return true;
}

namespace {

// Premultiplied pixels over dst: src + dst (255 - a) / 255 per channel; a
// transparent source leaves dst as it is, an opaque one replaces it.
void BlendRun(const std::uint32_t* in, std::uint32_t* out, std::size_t count)
{
    // All four bytes are blended, alpha included, so the result stays premultiplied and alpha also
    // accumulates over what is there.
    std::size_t c = 0;
    while (c < count) {
        // Overlays are mostly empty: four transparent pixels at a time.
        if (c + 4 <= count && (in[c] | in[c + 1] | in[c + 2] | in[c + 3]) == 0) {
            c += 4;
            continue;
        }
        const std::uint32_t p = in[c];
        const std::uint32_t a = p >> 24;
        if (a == 255) {
            out[c] = p;
        } else if (p != 0) {
            // Example: 0x80400000 over 0xFF0000FF gives keep 127; blue 0 + (255*127+127)/255 =
            // 127, red 0x40, alpha 128 + 127 = 255, so the result is 0xFF40007F. The +127 rounds
            // to the nearest value.
            const std::uint32_t keep = 255 - a, old = out[c];
            std::uint32_t result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t value = ((p >> shift) & 0xFF) + (((old >> shift) & 0xFF) * keep + 127) / 255;
                // The cap stops a channel larger than its alpha from carrying into the next byte.
                result |= std::min<std::uint32_t>(value, 255) << shift;
            }
            out[c] = result;
        }
        ++c;
    }
}

}  // namespace

// Point-samples a packed 32-bit texture: rows[r] and columns[c] name the buffer texel for output
// row r and column c, so the caller does all scaling and wrapping and must keep the indices inside
// the buffer. Without blend it copies; with blend it composites premultiplied pixels. Returns
// false for a planar or empty texture.
bool D3DTexture::DrawPacked(const std::vector<int>& columns, const std::vector<int>& rows, std::uint8_t* dst,
                            int dstPitch, bool blend)
{
    TakeChanges();
    std::lock_guard<std::mutex> lock(m_lock);
    const QSize buffer = BufferSizeLocked();
    if (PlanarLocked() || buffer.width() < 1 || buffer.height() < 1)
        return false;
    // Source rows are tightly packed at the buffer width.
    const std::size_t pitch = static_cast<std::size_t>(buffer.width()) * 4;
    // Unscaled columns (an overlay of the window's size) are read in a run.
    bool run = !columns.empty();
    // Example: columns 10, 11, 12 form a run starting at 10; columns 10, 10, 11 do not.
    for (std::size_t c = 1; c < columns.size() && run; ++c)
        run = columns[c] == columns[0] + static_cast<int>(c);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(BufferData() + pitch * static_cast<std::size_t>(rows[r]));
        auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(r) * dstPitch);
        if (!blend) {
            if (run) {
                std::memcpy(out, in + columns[0], columns.size() * 4);
                continue;
            }
            for (std::size_t c = 0; c < columns.size(); ++c)
                out[c] = in[columns[c]];
            continue;
        }
        if (run) {
            BlendRun(in + columns[0], out, columns.size());
            continue;
        }
        // Premultiplied colour over what is there: src + dst (255 - a) / 255.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::uint32_t p = in[columns[c]];
            const std::uint32_t a = p >> 24;
            if (a == 255) {
                out[c] = p;
                continue;
            }
            // Fully transparent source: the destination keeps its pixel.
            if (p == 0)
                continue;
            const std::uint32_t keep = 255 - a, old = out[c];
            std::uint32_t result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t value = ((p >> shift) & 0xFF) + (((old >> shift) & 0xFF) * keep + 127) / 255;
                result |= std::min<std::uint32_t>(value, 255) << shift;
            }
            out[c] = result;
        }
    }
    return true;
}

// Returns the device texture with pending changes uploaded. With no pending changes, or no device,
// it returns whatever texture already exists, possibly none. A change in buffer size, smoothness
// or planar layout rebuilds the texture and its staging surface before the upload.
d3d::TexturePtr D3DTexture::GetDeviceTexture(bool smooth)
{
    TakeChanges();
    // Buffer size and layout are read before m_lock is taken.
    const QSize buffer = BufferSize();
    const bool planar = IsPlanar();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending.empty() || m_device == nullptr || !m_device->m_device)
        return m_texture;
    d3d::Device& device = *m_device->m_device;
    if (!m_texture || m_createdSize != buffer || smooth != m_smooth || planar != m_createdPlanar) {
        m_smooth = smooth;
        m_texture.reset();
        m_staging.reset();
        m_createdSize = QSize(-1, -1);
        // Smooth and planar textures are render targets, because they are filled by StretchRect
        // from a staging surface. Plain ones are dynamic so LockRect can write them. smooth ? 0 :
        // 1 is the level count, as in Direct3D 9, where 0 asks for a full chain.
        const std::uint32_t usage = (planar || smooth ? d3d::UsageRenderTarget : d3d::UsageDynamic) |
                                    (smooth ? d3d::UsageAutoGenMipMap : d3d::UsageNone);
        Check(device.CreateTexture(buffer.width(), buffer.height(), smooth ? 0 : 1, usage, d3d::Format::A8R8G8B8,
                                   d3d::Pool::Default, m_texture));
        // Recorded only after creation succeeds; a throw leaves -1,-1, so the next call tries
        // again.
        m_createdSize = buffer;
        m_createdPlanar = planar;
        // Planar uploads stage YV12 pixels and smooth ones A8R8G8B8; both are then stretched into
        // level 0.
        if (planar || smooth)
            Check(device.CreateOffscreenPlainSurface(buffer.width(), buffer.height(),
                                                     planar ? d3d::Format::YV12 : d3d::Format::A8R8G8B8,
                                                     d3d::Pool::Default, m_staging));
    }
    if (planar || m_smooth) {
        UploadThroughSurface(m_pending);
    } else {
        const QRect created(QPoint(0, 0), m_createdSize);
        for (const QRect& dirty : m_pending) {
            // Rectangles whose top-left lies outside the created texture are skipped. The rest are
            // clipped, then locked and copied one at a time.
            if (!created.contains(dirty.topLeft()))
                continue;
            const QRect r = dirty & created;
            d3d::LockedRect locked;
            Check(m_texture->LockRect(0, locked, &r));
            CopyRect32(BufferData(), buffer.width() * 4, locked.bits, locked.pitch, r, QPoint(0, 0));
            Check(m_texture->UnlockRect(0));
        }
    }
    // Cleared only after every upload succeeds, so a throw keeps the changes pending for a later
    // call.
    m_pending.clear();
    return m_texture;
}

// Copies pending pixels into the staging surface, then stretches the whole surface into texture
// level 0 with point filtering; a YV12 surface is converted with the texture's YUV matrix. Only
// dirty.front(), clipped to the texture, is copied, so dirty must be non-empty, as
// GetDeviceTexture guarantees. In the planar case that rectangle's height sets the plane offsets.
void D3DTexture::UploadThroughSurface(const std::vector<QRect>& dirty)
{
    d3d::LockedRect locked;
    Check(m_staging->LockRect(locked, nullptr));
    const QRect first = dirty.front() & QRect(QPoint(0, 0), m_createdSize);
    if (m_createdPlanar) {
        const int pitch = m_createdSize.width();
        const int h = first.height();
        const uchar* buffer = BufferData();
        PlaneSet planes;
        planes.planes[0] = buffer;
        // Same Y, V, U order and offsets as DrawPlanar, here taken from the first rectangle's
        // height.
        planes.planes[1] = buffer + static_cast<std::ptrdiff_t>(pitch) * h;
        planes.planes[2] = buffer + static_cast<std::ptrdiff_t>(pitch) * h * 5 / 4;
        planes.pitches[0] = pitch;
        planes.pitches[1] = pitch / 2;
        planes.pitches[2] = pitch / 2;
        CopyImagePlanes(planes, QSize(first.width(), h), locked.bits, locked.pitch, m_createdSize.height(),
                        QSize(first.width(), h));
    } else if (!first.isEmpty()) {
        CopyRect32(BufferData(), m_createdSize.width() * 4, locked.bits, locked.pitch, first, QPoint(0, 0));
    }
    Check(m_staging->UnlockRect());
    m_staging->SetYuvMatrix(GetYuvMatrix());
    d3d::SurfacePtr level;
    Check(m_texture->GetSurfaceLevel(0, level));
    Check(m_device->m_device->StretchRect(m_staging, nullptr, level, nullptr, d3d::Filter::Point, m_texture));
}

// Uploads pending changes first so the read-back sees them, then copies rect, clipped to the
// texture, into dst. Each pixel keeps its place relative to rect's top-left, and parts outside the
// texture stay unwritten.
void D3DTexture::ReadPixels(const QRect& rect, uchar* dst, int bytesPerLine)
{
    GetDeviceTexture(IsSmooth());
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_texture || m_device == nullptr)
        return;
    const QRect r = rect & QRect(QPoint(0, 0), m_createdSize);
    if (r.isEmpty())
        return;
    // Example: rect at 10,10 clipped to start at 12,10 moves dst on by 2 pixels, 8 bytes.
    uchar* to = dst + static_cast<std::ptrdiff_t>(r.top() - rect.top()) * bytesPerLine + (r.left() - rect.left()) * 4;
    d3d::LockedRect locked;
    // A dynamic texture is locked directly. A staged one is read from its staging surface after a
    // conversion into a temporary A8R8G8B8 surface.
    if (!m_staging) {
        Check(m_texture->LockRect(0, locked, &r));
        CopyRect32(locked.bits, locked.pitch, to, bytesPerLine, QRect(QPoint(0, 0), r.size()), QPoint(0, 0));
        Check(m_texture->UnlockRect(0));
        return;
    }
    d3d::Device& device = *m_device->m_device;
    d3d::SurfacePtr surface;
    Check(device.CreateOffscreenPlainSurface(m_createdSize.width(), m_createdSize.height(), d3d::Format::A8R8G8B8,
                                             d3d::Pool::Default, surface));
    Check(device.StretchRect(m_staging, nullptr, surface, nullptr, d3d::Filter::Point));
    Check(surface->LockRect(locked, nullptr));
    CopyRect32(locked.bits, locked.pitch, to, bytesPerLine, r, QPoint(0, 0));
    Check(surface->UnlockRect());
}

// ---- D3DRendererDevice ----

D3DRendererDevice::D3DRendererDevice(d3d::Direct3DPtr d3d)
    : m_d3d(d3d ? std::move(d3d) : d3d::Direct3DCreate9(32)),
      m_view(kIdentity),
      m_projection(kIdentity),
      m_savedView(kIdentity),
      m_savedProjection(kIdentity),
      m_viewport(0, 0, 0, 0),
      m_savedViewport(0, 0, 0, 0)
{
}

// Detaches every live D3DTexture before the device goes, so textures that outlive it stop using
// it; then releases the device objects, the Direct3D object last.
D3DRendererDevice::~D3DRendererDevice()
{
    for (const auto& weak : m_resources)
        if (const auto resource = weak.lock())
            if (auto* texture = dynamic_cast<D3DTexture*>(resource.get()))
                texture->Detach();
    m_resources.clear();
    m_scene.reset();
    m_empty.reset();
    m_device.reset();
    m_d3d.reset();
}

// If the adapter mode cannot be read, the format and windowed fields keep their defaults.
d3d::PresentParameters D3DRendererDevice::BuildPresentParameters(QWidget* window) const
{
    d3d::PresentParameters params;
    d3d::DisplayMode mode;
    if (m_d3d->GetAdapterDisplayMode(mode) == d3d::Result::Ok) {
        params.backBufferFormat = mode.format;
        params.windowed = true;
    }
    if (window != nullptr)
        params.windowSize = window->size();
    return params;
}

// The first call creates the device and hooks up the window; later calls reset it, and created
// tells the caller which happened. Either way the back buffer becomes the scene and the render
// state is applied again afterwards.
void D3DRendererDevice::Create(QWidget* window, const QSize& size, bool& created)
{
    if (!m_device) {
        d3d::PresentParameters params = BuildPresentParameters(window);
        // A window with no size yet falls back to the requested size.
        if (params.windowSize.isEmpty())
            params.windowSize = size;
        // HAL is tried first, then REF. If both fail, m_device is reset so the next call takes the
        // creation branch again.
        if (m_d3d->CreateDevice(d3d::DeviceType::Hal, params, m_device) != d3d::Result::Ok &&
            m_d3d->CreateDevice(d3d::DeviceType::Ref, params, m_device) != d3d::Result::Ok) {
            m_device.reset();
            throw std::runtime_error("Create device error!");
        }
        CheckYV12Support();
        AttachWindow(window);
        created = true;
    } else {
        // Only Ok and DeviceNotReset allow a reset; any other level returns at once, leaving
        // resources, created and m_ready as they were.
        const d3d::Result level = m_device->TestCooperativeLevel();
        if (level != d3d::Result::Ok && level != d3d::Result::DeviceNotReset)
            return;
        // Expired entries are purged first. Live resources are released before Reset and restored
        // after it, in registration order. m_scene and m_empty are device objects too and must be
        // gone before the reset.
        PurgeResources();
        for (const auto& weak : m_resources)
            if (const auto resource = weak.lock())
                resource->Release();
        m_scene.reset();
        m_empty.reset();
        d3d::PresentParameters params = BuildPresentParameters(window);
        // The back buffer grows with the request rather than matching it exactly.
        const QSize backBuffer = ComputeBackBufferSize(size);
        params.backBufferWidth = backBuffer.width();
        params.backBufferHeight = backBuffer.height();
        Check(m_device->Reset(params));
        for (const auto& weak : m_resources)
            if (const auto resource = weak.lock())
                resource->Restore();
        created = false;
    }
    // The scene is drawn straight into the back buffer: presents copy it to
    // the front and leave it as it was, so what is not redrawn stays, and a
    // scene of its own would only add a copy of every presented pixel.
    Check(m_device->GetBackBuffer(m_scene));
    d3d::RenderState& state = m_device->State();
    state.destBlend = d3d::Blend::InvSrcAlpha;
    // Set on every creation and reset, since a reset drops the device state.
    state.maxAnisotropy = m_device->GetDeviceCaps().maxAnisotropy;
    state.colorArg1 = d3d::Arg::Texture;
    state.alphaArg1 = d3d::Arg::Texture;
    // The sampler starts unfiltered; the filter state follows it. Nothing is
    // selected on the new or reset device.
    m_filter = false;
    // Forces BindDeviceTexture to bind again on the next draw.
    m_bound = false;
    m_ready = true;
    DebugOutput("Device created");
}

// Asks GrowSize for a size based on the current back buffer, the request and a 256 by 256 step.
// Without a device or back buffer, the current size is -1,-1.
QSize D3DRendererDevice::ComputeBackBufferSize(const QSize& requested) const
{
    QSize current(-1, -1);
    d3d::SurfacePtr back;
    if (m_device && m_device->GetBackBuffer(back) == d3d::Result::Ok)
        current = QSize(back->GetDesc().width, back->GetDesc().height);
    return GrowSize(current, requested, QSize(256, 256));
}

// Does not resize anything. It only clears m_ready when the back buffer would change, so Present
// reports false and a later Create resets the device to the new size.
void D3DRendererDevice::Resize(const QSize& size)
{
    d3d::SurfacePtr back;
    if (!m_device || m_device->GetBackBuffer(back) != d3d::Result::Ok)
        return;
    if (ComputeBackBufferSize(size) != QSize(back->GetDesc().width, back->GetDesc().height))
        m_ready = false;
}

std::string D3DRendererDevice::GetDescription()
{
    const bool hal = m_device && m_device->GetDeviceCaps().deviceType == d3d::DeviceType::Hal;
    return (boost::format("Direct3D 9.0 %1% renderer.") % (hal ? "HAL" : "REF")).str();
}

// Checks HAL, then REF, for YV12 render-target support in the adapter's format, logging each
// check; m_yv12 is set on the first success and is not cleared here.
void D3DRendererDevice::CheckYV12Support()
{
    d3d::DisplayMode mode;
    m_d3d->GetAdapterDisplayMode(mode);
    for (const d3d::DeviceType type : {d3d::DeviceType::Hal, d3d::DeviceType::Ref}) {
        const bool supported = m_d3d->CheckDeviceFormat(type, mode.format, d3d::UsageRenderTarget,
                                                        d3d::Format::YV12) == d3d::Result::Ok;
        getDefaultDebugInstance()->Message("IDirectD3D helper format: Usage devtype[%i] adapterFormat[%i] "
                                           "supportedYUV[%i] ",
                                           static_cast<int>(type), static_cast<int>(mode.format), supported ? 1 : 0);
        if (supported) {
            m_yv12 = true;
            return;
        }
    }
}

void D3DRendererDevice::PurgeResources()
{
    // Drops registrations whose texture has been destroyed.
    std::erase_if(m_resources, [](const boost::weak_ptr<IRestorableResource>& w) { return w.expired(); });
}

// Targets the back buffer and turns the scissor off before the scene begins.
void D3DRendererDevice::BeginScene()
{
    Check(m_device->SetRenderTarget(m_scene));
    SetScissor(QRect());
    Check(m_device->BeginScene());
}

// A null rectangle disables the test and leaves the old rectangle on the device. Any other
// rectangle is set and enabled, including a non-null empty one, which clips everything away.
void D3DRendererDevice::SetScissor(const QRect& rect)
{
    if (!m_device)
        return;
    m_device->State().scissorTest = !rect.isNull();
    if (!rect.isNull())
        Check(m_device->SetScissorRect(rect));
}

void D3DRendererDevice::EndScene()
{
    Check(m_device->EndScene());
}

// Mode 0 draws opaque. Mode 1 blends by source alpha, taking alpha from the vertex colour. Mode 2
// adds premultiplied texture colour with a source factor of one. The destination factor stays
// InvSrcAlpha, as Create set it.
void D3DRendererDevice::SetBlendMode(int mode)
{
    m_blendMode = mode;
    d3d::RenderState& state = m_device->State();
    state.alphaBlend = mode != 0;
    if (mode != 0) {
        state.alphaArg1 = mode == 2 ? d3d::Arg::Texture : d3d::Arg::Diffuse;
        state.srcBlend = mode == 2 ? d3d::Blend::One : d3d::Blend::SrcAlpha;
    }
}

// Recorded even when not applied, so DrawQuadDirect and PushState see the rectangle last asked
// for.
void D3DRendererDevice::ApplyViewport(const QRect& rect)
{
    m_viewport = rect;
    // A viewport never set (the null rectangle) leaves the device's own.
    if (rect.width() > 0 && rect.height() > 0)
        Check(m_device->SetViewport(rect));
}

// Sets the viewport and a projection built from its size, with z from -1000 spanning 2000. Marking
// the projection as the viewport's lets DrawQuadDirect address scene pixels directly.
void D3DRendererDevice::SetViewport(const QRect& rect)
{
    ApplyViewport(rect);
    Box box;
    box.origin = {0, 0, -1000, 0};
    box.size = {static_cast<double>(rect.width()), static_cast<double>(rect.height()), 2000, 0};
    SetTransform(MakeOrthoMatrix(box, true), 1);
    // Must follow SetTransform, which clears this flag for every projection.
    m_projectionOfViewport = true;
}

// Draws an unrotated quad by writing scene memory itself. It needs an identity view, the
// viewport's projection and a non-empty viewport. Returns false to hand the quad to the device,
// and true when the quad was drawn or covers no pixel.
bool D3DRendererDevice::DrawQuadDirect(const QRectF& target, const QRectF& source, std::uint32_t colour)
{
    if (!m_viewIdentity || !m_projectionOfViewport || !m_scene || m_viewport.width() < 1 || m_viewport.height() < 1)
        return false;
    const QRect covered = CoveredPixels(target);
    if (covered.isEmpty())
        return true;
    // x1 and y1 are exclusive: covered pixels 10,20 through 19,29 give x 10 to 20 and y 20 to 30.
    const int x0 = covered.left(), x1 = covered.right() + 1, y0 = covered.top(), y1 = covered.bottom() + 1;
    // The part inside the viewport and the scissor (viewport pixels).
    QRect clip(0, 0, m_viewport.width(), m_viewport.height());
    // The scissor is in render-target pixels and is moved into viewport pixels before clipping.
    if (m_device->State().scissorTest)
        clip &= m_device->GetScissorRect().translated(-m_viewport.topLeft());
    const int cx0 = std::max(x0, clip.left()), cy0 = std::max(y0, clip.top());
    const int cx1 = std::min(x1, clip.right() + 1), cy1 = std::min(y1, clip.bottom() + 1);
    if (cx0 >= cx1 || cy0 >= cy1)
        return true;
    const int pitch = m_scene->Pitch();
    // dst points at the clipped top-left inside the back buffer.
    std::uint8_t* dst = m_scene->Bits() + static_cast<std::ptrdiff_t>(m_viewport.top() + cy0) * pitch +
                        static_cast<std::ptrdiff_t>(m_viewport.left() + cx0) * 4;
    const QSize size(cx1 - cx0, cy1 - cy0);
    if (!m_selected) {
        // A blended untextured colour needs the device's blending.
        if (m_blendMode != 0)
            return false;
        FillColour(dst, pitch, size, colour);
        return true;
    }
    auto* texture = dynamic_cast<D3DTexture*>(m_selected.get());
    if (texture == nullptr)
        return false;
    const QSize buffer = texture->BufferSize();
    const QSize image = texture->GetImageSize();
    if (buffer.width() < 1 || buffer.height() < 1 || image.width() < 1 || image.height() < 1) {
        // A texture without an image is transparent black: it replaces with
        // nothing, and covers nothing when blended premultiplied.
        if (m_blendMode == 1)
            return false;
        if (m_blendMode == 0)
            FillColour(dst, pitch, size, 0);
        return true;
    }
    if (texture->IsPlanar()) {
        // Opaque pictures only: a picture faded over another is blended by
        // the rasteriser.
        if (!(m_blendMode == 0 || (m_blendMode == 1 && colour >> 24 == 255)))
            return false;
        QRect texels;
        if (!WholeTexels(source, buffer, texels))
            return false;
        // Passing the full scaled size and the visible part within it lets DrawPlanar cache the
        // whole picture and reuse it when only the clip changes.
        return texture->DrawPlanar(texels, QSize(x1 - x0, y1 - y0), QRect(QPoint(cx0 - x0, cy0 - y0), size), dst,
                                   pitch, m_selectedSmooth, m_scratch);
    }
    // Smooth sampling and source-alpha blending are left to the device.
    if (m_selectedSmooth || m_blendMode == 1)
        return false;
    // Point sampling at each pixel's centre, wrapping like the device.
    auto texel = [](double t, int extent) {
        // Example: t = 1.25 with extent 64 wraps to 0.25, giving texel 16; t = -0.01 wraps to
        // 0.99, giving 63. The min covers a wrapped value that rounds to 1.
        const double wrapped = t - std::floor(t);
        return std::min(extent - 1, static_cast<int>(wrapped * extent));
    };
    m_columns.resize(static_cast<std::size_t>(size.width()));
    // Source is in normalised texture coordinates. Example: target 0 to 100 wide, source 0 to 1,
    // buffer 50 wide: pixel 0 samples 0.005, texel 0, and pixel 99 samples 0.995, texel 49.
    for (int i = 0; i < size.width(); ++i)
        m_columns[static_cast<std::size_t>(i)] =
            texel(source.x() + (cx0 + i + 0.5 - target.left()) / target.width() * source.width(), buffer.width());
    m_rows.resize(static_cast<std::size_t>(size.height()));
    for (int i = 0; i < size.height(); ++i)
        m_rows[static_cast<std::size_t>(i)] =
            texel(source.y() + (cy0 + i + 0.5 - target.top()) / target.height() * source.height(), buffer.height());
    // Only mode 2 reaches here blended; mode 1 has already returned false.
    return texture->DrawPacked(m_columns, m_rows, dst, pitch, m_blendMode == 2);
}

void D3DRendererDevice::DrawQuad(const QRectF& target, const QRectF& source, std::uint32_t colour, int rotation)
{
    // The modulo pair normalises negative rotations, so -90 gives 3.
    if (((rotation / 90) % 4 + 4) % 4 == 0 && DrawQuadDirect(target, source, colour))
        return;
    BindDeviceTexture();
    // The half-pixel shift lines texel centres up with pixel centres, as Direct3D 9 rasterisation
    // needs.
    const float x = static_cast<float>(target.x()) - 0.5f, y = static_cast<float>(target.y()) - 0.5f;
    const float w = static_cast<float>(target.width()), h = static_cast<float>(target.height());
    const float positions[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    const float u = static_cast<float>(source.x()), v = static_cast<float>(source.y());
    const float tw = static_cast<float>(source.width()), th = static_cast<float>(source.height());
    const float corners[4][2] = {{u, v}, {u + tw, v}, {u + tw, v + th}, {u, v + th}};
    const int r = ((rotation / 90) % 4 + 4) % 4;
    d3d::Vertex vertices[4];
    for (int k = 0; k < 4; ++k) {
        // Positions stay fixed while texture corners turn: with r = 1, the top-left position takes
        // the top-right texture corner.
        const int c = (k + r) % 4;
        vertices[k] = {positions[k][0], positions[k][1], 1.f, colour, corners[c][0], corners[c][1]};
    }
    // Two triangles fanned from the first vertex cover the quad.
    Check(m_device->DrawPrimitiveUP(d3d::Primitive::TriangleFan, 2, vertices, sizeof(d3d::Vertex)));
}

// Vertex records are 24 bytes, and a strip of n vertices draws n - 2 triangles; 144 bytes are 6
// vertices and 4 triangles.
void D3DRendererDevice::DrawStrip(const void* vertices, int byteCount)
{
    BindDeviceTexture();
    // A 1 by 1 source size means the vertices go to the device unchanged.
    if (m_sourceSize == QSizeF(1, 1)) {
        Check(m_device->DrawPrimitiveUP(d3d::Primitive::TriangleStrip, byteCount / 24 - 2, vertices, 24));
        return;
    }
    // Mesh coordinates span the frame image; the image fills only the
    // source rectangle of a texture whose buffer grew past it.
    const std::size_t count = static_cast<std::size_t>(byteCount) / sizeof(d3d::Vertex);
    m_scaledStrip.resize(count);
    std::memcpy(m_scaledStrip.data(), vertices, count * sizeof(d3d::Vertex));
    // Example: with a source of 0.5 by 0.75, u = 1 becomes 0.5 and v = 1 becomes 0.75.
    for (d3d::Vertex& v : m_scaledStrip) {
        v.u *= static_cast<float>(m_sourceSize.width());
        v.v *= static_cast<float>(m_sourceSize.height());
    }
    Check(m_device->DrawPrimitiveUP(d3d::Primitive::TriangleStrip, static_cast<int>(count) - 2, m_scaledStrip.data(),
                                    24));
}

// Packs mesh vertices into device records: values 0 to 2 give the position and 4 and 5 the texture
// coordinates. Value 3 is not read, and every vertex gets the same fixed colour.
void D3DRendererDevice::ConvertVertices(const std::vector<MeshVertex>& vertices, std::vector<std::uint8_t>& out)
{
    out.resize(vertices.size() * sizeof(d3d::Vertex));
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const double* m = vertices[i].values;
        const d3d::Vertex v{static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]),
                            0xFFFF00FFu,          static_cast<float>(m[4]), static_cast<float>(m[5])};
        std::memcpy(out.data() + i * sizeof v, &v, sizeof v);
    }
}

void D3DRendererDevice::CopyToBackBuffer(const QRect& rect)
{
    d3d::SurfacePtr back;
    if (m_device->GetBackBuffer(back) != d3d::Result::Ok) {
        DebugOutput("StretchRect failed");
        return;
    }
    // The scene is the back buffer (see Create): nothing to copy.
    if (back == m_scene)
        return;
    // Same rectangle on both sides, so nothing is scaled.
    if (m_device->StretchRect(m_scene, &rect, back, &rect, d3d::Filter::None) != d3d::Result::Ok)
        DebugOutput("StretchRect failed");
}

void D3DRendererDevice::AttachWindow(QWidget* window)
{
    m_window = window;
    if (window == nullptr)
        return;
    // A new front for the current device is published atomically, since FrontImage and PaintFront
    // load it from the GUI thread.
    auto front = std::make_shared<SoftwareFront>();
    front->device = m_device;
    std::atomic_store(&m_front, front);
    // The painter lives on the window's thread; installed from there. A
    // native surface (no Qt paint engine) paints itself through PaintFront.
    QMetaObject::invokeMethod(
        window,
        [front = m_front, target = QPointer<QWidget>(window)] {
            // The QPointer skips a window destroyed before the queued call runs.
            // WA_OpaquePaintEvent keeps Qt from erasing the background before each paint.
            if (target && !target->testAttribute(Qt::WA_PaintOnScreen)) {
                target->setAttribute(Qt::WA_OpaquePaintEvent);
                target->installEventFilter(new FrontPainter(front, target));
            }
        },
        Qt::QueuedConnection);
}

// Unlike Paint, returns a deep copy, so the image stays valid after the lock is released and while
// later presents change the front. Returns a null image before the first present.
QImage D3DRendererDevice::FrontImage() const
{
    const std::shared_ptr<SoftwareFront> front = std::atomic_load(&m_front);
    if (!front || !front->presented)
        return QImage();
    std::lock_guard<std::mutex> lock(front->device->FrontLock());
    const QSize size = front->device->FrontSize();
    return QImage(front->device->Front().data(), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32)
        .copy();
}

// Without a front, when no window is attached, the whole region comes back unpainted.
QRegion D3DRendererDevice::PaintFront(QPainter& painter, const QRegion& region) const
{
    const std::shared_ptr<SoftwareFront> front = std::atomic_load(&m_front);
    return front ? front->Paint(painter, region) : region;
}

// A failed present clears m_ready and returns false so the caller can run Create again. Otherwise
// it returns m_ready, which Resize may have cleared.
bool D3DRendererDevice::Present(const QRect& rect)
{
    if (m_device->Present(rect) != d3d::Result::Ok) {
        m_ready = false;
        return false;
    }
    if (!m_front)
        return m_ready;
    // Only the presented part that lies inside the front image is repainted.
    const QRect updated = rect & QRect(QPoint(0, 0), m_device->FrontSize());
    m_front->presented = true;
    // The window may be destroyed on its own thread at any time: only the
    // guard is copied here, and the update is queued on the application,
    // which outlives every window.
    const QPointer<QWidget> target = m_window;
    QCoreApplication* const application = QCoreApplication::instance();
    if (!updated.isEmpty() && target && application != nullptr)
        QMetaObject::invokeMethod(
            application, [target, updated] {
                if (target)
                    target->update(updated);
            },
            Qt::QueuedConnection);
    return m_ready;
}

// Copies rect of the scene into dst through a system-memory copy of the whole surface, since a
// render target is read back with GetRenderTargetData. Nothing is written while the device is not
// ready.
void D3DRendererDevice::ReadPixels(const QRect& rect, uchar* dst, int bytesPerLine)
{
    if (!m_ready)
        return;
    const d3d::SurfaceDesc desc = m_scene->GetDesc();
    d3d::SurfacePtr copy;
    Check(m_device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, d3d::Pool::SystemMem, copy));
    Check(m_device->GetRenderTargetData(m_scene, copy));
    d3d::LockedRect locked;
    Check(copy->LockRect(locked, &rect));
    CopyRect32(locked.bits, locked.pitch, dst, bytesPerLine, QRect(QPoint(0, 0), rect.size()), QPoint(0, 0));
    Check(copy->UnlockRect());
}

// Registered weakly, so a reset can release and restore the texture without keeping it alive;
// PurgeResources drops expired entries.
TexturePtr D3DRendererDevice::CreateTexture(const QSize& granularity, bool smooth)
{
    auto texture = boost::make_shared<D3DTexture>(this, granularity, smooth);
    m_resources.push_back(boost::weak_ptr<IRestorableResource>(texture));
    return texture;
}

// Records the selection and its source size for DrawStrip, and leaves binding to the next draw. A
// missing texture, or one with an empty source rectangle, counts as 1 by 1.
void D3DRendererDevice::SetTexture(TexturePtr texture, bool smooth)
{
    m_sourceSize = QSizeF(1, 1);
    if (texture) {
        const QRectF source = texture->GetSourceRect();
        if (source.width() > 0 && source.height() > 0)
            m_sourceSize = source.size();
    }
    m_selected = std::move(texture);
    m_selectedSmooth = smooth;
    m_bound = false;
}

// Uploads and binds the selected texture once per selection. The filter follows the texture's own
// smoothness, which GetDeviceTexture may just have changed, and is set only when it differs from
// the last one. A texture of another class binds null; a D3DTexture with no device texture yet
// binds a 1x1 placeholder created once per device.
void D3DRendererDevice::BindDeviceTexture()
{
    if (m_bound)
        return;
    d3d::TexturePtr deviceTexture;
    if (auto* ours = dynamic_cast<D3DTexture*>(m_selected.get())) {
        deviceTexture = ours->GetDeviceTexture(m_selectedSmooth);
        const bool textureSmooth = ours->IsSmooth();
        if (textureSmooth != m_filter) {
            d3d::RenderState& state = m_device->State();
            state.magFilter = textureSmooth ? d3d::Filter::Anisotropic : d3d::Filter::Point;
            state.minFilter = state.magFilter;
            state.mipFilter = textureSmooth ? d3d::Filter::Linear : d3d::Filter::None;
            m_filter = textureSmooth;
        }
        if (!deviceTexture) {
            if (!m_empty)
                Check(m_device->CreateTexture(1, 1, 1, d3d::UsageDynamic, d3d::Format::A8R8G8B8, d3d::Pool::Default,
                                              m_empty));
            deviceTexture = m_empty;
        }
    }
    Check(m_device->SetTexture(deviceTexture));
    m_bound = true;
}

// Saves a single level: a second push overwrites the first.
void D3DRendererDevice::PushState()
{
    m_savedProjection = m_projection;
    m_savedView = m_view;
    m_savedViewport = m_viewport;
    m_savedViewIdentity = m_viewIdentity;
    m_savedProjectionOfViewport = m_projectionOfViewport;
}

// SetTransform clears the viewport-projection flag and sets the identity flag, so both flags are
// restored after the transforms.
void D3DRendererDevice::PopState()
{
    SetTransform(m_savedProjection, 1);
    SetTransform(m_savedView, 0);
    ApplyViewport(m_savedViewport);
    m_viewIdentity = m_savedViewIdentity;
    m_projectionOfViewport = m_savedProjectionOfViewport;
}

// kind 1 sets the projection and any other value the view. Matrices are transposed into floats for
// the device, so its element 1 takes matrix element 4.
void D3DRendererDevice::SetTransform(const Matrix4x4& matrix, int kind)
{
    float transposed[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            transposed[r * 4 + c] = static_cast<float>(matrix[static_cast<std::size_t>(c * 4 + r)]);
    if (kind == 1) {
        m_device->SetProjectionTransform(transposed);
        m_projection = matrix;
        m_projectionOfViewport = false;
    } else {
        m_device->SetViewTransform(transposed);
        m_view = matrix;
        // The comparison is exact: only a view equal to kIdentity element for element enables the
        // direct drawing path.
        m_viewIdentity = matrix == kIdentity;
    }
}

}  // namespace render
