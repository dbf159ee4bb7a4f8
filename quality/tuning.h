#pragma once
// The constants that shape the high-quality filter, in one place because
// they were tuned together (on generated and photographic clips at noise
// levels 2 to 15).
namespace quality {

// The weight of a matched block: weightMax * exp(-max(0, mad - kMatchAllowance
// * m0) / (kMatchFalloff * m0)), with mad the block's mean absolute
// difference and m0 the one pure noise gives: 2 sigma / sqrt(pi) between two
// noisy pictures, less against the cleaner previous output.
constexpr double kMatchAllowance = 1.0;
constexpr double kMatchFalloff = 0.35;
constexpr double kDenoisedNoiseShare = 0.80;  // m0 against the previous output, relative

// A perfect match's weight against the picture's own 16: a noisy picture
// counts as one more, the previous output (which carries the pictures
// before it) as several.
constexpr int kNoisyWeightMax = 16;
constexpr int kDenoisedWeightMax = 64;

// The spatial pass limit: kSpatialStrength * sigma / sqrt(pictures blended).
constexpr double kSpatialStrengthLookAhead = 2.0;
constexpr double kSpatialStrengthCausal = 2.0;

// The search's cost per half pixel of vector length, per level of noise.
constexpr double kLambdaPerSigma = 0.5;

// A reference is across a cut when more than this share of its blocks
// match worse than kCutCostFactor times pure noise (plus kCutCostFloor
// levels per pixel, for clean video).
constexpr double kCutBlockShare = 0.5;
constexpr double kCutCostFactor = 4.0;
constexpr double kCutCostFloor = 8.0;

}  // namespace quality
