// The blending kernels: block estimates and window accumulation in 16-bit
// lanes (an estimate is at most 112 * 255 = 28560), the window products
// widened to 32 bits, and the final quotient in single precision.
#include <emmintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

// w (4 or 8) pixels widened to 16-bit lanes.
inline __m128i LoadPixels(const uint8_t* p, int32_t w) {
    __m128i v;
    if (w == 8) {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        int32_t four;
        std::memcpy(&four, p, 4);
        v = _mm_cvtsi32_si128(four);
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

inline void StoreLanes(uint16_t* p, __m128i v, int32_t w) {
    if (w == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

inline __m128i LoadLanes(const uint16_t* p, int32_t w) {
    return w == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                  : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void block_estimate_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* const* refs,
                         const ptrdiff_t* refStrides, const uint16_t* weights, int32_t refCount, int32_t w, int32_t h,
                         uint16_t* est) noexcept {
    __m128i weight[4];
    for (int32_t r = 0; r < refCount && r < 4; ++r) weight[r] = _mm_set1_epi16(static_cast<int16_t>(weights[r]));
    for (int32_t y = 0; y < h; ++y) {
        __m128i sum = _mm_slli_epi16(LoadPixels(cur + y * curStride, w), 4);
        for (int32_t r = 0; r < refCount; ++r) {
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(LoadPixels(refs[r] + y * refStrides[r], w), weight[r]));
        }
        StoreLanes(est + y * w, sum, w);
    }
}

void accumulate_block_sse2(const uint16_t* est, int32_t total, const uint16_t* tentX, const uint16_t* tentY, int32_t w,
                           int32_t h, int32_t* num, uint16_t* den, ptrdiff_t stride) noexcept {
    const __m128i tx = LoadLanes(tentX, w);
    const __m128i totalLanes = _mm_set1_epi16(static_cast<int16_t>(total));
    for (int32_t y = 0; y < h; ++y) {
        const __m128i win = _mm_mullo_epi16(tx, _mm_set1_epi16(static_cast<int16_t>(tentY[y])));
        const __m128i e = LoadLanes(est + y * w, w);
        const __m128i lo = _mm_mullo_epi16(e, win);
        const __m128i hi = _mm_mulhi_epu16(e, win);
        int32_t* n = num + y * stride;
        const __m128i p0 = _mm_unpacklo_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(n),
                         _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)), p0));
        if (w == 8) {
            const __m128i p1 = _mm_unpackhi_epi16(lo, hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(n + 4),
                             _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n + 4)), p1));
        }
        uint16_t* d = den + y * stride;
        StoreLanes(d, _mm_add_epi16(LoadLanes(d, w), _mm_mullo_epi16(win, totalLanes)), w);
    }
}

void normalise_row_sse2(const int32_t* num, const uint16_t* den, int32_t n, uint8_t* out) noexcept {
    int32_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= n; x += 8) {
        const __m128i d16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(den + x));
        __m128i q[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i d = half == 0 ? _mm_unpacklo_epi16(d16, zero) : _mm_unpackhi_epi16(d16, zero);
            const __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(num + x + 4 * half));
            const __m128 top = _mm_cvtepi32_ps(_mm_add_epi32(_mm_add_epi32(nv, nv), d));
            const __m128 bottom = _mm_cvtepi32_ps(_mm_add_epi32(d, d));
            q[half] = _mm_cvttps_epi32(_mm_div_ps(top, bottom));
        }
        const __m128i words = _mm_packs_epi32(q[0], q[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    if (x < n) normalise_row_c(num + x, den + x, n - x, out + x);
}

}  // namespace quality
