#pragma once
// Copies of 32-bit rectangles and of 8-bit picture planes into renderer
// buffers, through the image primitives.

#include <cstdint>
#include <vector>

#include <QRect>
#include <QRectF>
#include <QSize>

#include "platform/YuvMatrix.h"

namespace render {

// Three 8-bit planes in the order Y, V, U; a null plane is absent.
struct PlaneSet {
    const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
};

// Copies `rect` (inclusive edges) of 32-bit pixels, found at its own position
// in the source, to `at` in the destination. Throws std::exception
// "CopyImage8uC4 error" when the copy fails.
void CopyRect32(const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, const QRect& rect,
                const QPoint& at);

// Copies the planes of a 4:2:0 picture of `sourceSize` into a YV12 buffer of
// `pitch` bytes per luma line and `planeHeight` luma lines (V follows Y, U
// follows V; chroma planes have half pitch and height). When `copySize`
// differs from the source size the picture is shrunk by whole factors,
// taking every n-th byte of every n-th row. An absent source plane leaves its
// destination plane neutral (128). Nothing is written past the destination's
// planes. Throws std::exception "CopyImage8uC1 error" when a plane copy
// fails.
void CopyImagePlanes(const PlaneSet& source, const QSize& sourceSize, std::uint8_t* dst, int pitch, int planeHeight,
                     const QSize& copySize);

// Rounded means of the 2 x 2 blocks of two 8-bit rows (2 x count samples
// each) into count samples.
void HalveRows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int count);

// Halves an 8-bit plane in both directions: each destination sample of
// `dstSize` is the rounded mean of the 2 x 2 source samples it covers (the
// source holds at least twice as many columns and rows).
void HalvePlane(const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, const QSize& dstSize);

// A 4:2:0 picture in memory: planes Y, U and V (chroma of half the size,
// rounded up), rows `pitch` bytes apart.
struct Yuv420View {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int lumaPitch = 0;
    int chromaPitch = 0;
    QSize size;
};

// The whole samples `source` (inside the picture) of a 4:2:0 picture scaled
// to `size` and converted with `matrix` to opaque 32-bit BGRA pixels at dst
// (`size` of them, rows dstPitch bytes apart). Unsmoothed pictures take the
// nearest sample; smoothed ones shrunk to half or less are halved by 2 x 2
// means first, then averaged (more than half again) or interpolated to size.
// scratch is working memory kept from call to call. False when a rectangle
// does not fit or a primitive fails (dst is then undefined).
bool ScaleYuv420ToBgra(const Yuv420View& picture, const QRect& source, const QSize& size, bool smooth,
                       platform::YuvMatrix matrix, std::uint8_t* dst, int dstPitch,
                       std::vector<std::uint8_t>& scratch);

// The texels of a texture of `storage` that `source` (texture coordinates)
// covers, when it covers whole texels only (a zoomed view may start inside
// one); false when it does not or covers none.
bool WholeTexels(const QRectF& source, const QSize& storage, QRect& texels);

// The pixels whose centres `target` covers, left and top edges in (as both
// devices rasterise); empty when it covers none.
QRect CoveredPixels(const QRectF& target);

// Fills `size` 32-bit pixels at dst with opaque black.
void FillOpaqueBlack(std::uint8_t* dst, int pitch, const QSize& size);

// The part of a texture of `textureSize` an image of `imageSize` at its
// top-left corner covers, in texture coordinates (0 to 1); empty when either
// size is empty.
QRectF ImageSourceRect(const QSize& imageSize, const QSize& textureSize);

// Mirrors a tightly packed 32-bit image of size top to bottom.
void FlipRows(std::uint8_t* image, const QSize& size);

}  // namespace render
