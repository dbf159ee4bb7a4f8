// The blending kernels. Per pixel and reference the coefficient window *
// weight is at most 49 * 160 = 7840, so two references' products are summed
// into 32 bits at once by PMADDWD; the final quotient is single precision,
// as in the scalar form.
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
        // A four-pixel row is read as exactly four bytes through memcpy, so nothing past the
        // block's width is loaded; those bytes are zero-extended to 16 bits like the eight-pixel
        // row.
        int32_t four;
        std::memcpy(&four, p, 4);
        v = _mm_cvtsi32_si128(four);
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

// A four-lane block moves only the low 64 bits, so den entries beyond the block's width are
// neither read nor, in StoreLanes, written.
inline __m128i LoadLanes(const uint16_t* p, int32_t w) {
    return w == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                  : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void StoreLanes(uint16_t* p, __m128i v, int32_t w) {
    if (w == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

inline void AddTo(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v));
}

}  // namespace

namespace {

// One block of width W (4 or 8) with N (1..3) references, unrolled by the compiler.
template <int W, int N>
void AccumulateRefs(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                    const uint16_t* tentX, const uint16_t* tentY, int32_t h, int32_t* num, uint16_t* den,
                    ptrdiff_t stride) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i tx = LoadLanes(tentX, W);
    int32_t weightSum = 0;
    for (int r = 0; r < N; ++r) weightSum += weights[r];
    // Coefficients of the window's row 1 (tentX * weight), scaled per row by tentY.
    __m128i rowA = _mm_mullo_epi16(tx, _mm_set1_epi16(static_cast<int16_t>(weights[0])));
    // The weight index falls back to 0 in forms with fewer references, so no form reads past
    // weights[N-1]; a missing reference's coefficients are zero.
    __m128i rowB = N > 1 ? _mm_mullo_epi16(tx, _mm_set1_epi16(static_cast<int16_t>(weights[N > 1 ? 1 : 0]))) : zero;
    __m128i rowC = N > 2 ? _mm_mullo_epi16(tx, _mm_set1_epi16(static_cast<int16_t>(weights[N > 2 ? 2 : 0]))) : zero;
    // The denominator gains tentX * tentY * (sum of the weights) per pixel, the same total the
    // coefficient rows put on the numerator per unit of pixel value.
    const __m128i rowSum = _mm_mullo_epi16(tx, _mm_set1_epi16(static_cast<int16_t>(weightSum)));
    // Interleaving A's and B's coefficients matches the unpacking of A's and B's pixels, so
    // PMADDWD yields pa * ca + pb * cb for each pixel as one 32-bit lane; the third reference is
    // paired with zeros instead.
    const __m128i ab = _mm_unpacklo_epi16(rowA, rowB), abHi = _mm_unpackhi_epi16(rowA, rowB);
    const __m128i c0 = _mm_unpacklo_epi16(rowC, zero), c0Hi = _mm_unpackhi_epi16(rowC, zero);
    for (int32_t y = 0; y < h; ++y) {
        const __m128i ty = _mm_set1_epi16(static_cast<int16_t>(tentY[y]));
        const __m128i pa = LoadPixels(refs[0] + y * refStrides[0], W);
        const __m128i pb = N > 1 ? LoadPixels(refs[N > 1 ? 1 : 0] + y * refStrides[N > 1 ? 1 : 0], W) : zero;
        // Each coefficient is scaled by tentY[y] in 16 bits; at most 7840 per coefficient and 255
        // per pixel keep two references' sum near 4 million, well within a lane.
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(pa, pb), _mm_mullo_epi16(ab, ty));
        // Only the eight-wide form has pixels 4 to 7; the four-wide form adds just four 32-bit
        // sums to num.
        __m128i hi = W == 8 ? _mm_madd_epi16(_mm_unpackhi_epi16(pa, pb), _mm_mullo_epi16(abHi, ty)) : zero;
        if (N > 2) {
            const __m128i pc = LoadPixels(refs[N > 2 ? 2 : 0] + y * refStrides[N > 2 ? 2 : 0], W);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(pc, zero), _mm_mullo_epi16(c0, ty)));
            if (W == 8) hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(pc, zero), _mm_mullo_epi16(c0Hi, ty)));
        }
        int32_t* n = num + y * stride;
        AddTo(n, lo);
        if (W == 8) AddTo(n + 4, hi);
        uint16_t* d = den + y * stride;
        StoreLanes(d, _mm_add_epi16(LoadLanes(d, W), _mm_mullo_epi16(rowSum, ty)), W);
    }
}

}  // namespace

