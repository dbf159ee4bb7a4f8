// The edge-preserving 3x3 smoothing, eight pixels at a time: weights and
// differences in 16-bit lanes, their products summed in 32 bits by PMADDWD,
// the quotient in single precision as in the scalar form.
#include <emmintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

}  // namespace

void spatial_row_sse2(const uint8_t* above, const uint8_t* mid, const uint8_t* below, const uint8_t* limit,
                      int32_t n, uint8_t* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        // The two limits of these eight pixels, four lanes each.
        const __m128i pair = _mm_cvtsi32_si128(limit[x >> 2] | (limit[(x >> 2) + 1] << 16));
        const __m128i twice = _mm_unpacklo_epi16(pair, pair);
        const __m128i t = _mm_unpacklo_epi32(twice, twice);
        const __m128i c = Load8(mid + x);
        const __m128i neighbours[8] = {Load8(above + x - 1), Load8(above + x), Load8(above + x + 1),
                                       Load8(mid + x - 1),   Load8(mid + x + 1), Load8(below + x - 1),
                                       Load8(below + x),     Load8(below + x + 1)};
        __m128i weightSum = _mm_add_epi16(t, t);
        __m128i deltaLo = zero, deltaHi = zero;
        for (int k = 0; k < 8; k += 2) {
            const __m128i d0 = _mm_sub_epi16(neighbours[k], c);
            const __m128i d1 = _mm_sub_epi16(neighbours[k + 1], c);
            const __m128i a0 = _mm_max_epi16(d0, _mm_sub_epi16(zero, d0));
            const __m128i a1 = _mm_max_epi16(d1, _mm_sub_epi16(zero, d1));
            const __m128i w0 = _mm_max_epi16(zero, _mm_sub_epi16(t, a0));
            const __m128i w1 = _mm_max_epi16(zero, _mm_sub_epi16(t, a1));
            weightSum = _mm_add_epi16(weightSum, _mm_add_epi16(w0, w1));
            deltaLo = _mm_add_epi32(deltaLo, _mm_madd_epi16(_mm_unpacklo_epi16(w0, w1), _mm_unpacklo_epi16(d0, d1)));
            deltaHi = _mm_add_epi32(deltaHi, _mm_madd_epi16(_mm_unpackhi_epi16(w0, w1), _mm_unpackhi_epi16(d0, d1)));
        }
        // A zero weight sum comes only with a zero limit, where every weight
        // and so the numerator is 0: dividing by 1 instead gives c unchanged.
        const __m128i safe = _mm_max_epi16(weightSum, _mm_set1_epi16(1));
        const __m128i qLo = _mm_cvttps_epi32(
            _mm_div_ps(_mm_cvtepi32_ps(deltaLo), _mm_cvtepi32_ps(_mm_unpacklo_epi16(safe, zero))));
        const __m128i qHi = _mm_cvttps_epi32(
            _mm_div_ps(_mm_cvtepi32_ps(deltaHi), _mm_cvtepi32_ps(_mm_unpackhi_epi16(safe, zero))));
        const __m128i result = _mm_add_epi16(c, _mm_packs_epi32(qLo, qHi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(result, result));
    }
    if (x < n) spatial_row_c(above + x, mid + x, below + x, limit + (x >> 2), n - x, out + x);
}

}  // namespace quality
