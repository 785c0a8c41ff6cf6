#pragma once
// Vector kernels of the 8-bit linear filters (SSE2 in every vector slot, AVX2
// in the AVX2 slot). Each gives the bits of its portable twin in
// LinearKernels.h.

#include <cstdint>

#include "imaging/primitives/resize/detail/LinearFilter.h"

#if defined(__x86_64__) || defined(__i386__)
#define GAVEX_RESIZE_HAS_SIMD 1

namespace resize_detail {

void LinearRowKernel_8u_C1_Sse2(const std::uint8_t* src, std::int32_t n, std::int32_t stride,
                                const std::int32_t* columns, const std::int16_t* weights,
                                std::int16_t* out);
void LinearRowKernel_8u_C4_Sse2(const std::uint8_t* src, std::int32_t n, std::int32_t stride,
                                const std::int32_t* columns, const std::int16_t* weights,
                                std::int16_t* out);
void LinearColumnKernel_8u_Sse2(std::uint8_t* dst, std::int32_t count, std::int32_t w,
                                const std::int16_t* upper, const std::int16_t* lower);

struct Linear8uSse2Kernels : PortableLinearKernels<RowQ14Byte, ColumnQ14Byte> {
    static constexpr auto* Row1 = &LinearRowKernel_8u_C1_Sse2;
    static constexpr auto* Row4 = &LinearRowKernel_8u_C4_Sse2;
    static constexpr auto* Column = &LinearColumnKernel_8u_Sse2;
};

// AVX2 (slot 5): one- and four-channel rows and column blends.
void LinearRowKernel_8u_C4_Avx2(const std::uint8_t* src, std::int32_t n, std::int32_t stride,
                                const std::int32_t* columns, const std::int16_t* weights,
                                std::int16_t* out);
void LinearColumnKernel_8u_Avx2(std::uint8_t* dst, std::int32_t count, std::int32_t w,
                                const std::int16_t* upper, const std::int16_t* lower);

// Two source rows over the same columns and weights into two buffers: the
// bits of two LinearRowKernel_8u_C4_Avx2 calls.
void LinearRowPairKernel_8u_C4_Avx2(const std::uint8_t* first, const std::uint8_t* second,
                                    std::int32_t n, std::int32_t stride,
                                    const std::int32_t* columns, const std::int16_t* weights,
                                    std::int16_t* firstOut, std::int16_t* secondOut);

void LinearRowKernel_8u_C1_Avx2(const std::uint8_t* src, std::int32_t n, std::int32_t stride,
                                const std::int32_t* columns, const std::int16_t* weights,
                                std::int16_t* out);

// True when every pair of the n columns' weights lies in 0..16384 and sums
// to 16384, as the driver's tables always do: then every row value the row
// kernels write lies in 0..16320 (64 times a sample at most).
bool LinearWeightsComplementary_8u_Avx2(const std::int16_t* weights, std::int32_t n);

// The row kernels above for weights that passed that test (not tested again
// per row).
void LinearRowKernel_8u_C4_Complementary_Avx2(const std::uint8_t* src, std::int32_t n,
                                              std::int32_t stride, const std::int32_t* columns,
                                              const std::int16_t* weights, std::int16_t* out);
void LinearRowPairKernel_8u_C4_Complementary_Avx2(const std::uint8_t* first,
                                                  const std::uint8_t* second, std::int32_t n,
                                                  std::int32_t stride, const std::int32_t* columns,
                                                  const std::int16_t* weights,
                                                  std::int16_t* firstOut, std::int16_t* secondOut);

// The column blend for row values in 0..16320 (rows filtered with weights
// that passed the test above): the bits of LinearColumnKernel_8u_Avx2 there.
// A row weight outside 0..16384 goes to that kernel.
void LinearColumnKernel_8u_Bounded_Avx2(std::uint8_t* dst, std::int32_t count, std::int32_t w,
                                        const std::int16_t* upper, const std::int16_t* lower);

struct Linear8uAvx2Kernels : Linear8uSse2Kernels {
    static constexpr auto* Row1 = &LinearRowKernel_8u_C1_Avx2;
    static constexpr auto* Row4 = &LinearRowKernel_8u_C4_Avx2;
    static constexpr auto* Row4Pair = &LinearRowPairKernel_8u_C4_Avx2;
    static constexpr auto* Column = &LinearColumnKernel_8u_Avx2;
    // The four-channel walk's members for complementary weights.
    static constexpr auto* Complementary = &LinearWeightsComplementary_8u_Avx2;
    static constexpr auto* Row4Complementary = &LinearRowKernel_8u_C4_Complementary_Avx2;
    static constexpr auto* Row4PairComplementary = &LinearRowPairKernel_8u_C4_Complementary_Avx2;
    static constexpr auto* ColumnBounded = &LinearColumnKernel_8u_Bounded_Avx2;
};

} // namespace resize_detail

#else
#define GAVEX_RESIZE_HAS_SIMD 0
#endif
