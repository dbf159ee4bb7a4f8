// The edge-preserving 3x3 smoothing, sixteen pixels at a time (the
// arithmetic of the SSE2 form; PMADDWD and the packs work within 128-bit
// halves, which keeps every pixel's lanes together).
#include <immintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

// Smooths n pixels of the `mid` row, sixteen at a time. It reads one pixel left of x and one right
// of x + 15 in all three rows. `limit` holds one byte per four pixels.
void spatial_row_avx2(const uint8_t* above, const uint8_t* mid, const uint8_t* below, const uint8_t* limit,
                      int32_t n, uint8_t* out) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        // Four limits, four lanes each.
        int32_t four;
        // Pixel x's limit sits at x / 4, so for x = 16 these are limit[4..7].
        std::memcpy(&four, limit + (x >> 2), 4);
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
        const __m128i pairs = _mm_unpacklo_epi16(words, words);
        // `pairs` holds l0 l0 l1 l1 l2 l2 l3 l3. The low 128-bit half becomes l0 ×4, l1 ×4 for
        // pixels 0–7, and the high half becomes l2 ×4, l3 ×4 for pixels 8–15. This matches the
        // lanes Load16 gives.
        const __m256i t = _mm256_set_m128i(_mm_unpackhi_epi32(pairs, pairs), _mm_unpacklo_epi32(pairs, pairs));
        const __m256i c = Load16(mid + x);
        const __m256i neighbours[8] = {Load16(above + x - 1), Load16(above + x), Load16(above + x + 1),
                                       Load16(mid + x - 1),   Load16(mid + x + 1), Load16(below + x - 1),
                                       Load16(below + x),     Load16(below + x + 1)};
        // The centre starts the weight sum with twice the limit.
        __m256i weightSum = _mm256_add_epi16(t, t);
        __m256i deltaLo = zero, deltaHi = zero;
        for (int k = 0; k < 8; k += 2) {
            const __m256i d0 = _mm256_sub_epi16(neighbours[k], c);
            const __m256i d1 = _mm256_sub_epi16(neighbours[k + 1], c);
            // A neighbour's weight is max(0, t − |d|). With t = 10, d = −3 gives 7, and any |d| ≥
            // 10 gives 0.
            const __m256i w0 = _mm256_max_epi16(zero, _mm256_sub_epi16(t, _mm256_abs_epi16(d0)));
            const __m256i w1 = _mm256_max_epi16(zero, _mm256_sub_epi16(t, _mm256_abs_epi16(d1)));
            weightSum = _mm256_add_epi16(weightSum, _mm256_add_epi16(w0, w1));
            // Interleaving w0 with w1 and d0 with d1 lets PMADDWD form w0·d0 + w1·d1 per pixel in
            // 32 bits. The lo half covers pixels 0–3 of each 128-bit half, and the hi half covers
            // pixels 4–7.
            deltaLo = _mm256_add_epi32(deltaLo,
                                       _mm256_madd_epi16(_mm256_unpacklo_epi16(w0, w1), _mm256_unpacklo_epi16(d0, d1)));
            deltaHi = _mm256_add_epi32(deltaHi,
                                       _mm256_madd_epi16(_mm256_unpackhi_epi16(w0, w1), _mm256_unpackhi_epi16(d0, d1)));
        }
        const __m256i safe = _mm256_max_epi16(weightSum, _mm256_set1_epi16(1));
        // Truncation goes toward zero. A delta of −15 over a weight sum of 4 is −3.75, which
        // becomes −3.
        const __m256i qLo = _mm256_cvttps_epi32(
            _mm256_div_ps(_mm256_cvtepi32_ps(deltaLo), _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(safe, zero))));
        const __m256i qHi = _mm256_cvttps_epi32(
            _mm256_div_ps(_mm256_cvtepi32_ps(deltaHi), _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(safe, zero))));
        // The saturating pack to 16 bits puts each half's four lo quotients before its four hi
        // ones, restoring pixel order.
        const __m256i result = _mm256_add_epi16(c, _mm256_packs_epi32(qLo, qHi));
        // packus yields qwords p0–7, p0–7, p8–15, p8–15. 0xD8 reorders them as 0, 2, 1, 3, so the
        // low 128 bits hold pixels 0–15 in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(result, result), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    // x is a multiple of 16, so limit + x / 4 still lines up with pixel x for the remainder.
    if (x < n) spatial_row_sse2(above + x, mid + x, below + x, limit + (x >> 2), n - x, out + x);
}

}  // namespace quality
