/*
 * Copies and converts pixel data for the renderer: 32-bit rectangle copies, 8-bit plane copies
 * into one packed three-plane buffer (straight, decimated by whole factors, or filled with 128), 2
 * x 2 halving, and 4:2:0 to BGRA scaling, plus helpers mapping texture coordinates to whole texels
 * and pixels. ScaleYuv420ToBgra chains the others: it optionally halves each plane with
 * HalvePlane, resizes with ResizePlane_8u_C1R, then converts with ConvertYuv420ToBgra8uP3C4M. Its
 * intermediate planes live in the caller's scratch vector, reused across calls. The two copy
 * functions throw CopyError when a primitive fails, while the scaling function returns false
 * instead.
 */
#include "render/PixelCopies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/primitives/ImageCopy.h"
#include "imaging/primitives/YuvToBgra.h"
#include "imaging/primitives/resize/Resize.h"

namespace render {

namespace {

// Every step-th byte of a row (count bytes out); the halving step has a
// vector loop. Reads stay within the step x count bytes of the row.
void TakeEvery(const std::uint8_t* in, std::uint8_t* out, int count, int step)
{
    // The halving step is the common case and the only one with a vector path; other steps go
    // through the scalar loop below.
    if (step == 2) {
        int i = 0;
#ifdef __SSE2__
        // The even bytes of 32 source bytes, 16 at a time: mask each 16-bit
        // lane to its low byte and pack.
        const __m128i low = _mm_set1_epi16(0x00FF);
        // Each pass reads 32 bytes ending at 2 * (i + 16), which is never past the 2 x count bytes
        // the step needs.
        for (; i + 16 <= count; i += 16) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), low);
            const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), low);
            // Masked lanes hold 0 to 255, so the saturating pack keeps every value exactly.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        }
#endif
        for (; i < count; ++i)
            out[i] = in[2 * i];
        return;
    }
    // The product is widened so that i * step cannot overflow int on long rows.
    for (int i = 0; i < count; ++i)
        out[i] = in[static_cast<std::ptrdiff_t>(i) * step];
}

// The failures of these copies carry fixed texts (std::exception has none).
class CopyError : public std::exception {
public:
    // Only the pointer is kept, so the text must outlive the exception; the callers here pass
    // string literals.
    explicit CopyError(const char* text) : m_text(text) {}
    const char* what() const noexcept override { return m_text; }

private:
    const char* m_text;
};

}  // namespace

void HalveRows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int count)
{
    int i = 0;
#ifdef __SSE2__
    // Per 16-bit lane: its low byte plus its high byte, for both rows; the
    // sum of four plus two, shifted, fits a byte again.
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    // Adds the two bytes of each 16-bit lane, i.e. a horizontal pair, giving at most 510 per lane.
    auto pairs = [&](const std::uint8_t* row) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    };
    for (; i + 16 <= count; i += 16) {
        // Four samples plus 2, shifted by 2: samples 10, 11, 12 and 13 give (46 + 2) >> 2 = 12,
        // and the maximum (1020 + 2) >> 2 = 255 still fits a byte.
        const __m128i a = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(pairs(top + 2 * i), pairs(bottom + 2 * i)), two), 2);
        const __m128i b = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(pairs(top + 2 * i + 16), pairs(bottom + 2 * i + 16)), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    // Scalar tail with the same rounding, so results do not depend on SSE2 being present.
    for (; i < count; ++i)
        out[i] = static_cast<std::uint8_t>((top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1] + 2) >> 2);
}

void HalvePlane(const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, const QSize& dstSize)
{
    // Destination row y is built from source rows 2y and 2y + 1, so the source needs 2 x height
    // rows of 2 x width samples.
    for (int y = 0; y < dstSize.height(); ++y) {
        const std::uint8_t* top = src + static_cast<std::ptrdiff_t>(2 * y) * srcPitch;
        HalveRows(top, top + srcPitch, dst + static_cast<std::ptrdiff_t>(y) * dstPitch, dstSize.width());
    }
}

void CopyRect32(const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, const QRect& rect,
                const QPoint& at)
{
    // Pixels are 4 bytes, hence the x offsets times 4 for both source and destination.
    const std::uint8_t* from = src + static_cast<std::ptrdiff_t>(rect.top()) * srcPitch + rect.left() * 4;
    std::uint8_t* to = dst + static_cast<std::ptrdiff_t>(at.y()) * dstPitch + at.x() * 4;
    // Inclusive edges: right - left + 1 columns, which for a QRect equals its width.
    const ImageSize size{rect.right() - rect.left() + 1, rect.bottom() - rect.top() + 1};
    if (CopyImage8uC4(from, srcPitch, to, dstPitch, size) != 0)
        throw CopyError("CopyImage8uC4 error");
}

