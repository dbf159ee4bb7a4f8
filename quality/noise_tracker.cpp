/*
 * Reduces a plane's noise samples, held in fixed ring buffers, to one level: NoiseTracker takes
 * the median of its last nine, with a provisional sample dropped by the next real one, and
 * RefreshPeak the second-highest of its window, so that once several are held one wild sample does
 * not set the level.
 */
#include "quality/noise_tracker.h"

#include <algorithm>
#include <cstddef>

namespace quality {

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
    // Slots 0 to count_ - 1 always hold the samples, since writing restarts at slot 0 after a
    // reset; an even count averages the middle two, so 3, 1, 2, 5 gives 2.5.
    for (int i = 0; i < count_; ++i) {
        // Insertion sort: at most nine values.
        int j = i;
        for (; j > 0 && sorted[j - 1] > samples_[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = samples_[i];
    }
    return count_ % 2 == 1 ? sorted[count_ / 2] : 0.5 * (sorted[count_ / 2 - 1] + sorted[count_ / 2]);
}

void RefreshPeak::Add(double sigma) {
    // Two copies make count_ 2 at once, so Sigma, which takes the second-highest, returns this
    // first sample.
    const int copies = count_ == 0 ? 2 : 1;  // the stream's first refresh
    for (int i = 0; i < copies; ++i) {
        samples_[next_] = sigma;
        next_ = (next_ + 1) % kWindow;
        if (count_ < kWindow) ++count_;
    }
}

double RefreshPeak::Sigma() const {
    double first = 0.0, second = 0.0;
    for (int i = 0; i < count_; ++i) {
        if (samples_[i] > first) {
            second = first;
            first = samples_[i];
        } else if (samples_[i] > second) {
            second = samples_[i];
        }
    }
    return count_ >= 2 ? second : first;
}

}  // namespace quality