void accumulate_refs_sse2(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                          int32_t refCount, const uint16_t* tentX, const uint16_t* tentY, int32_t w, int32_t h,
                          int32_t* num, uint16_t* den, ptrdiff_t stride) noexcept {
    using Fn = void(const uint8_t* const*, const ptrdiff_t*, const uint16_t*, const uint16_t*, const uint16_t*, int32_t,
                    int32_t*, uint16_t*, ptrdiff_t);
    // Any width other than 8 takes the four-wide form; for example w = 8 and refCount = 2 run
    // AccumulateRefs<8, 2>.
    static constexpr Fn* kForms[2][3] = {{AccumulateRefs<4, 1>, AccumulateRefs<4, 2>, AccumulateRefs<4, 3>},
                                         {AccumulateRefs<8, 1>, AccumulateRefs<8, 2>, AccumulateRefs<8, 3>}};
    // A reference count outside 1 to 3 leaves num and den untouched.
    if (refCount < 1 || refCount > 3) return;
    kForms[w == 8 ? 1 : 0][refCount - 1](refs, refStrides, weights, tentX, tentY, h, num, den, stride);
}

void normalise_row_sse2(int32_t* num, uint16_t* den, const uint8_t* cur, int32_t selfWeight, int32_t n,
                        uint8_t* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i self = _mm_set1_epi16(static_cast<int16_t>(selfWeight));
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        // den plus selfWeight is each pixel's full weight d, summed in 16-bit lanes.
        const __m128i d16 = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(den + x)), self);
        const __m128i c16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur + x)), zero);
        // selfWeight * cur <= 1024 * 255 needs 32 bits: low and high halves of the product.
        const __m128i cLo = _mm_mullo_epi16(c16, self), cHi = _mm_mulhi_epu16(c16, self);
        __m128i q[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i d = half == 0 ? _mm_unpacklo_epi16(d16, zero) : _mm_unpackhi_epi16(d16, zero);
            // Interleaving the low and high 16-bit halves of the product rebuilds selfWeight * cur
            // as one 32-bit lane per pixel.
            const __m128i own = half == 0 ? _mm_unpacklo_epi16(cLo, cHi) : _mm_unpackhi_epi16(cLo, cHi);
            const __m128i t = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(num + x + 4 * half)), own);
            // (2t + d) / (2d), truncated, rounds t / d to the nearest integer with halves going
            // up: t = 1000 and d = 7 give 2007 / 14 = 143.4, so 143, as 142.86 rounds to.
            const __m128 top = _mm_cvtepi32_ps(_mm_add_epi32(_mm_add_epi32(t, t), d));
            const __m128 bottom = _mm_cvtepi32_ps(_mm_add_epi32(d, d));
            q[half] = _mm_cvttps_epi32(_mm_div_ps(top, bottom));
            // Each lane of num, and of den below, is cleared once read, so the row starts from
            // zero for the next accumulation.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(num + x + 4 * half), zero);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(den + x), zero);
        // The signed pack to 16 bits, then the unsigned pack to 8 bits, clamp each quotient to 0
        // to 255.
        const __m128i words = _mm_packs_epi32(q[0], q[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    // The last n % 8 pixels go through the scalar form, which clears its part of num and den the
    // same way.
    if (x < n) normalise_row_c(num + x, den + x, cur + x, selfWeight, n - x, out + x);
}

}  // namespace quality
