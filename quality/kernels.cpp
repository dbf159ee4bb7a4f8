// The scalar references of the high-quality mode's pixel kernels.
#include <cstdlib>

#include "quality/quality_dsp.h"

namespace quality {

// Sums |cur - ref| over the w x h block, each pointer walking its own stride.
uint32_t sad_block_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride, int32_t w,
                     int32_t h) noexcept {
    uint32_t sum = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) sum += static_cast<uint32_t>(std::abs(cur[x] - ref[x]));
        cur += curStride;
        ref += refStride;
    }
    return sum;
}

void sad_8x8_many_c(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t count,
                    uint32_t* out) noexcept {
    // Every candidate is read with the one stride of cur, so all refs must lie in planes of the
    // same layout.
    for (int32_t i = 0; i < count; ++i) out[i] = sad_block_c(cur, stride, refs[i], stride, 8, 8);
}

namespace {

inline int32_t SixTap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void half_pel_h_row_c(const uint8_t* src, int32_t n, uint8_t* out) noexcept {
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t* c = src + x;
        out[x] = Clamp255((SixTap(c[-2], c[-1], c[0], c[1], c[2], c[3]) + 16) >> 5);
    }
}

void half_pel_v_row_c(const uint8_t* src, ptrdiff_t stride, int32_t n, uint8_t* out) noexcept {
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t* c = src + x;
        out[x] = Clamp255((SixTap(c[-2 * stride], c[-stride], c[0], c[stride], c[2 * stride], c[3 * stride]) + 16) >> 5);
    }
}

void accumulate_refs_c(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                       int32_t refCount, const uint16_t* tentX, const uint16_t* tentY, int32_t w, int32_t h, int32_t* num,
                       uint16_t* den, ptrdiff_t stride) noexcept {
    int32_t weightSum = 0;
    // Each pixel's denominator grows by the window times the sum of all weights, the same factors
    // its pixels get in num, so num / den stays a weighted mean.
    for (int32_t r = 0; r < refCount; ++r) weightSum += weights[r];
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t win = tentX[x] * tentY[y];
            int32_t sum = 0;
            for (int32_t r = 0; r < refCount; ++r) sum += win * weights[r] * refs[r][y * refStrides[r] + x];
            // num and den accumulate across calls until normalise_row_c reads them and sets them
            // back to zero.
            num[y * stride + x] += sum;
            den[y * stride + x] = static_cast<uint16_t>(den[y * stride + x] + win * weightSum);
        }
    }
}

void normalise_row_c(int32_t* num, uint16_t* den, const uint8_t* cur, int32_t selfWeight, int32_t n,
                     uint8_t* out) noexcept {
    for (int32_t x = 0; x < n; ++x) {
        const int32_t t = num[x] + selfWeight * cur[x];
        const int32_t d = den[x] + selfWeight;
        // (2t + d) / 2d is t / d + 0.5, so the truncation below rounds to nearest: t = 7, d = 2
        // gives 16 / 4 = 4 for 3.5.
        const float q = static_cast<float>(2 * t + d) / static_cast<float>(2 * d);
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(q));
        // Clearing here readies the row for the next round of accumulate_refs_c.
        num[x] = 0;
        den[x] = 0;
    }
}

void spatial_row_c(const uint8_t* above, const uint8_t* mid, const uint8_t* below, const uint8_t* limit, int32_t n,
                   uint8_t* out) noexcept {
    for (int32_t x = 0; x < n; ++x) {
        // One limit serves each run of four pixels.
        const int32_t t = limit[x >> 2];
        const int32_t c = mid[x];
        // The centre starts with weight 2t, and neighbours differing from it by t or more get no
        // weight at all.
        int32_t weightSum = 2 * t;
        int32_t deltaSum = 0;
        const uint8_t* rows[3] = {above, mid, below};
        for (const uint8_t* row : rows) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if (row == mid && dx == 0) continue;
                const int32_t d = row[x + dx] - c;
                const int32_t wgt = t - std::abs(d);
                if (wgt <= 0) continue;
                weightSum += wgt;
                deltaSum += wgt * d;
            }
        }
        // weightSum is 0 only when t is 0, as every weight added is positive.
        if (weightSum == 0) {
            out[x] = static_cast<uint8_t>(c);
            continue;
        }
        // The step truncates toward zero: with t = 10, c = 100 and one neighbour at 104 (weight
        // 6), the step is 24 / 26, so the pixel stays 100.
        const float step = static_cast<float>(deltaSum) / static_cast<float>(weightSum);
        out[x] = static_cast<uint8_t>(c + static_cast<int32_t>(step));
    }
}

}  // namespace quality