void CopyImagePlanes(const PlaneSet& source, const QSize& sourceSize, std::uint8_t* dst, int pitch, int planeHeight,
                     const QSize& copySize)
{
    // A null destination or an empty copy size writes nothing.
    if (dst == nullptr || copySize.width() < 1 || copySize.height() < 1)
        return;
    // Example: source 1920 x 1080 copied at 960 x 540 gives xs = ys = 2; at 640 x 540, xs = 3 and
    // ys = 2.
    const bool decimate = sourceSize != copySize;
    // A copy size above the source size keeps whole pixels (factor 1).
    const int xs = decimate ? std::max(1, sourceSize.width() / copySize.width()) : 1;
    const int ys = decimate ? std::max(1, sourceSize.height() / copySize.height()) : 1;
    // The destination luma plane is pitch bytes wide and planeHeight rows high; each chroma plane
    // is that size divided by 2.
    const QSize geometry(pitch, planeHeight);
    std::uint8_t* plane = dst;
    for (int k = 0; k < 3; ++k) {
        const int d = k == 0 ? 1 : 2;
        const QSize target = geometry / d;
        const int targetPitch = target.width();
        const int targetRows = target.height();
        // Whole source samples only: nothing is read past the planes the
        // caller describes.
        const QSize from(sourceSize.width() / d, sourceSize.height() / d);
        if (source.planes[k] == nullptr) {
            // A missing plane is filled with 128 for the copy's rows, capped at the target plane's
            // rows.
            const int rows = std::min((copySize / d).height(), targetRows);
            if (rows > 0 && targetPitch > 0)
                std::memset(plane, 128, static_cast<std::size_t>(targetPitch) * rows);
        } else if (decimate) {
            // Destination row j takes source row j * ys; rows and columns are capped so neither
            // plane is overrun, e.g. 960 chroma columns at xs = 2 give 480.
            const int rows = std::min(from.height() / ys, targetRows);
            const int columns = std::min(from.width() / xs, targetPitch);
            for (int j = 0; j < rows; ++j) {
                const std::uint8_t* in = source.planes[k] + static_cast<std::ptrdiff_t>(j) * ys * source.pitches[k];
                TakeEvery(in, plane + static_cast<std::ptrdiff_t>(j) * targetPitch, columns, xs);
            }
        } else {
            // A straight copy clipped to the smaller of source and target plane in each direction.
            const ImageSize size{std::min(from.width(), targetPitch), std::min(from.height(), targetRows)};
            if (size.width > 0 && size.height > 0 &&
                CopyImage8uC1(source.planes[k], source.pitches[k], plane, targetPitch, size) != 0)
                throw CopyError("CopyImage8uC1 error");
        }
        // Advances by the full target plane even when fewer rows were written, so each plane
        // starts at its fixed offset.
        plane += static_cast<std::ptrdiff_t>(targetPitch) * targetRows;
    }
}

void FillOpaqueBlack(std::uint8_t* dst, int pitch, const QSize& size)
{
    for (int y = 0; y < size.height(); ++y) {
        // On a little-endian machine each word is stored as bytes 0, 0, 0, 255, which is black
        // with full alpha in BGRA order.
        auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch);
        std::fill(row, row + size.width(), 0xFF000000u);
    }
}

QRectF ImageSourceRect(const QSize& imageSize, const QSize& textureSize)
{
    if (textureSize.width() < 1 || textureSize.height() < 1 || imageSize.width() < 1)
        return QRectF(0, 0, 0, 0);
    // Example: a 1280 x 720 image in a 2048 x 1024 texture gives 0.625 x 0.703125.
    return QRectF(0, 0, static_cast<double>(imageSize.width()) / textureSize.width(),
                  static_cast<double>(imageSize.height()) / textureSize.height());
}

