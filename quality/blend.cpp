// The blend of a picture with its references: every block's weighted
// references added under its window, then each pixel's sums divided out
// with the picture's own pixels.
#include <cassert>

#include "quality/quality_dsp.h"

namespace quality {

void accumulate_refs_c(const uint8_t* const* refs, const ptrdiff_t* refStrides, const uint16_t* weights,
                       int32_t refCount, const uint16_t* tentX, const uint16_t* tentY, int32_t w, int32_t h, int32_t* num,
                       uint16_t* den, ptrdiff_t stride) noexcept {
    assert(refCount >= 1 && refCount <= 3 && (w == 4 || w == 8) && (h == 4 || h == 8));
    int32_t weightSum = 0;
    for (int32_t r = 0; r < refCount; ++r) {
        assert(weights[r] >= 1 && weights[r] <= 160);
        weightSum += weights[r];
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t win = tentX[x] * tentY[y];
            assert(tentX[x] <= 7 && tentY[y] <= 7);
            int32_t sum = 0;
            for (int32_t r = 0; r < refCount; ++r) sum += win * weights[r] * refs[r][y * refStrides[r] + x];
            num[y * stride + x] += sum;
            den[y * stride + x] = static_cast<uint16_t>(den[y * stride + x] + win * weightSum);
        }
    }
}

void normalise_row_c(int32_t* num, uint16_t* den, const uint8_t* cur, int32_t selfWeight, int32_t n,
                     uint8_t* out) noexcept {
    assert(n >= 0 && selfWeight >= 1 && selfWeight <= 1024);
    assert(!Overlaps(out, static_cast<size_t>(n), cur, static_cast<size_t>(n)));
    for (int32_t x = 0; x < n; ++x) {
        // Within these bounds both terms of the quotient are exact floats.
        assert(den[x] + selfWeight <= 16384 && num[x] >= 0 && num[x] <= 255 * den[x]);
        const int32_t t = num[x] + selfWeight * cur[x];
        const int32_t d = den[x] + selfWeight;
        const float q = static_cast<float>(2 * t + d) / static_cast<float>(2 * d);
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(q));
        num[x] = 0;
        den[x] = 0;
    }
}

}  // namespace quality
