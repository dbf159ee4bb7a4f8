// The non-local smoothing with AVX2: the SSE2 form's strips and pairs of
// offsets, the column sums 32 columns a step and each pixel's sums 16
// pixels a step. PMADDWD and the unpacks work within 128-bit halves, so a
// step's 32-bit sums hold pixels 0-3 and 8-11, then 4-7 and 12-15; they are
// put back in order once, before the quotients.
#include <immintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"
#include "quality/x86/nonlocal_strips.h"

namespace quality {

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i LoadWords16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i LoadWords8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <int sign>
inline void AddWords(__m256i words, uint16_t* sums) {
    __m256i* s = reinterpret_cast<__m256i*>(sums);
    const __m256i old = _mm256_loadu_si256(s);
    _mm256_storeu_si256(s, sign > 0 ? _mm256_add_epi16(old, words) : _mm256_sub_epi16(old, words));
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
    for (int32_t c = 0; c < kNonlocalStrip; c += 32) {
        const __m256i x = Load32(a + c), y = Load32(a + c + shift);
        const __m256i diff = _mm256_sub_epi8(_mm256_max_epu8(x, y), _mm256_min_epu8(x, y));
        AddWords<sign>(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(diff)), sums + c);
        AddWords<sign>(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(diff, 1)), sums + c + 16);
    }
    constexpr int32_t tail = radius + 2 * patch;
    const __m128i x = LoadFew<tail>(a + kNonlocalStrip), y = LoadFew<tail>(a + kNonlocalStrip + shift);
    const __m128i words = _mm_cvtepu8_epi16(_mm_sub_epi8(_mm_max_epu8(x, y), _mm_min_epu8(x, y)));
    __m128i* s = reinterpret_cast<__m128i*>(sums + kNonlocalStrip);
    _mm_storeu_si128(s, sign > 0 ? _mm_add_epi16(_mm_loadu_si128(s), words) : _mm_sub_epi16(_mm_loadu_si128(s), words));
}

// 16 patch sums from the column sums of their patches' first columns on.
template <int32_t patch>
inline __m256i PatchSums16(const uint16_t* sums) {
    __m256i d = LoadWords16(sums);
    for (int32_t k = 1; k <= 2 * patch; ++k) d = _mm256_add_epi16(d, LoadWords16(sums + k));
    return d;
}

// Eight of them, for the columns past the strip's 64.
template <int32_t patch>
inline __m128i PatchSums8(const uint16_t* sums) {
    __m128i d = LoadWords8(sums);
    for (int32_t k = 1; k <= 2 * patch; ++k) d = _mm_add_epi16(d, LoadWords8(sums + k));
    return d;
}

inline __m256i Pixels16(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load16(p)); }

// (2 num + den) / (2 den) for eight pixels in order, truncated; self where den is 0.
inline __m256i Quotients(__m256i num, __m256i den, __m256i self) {
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256i top = _mm256_add_epi32(_mm256_add_epi32(num, num), den);
    const __m128i q0 = _mm256_cvttpd_epi32(_mm256_div_pd(
        _mm256_cvtepi32_pd(_mm256_castsi256_si128(top)), _mm256_mul_pd(two, _mm256_cvtepi32_pd(_mm256_castsi256_si128(den)))));
    const __m128i q1 = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(top, 1)),
                                                         _mm256_mul_pd(two, _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1)))));
    const __m256i q = _mm256_set_m128i(q1, q0);
    return _mm256_blendv_epi8(q, self, _mm256_cmpeq_epi32(den, _mm256_setzero_si256()));
}

// The limits of the 16 pixels from x on: four of them, each repeated
// four times, where x is a multiple of 4 (every strip but a last one that
// steps back); else one by one.
inline __m256i Limits16(const uint16_t* rowLimits, int32_t x) {
    if ((x & 3) == 0) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowLimits + (x >> 2)));
        const __m128i twice = _mm_unpacklo_epi16(four, four);
        return _mm256_set_m128i(_mm_unpackhi_epi32(twice, twice), _mm_unpacklo_epi32(twice, twice));
    }
    alignas(32) uint16_t tv[16];
    for (int32_t k = 0; k < 16; ++k) tv[k] = rowLimits[(x + k) >> 2];
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(tv));
}

