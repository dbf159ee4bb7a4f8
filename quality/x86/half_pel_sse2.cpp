// The six-tap half-pixel rows in 16-bit lanes: the sums lie within
// -2550 .. 10710, so no lane overflows before the rounding shift.
#include <emmintrin.h>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// (a + f) - 5 (b + e) + 20 (c + d), rounded and shifted, packed to 8 bytes with clamping.
inline __m128i SixTap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i outer = _mm_add_epi16(a, f);
    const __m128i near = _mm_add_epi16(b, e);
    const __m128i centre = _mm_add_epi16(c, d);
    __m128i sum = _mm_sub_epi16(_mm_add_epi16(outer, _mm_mullo_epi16(centre, _mm_set1_epi16(20))),
                                _mm_mullo_epi16(near, _mm_set1_epi16(5)));
    sum = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(sum, sum);
}

}  // namespace

void half_pel_h_row_sse2(const uint8_t* src, int32_t n, uint8_t* out) noexcept {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const uint8_t* c = src + x;
        const __m128i r = SixTap(Load8(c - 2), Load8(c - 1), Load8(c), Load8(c + 1), Load8(c + 2), Load8(c + 3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), r);
    }
    if (x < n) half_pel_h_row_c(src + x, n - x, out + x);
}

void half_pel_v_row_sse2(const uint8_t* src, ptrdiff_t stride, int32_t n, uint8_t* out) noexcept {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const uint8_t* c = src + x;
        const __m128i r = SixTap(Load8(c - 2 * stride), Load8(c - stride), Load8(c), Load8(c + stride),
                                 Load8(c + 2 * stride), Load8(c + 3 * stride));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), r);
    }
    if (x < n) half_pel_v_row_c(src + x, stride, n - x, out + x);
}

}  // namespace quality
