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
    // Whether a sample against a neighbour is held (not only a provisional one).
    bool Measured() const { return count_ > 0 && !provisional_; }
    // The median of the last samples (at most kHistory).
    double Sigma() const;

private:
    static constexpr int kHistory = 9;
    double samples_[kHistory] = {};
    int count_ = 0;
    int next_ = 0;
    bool provisional_ = false;
};

// The noise a decoder's pictures show against their neighbours at the
// pictures the encoder refreshed: most pictures inherit most of their coding
// error from the one they were predicted from, so the difference shows only
// the little that is new, while a refreshed picture's difference shows the
// whole error. Refreshes come at least every couple of seconds; the
// second-highest of the last kWindow samples is taken, so that a single wild
// one (a flash, a cut not seen as one) does not count. A decoder starts at
// a refreshed picture, so the stream's first pair of pictures lies across a
// refresh; the look-ahead filter measures that pair from both sides, and
// the first sample counts twice so that the causal filter holds it too,
// rather than wait seconds for the next refresh at a level several times
// too low.
class RefreshPeak {
public:
    static constexpr int kWindow = 64;
    void Reset() { count_ = 0; next_ = 0; }
    void Add(double sigma);
    bool Known() const { return count_ > 0; }
    double Sigma() const;

private:
    double samples_[kWindow] = {};
    int count_ = 0;
    int next_ = 0;
};

}  // namespace quality
