#pragma once
// The strips the SIMD forms of the non-local smoothing go down, and the
// window's offsets as they take them, shared by the SSE2 and the AVX2
// form. Internal to quality/x86/.
#include <cstddef>
#include <cstdint>

#include "quality/quality_dsp.h"

namespace quality {

// Columns a strip holds; the sums of every offset of one strip stay in the cache.
constexpr int32_t kNonlocalStrip = 64;
// Where a strip's sums of one offset start in their row: the first column
// the offset needs sits at kNonlocalSumsBase, on a 32-byte boundary, so that
// a store and the load of the same sums that follows it never straddle
// cache lines (a straddling store is not forwarded to the load).
constexpr int32_t kNonlocalSumsBase = 16;
constexpr int32_t kNonlocalSumsStride = 96;
static_assert(kNonlocalSumsBase + kNonlocalStrip + kNonlocalRadiusMax + 2 * kNonlocalPatchMax + 8 <=
                      kNonlocalSumsStride &&
                  kNonlocalSumsStride % 16 == 0,
              "a row of sums holds the widest range, and every row starts on a 32-byte boundary");

// Pair h (0 .. NonlocalPairs(radius) - 1) is the offset (dx, dy) and its
// opposite (-dx, -dy). The offset's patch sums d(x, y), between the patches
// at (x, y) and at (x + dx, y + dy), are needed at columns
// NonlocalFirst(dx) .. kNonlocalStrip - 1 + |dx| of the strip: the offset's
// own at 0 .. kNonlocalStrip - 1, and its opposite's, which is d(x - dx, y -
// dy), at -dx .. kNonlocalStrip - 1 - dx. Reading those, each in a patch,
// against the pixels (dx, dy) away stays within radius + patch columns of
// the strip. Known when compiled, so that an unrolled loop over the pairs
// reads every sum and pixel at a fixed distance from a few pointers.
constexpr int32_t NonlocalPairs(int32_t radius) { return ((2 * radius + 1) * (2 * radius + 1) - 1) / 2; }
constexpr int32_t NonlocalPairDy(int32_t radius, int32_t h) {
    return h < radius ? 0 : 1 + (h - radius) / (2 * radius + 1);
}
constexpr int32_t NonlocalPairDx(int32_t radius, int32_t h) {
    return h < radius ? h + 1 : (h - radius) % (2 * radius + 1) - radius;
}
constexpr int32_t NonlocalFirst(int32_t dx) { return dx > 0 ? -dx : 0; }
constexpr int32_t NonlocalPairsMax = NonlocalPairs(kNonlocalRadiusMax);

// The patch sums are kept for the radius + 1 rows the opposite offsets
// reach back; row y (from -radius) in slot (y + radius) % (radius + 1).
inline int32_t NonlocalSlot(int32_t y, int32_t radius) { return (y + radius) % (radius + 1); }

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
