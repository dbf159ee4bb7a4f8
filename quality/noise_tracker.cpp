#include "quality/noise_tracker.h"

#include <algorithm>
#include <cstddef>

namespace quality {

namespace {
// The quantile of the block costs taken, and what it is of the mean over
// pure noise (measured on flat noisy clips): the low quantile sits below
// the mean by the spread of a 64-pixel average.
constexpr double kQuantile = 0.10;
constexpr double kQuantileOfMean = 0.86;
constexpr double kMeanAbsPerSigma = 1.1283791670955126;  // 2 / sqrt(pi)
}  // namespace

double NoiseFromBlockCosts(std::vector<uint32_t>& sads, int32_t pixelsPerBlock) {
    if (sads.empty() || pixelsPerBlock <= 0) return -1.0;
    const size_t k = static_cast<size_t>(kQuantile * static_cast<double>(sads.size() - 1));
    std::nth_element(sads.begin(), sads.begin() + static_cast<ptrdiff_t>(k), sads.end());
    const double meanAbs = static_cast<double>(sads[k]) / pixelsPerBlock / kQuantileOfMean;
    return meanAbs / kMeanAbsPerSigma;
}

void NoiseTracker::Add(double sigma) {
    if (provisional_) Reset();
    samples_[next_] = sigma;
    next_ = (next_ + 1) % kHistory;
    if (count_ < kHistory) ++count_;
}

void NoiseTracker::AddProvisional(double sigma) {
    Reset();
    Add(sigma);
    provisional_ = true;
}

double NoiseTracker::Sigma() const {
    if (count_ == 0) return 0.0;
    double sorted[kHistory];
    for (int i = 0; i < count_; ++i) {
        // Insertion sort: at most nine values.
        int j = i;
        for (; j > 0 && sorted[j - 1] > samples_[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = samples_[i];
    }
    return count_ % 2 == 1 ? sorted[count_ / 2] : 0.5 * (sorted[count_ / 2 - 1] + sorted[count_ / 2]);
}

}  // namespace quality
