#pragma once
// The strips the SIMD forms of the non-local smoothing go down, and the
// window's offsets as they take them, shared by the SSE2 and the AVX2
// form. Internal to quality/x86/.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The patch sums are kept for the radius + 1 rows the opposite offsets
// reach back; row y (from -radius) in slot (y + radius) % (radius + 1).
inline int32_t NonlocalSlot(int32_t y, int32_t radius) { return (y + radius) % (radius + 1); }

// What the pairs of one output row read, by their dy: the row's own patch
// sums (`ahead`; pair h's column c at h * kNonlocalSumsStride + c -
// NonlocalFirst(dx)), those of the row dy above (`behind`, laid out
// alike), and the pixel rows dy below and dy above.
template <int32_t radius>
struct NonlocalRowReach {
    const uint16_t* ahead;
    const uint16_t* behind[radius + 1];
    const uint8_t* below[radius + 1];
    const uint8_t* above[radius + 1];
};

// Goes down one strip, rows -radius .. rows - 1 of it: brings every pair's
// column sums to the row, through addRow(a, shift, sums, sign) (sign 1 adds
// the patch row at a against a + shift, -1 takes it away), then has
// patchSumsOf(sums, patchSums, |dx|) turn them into its patch sums, and
// from row 0 on gives outputRow(y, row, reach) what the pairs read. Each
// offset's sums start at row -dy, which its opposite reaches back to from
// row 0. The column sums of every pair come first, then the patch sums:
// read right after they were written, the sums would wait for the stores.
template <int32_t radius, int32_t patch, typename AddRow, typename PatchSumsOf, typename OutputRow>
inline void WalkNonlocalStrip(const uint8_t* mid, ptrdiff_t stride, int32_t rows, AddRow&& addRow,
                              PatchSumsOf&& patchSumsOf, OutputRow&& outputRow) {
    constexpr int32_t pairs = NonlocalPairs(radius);
    alignas(32) uint16_t sums[pairs][kNonlocalSumsStride];
    alignas(32) uint16_t patchSums[radius + 1][pairs][kNonlocalSumsStride];
    // These loops over the pairs are not unrolled (unrolled over the 7x7
    // window's 24 pairs they ran slower): they look the offsets up.
    int32_t pairDx[pairs], pairDy[pairs];
    for (int32_t h = 0; h < pairs; ++h) {
        pairDx[h] = NonlocalPairDx(radius, h);
        pairDy[h] = NonlocalPairDy(radius, h);
    }
    for (int32_t y = -radius; y < rows; ++y) {
        const uint8_t* row = mid + y * stride;
        const int32_t slot = NonlocalSlot(y, radius);
        for (int32_t h = 0; h < pairs; ++h) {
            const int32_t dx = pairDx[h], dy = pairDy[h];
            if (y < -dy) continue;  // no pixel of the strip reaches back there
            const ptrdiff_t shift = dy * stride + dx;
            const uint8_t* a = row + NonlocalFirst(dx) - patch;
            uint16_t* s = sums[h] + kNonlocalSumsBase;
            if (y == -dy) {
                std::memset(sums[h], 0, sizeof sums[h]);
                for (int32_t ky = -patch; ky <= patch; ++ky) addRow(a + ky * stride, shift, s, 1);
            } else {
                addRow(a + patch * stride, shift, s, 1);
                addRow(a - (patch + 1) * stride, shift, s, -1);
            }
        }
        for (int32_t h = 0; h < pairs; ++h) {
            if (y < -pairDy[h]) continue;
            patchSumsOf(sums[h] + kNonlocalSumsBase, patchSums[slot][h] + kNonlocalSumsBase,
                        pairDx[h] > 0 ? pairDx[h] : -pairDx[h]);
        }
        if (y < 0) continue;
        NonlocalRowReach<radius> reach;
        reach.ahead = patchSums[slot][0] + kNonlocalSumsBase;
        for (int32_t dy = 0; dy <= radius; ++dy) {
            reach.behind[dy] = patchSums[NonlocalSlot(y - dy, radius)][0] + kNonlocalSumsBase;
            reach.below[dy] = row + dy * stride;
            reach.above[dy] = row - dy * stride;
        }
        outputRow(y, row, reach);
    }
}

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
