// Block sums of absolute differences with PSADBW, two rows per instruction.
#include <emmintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

// Packs row p into the low eight bytes and row p + stride into the high eight, so one PSADBW
// yields a separate 64-bit sum for each row.
inline __m128i TwoRows8(const uint8_t* p, ptrdiff_t stride) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

// memcpy reads four bytes with no alignment requirement. The two rows land in the two lowest
// 32-bit lanes, and the upper eight bytes are zero.
inline __m128i TwoRows4(const uint8_t* p, ptrdiff_t stride) {
    int32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + stride, 4);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}

}  // namespace

// Sums absolute differences between a w-wide, h-high block of `cur` and one of `ref`. Any width
// other than 8 takes the four-pixel path. Each pass of either loop consumes two rows of both
// blocks.
uint32_t sad_block_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride, int32_t w,
                        int32_t h) noexcept {
    __m128i sum = _mm_setzero_si128();
    if (w == 8) {
        for (int32_t y = 0; y < h; y += 2) {
            sum = _mm_add_epi64(sum, _mm_sad_epu8(TwoRows8(cur, curStride), TwoRows8(ref, refStride)));
            cur += 2 * curStride;
            ref += 2 * refStride;
        }
        // Adds the high half's sum into the low half, where the result is read.
        sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));
    } else {
        // Four-pixel rows fill the low half only; the zero high halves add nothing.
        for (int32_t y = 0; y < h; y += 2) {
            sum = _mm_add_epi64(sum, _mm_sad_epu8(TwoRows4(cur, curStride), TwoRows4(ref, refStride)));
            cur += 2 * curStride;
            ref += 2 * refStride;
        }
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

// For each of `count` candidates, out[i] receives the 8x8 SAD between `cur` and refs[i]. Every
// candidate shares `cur`'s stride.
void sad_8x8_many_sse2(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t count,
                       uint32_t* out) noexcept {
    // The block's rows stay in registers across the candidates.
    const __m128i c0 = TwoRows8(cur, stride), c1 = TwoRows8(cur + 2 * stride, stride);
    const __m128i c2 = TwoRows8(cur + 4 * stride, stride), c3 = TwoRows8(cur + 6 * stride, stride);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* r = refs[i];
        __m128i sum = _mm_add_epi64(_mm_sad_epu8(c0, TwoRows8(r, stride)), _mm_sad_epu8(c1, TwoRows8(r + 2 * stride, stride)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(c2, TwoRows8(r + 4 * stride, stride)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(c3, TwoRows8(r + 6 * stride, stride)));
        // Each 64-bit half has gathered one row of every pair, so folding the high half into the
        // low gives the block total.
        sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
    }
}

}  // namespace quality
