#include "quality/noise_measure.h"

#include <algorithm>

namespace quality {

namespace {
// Blocks up to this many times the variance found count as noise: white
// noise (61 or 64 degrees of freedom) hardly reaches beyond, while blocks
// of moving fine texture, matched to whole pixels, do.
constexpr double kKeepFactor = 2.0;
constexpr double kStartQuantile = 0.25;
constexpr int kRounds = 8;
}  // namespace

BlockView InterpolatedBlock(const QualityDsp& dsp, const PaddedPlane& plane, int32_t x, int32_t y, Vector v,
                            uint8_t (&scratch)[64]) noexcept {
    const int32_t px = x + (v.x2 >> 1), py = y + (v.y2 >> 1);
    const bool halfX = (v.x2 & 1) != 0, halfY = (v.y2 & 1) != 0;
    if (!halfX && !halfY) return BlockView{plane.At(0, px, py), plane.Stride()};
    if (!halfY) {
        for (int32_t r = 0; r < 8; ++r) dsp.half_pel_h_row(plane.At(0, px, py + r), 8, &scratch[8 * r]);
    } else if (!halfX) {
        for (int32_t r = 0; r < 8; ++r) dsp.half_pel_v_row(plane.At(0, px, py + r), plane.Stride(), 8, &scratch[8 * r]);
    } else {
        // The vertical rule over the horizontal samples of rows -2 .. 10.
        uint8_t across[13 * 8];
        for (int32_t r = 0; r < 13; ++r) dsp.half_pel_h_row(plane.At(0, px, py + r - 2), 8, &across[8 * r]);
        for (int32_t r = 0; r < 8; ++r) dsp.half_pel_v_row(&across[8 * (r + 2)], 8, 8, &scratch[8 * r]);
    }
    return BlockView{scratch, 8};
}

InterpolationNoise NoiseThrough(Vector v) noexcept {
    // The taps' squares summed, and their products with the next tap's
    // summed (the interpolated noise's covariance at one pixel), / 1024.
    constexpr double kTapGain = 852.0 / 1024.0;
    constexpr double kTapCovariance = 190.0 / 1024.0;
    constexpr double kRounding = 1.0 / 12.0;
    const bool halfX = (v.x2 & 1) != 0, halfY = (v.y2 & 1) != 0;
    if (halfX && halfY) {
        // Each way: the steps of variance-G^2 noise whose neighbours share C G.
        const double steps = 1.0 + kTapGain * kTapGain - kTapCovariance * kTapGain;
        return InterpolationNoise{kTapGain * kTapGain, steps / 2.0, kRounding * (1.0 + kTapGain)};
    }
    if (halfX || halfY) {
        // Along the interpolation neighbours share C; across it, nothing.
        const double steps = (1.0 + kTapGain - kTapCovariance) + (1.0 + kTapGain);
        return InterpolationNoise{kTapGain, steps / 4.0, kRounding};
    }
    return InterpolationNoise{1.0, 1.0, 0.0};
}

BlockEnergy BlockDifferenceEnergy(const QualityDsp& dsp, const uint8_t* a, ptrdiff_t aStride, const uint8_t* b,
                                  ptrdiff_t bStride) noexcept {
    int32_t sums[2];
    dsp.difference_energy(a, aStride, b, bStride, sums);
    return BlockEnergy{static_cast<double>(sums[0]), static_cast<double>(sums[1])};
}

double BlockResidualEnergy(const QualityDsp& dsp, const uint8_t* a, ptrdiff_t stride) noexcept {
    // Coordinates 2x - 7 and 2y - 7 (odd, -7..7) keep the fit in integers:
    // their sums are 0 and their squares sum to 8 * 168 along each axis.
    int32_t moments[4];
    dsp.block_moments(a, stride, moments);
    const int64_t sum = moments[0], sumSq = moments[1], sumX = moments[2], sumY = moments[3];
    constexpr double kAxisSq = 8.0 * 168.0;
    const double residual = static_cast<double>(sumSq) - static_cast<double>(sum * sum) / 64.0 -
                            static_cast<double>(sumX * sumX) / kAxisSq - static_cast<double>(sumY * sumY) / kAxisSq;
    return std::max(0.0, residual);
}

void BlockGridVotes(const uint8_t* a, ptrdiff_t stride, int64_t& gridWins, int64_t& offGridWins) noexcept {
    int32_t column[3] = {};  // the steps from column 1, 3 and 5 to the next
    for (int y = 0; y < 8; ++y) {
        for (int c = 0; c < 3; ++c) {
            const int32_t d = a[2 * c + 2] - a[2 * c + 1];
            column[c] += d * d;
        }
        a += stride;
    }
    for (int c : {0, 2}) {
        gridWins += column[1] > column[c];
        offGridWins += column[c] > column[1];
    }
}

bool BlockIsFlat(const uint8_t* a, ptrdiff_t stride) noexcept {
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            if (a[y * stride + x] != a[0]) return false;
        }
    }
    return true;
}

double RobustVariance(std::vector<BlockEnergy>& energies, double dof, double* fineness) {
    if (energies.empty() || dof <= 0.0) return -1.0;
    std::sort(energies.begin(), energies.end());
    // The blocks that give no sample sort first.
    size_t first = 0;
    while (first < energies.size() && energies[first].energy < 0.0) ++first;
    if (first == energies.size()) return -1.0;
    const size_t start = first + static_cast<size_t>(kStartQuantile * static_cast<double>(energies.size() - 1 - first));
    double variance = energies[start].energy / dof;
    size_t kept = first;
    for (int round = 0; round < kRounds; ++round) {
        const double limit = kKeepFactor * variance * dof;
        double sum = 0.0;
        size_t n = first;
        for (; n < energies.size() && energies[n].energy <= limit; ++n) sum += energies[n].energy;
        if (n == first) break;  // every block alike at 0 (a flat clean picture)
        kept = n;
        const double next = sum / static_cast<double>(n - first) / dof;
        if (next == variance) break;
        variance = next;
    }
    if (fineness != nullptr) {
        // White noise: each of the 112 steps has twice the variance, 3.5 times the 64 values' energy.
        double energy = 0.0, steps = 0.0;
        for (size_t i = first; i < kept; ++i) {
            energy += energies[i].energy;
            steps += energies[i].steps;
        }
        *fineness = energy > 0.0 ? steps / (3.5 * energy) : 1.0;
    }
    return variance;
}

}  // namespace quality
