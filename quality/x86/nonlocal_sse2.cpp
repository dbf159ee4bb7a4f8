// The non-local smoothing, 64 pixels of a row at a time: for each offset in
// the window, the patch rows' absolute differences summed down each column
// once (16 columns a step), then the patch widths across, eight pixels a
// step in 16-bit lanes; weights and weighted pixels summed in 32 bits on
// the stack; the quotient in double precision, two lanes a step, as in the
// scalar form. A row shorter than one run of 64 goes to the scalar form.
#include <emmintrin.h>

#include <cstring>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

constexpr int32_t kRun = 64;
constexpr int32_t kColumnsMax = kRun + 2 * kNonlocalPatchMax;

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Exactly `bytes` (0..4) bytes from p, zero above.
inline __m128i LoadFew(const uint8_t* p, int32_t bytes) {
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return _mm_cvtsi32_si128(static_cast<int32_t>(v));
}

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b)); }

// The run of 64 pixels at mid (x0 the run's place in the row, for the limits).
void NonlocalRun(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                 int32_t x0, uint8_t* out) {
    alignas(16) uint16_t columns[kColumnsMax + 16];
    alignas(16) uint16_t t[kRun];
    alignas(16) int32_t num[kRun], den[kRun];
    for (int32_t i = 0; i < kRun; ++i) t[i] = limit[(x0 + i) >> 2];
    std::memset(num, 0, sizeof num);
    std::memset(den, 0, sizeof den);
    const __m128i zero = _mm_setzero_si128();
    const int32_t width = kRun + 2 * patch;  // the columns the patches cover
    const int32_t whole = width / 16 * 16, rest = width - whole;  // rest: 2 patch (2 or 4)
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            // Column sums of the patch rows' differences, columns -patch .. kRun - 1 + patch.
            for (int32_t c = 0; c < whole; c += 16) {
                __m128i lo = zero, hi = zero;
                for (int32_t ky = -patch; ky <= patch; ++ky) {
                    const uint8_t* a = mid + ky * stride - patch + c;
                    const __m128i diff = AbsDiff(Load16(a), Load16(a + dy * stride + dx));
                    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(diff, zero));
                    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(diff, zero));
                }
                _mm_store_si128(reinterpret_cast<__m128i*>(columns + c), lo);
                _mm_store_si128(reinterpret_cast<__m128i*>(columns + c + 8), hi);
            }
            __m128i lo = zero;
            for (int32_t ky = -patch; ky <= patch; ++ky) {
                const uint8_t* a = mid + ky * stride - patch + whole;
                const __m128i diff = AbsDiff(LoadFew(a, rest), LoadFew(a + dy * stride + dx, rest));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(diff, zero));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(columns + whole), lo);
            const uint8_t* pixels = mid + dy * stride + dx;
            for (int32_t i = 0; i < kRun; i += 8) {
                // Patch sums: 2 patch + 1 column sums side by side (at most 6375).
                __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + i));
                for (int32_t k = 1; k <= 2 * patch; ++k) {
                    d = _mm_add_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + i + k)));
                }
                const __m128i w =
                    _mm_max_epi16(_mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(t + i)), d), zero);
                const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + i)), zero);
                const __m128i productLo = _mm_mullo_epi16(w, p), productHi = _mm_mulhi_epu16(w, p);
                __m128i* n = reinterpret_cast<__m128i*>(num + i);
                __m128i* s = reinterpret_cast<__m128i*>(den + i);
                _mm_store_si128(n, _mm_add_epi32(_mm_load_si128(n), _mm_unpacklo_epi16(productLo, productHi)));
                _mm_store_si128(n + 1, _mm_add_epi32(_mm_load_si128(n + 1), _mm_unpackhi_epi16(productLo, productHi)));
                _mm_store_si128(s, _mm_add_epi32(_mm_load_si128(s), _mm_unpacklo_epi16(w, zero)));
                _mm_store_si128(s + 1, _mm_add_epi32(_mm_load_si128(s + 1), _mm_unpackhi_epi16(w, zero)));
            }
        }
    }
    // (2 num + den) / (2 den), truncated; mid itself where no weight fell.
    const __m128d two = _mm_set1_pd(2.0);
    for (int32_t i = 0; i < kRun; i += 4) {
        const __m128i n = _mm_load_si128(reinterpret_cast<const __m128i*>(num + i));
        const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(den + i));
        const __m128i top = _mm_add_epi32(_mm_add_epi32(n, n), s);
        const __m128d q0 = _mm_div_pd(_mm_cvtepi32_pd(top), _mm_mul_pd(two, _mm_cvtepi32_pd(s)));
        const __m128d q1 = _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(top, 8)),
                                      _mm_mul_pd(two, _mm_cvtepi32_pd(_mm_srli_si128(s, 8))));
        const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(q0), _mm_cvttpd_epi32(q1));
        const __m128i self = _mm_unpacklo_epi16(_mm_unpacklo_epi8(LoadFew(mid + i, 4), zero), zero);
        const __m128i none = _mm_cmpeq_epi32(s, zero);
        const __m128i v = _mm_or_si128(_mm_and_si128(none, self), _mm_andnot_si128(none, q));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, zero), zero);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + i, &four, 4);
    }
}

}  // namespace

void nonlocal_row_sse2(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                       int32_t n, uint8_t* out) noexcept {
    if (n < kRun) {
        nonlocal_row_c(mid, stride, radius, patch, limit, n, out);
        return;
    }
    // Runs of 64; the last one ends at the row's end and may cover pixels
    // the one before did (with the same result).
    for (int32_t x0 = 0;; x0 += kRun) {
        if (x0 > n - kRun) x0 = n - kRun;
        NonlocalRun(mid + x0, stride, radius, patch, limit, x0, out + x0);
        if (x0 == n - kRun) break;
    }
}

}  // namespace quality
