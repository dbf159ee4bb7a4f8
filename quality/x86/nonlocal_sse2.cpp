// The non-local smoothing, eight pixels at a time, down strips of 64
// columns: each offset's column sums of the patch rows' differences are
// kept from row to row (the row entering the patches added, the one
// leaving taken away), and each pixel's sums over every offset stay in
// registers, two offsets' weighted pixels summed in 32 bits by one
// PMADDWD. The quotient in double precision, as in the scalar form. A row
// shorter than one strip goes to the scalar form.
#include <emmintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"
#include "quality/x86/nonlocal_strips.h"

namespace quality {

namespace {


inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Exactly `bytes` (1..4) bytes from p, zero above.
template <int bytes>
inline __m128i LoadFew(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, bytes);
    return _mm_cvtsi32_si128(static_cast<int32_t>(v));
}

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b)); }

// Adds (sign 1) or takes away (sign -1) one patch row's differences, row
// `a` against `a + shift`, to columns -patch .. kNonlocalStrip - 1 + patch of sums.
template <int32_t patch, int sign>
inline void AddRow(const uint8_t* a, ptrdiff_t shift, uint16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t c = 0; c < kNonlocalStrip; c += 16) {
        const __m128i diff = AbsDiff(Load16(a - patch + c), Load16(a - patch + c + shift));
        __m128i* s = reinterpret_cast<__m128i*>(sums + c);
        const __m128i lo = _mm_unpacklo_epi8(diff, zero), hi = _mm_unpackhi_epi8(diff, zero);
        if (sign > 0) {
            _mm_store_si128(s, _mm_add_epi16(_mm_load_si128(s), lo));
            _mm_store_si128(s + 1, _mm_add_epi16(_mm_load_si128(s + 1), hi));
        } else {
            _mm_store_si128(s, _mm_sub_epi16(_mm_load_si128(s), lo));
            _mm_store_si128(s + 1, _mm_sub_epi16(_mm_load_si128(s + 1), hi));
        }
    }
    const __m128i diff = _mm_unpacklo_epi8(
        AbsDiff(LoadFew<2 * patch>(a - patch + kNonlocalStrip), LoadFew<2 * patch>(a - patch + kNonlocalStrip + shift)), zero);
    __m128i* s = reinterpret_cast<__m128i*>(sums + kNonlocalStrip);
    _mm_store_si128(s, sign > 0 ? _mm_add_epi16(_mm_load_si128(s), diff) : _mm_sub_epi16(_mm_load_si128(s), diff));
}

// The weights of one offset for eight pixels: max(0, t - patch sum).
template <int32_t patch>
inline __m128i Weights(const uint16_t* sums, __m128i t) {
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    for (int32_t k = 1; k <= 2 * patch; ++k) {
        d = _mm_add_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k)));
    }
    return _mm_max_epi16(_mm_sub_epi16(t, d), _mm_setzero_si128());
}

inline __m128i Pixels8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// (2 num + den) / (2 den) for four pixels, truncated; self where den is 0.
inline __m128i Quotients(__m128i num, __m128i den, __m128i self) {
    const __m128d two = _mm_set1_pd(2.0);
    const __m128i top = _mm_add_epi32(_mm_add_epi32(num, num), den);
    const __m128d q0 = _mm_div_pd(_mm_cvtepi32_pd(top), _mm_mul_pd(two, _mm_cvtepi32_pd(den)));
    const __m128d q1 = _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(top, 8)),
                                  _mm_mul_pd(two, _mm_cvtepi32_pd(_mm_srli_si128(den, 8))));
    const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(q0), _mm_cvttpd_epi32(q1));
    const __m128i none = _mm_cmpeq_epi32(den, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(none, self), _mm_andnot_si128(none, q));
}

// The strip of 64 columns at mid (x0 its place in the row, for the limits), rows [0, rows).
template <int32_t patch>
void Strip(const uint8_t* mid, ptrdiff_t stride, int32_t radius, const uint16_t* limit, ptrdiff_t limitStride,
           int32_t x0, int32_t rows, uint8_t* out, ptrdiff_t outStride) {
    alignas(16) uint16_t sums[kNonlocalOffsetsMax][kNonlocalSumsStride];
    ptrdiff_t shifts[kNonlocalOffsetsMax];
    int32_t offsets = 0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) shifts[offsets++] = dy * stride + dx;
    }
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = mid + y * stride;
        for (int32_t o = 0; o < offsets; ++o) {
            if (y == 0) {
                std::memset(sums[o], 0, sizeof sums[o]);
                for (int32_t ky = -patch; ky <= patch; ++ky) AddRow<patch, 1>(row + ky * stride, shifts[o], sums[o]);
            } else {
                AddRow<patch, 1>(row + patch * stride, shifts[o], sums[o]);
                AddRow<patch, -1>(row - (patch + 1) * stride, shifts[o], sums[o]);
            }
        }
        const uint16_t* rowLimits = limit + y * limitStride;
        for (int32_t i = 0; i < kNonlocalStrip; i += 8) {
            // The limits of these eight pixels (the strip need not start at a multiple of 4).
            alignas(16) uint16_t tv[8];
            for (int32_t k = 0; k < 8; ++k) tv[k] = rowLimits[(x0 + i + k) >> 2];
            const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(tv));
            __m128i numLo = zero, numHi = zero, denLo = zero, denHi = zero;
            for (int32_t o = 0; o < offsets; o += 2) {
                const __m128i wa = Weights<patch>(sums[o] + i, t);
                const __m128i pa = Pixels8(row + shifts[o] + i);
                __m128i wb = zero, pb = zero;
                if (o + 1 < offsets) {
                    wb = Weights<patch>(sums[o + 1] + i, t);
                    pb = Pixels8(row + shifts[o + 1] + i);
                }
                const __m128i wLo = _mm_unpacklo_epi16(wa, wb), wHi = _mm_unpackhi_epi16(wa, wb);
                numLo = _mm_add_epi32(numLo, _mm_madd_epi16(wLo, _mm_unpacklo_epi16(pa, pb)));
                numHi = _mm_add_epi32(numHi, _mm_madd_epi16(wHi, _mm_unpackhi_epi16(pa, pb)));
                denLo = _mm_add_epi32(denLo, _mm_madd_epi16(wLo, ones));
                denHi = _mm_add_epi32(denHi, _mm_madd_epi16(wHi, ones));
            }
            const __m128i self = Pixels8(row + i);
            const __m128i lo = Quotients(numLo, denLo, _mm_unpacklo_epi16(self, zero));
            const __m128i hi = Quotients(numHi, denHi, _mm_unpackhi_epi16(self, zero));
            const __m128i words = _mm_packs_epi32(lo, hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride + i), _mm_packus_epi16(words, words));
        }
    }
}

}  // namespace

void nonlocal_rows_sse2(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                        ptrdiff_t limitStride, int32_t n, int32_t rows, uint8_t* out, ptrdiff_t outStride) noexcept {
    if (n < kNonlocalStrip) {
        nonlocal_rows_c(mid, stride, radius, patch, limit, limitStride, n, rows, out, outStride);
        return;
    }
    ForEachNonlocalStrip(n, [&](int32_t x0) {
        if (patch == 1) {
            Strip<1>(mid + x0, stride, radius, limit, limitStride, x0, rows, out + x0, outStride);
        } else {
            Strip<2>(mid + x0, stride, radius, limit, limitStride, x0, rows, out + x0, outStride);
        }
    });
}

}  // namespace quality
