// What the noise measure reads of a block: the moments a fitted plane
// needs, and the energy of a difference and of its steps.
#include "quality/quality_dsp.h"

namespace quality {

void block_moments_c(const uint8_t* a, ptrdiff_t stride, int32_t* moments) noexcept {
    int32_t sum = 0, sumSq = 0, sumX = 0, sumY = 0;
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t v = a[x];
            sum += v;
            sumSq += v * v;
            sumX += (2 * x - 7) * v;
            sumY += (2 * y - 7) * v;
        }
        a += stride;
    }
    moments[0] = sum;
    moments[1] = sumSq;
    moments[2] = sumX;
    moments[3] = sumY;
}

void difference_energy_c(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                         int32_t* out) noexcept {
    int32_t d[8][8];
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) d[y][x] = a[x] - b[x];
        a += aStride;
        b += bStride;
    }
    int32_t energy = 0, steps = 0;
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            energy += d[y][x] * d[y][x];
            if (x < 7) steps += (d[y][x + 1] - d[y][x]) * (d[y][x + 1] - d[y][x]);
            if (y < 7) steps += (d[y + 1][x] - d[y][x]) * (d[y + 1][x] - d[y][x]);
        }
    }
    out[0] = energy;
    out[1] = steps;
}

}  // namespace quality