void FlipRows(std::uint8_t* image, const QSize& size)
{
    // Rows are tightly packed, width x 4 bytes; a negative width counts as zero and returns early.
    const std::size_t row = static_cast<std::size_t>(std::max(0, size.width())) * 4;
    if (row == 0 || size.height() < 2)
        return;
    std::vector<std::uint8_t> temporary(row);
    // Swaps rows i and height - 1 - i through one row of temporary memory; the middle row of an
    // odd height stays put.
    for (int i = 0; i < size.height() / 2; ++i) {
        std::uint8_t* a = image + row * i;
        std::uint8_t* b = image + row * (size.height() - 1 - i);
        std::memcpy(temporary.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, temporary.data(), row);
    }
}

bool ScaleYuv420ToBgra(const Yuv420View& picture, const QRect& source, const QSize& size, bool smooth,
                       platform::YuvMatrix matrix, std::uint8_t* dst, int dstPitch,
                       std::vector<std::uint8_t>& scratch)
{
    const QSize image = picture.size;
    // Empty sizes, a source rectangle outside the picture or any null plane return false before
    // anything is written.
    if (image.width() < 1 || image.height() < 1 || size.isEmpty() || source.isEmpty() ||
        !QRect(QPoint(0, 0), image).contains(source) || picture.y == nullptr || picture.u == nullptr ||
        picture.v == nullptr)
        return false;
    const int pitch = picture.lumaPitch;
    const int chromaPitch = picture.chromaPitch;
    const std::uint8_t* planes[3];
    std::int32_t steps[3];
    // Only an even origin lets chroma start on a whole sample at x / 2, y / 2; for an odd x the
    // scaled path resamples instead.
    if (source.size() == size && source.x() % 2 == 0 && source.y() % 2 == 0) {
        // Unscaled: converted from the picture itself.
        planes[0] = picture.y + static_cast<std::ptrdiff_t>(source.y()) * pitch + source.x();
        planes[1] = picture.u + static_cast<std::ptrdiff_t>(source.y() / 2) * chromaPitch + source.x() / 2;
        planes[2] = picture.v + static_cast<std::ptrdiff_t>(source.y() / 2) * chromaPitch + source.x() / 2;
        steps[0] = pitch;
        steps[1] = steps[2] = chromaPitch;
    } else {
        const int w = size.width(), h = size.height();
        // Chroma sizes round up, e.g. w = 641 gives cw = 321.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Scratch rows are padded to multiples of 16 bytes, e.g. 641 becomes 656.
        const int lumaStep = (w + 15) & ~15, chromaStep = (cw + 15) & ~15;
        const QSize chromaImage((image.width() + 1) / 2, (image.height() + 1) / 2);
        // The chroma rectangle spans floor(x / 2) to ceil((x + width) / 2): x = 3, width 10 gives
        // cx = 1 and width 6.
        const int cx = source.x() / 2, cy = source.y() / 2;
        const QRect chromaSource(cx, cy, (source.x() + source.width() + 1) / 2 - cx,
                                 (source.y() + source.height() + 1) / 2 - cy);
        // A picture shrunk to half or less is first halved by 2 x 2 means (a
        // cheap pass that reads each sample once), then resized from there.
        const bool halve = smooth && w * 2 <= source.width() && h * 2 <= source.height() && source.width() >= 4 &&
                           source.height() >= 4;
        // Half planes are padded to 16 bytes, like the output planes.
        const int halfStep = (source.width() / 2 + 15) & ~15, halfChromaStep = (chromaSource.width() / 2 + 15) & ~15;
        // Scratch holds the three output planes first, then the three halved planes when halving
        // is used.
        const std::size_t halfNeed =
            halve ? static_cast<std::size_t>(halfStep) * (source.height() / 2) +
                        2 * static_cast<std::size_t>(halfChromaStep) * (chromaSource.height() / 2)
                  : 0;
        const std::size_t outNeed =
            static_cast<std::size_t>(lumaStep) * h + 2 * static_cast<std::size_t>(chromaStep) * ch;
        // Scratch only grows, so repeated calls of the same size allocate nothing.
        if (scratch.size() < outNeed + halfNeed)
            scratch.resize(outNeed + halfNeed);
        std::uint8_t* out[3] = {scratch.data(), scratch.data() + static_cast<std::size_t>(lumaStep) * h,
                                scratch.data() + static_cast<std::size_t>(lumaStep) * h +
                                    static_cast<std::size_t>(chromaStep) * ch};
        std::uint8_t* half[3] = {
            scratch.data() + outNeed, scratch.data() + outNeed + static_cast<std::size_t>(halfStep) * (source.height() / 2),
            scratch.data() + outNeed + static_cast<std::size_t>(halfStep) * (source.height() / 2) +
                static_cast<std::size_t>(halfChromaStep) * (chromaSource.height() / 2)};
        struct Plane {
            const std::uint8_t* from;
            QSize whole;
            int step;
            QRect rect;
            QSize to;
            int toStep;
        };
        const Plane jobs[3] = {{picture.y, image, pitch, source, size, lumaStep},
                               {picture.u, chromaImage, chromaPitch, chromaSource, QSize(cw, ch), chromaStep},
                               {picture.v, chromaImage, chromaPitch, chromaSource, QSize(cw, ch), chromaStep}};
        for (int k = 0; k < 3; ++k) {
            // A copy, so halving can redirect this plane's job to the half plane.
            Plane job = jobs[k];
            if (halve) {
                const QSize halved(job.rect.width() / 2, job.rect.height() / 2);
                const int step = k == 0 ? halfStep : halfChromaStep;
                HalvePlane(job.from + static_cast<std::ptrdiff_t>(job.rect.y()) * job.step + job.rect.x(), job.step,
                           half[k], step, halved);
                // When halving already reaches the target size, the half plane is used directly
                // and no resize runs.
                if (halved == job.to) {
                    planes[k] = half[k];
                    steps[k] = step;
                    continue;
                }
                job.from = half[k];
                job.whole = halved;
                job.step = step;
                // From here the whole halved plane is the region to resize.
                job.rect = QRect(QPoint(0, 0), halved);
            }
            // Example: 1920 wide to 480 with smoothing halves to 960 first, then fx = 0.5 selects
            // SuperSample.
            const double fx = static_cast<double>(job.to.width()) / job.rect.width();
            const double fy = static_cast<double>(job.to.height()) / job.rect.height();
            // Shrinking by more than half averages what each pixel covers
            // (interpolation would skip samples); milder scaling
            // interpolates; unsmoothed pictures take the nearest sample.
            const std::int32_t mode = !smooth                   ? ResizeMode::Nearest
                                      : fx <= 0.5 && fy <= 0.5 ? ResizeMode::SuperSample
                                                               : ResizeMode::Linear;
            const ImageRect roi{job.rect.x(), job.rect.y(), job.rect.width(), job.rect.height()};
            // A negative result from the primitive aborts with false.
            if (ResizePlane_8u_C1R(job.from, ImageSize{job.whole.width(), job.whole.height()}, job.step, roi, out[k],
                                   job.toStep, ImageSize{job.to.width(), job.to.height()}, fx, fy, mode) < 0)
                return false;
            planes[k] = out[k];
            steps[k] = job.toStep;
        }
    }
    // Converts the three chosen planes, whether taken from the picture, half planes or output
    // planes, into size pixels at dst.
    return ConvertYuv420ToBgra8uP3C4M(planes, steps, dst, static_cast<std::int32_t>(dstPitch),
                                      ImageSize{size.width(), size.height()}, matrix) >= 0;
}

