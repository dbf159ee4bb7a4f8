// The six-tap half-pixel rows, sixteen pixels at a time (the arithmetic of
// the SSE2 form, in 256-bit registers).
#include <immintrin.h>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void SixTapStore(uint8_t* out, __m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
    const __m256i outer = _mm256_add_epi16(a, f);
    const __m256i near = _mm256_add_epi16(b, e);
    const __m256i centre = _mm256_add_epi16(c, d);
    __m256i sum = _mm256_sub_epi16(_mm256_add_epi16(outer, _mm256_mullo_epi16(centre, _mm256_set1_epi16(20))),
                                   _mm256_mullo_epi16(near, _mm256_set1_epi16(5)));
    // Adding 16 before the arithmetic shift by 5 divides by 32 and rounds halves up. For a flat
    // area of 100, the sum is 200 + 20·200 − 5·200 = 3200, and 3216 >> 5 = 100.
    sum = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5);
    // The pack works within 128-bit halves; the permute puts the 16 bytes in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

}  // namespace

void half_pel_h_row_avx2(const uint8_t* src, int32_t n, uint8_t* out) noexcept {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const uint8_t* c = src + x;
        // Each step reads src[x − 2] through src[x + 18], so two bytes before the row and three
        // past its last pixel must be readable.
        SixTapStore(out + x, Load16(c - 2), Load16(c - 1), Load16(c), Load16(c + 1), Load16(c + 2), Load16(c + 3));
    }
    // Fewer than 16 pixels are left. The SSE2 form handles them in steps of 8 and passes anything
    // shorter on to the scalar form.
    if (x < n) half_pel_h_row_sse2(src + x, n - x, out + x);
}

void half_pel_v_row_avx2(const uint8_t* src, ptrdiff_t stride, int32_t n, uint8_t* out) noexcept {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const uint8_t* c = src + x;
        // Each output pixel is the half-pixel point between a row and the row below it, filtered
        // from rows −2 through +3 around it.
        SixTapStore(out + x, Load16(c - 2 * stride), Load16(c - stride), Load16(c), Load16(c + stride),
                    Load16(c + 2 * stride), Load16(c + 3 * stride));
    }
    if (x < n) half_pel_v_row_sse2(src + x, stride, n - x, out + x);
}

}  // namespace quality
