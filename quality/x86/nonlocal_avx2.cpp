// The non-local smoothing with AVX2: the SSE2 form's strips, the column
// sums 32 columns a step and each pixel's sums 16 pixels a step. PMADDWD
// and the unpacks work within 128-bit halves, so a step's 32-bit sums hold
// pixels 0-3 and 8-11, then 4-7 and 12-15; they are put back in order once,
// before the quotients.
#include <immintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"
#include "quality/x86/nonlocal_strips.h"

namespace quality {

namespace {


inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Exactly `bytes` (1..4) bytes from p, zero above.
template <int bytes>
inline __m128i LoadFew(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, bytes);
    return _mm_cvtsi32_si128(static_cast<int32_t>(v));
}

// Adds (sign 1) or takes away (sign -1) one patch row's differences, row
// `a` against `a + shift`, to columns -patch .. kNonlocalStrip - 1 + patch of sums.
template <int32_t patch, int sign>
inline void AddRow(const uint8_t* a, ptrdiff_t shift, uint16_t* sums) {
    for (int32_t c = 0; c < kNonlocalStrip; c += 32) {
        const __m256i x = Load32(a - patch + c), y = Load32(a - patch + c + shift);
        const __m256i diff = _mm256_sub_epi8(_mm256_max_epu8(x, y), _mm256_min_epu8(x, y));
        const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(diff));
        const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(diff, 1));
        __m256i* s = reinterpret_cast<__m256i*>(sums + c);
        if (sign > 0) {
            _mm256_store_si256(s, _mm256_add_epi16(_mm256_load_si256(s), lo));
            _mm256_store_si256(s + 1, _mm256_add_epi16(_mm256_load_si256(s + 1), hi));
        } else {
            _mm256_store_si256(s, _mm256_sub_epi16(_mm256_load_si256(s), lo));
            _mm256_store_si256(s + 1, _mm256_sub_epi16(_mm256_load_si256(s + 1), hi));
        }
    }
    const __m128i x = LoadFew<2 * patch>(a - patch + kNonlocalStrip), y = LoadFew<2 * patch>(a - patch + kNonlocalStrip + shift);
    const __m128i diff = _mm_unpacklo_epi8(_mm_sub_epi8(_mm_max_epu8(x, y), _mm_min_epu8(x, y)), _mm_setzero_si128());
    __m128i* s = reinterpret_cast<__m128i*>(sums + kNonlocalStrip);
    _mm_store_si128(s, sign > 0 ? _mm_add_epi16(_mm_load_si128(s), diff) : _mm_sub_epi16(_mm_load_si128(s), diff));
}

// The weights of one offset for 16 pixels: max(0, t - patch sum).
template <int32_t patch>
inline __m256i Weights(const uint16_t* sums, __m256i t) {
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums));
    for (int32_t k = 1; k <= 2 * patch; ++k) {
        d = _mm256_add_epi16(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + k)));
    }
    return _mm256_max_epi16(_mm256_sub_epi16(t, d), _mm256_setzero_si256());
}

inline __m256i Pixels16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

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

template <int32_t patch>
void Strip(const uint8_t* mid, ptrdiff_t stride, int32_t radius, const uint16_t* limit, ptrdiff_t limitStride,
           int32_t x0, int32_t rows, uint8_t* out, ptrdiff_t outStride) {
    alignas(32) uint16_t sums[kNonlocalOffsetsMax][kNonlocalSumsStride];
    ptrdiff_t shifts[kNonlocalOffsetsMax];
    int32_t offsets = 0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) shifts[offsets++] = dy * stride + dx;
    }
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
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
        for (int32_t i = 0; i < kNonlocalStrip; i += 16) {
            // The limits of these 16 pixels (the strip need not start at a multiple of 4).
            alignas(32) uint16_t tv[16];
            for (int32_t k = 0; k < 16; ++k) tv[k] = rowLimits[(x0 + i + k) >> 2];
            const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(tv));
            __m256i numLo = zero, numHi = zero, denLo = zero, denHi = zero;
            for (int32_t o = 0; o < offsets; o += 2) {
                const __m256i wa = Weights<patch>(sums[o] + i, t);
                const __m256i pa = Pixels16(row + shifts[o] + i);
                __m256i wb = zero, pb = zero;
                if (o + 1 < offsets) {
                    wb = Weights<patch>(sums[o + 1] + i, t);
                    pb = Pixels16(row + shifts[o + 1] + i);
                }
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
            const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m256i lo = Quotients(num0, den0, _mm256_cvtepu8_epi32(self));
            const __m256i hi = Quotients(num1, den1, _mm256_cvtepu8_epi32(_mm_srli_si128(self, 8)));
            // Within each half, then the halves in order.
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * outStride + i), bytes);
        }
    }
}

}  // namespace

void nonlocal_rows_avx2(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                        ptrdiff_t limitStride, int32_t n, int32_t rows, uint8_t* out, ptrdiff_t outStride) noexcept {
    if (n < kNonlocalStrip) {
        nonlocal_rows_sse2(mid, stride, radius, patch, limit, limitStride, n, rows, out, outStride);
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
