#pragma once
// The body of the linear filters: one two-buffer walk over the destination
// rows, and the portable kernel set. Included by the files that instantiate
// filters (and by tests that watch the walk through their own kernel set).

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "imaging/primitives/resize/detail/LinearKernels.h"
#include "imaging/primitives/resize/detail/ResizeFilters.h"

namespace resize_detail {

// The four-channel row kernels and column blend of a kernel set: its members
// for complementary weights where it has them and the weights passed their
// test, its plain ones otherwise.
template <class Kernels, class... Args>
inline void Row4Of(bool complementary, Args... args)
{
    if constexpr (requires { Kernels::Row4Complementary; }) {
        if (complementary) {
            Kernels::Row4Complementary(args...);
            return;
        }
    }
    Kernels::Row4(args...);
}

template <class Kernels, class... Args>
inline void Row4PairOf(bool complementary, Args... args)
{
    if constexpr (requires { Kernels::Row4PairComplementary; }) {
        if (complementary) {
            Kernels::Row4PairComplementary(args...);
            return;
        }
    }
    Kernels::Row4Pair(args...);
}

template <class Kernels, class... Args>
inline void ColumnOf(bool complementary, Args... args)
{
    if constexpr (requires { Kernels::ColumnBounded; }) {
        if (complementary) {
            Kernels::ColumnBounded(args...);
            return;
        }
    }
    Kernels::Column(args...);
}

// The four-channel walk of kernel sets with a two-row kernel, for a forward
// step and destination rows whose source rows never go back: three buffers,
// and when a destination row needs one new source row while the next one
// needs the row after it too, both are filtered in one pass. Every source row
// is still filtered once, into the same bits. Returns false (nothing written)
// where it does not apply.
template <class Kernels>
bool ResizeLinearFourLookAhead(const typename Kernels::Sample* source, typename Kernels::Sample* out,
                               std::ptrdiff_t s, std::int32_t dstStep, std::int32_t width, std::int32_t height,
                               const std::int32_t* rows, const std::int32_t* columns,
                               const typename Kernels::Weight* weights, const typename Kernels::RowWeight* rowWeight,
                               void* buffer1, void* buffer2, std::int32_t pixelStride, bool complementary)
{
    using Buffer = typename Kernels::Buffer;
    if (s <= 0 || height < 2)
        return false;
    for (std::int32_t i = 1; i < height; ++i)
        if (rows[i] < rows[i - 1])
            return false;
    auto* third = static_cast<Buffer*>(ThreadFilterBlock(4 * (std::int64_t{width} + 4) * sizeof(Buffer)));
    if (third == nullptr)
        return false;
    Buffer* buffers[3] = {static_cast<Buffer*>(buffer1), static_cast<Buffer*>(buffer2), third};
    std::ptrdiff_t held[3] = {-1, -1, -1};  // the source row offset in each buffer; -1 none
    auto find = [&](std::ptrdiff_t r) {
        for (int b = 0; b < 3; ++b)
            if (held[b] == r)
                return b;
        return -1;
    };
    auto one = [&](std::ptrdiff_t r, int b) {
        Row4Of<Kernels>(complementary, source + r, width, pixelStride, columns, weights, buffers[b]);
        held[b] = r;
    };
    auto two = [&](std::ptrdiff_t first, int bf, std::ptrdiff_t second, int bs) {
        Row4PairOf<Kernels>(complementary, source + first, source + second, width, pixelStride, columns, weights,
                            buffers[bf], buffers[bs]);
        held[bf] = first;
        held[bs] = second;
    };
    // Rows only move forward, so a row not held is below every row still
    // needed: any buffer not holding u or d may be overwritten.
    auto other = [&](int a, int b) {
        for (int k = 0; k < 3; ++k)
            if (k != a && k != b)
                return k;
        return -1;  // never: three buffers
    };
    for (std::int32_t i = 0; i < height; ++i) {
        const std::ptrdiff_t u = rows[i];
        const std::ptrdiff_t d = u + s;
        int bu = find(u);
        int bd = find(d);
        if (bu < 0 && bd < 0) {
            bu = 0;
            bd = 1;
            two(d, bd, u, bu);
        } else if (bd < 0) {
            bd = other(bu, -1);
            // The row after d is read next when the next destination row
            // starts at d or at the row after it (so it lies in the image).
            const std::ptrdiff_t ahead = d + s;
            if (i + 1 < height && (rows[i + 1] == d || rows[i + 1] == ahead))
                two(d, bd, ahead, other(bu, bd));
            else
                one(d, bd);
        } else if (bu < 0) {
            bu = other(bd, -1);
            one(u, bu);
        }
        ColumnOf<Kernels>(complementary, out + static_cast<std::ptrdiff_t>(i) * dstStep, width * 4, rowWeight[i],
                          buffers[bu], buffers[bd]);
    }
    return true;
}

template <class Kernels, bool OneChannel>
void ResizeLinear(const void* src, void* dst, std::int32_t srcStep, std::int32_t dstStep, std::int32_t width,
                  std::int32_t height, const std::int32_t* rows, const std::int32_t* columns, const void* rowWeights,
                  const void* columnWeights, void* buffer1, void* buffer2, std::int32_t pixelStride,
                  std::int32_t channels)
{
    using Sample = typename Kernels::Sample;
    using Buffer = typename Kernels::Buffer;
    using Weight = typename Kernels::Weight;
    using RowWeight = typename Kernels::RowWeight;
    const auto* source = static_cast<const Sample*>(src);
    auto* out = static_cast<Sample*>(dst);
    const auto* weights = static_cast<const Weight*>(columnWeights);
    const auto* rowWeight = static_cast<const RowWeight*>(rowWeights);

    const int perPixel = OneChannel ? 1 : (channels == 3 ? 3 : 4);
    const bool alphaKept = !OneChannel && pixelStride != channels;

    // Kernel sets with members for complementary weights (each pair in
    // 0..16384, summing to 16384, as the driver builds them) test the table
    // once here instead of once a row, and blend the columns knowing the row
    // values' range.
    bool complementary = false;
    if constexpr (requires { Kernels::Complementary; }) {
        if (perPixel == 4)
            complementary = Kernels::Complementary(weights, width);
    }

    if constexpr (requires { Kernels::Row4PairComplementary; }) {
        if (perPixel == 4 && !alphaKept &&
            ResizeLinearFourLookAhead<Kernels>(source, out, srcStep, dstStep, width, height, rows, columns, weights,
                                               rowWeight, buffer1, buffer2, pixelStride, complementary))
            return;
    }

    auto interpolate = [&](std::ptrdiff_t offset, Buffer* buffer) {
        const Sample* row = source + offset;
        if (perPixel == 1)
            Kernels::Row1(row, width, pixelStride, columns, weights, buffer);
        else if (perPixel == 3)
            Kernels::Row3(row, width, pixelStride, columns, weights, buffer);
        else
            Row4Of<Kernels>(complementary, row, width, pixelStride, columns, weights, buffer);
    };

    // The two buffers rotate: U holds the upper source row of the current
    // pair, D the lower. An offset lies beyond another when it is further in
    // the direction of the step (a step of 0 counts as backwards).
    const std::ptrdiff_t s = srcStep;
    auto beyond = [s](std::ptrdiff_t a, std::ptrdiff_t b) { return s > 0 ? a > b : a < b; };
    auto* upper = static_cast<Buffer*>(buffer1);
    auto* lower = static_cast<Buffer*>(buffer2);
    interpolate(rows[0], lower);
    std::ptrdiff_t last = s > 0 ? std::ptrdiff_t{rows[0]} - 1 : std::ptrdiff_t{rows[0]} + 1;
    for (std::int32_t i = 0; i < height; ++i) {
        const std::ptrdiff_t r = rows[i];
        if (beyond(r, last)) {
            std::swap(upper, lower);
            bool done = false;
            if constexpr (requires { Kernels::Row4Pair; }) {
                // Both rows of the pair are new: one pass over the columns.
                if (perPixel == 4 && beyond(r, last + s)) {
                    Row4PairOf<Kernels>(complementary, source + r + s, source + r, width, pixelStride, columns,
                                        weights, lower, upper);
                    done = true;
                }
            }
            if (!done) {
                interpolate(r + s, lower);
                if (beyond(r, last + s))
                    interpolate(r, upper);
            }
            last = r;
        }
        Sample* o = out + static_cast<std::ptrdiff_t>(i) * dstStep;
        if (alphaKept)
            Kernels::ColumnAC4(o, width, rowWeight[i], upper, lower);
        else
            ColumnOf<Kernels>(complementary, o, width * perPixel, rowWeight[i], upper, lower);
    }
}

template <class RowPolicy, class ColumnPolicy>
struct PortableLinearKernels {
    using Sample = typename RowPolicy::Sample;
    using Buffer = typename RowPolicy::Buffer;
    using Weight = typename RowPolicy::Weight;
    // Q14 row weights are stored as int16, float ones as float.
    using RowWeight = std::conditional_t<sizeof(typename ColumnPolicy::Weight) == 4 &&
                                             std::is_integral_v<typename ColumnPolicy::Weight>,
                                         std::int16_t, typename ColumnPolicy::Weight>;
    static constexpr auto* Row1 = &LinearRowKernel<RowPolicy, 1>;
    static constexpr auto* Row3 = &LinearRowKernel<RowPolicy, 3>;
    static constexpr auto* Row4 = &LinearRowKernel<RowPolicy, 4>;
    static constexpr auto* Column = &LinearColumnKernel<ColumnPolicy, false>;
    static constexpr auto* ColumnAC4 = &LinearColumnKernel<ColumnPolicy, true>;
};

}  // namespace resize_detail
