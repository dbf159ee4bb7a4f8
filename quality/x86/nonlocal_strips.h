#pragma once
// The strips the SIMD forms of the non-local smoothing go down, shared by
// the SSE2 and the AVX2 form. Internal to quality/x86/.
#include <cstdint>

#include "quality/quality_dsp.h"

namespace quality {

// Columns a strip holds; the sums of every offset of one strip stay in the cache.
constexpr int32_t kNonlocalStrip = 64;
constexpr int32_t kNonlocalOffsetsMax = (2 * kNonlocalRadiusMax + 1) * (2 * kNonlocalRadiusMax + 1);
// A strip's column sums: the last patch columns and room for a whole vector past them.
constexpr int32_t kNonlocalSumsStride = kNonlocalStrip + 16;

// strip(x0) for the strips of a row of n >= kNonlocalStrip pixels; the
// last one ends at the row's end and may cover pixels the one before did
// (with the same result).
template <typename Strip>
inline void ForEachNonlocalStrip(int32_t n, Strip&& strip) {
    for (int32_t x0 = 0;; x0 += kNonlocalStrip) {
        if (x0 > n - kNonlocalStrip) x0 = n - kNonlocalStrip;
        strip(x0);
        if (x0 == n - kNonlocalStrip) break;
    }
}

}  // namespace quality
