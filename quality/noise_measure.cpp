#include "quality/noise_measure.h"

#include <algorithm>

namespace quality {

namespace {
// Blocks up to this many times the variance found count as noise: beyond
// it white noise (61 or 64 degrees of freedom) never reaches, and noise
// correlated over a few pixels rarely.
constexpr double kKeepFactor = 3.0;
constexpr double kStartQuantile = 0.25;
constexpr int kRounds = 8;
}  // namespace

uint32_t BlockDifferenceEnergy(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) noexcept {
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int32_t d = a[x] - b[x];
            sum += static_cast<uint32_t>(d * d);
        }
        a += aStride;
        b += bStride;
    }
    return sum;
}

double BlockResidualEnergy(const uint8_t* a, ptrdiff_t stride) noexcept {
    // Coordinates 2x - 7 and 2y - 7 (odd, -7..7) keep the fit in integers:
    // their sums are 0 and their squares sum to 8 * 168 along each axis.
    int64_t sum = 0, sumSq = 0, sumX = 0, sumY = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int64_t v = a[x];
            sum += v;
            sumSq += v * v;
            sumX += (2 * x - 7) * v;
            sumY += (2 * y - 7) * v;
        }
        a += stride;
    }
    constexpr double kAxisSq = 8.0 * 168.0;
    const double residual = static_cast<double>(sumSq) - static_cast<double>(sum * sum) / 64.0 -
                            static_cast<double>(sumX * sumX) / kAxisSq - static_cast<double>(sumY * sumY) / kAxisSq;
    return std::max(0.0, residual);
}

double RobustVariance(std::vector<double>& energies, double dof) {
    if (energies.empty() || dof <= 0.0) return -1.0;
    std::sort(energies.begin(), energies.end());
    const size_t start = static_cast<size_t>(kStartQuantile * static_cast<double>(energies.size() - 1));
    double variance = energies[start] / dof;
    for (int round = 0; round < kRounds; ++round) {
        const double limit = kKeepFactor * variance * dof;
        double sum = 0.0;
        size_t n = 0;
        for (; n < energies.size() && energies[n] <= limit; ++n) sum += energies[n];
        if (n == 0) break;  // every block alike at 0 (a flat clean picture)
        const double next = sum / static_cast<double>(n) / dof;
        if (next == variance) break;
        variance = next;
    }
    return variance;
}

}  // namespace quality
