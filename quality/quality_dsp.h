#pragma once
// Pixel kernels of the high-quality mode, one table per CPU. Internal to quality/.
//
// No slot needs aligned pointers or strides: the filter's planes sit at
// arbitrary offsets inside their margins, and the frontends' buffers at
// whatever the caller gives. Every slot reads exactly what its contract
// names and writes only its outputs.
#include <cstddef>
#include <cstdint>

#include "base/cpu.h"

namespace quality {

// Sum of absolute differences of a w x h block (w = 4 or 8, h = 4 or 8) at
// cur against the one at ref, rows curStride and refStride bytes apart:
// 0..16320. Reads exactly w bytes of h rows from each.
using SadBlockFn = uint32_t(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                            int32_t w, int32_t h) noexcept;

// The sums of absolute differences of one 8x8 block at cur against count
// (1..8) blocks at refs[i], all rows `stride` bytes apart: out[i]. Reads
// exactly 8 bytes of 8 rows from each block; writes out[0 .. count - 1].
using Sad8x8ManyFn = void(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t count,
                          uint32_t* out) noexcept;

// Half-pixel samples of one row of n pixels (n >= 1) with the six taps
// (1, -5, 20, 20, -5, 1) / 32, rounded, clamped to 0..255: horizontally,
// out[x] between src[x] and src[x + 1] (reading src[-2 .. n + 2]);
// vertically, out[x] between row src and the row below (reading n bytes of
// rows -2 .. +3, `stride` bytes apart). The diagonal samples are the
// vertical ones of the horizontal plane. out (n bytes) must not overlap
// anything read: a sample needs its neighbours' original values.
using HalfPelHRowFn = void(const uint8_t* src, int32_t n, uint8_t* out) noexcept;
using HalfPelVRowFn = void(const uint8_t* src, ptrdiff_t stride, int32_t n, uint8_t* out) noexcept;

// Adds one block's motion-compensated references (refCount 1..3, each w x
// h with w and h 4 or 8, weights 1..160) under the block's window:
// num[i] += sum over r of win[i] * weights[r] * ref_r[i] and den[i] +=
// win[i] * (sum of weights), where win[i] = tentX[x] * tentY[y] (tents
// 0..7, so win <= 49); num and den rows `stride` elements apart. The caller
// keeps den within 16 bits (see NormaliseRowFn). Reads w bytes of h rows of
// each reference; updates w elements of h rows of num and den in place.
using AccumulateRefsFn = void(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                              int32_t refCount, const uint16_t* tentX, const uint16_t* tentY, int32_t w, int32_t h,
                              int32_t* num, uint16_t* den, ptrdiff_t stride) noexcept;

// The blend of n pixels (n >= 0), with the picture's own pixels cur at
// selfWeight (1..1024) under every window (den[i] + selfWeight <= 16384,
// num[i] <= 255 den[i]): with t = num[i] + selfWeight * cur[i] and d =
// den[i] + selfWeight, out[i] = (2 t + d) / (2 d) in single precision,
// truncated. That is the exact quotient's whole part: both terms are exact
// (2 t + d < 2^24), and a quotient short of a whole number k falls short by
// 1 / (2 d) or more, beyond what rounding to the float nearest can make up
// below 256 (half a unit in the last place, 2^-17). Then num[i] and den[i] are set to
// 0, ready for the next plane. Touches exactly n elements of each; out must
// not overlap cur.
using NormaliseRowFn = void(int32_t* num, uint16_t* den, const uint8_t* cur, int32_t selfWeight, int32_t n,
                            uint8_t* out) noexcept;

// The non-local smoothing of `rows` rows of n pixels (n, rows >= 0): every
// pixel of the window of (2 radius + 1)^2 around a pixel (radius
// 1..kNonlocalRadiusMax, the pixel itself included) weighs max(0, t - d),
// with t the pixel's limit (0..kNonlocalLimitMax, one per 4 pixels of a
// row: limit[y * limitStride + x / 4]) and d the sum of absolute
// differences between the patches of (2 patch + 1)^2 pixels (patch
// 1..kNonlocalPatchMax) around the two; the output pixel is the weighted
// mean, rounded half up (NonlocalQuotient), or the pixel itself when every
// weight is 0. mid is the first row, rows `stride` bytes apart: reads
// columns -(radius + patch) .. n - 1 + radius + patch of rows -(radius +
// patch) .. rows - 1 + radius + patch, and each row's limits; writes n
// bytes of each output row, outStride apart, which must not overlap them.
constexpr int32_t kNonlocalRadiusMax = 3;
constexpr int32_t kNonlocalPatchMax = 2;
constexpr int32_t kNonlocalLimitMax = 8191;  // sums stay within 31 bits: 49 * 8191 * 255 * 2 + 49 * 8191
using NonlocalRowsFn = void(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch,
                            const uint16_t* limit, ptrdiff_t limitStride, int32_t n, int32_t rows, uint8_t* out,
                            ptrdiff_t outStride) noexcept;

// What the noise measure needs of one 8x8 block, in integers (the caller
// does the arithmetic in double). Moments of the block v at a, rows
// `stride` bytes apart: moments[0] = sum of v, [1] = sum of v^2, [2] = sum
// of (2x - 7) v, [3] = sum of (2y - 7) v, for x, y = 0..7. Difference
// energy of d = a - b: out[0] = sum of d^2, out[1] = sum of the squared
// steps of d between horizontal and vertical neighbours (112 pairs), at
// most 112 * 510^2, within 31 bits. Each reads 8 bytes of 8 rows of its
// blocks.
using BlockMomentsFn = void(const uint8_t* a, ptrdiff_t stride, int32_t* moments) noexcept;
using DifferenceEnergyFn = void(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                                int32_t* out) noexcept;

// num / den (den > 0, 2 num + den < 2^31) rounded half up: (2 num + den) /
// (2 den) in double precision, truncated, which is exact at these sizes.
inline uint8_t NonlocalQuotient(int32_t num, int32_t den) {
    return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(2 * num + den) / (2.0 * den)));
}

