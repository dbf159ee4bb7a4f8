#pragma once
// The noise level of one plane, followed over the stream from per-frame
// samples, robust to the odd frame (a cut, a flash) that gives a wild one.
#include <cstdint>
#include <vector>

namespace quality {

class NoiseTracker {
public:
    void Reset() { count_ = 0; next_ = 0; provisional_ = false; }
    void Add(double sigma);
    // A sample that stands alone until the next Add replaces it: one taken
    // within a single picture, which reads texture as noise as well.
    void AddProvisional(double sigma);
    bool Known() const { return count_ > 0; }
    // The median of the last samples (at most kHistory).
    double Sigma() const;

private:
    static constexpr int kHistory = 9;
    double samples_[kHistory] = {};
    int count_ = 0;
    int next_ = 0;
    bool provisional_ = false;
};

}  // namespace quality
