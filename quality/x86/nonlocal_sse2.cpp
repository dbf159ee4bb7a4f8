// The non-local smoothing, eight pixels at a time, down strips of 64
// columns. An offset and its opposite compare the same two patches, one
// from each end: the patch sums of one offset of each pair, kept for the
// rows the opposite reaches back, serve both, so that only half the
// window's offsets are summed. Each offset's column sums of the patch
// rows' differences are carried from row to row (the row entering the
// patches added, the one leaving taken away), and each pixel's sums over
// every offset stay in registers, a pair's two weighted pixels summed in 32
// bits by one PMADDWD. The quotient in double precision, as in the scalar
// form. A row shorter than one strip goes to the scalar form.
#include <emmintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"
#include "quality/x86/nonlocal_strips.h"

namespace quality {

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadWords(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreWords(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b)); }

template <int sign>
inline void AddDiffs(__m128i diff, uint16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(diff, zero), hi = _mm_unpackhi_epi8(diff, zero);
    if (sign > 0) {
        StoreWords(sums, _mm_add_epi16(LoadWords(sums), lo));
        StoreWords(sums + 8, _mm_add_epi16(LoadWords(sums + 8), hi));
    } else {
        StoreWords(sums, _mm_sub_epi16(LoadWords(sums), lo));
        StoreWords(sums + 8, _mm_sub_epi16(LoadWords(sums + 8), hi));
    }
}

// The `bytes` (1..8) bytes at p, zero above: the eight that end where
// they end, shifted down (loaded in pieces, they would wait for the pieces).
template <int bytes>
inline __m128i LoadFew(const uint8_t* p) {
    static_assert(bytes >= 1 && bytes <= 8, "a 64-bit load");
    return _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + bytes - 8)), 8 * (8 - bytes));
}

// Adds (sign 1) or takes away (sign -1) one patch row's differences, the
// kNonlocalStrip + radius + 2 patch bytes at a against those at a + shift,
// to as many column sums.
template <int32_t radius, int32_t patch, int sign>
inline void AddRow(const uint8_t* a, ptrdiff_t shift, uint16_t* sums) {
    for (int32_t c = 0; c < kNonlocalStrip; c += 16) {
        AddDiffs<sign>(AbsDiff(Load16(a + c), Load16(a + c + shift)), sums + c);
    }
    constexpr int32_t tail = radius + 2 * patch;
    const __m128i diff = AbsDiff(LoadFew<tail>(a + kNonlocalStrip), LoadFew<tail>(a + kNonlocalStrip + shift));
    uint16_t* s = sums + kNonlocalStrip;
    const __m128i words = _mm_unpacklo_epi8(diff, _mm_setzero_si128());
    StoreWords(s, sign > 0 ? _mm_add_epi16(LoadWords(s), words) : _mm_sub_epi16(LoadWords(s), words));
}

// Eight patch sums from the column sums of their patches' first columns on.
template <int32_t patch>
inline __m128i PatchSums(const uint16_t* sums) {
    __m128i d = LoadWords(sums);
    for (int32_t k = 1; k <= 2 * patch; ++k) d = _mm_add_epi16(d, LoadWords(sums + k));
    return d;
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

// The limits of the 8 pixels from x on: two of them, each repeated four
// times, where x is a multiple of 4 (every strip but a last one that steps
// back); else one by one.
inline __m128i Limits8(const uint16_t* rowLimits, int32_t x) {
    if ((x & 3) == 0) {
        int32_t two;
        std::memcpy(&two, rowLimits + (x >> 2), sizeof two);
        const __m128i pair = _mm_cvtsi32_si128(two);
        const __m128i twice = _mm_unpacklo_epi16(pair, pair);
        return _mm_unpacklo_epi32(twice, twice);
    }
    alignas(16) uint16_t tv[8];
    for (int32_t k = 0; k < 8; ++k) tv[k] = rowLimits[(x + k) >> 2];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tv));
}