template <int32_t radius, int32_t patch>
void Strip(const uint8_t* mid, ptrdiff_t stride, const uint16_t* limit, ptrdiff_t limitStride, int32_t x0,
           int32_t rows, uint8_t* out, ptrdiff_t outStride) {
    constexpr int32_t pairs = NonlocalPairs(radius);
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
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
            for (int32_t c = 0; c < kNonlocalStrip; c += 16) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + c), PatchSums16<patch>(s + c));
            }
            if (adx > 0) {
                const int32_t c = kNonlocalStrip + adx - 8;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), PatchSums8<patch>(s + c));
            }
        },
        [&](int32_t y, const uint8_t* row, const NonlocalRowReach<radius>& reach) {
            const uint16_t* rowLimits = limit + y * limitStride;
            for (int32_t i = 0; i < kNonlocalStrip; i += 16) {
                const __m256i t = Limits16(rowLimits, x0 + i);
                // The pixel itself: its patch sum is 0, its weight t.
                const __m256i self = Pixels16(row + i);
                const __m256i tLo = _mm256_unpacklo_epi16(t, zero), tHi = _mm256_unpackhi_epi16(t, zero);
                __m256i numLo = _mm256_madd_epi16(tLo, _mm256_unpacklo_epi16(self, zero));
                __m256i numHi = _mm256_madd_epi16(tHi, _mm256_unpackhi_epi16(self, zero));
                __m256i denLo = tLo, denHi = tHi;
                // Unrolled: every pair's offsets are then constants.
#pragma GCC unroll 32
                for (int32_t h = 0; h < pairs; ++h) {
                    // The offset's sums at the pixel, its opposite's dx columns and dy rows back.
                    const int32_t dx = NonlocalPairDx(radius, h), dy = NonlocalPairDy(radius, h);
                    const int32_t first = NonlocalFirst(dx);
                    const __m256i da = LoadWords16(reach.ahead + h * kNonlocalSumsStride - first + i);
                    const __m256i db = LoadWords16(reach.behind[dy] + h * kNonlocalSumsStride - first - dx + i);
                    const __m256i wa = _mm256_max_epi16(_mm256_sub_epi16(t, da), zero);
                    const __m256i wb = _mm256_max_epi16(_mm256_sub_epi16(t, db), zero);
                    const __m256i pa = Pixels16(reach.below[dy] + dx + i);
                    const __m256i pb = Pixels16(reach.above[dy] - dx + i);
                    const __m256i wLo = _mm256_unpacklo_epi16(wa, wb), wHi = _mm256_unpackhi_epi16(wa, wb);
                    numLo = _mm256_add_epi32(numLo, _mm256_madd_epi16(wLo, _mm256_unpacklo_epi16(pa, pb)));
                    numHi = _mm256_add_epi32(numHi, _mm256_madd_epi16(wHi, _mm256_unpackhi_epi16(pa, pb)));
                    denLo = _mm256_add_epi32(denLo, _mm256_madd_epi16(wLo, ones));
                    denHi = _mm256_add_epi32(denHi, _mm256_madd_epi16(wHi, ones));
                }
                // Back in pixel order: 0-7, then 8-15.
                const __m256i num0 = _mm256_permute2x128_si256(numLo, numHi, 0x20);
                const __m256i num1 = _mm256_permute2x128_si256(numLo, numHi, 0x31);
                const __m256i den0 = _mm256_permute2x128_si256(denLo, denHi, 0x20);
                const __m256i den1 = _mm256_permute2x128_si256(denLo, denHi, 0x31);
                const __m128i selfBytes = Load16(row + i);
                const __m256i lo = Quotients(num0, den0, _mm256_cvtepu8_epi32(selfBytes));
                const __m256i hi = Quotients(num1, den1, _mm256_cvtepu8_epi32(_mm_srli_si128(selfBytes, 8)));
                // Within each half, then the halves in order.
                const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
                const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * outStride + i), bytes);
            }
        });
}

}  // namespace

void nonlocal_rows_avx2(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                        ptrdiff_t limitStride, int32_t n, int32_t rows, uint8_t* out, ptrdiff_t outStride) noexcept {
    if (n < kNonlocalStrip) {
        nonlocal_rows_sse2(mid, stride, radius, patch, limit, limitStride, n, rows, out, outStride);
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