struct QualityDsp {
    SadBlockFn* sad_block;
    Sad8x8ManyFn* sad_8x8_many;
    HalfPelHRowFn* half_pel_h_row;
    HalfPelVRowFn* half_pel_v_row;
    AccumulateRefsFn* accumulate_refs;
    NormaliseRowFn* normalise_row;
    NonlocalRowsFn* nonlocal_rows;
    BlockMomentsFn* block_moments;
    DifferenceEnergyFn* difference_energy;
};

// The scalar references: the rules written plainly, one file per family
// (sad.cpp, half_pel.cpp, blend.cpp, nonlocal.cpp, block_energy.cpp).
SadBlockFn sad_block_c;
Sad8x8ManyFn sad_8x8_many_c;
HalfPelHRowFn half_pel_h_row_c;
HalfPelVRowFn half_pel_v_row_c;
AccumulateRefsFn accumulate_refs_c;
NormaliseRowFn normalise_row_c;
NonlocalRowsFn nonlocal_rows_c;
BlockMomentsFn block_moments_c;
DifferenceEnergyFn difference_energy_c;

#if defined(ORV_SIMD)
// The x86 forms, in quality/x86/ beside the same family's name.
SadBlockFn sad_block_sse2;
Sad8x8ManyFn sad_8x8_many_sse2;
HalfPelHRowFn half_pel_h_row_sse2, half_pel_h_row_avx2;
HalfPelVRowFn half_pel_v_row_sse2, half_pel_v_row_avx2;
AccumulateRefsFn accumulate_refs_sse2, accumulate_refs_avx2;
NormaliseRowFn normalise_row_sse2, normalise_row_avx2;
NonlocalRowsFn nonlocal_rows_sse2, nonlocal_rows_avx2;
BlockMomentsFn block_moments_sse2;
DifferenceEnergyFn difference_energy_sse2;
#endif

// Fills every slot with the scalar reference, then upgrades what flags allow.
void quality_dsp_init(QualityDsp& dsp, base::CpuFlags flags);

// The table chosen once for this process (within base::LimitCpu).
const QualityDsp& ActiveQualityDsp();

// For the references' debug checks: whether [a, a + aBytes) and [b, b +
// bBytes) share a byte. Compared as integers, since the two need not point
// into one array.
inline bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

}  // namespace quality