// The strip of 64 columns at mid (x0 its place in the row, for the limits), rows [0, rows).
template <int32_t radius, int32_t patch>
void Strip(const uint8_t* mid, ptrdiff_t stride, const uint16_t* limit, ptrdiff_t limitStride, int32_t x0,
           int32_t rows, uint8_t* out, ptrdiff_t outStride) {
    constexpr int32_t pairs = NonlocalPairs(radius);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    WalkNonlocalStrip<radius, patch>(
        mid, stride, rows,
        [](const uint8_t* a, ptrdiff_t shift, uint16_t* sums, int sign) {
            if (sign > 0) {
                AddRow<radius, patch, 1>(a, shift, sums);
            } else {
                AddRow<radius, patch, -1>(a, shift, sums);
            }
        },
        [](const uint16_t* s, uint16_t* d, int32_t adx) {
            for (int32_t c = 0; c < kNonlocalStrip; c += 8) StoreWords(d + c, PatchSums<patch>(s + c));
            if (adx > 0) {
                const int32_t c = kNonlocalStrip + adx - 8;
                StoreWords(d + c, PatchSums<patch>(s + c));
            }
        },
        [&](int32_t y, const uint8_t* row, const NonlocalRowReach<radius>& reach) {
            const uint16_t* rowLimits = limit + y * limitStride;
            for (int32_t i = 0; i < kNonlocalStrip; i += 8) {
                const __m128i t = Limits8(rowLimits, x0 + i);
                // The pixel itself: its patch sum is 0, its weight t.
                const __m128i self = Pixels8(row + i);
                const __m128i tLo = _mm_unpacklo_epi16(t, zero), tHi = _mm_unpackhi_epi16(t, zero);
                __m128i numLo = _mm_madd_epi16(tLo, _mm_unpacklo_epi16(self, zero));
                __m128i numHi = _mm_madd_epi16(tHi, _mm_unpackhi_epi16(self, zero));
                __m128i denLo = tLo, denHi = tHi;
                // Unrolled: every pair's offsets are then constants.
#pragma GCC unroll 32
                for (int32_t h = 0; h < pairs; ++h) {
                    // The offset's sums at the pixel, its opposite's dx columns and dy rows back.
                    const int32_t dx = NonlocalPairDx(radius, h), dy = NonlocalPairDy(radius, h);
                    const int32_t first = NonlocalFirst(dx);
                    const __m128i da = LoadWords(reach.ahead + h * kNonlocalSumsStride - first + i);
                    const __m128i db = LoadWords(reach.behind[dy] + h * kNonlocalSumsStride - first - dx + i);
                    const __m128i wa = _mm_max_epi16(_mm_sub_epi16(t, da), zero);
                    const __m128i wb = _mm_max_epi16(_mm_sub_epi16(t, db), zero);
                    const __m128i pa = Pixels8(reach.below[dy] + dx + i);
                    const __m128i pb = Pixels8(reach.above[dy] - dx + i);
                    const __m128i wLo = _mm_unpacklo_epi16(wa, wb), wHi = _mm_unpackhi_epi16(wa, wb);
                    numLo = _mm_add_epi32(numLo, _mm_madd_epi16(wLo, _mm_unpacklo_epi16(pa, pb)));
                    numHi = _mm_add_epi32(numHi, _mm_madd_epi16(wHi, _mm_unpackhi_epi16(pa, pb)));
                    denLo = _mm_add_epi32(denLo, _mm_madd_epi16(wLo, ones));
                    denHi = _mm_add_epi32(denHi, _mm_madd_epi16(wHi, ones));
                }
                const __m128i lo = Quotients(numLo, denLo, _mm_unpacklo_epi16(self, zero));
                const __m128i hi = Quotients(numHi, denHi, _mm_unpackhi_epi16(self, zero));
                const __m128i words = _mm_packs_epi32(lo, hi);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride + i), _mm_packus_epi16(words, words));
            }
        });
}

}  // namespace

void nonlocal_rows_sse2(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                        ptrdiff_t limitStride, int32_t n, int32_t rows, uint8_t* out, ptrdiff_t outStride) noexcept {
    if (n < kNonlocalStrip) {
        nonlocal_rows_c(mid, stride, radius, patch, limit, limitStride, n, rows, out, outStride);
        return;
    }
    using StripFn = void(const uint8_t*, ptrdiff_t, const uint16_t*, ptrdiff_t, int32_t, int32_t, uint8_t*, ptrdiff_t);
    static constexpr StripFn* kStrips[kNonlocalRadiusMax][kNonlocalPatchMax] = {
        {Strip<1, 1>, Strip<1, 2>}, {Strip<2, 1>, Strip<2, 2>}, {Strip<3, 1>, Strip<3, 2>}};
    StripFn* const strip = kStrips[radius - 1][patch - 1];
    ForEachNonlocalStrip(n, [&](int32_t x0) {
        strip(mid + x0, stride, limit, limitStride, x0, rows, out + x0, outStride);
    });
}

}  // namespace quality
