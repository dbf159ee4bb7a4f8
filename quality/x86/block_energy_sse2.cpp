// The noise measure's block sums, a row of eight 16-bit pixels (or
// differences) per register; PMADDWD squares and weighs them into 32-bit
// sums, exact at these sizes, so the results are the scalar form's.
#include <emmintrin.h>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

inline __m128i Row16(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The four lanes of each of a, b, c, e summed: {sum a, sum b, sum c, sum e}.
inline __m128i LaneSums(__m128i a, __m128i b, __m128i c, __m128i e) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));  // a02 b02 a13 b13
    const __m128i ce = _mm_add_epi32(_mm_unpacklo_epi32(c, e), _mm_unpackhi_epi32(c, e));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, ce), _mm_unpackhi_epi64(ab, ce));
}

}  // namespace

void block_moments_sse2(const uint8_t* a, ptrdiff_t stride, int32_t* moments) noexcept {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i columnWeights = _mm_setr_epi16(-7, -5, -3, -1, 1, 3, 5, 7);
    __m128i sum = _mm_setzero_si128(), sumSq = _mm_setzero_si128(), sumX = _mm_setzero_si128();
    __m128i sumY = _mm_setzero_si128();
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i v = Row16(a + y * stride);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(v, ones));
        sumSq = _mm_add_epi32(sumSq, _mm_madd_epi16(v, v));
        sumX = _mm_add_epi32(sumX, _mm_madd_epi16(v, columnWeights));
        sumY = _mm_add_epi32(sumY, _mm_madd_epi16(v, _mm_set1_epi16(static_cast<int16_t>(2 * y - 7))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(moments), LaneSums(sum, sumSq, sumX, sumY));
}

void difference_energy_sse2(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                            int32_t* out) noexcept {
    // The step from the last column has no right-hand neighbour.
    const __m128i firstSeven = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    __m128i above = _mm_sub_epi16(Row16(a), Row16(b));
    __m128i across = _mm_and_si128(_mm_sub_epi16(_mm_srli_si128(above, 2), above), firstSeven);
    __m128i energy = _mm_madd_epi16(above, above);
    __m128i steps = _mm_madd_epi16(across, across);
    for (int32_t y = 1; y < 8; ++y) {
        const __m128i d = _mm_sub_epi16(Row16(a + y * aStride), Row16(b + y * bStride));
        across = _mm_and_si128(_mm_sub_epi16(_mm_srli_si128(d, 2), d), firstSeven);
        const __m128i down = _mm_sub_epi16(d, above);
        energy = _mm_add_epi32(energy, _mm_madd_epi16(d, d));
        steps = _mm_add_epi32(steps, _mm_add_epi32(_mm_madd_epi16(across, across), _mm_madd_epi16(down, down)));
        above = d;
    }
    // {energy, steps} summed over their lanes, into out[0] and out[1].
    const __m128i pairs = _mm_add_epi32(_mm_unpacklo_epi32(energy, steps), _mm_unpackhi_epi32(energy, steps));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_add_epi32(pairs, _mm_srli_si128(pairs, 8)));
}

}  // namespace quality
