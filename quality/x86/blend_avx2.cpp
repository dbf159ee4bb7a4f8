// The blending kernels, a whole 8-pixel row per 256-bit register. Pixels
// are widened to 32-bit lanes whose upper halves are zero, so PMADDWD
// multiplies them by 16-bit coefficients exactly; two references share one
// PMADDWD as the two halves of each lane. The arithmetic is that of the
// scalar form, the quotient single precision.
#include <immintrin.h>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

inline __m256i Pixels32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// An 8x8 block with N (1..3) references.
template <int N>
void AccumulateRefs8(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                     const uint16_t* tentX, const uint16_t* tentY, int32_t h, int32_t* num, uint16_t* den,
                     ptrdiff_t stride) {
    const __m256i tx = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tentX)));
    int32_t weightSum = 0;
    for (int r = 0; r < N; ++r) weightSum += weights[r];
    // The window's row 1 times each weight (at most 7 * 160), the first two
    // references in the low and high halves of each lane, the third alone.
    const __m256i rowAB = _mm256_or_si256(
        _mm256_mullo_epi32(tx, _mm256_set1_epi32(weights[0])),
        N > 1 ? _mm256_slli_epi32(_mm256_mullo_epi32(tx, _mm256_set1_epi32(weights[N > 1 ? 1 : 0])), 16)
              : _mm256_setzero_si256());
    const __m256i rowC = N > 2 ? _mm256_mullo_epi32(tx, _mm256_set1_epi32(weights[N > 2 ? 2 : 0])) : _mm256_setzero_si256();
    const __m128i rowSum = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tentX)),
                                           _mm_set1_epi16(static_cast<int16_t>(weightSum)));
    for (int32_t y = 0; y < h; ++y) {
        // Row y's coefficients: at most 49 * 160, within a signed 16-bit half.
        const __m256i ty = _mm256_set1_epi16(static_cast<int16_t>(tentY[y]));
        __m256i pixels = Pixels32(refs[0] + y * refStrides[0]);
        if (N > 1) pixels = _mm256_or_si256(pixels, _mm256_slli_epi32(Pixels32(refs[N > 1 ? 1 : 0] + y * refStrides[N > 1 ? 1 : 0]), 16));
        __m256i sum = _mm256_madd_epi16(pixels, _mm256_mullo_epi16(rowAB, ty));
        if (N > 2) {
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(Pixels32(refs[N > 2 ? 2 : 0] + y * refStrides[N > 2 ? 2 : 0]),
                                                          _mm256_mullo_epi16(rowC, ty)));
        }
        __m256i* n = reinterpret_cast<__m256i*>(num + y * stride);
        _mm256_storeu_si256(n, _mm256_add_epi32(_mm256_loadu_si256(n), sum));
        __m128i* d = reinterpret_cast<__m128i*>(den + y * stride);
        _mm_storeu_si128(d, _mm_add_epi16(_mm_loadu_si128(d), _mm_mullo_epi16(rowSum, _mm256_castsi256_si128(ty))));
    }
}

}  // namespace

void accumulate_refs_avx2(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                          int32_t refCount, const uint16_t* tentX, const uint16_t* tentY, int32_t w, int32_t h,
                          int32_t* num, uint16_t* den, ptrdiff_t stride) noexcept {
    using Fn = void(const uint8_t* const*, const ptrdiff_t*, const uint16_t*, const uint16_t*, const uint16_t*, int32_t,
                    int32_t*, uint16_t*, ptrdiff_t);
    static constexpr Fn* kForms[3] = {AccumulateRefs8<1>, AccumulateRefs8<2>, AccumulateRefs8<3>};
    if (refCount < 1 || refCount > 3) return;
    // Four-pixel rows fill half a register: the 128-bit form does those.
    if (w != 8) {
        accumulate_refs_sse2(refs, refStrides, weights, refCount, tentX, tentY, w, h, num, den, stride);
        return;
    }
    kForms[refCount - 1](refs, refStrides, weights, tentX, tentY, h, num, den, stride);
}

void normalise_row_avx2(int32_t* num, uint16_t* den, const uint8_t* cur, int32_t selfWeight, int32_t n,
                        uint8_t* out) noexcept {
    const __m256i self = _mm256_set1_epi32(selfWeight);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m128i* d16 = reinterpret_cast<__m128i*>(den + x);
        __m256i* n32 = reinterpret_cast<__m256i*>(num + x);
        const __m256i d = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(d16)), self);
        // selfWeight * cur <= 1024 * 255: both factors in the low halves of their lanes.
        const __m256i t = _mm256_add_epi32(_mm256_loadu_si256(n32), _mm256_madd_epi16(Pixels32(cur + x), self));
        const __m256 top = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_add_epi32(t, t), d));
        const __m256 bottom = _mm256_cvtepi32_ps(_mm256_add_epi32(d, d));
        const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(top, bottom));
        _mm256_storeu_si256(n32, _mm256_setzero_si256());
        _mm_storeu_si128(d16, _mm_setzero_si128());
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    if (x < n) normalise_row_c(num + x, den + x, cur + x, selfWeight, n - x, out + x);
}

}  // namespace quality