bool WholeTexels(const QRectF& source, const QSize& storage, QRect& texels)
{
    // Scales texture coordinates to texels, e.g. a width of 0.25 on a 1024-wide texture is 256.
    const double sx = source.x() * storage.width(), sy = source.y() * storage.height();
    const double sw = source.width() * storage.width(), sh = source.height() * storage.height();
    texels = QRect(static_cast<int>(std::lround(sx)), static_cast<int>(std::lround(sy)),
                   static_cast<int>(std::lround(sw)), static_cast<int>(std::lround(sh)));
    // Allows up to a hundredth of a texel of floating-point error on each edge and size.
    const double slack = 0.01;
    return std::abs(sx - texels.x()) <= slack && std::abs(sy - texels.y()) <= slack &&
           std::abs(sw - texels.width()) <= slack && std::abs(sh - texels.height()) <= slack && !texels.isEmpty();
}

QRect CoveredPixels(const QRectF& target)
{
    // Pixel i has its centre at i + 0.5 and is covered when left <= i + 0.5 < right; left 0.5 and
    // right 2.5 give pixels 0 and 1.
    const int x0 = static_cast<int>(std::ceil(target.left() - 0.5));
    const int x1 = static_cast<int>(std::ceil(target.left() + target.width() - 0.5));
    const int y0 = static_cast<int>(std::ceil(target.top() - 0.5));
    const int y1 = static_cast<int>(std::ceil(target.top() + target.height() - 0.5));
    return x0 < x1 && y0 < y1 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
}

}  // namespace render
