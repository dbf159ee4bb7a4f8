#pragma once
// The statistics the noise level of a plane is measured from: per sampled
// 8x8 block, the energy of its difference from the matched block of a noisy
// neighbouring picture (temporal), and the energy left in the block itself
// once its mean and slope are taken out (spatial). Internal to quality/.
//
// Both are plain sums over a thousand-odd sampled blocks per picture, not a
// per-pixel pass, so they have no vector forms; the arithmetic is exact
// integer sums and a few double operations on them, the same everywhere.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quality/block_search.h"
#include "quality/padded_plane.h"
#include "quality/quality_dsp.h"

namespace quality {

// One sampled block's energy, and for a difference of two pictures also the
// energy of the steps between neighbouring pixels of that difference, which
// says how fine the noise is.
struct BlockEnergy {
    double energy = 0.0;
    double steps = 0.0;
    bool operator<(const BlockEnergy& o) const { return energy < o.energy; }
};

// The 8x8 block's sum of d^2 with d = a - b, and the sum of the squared
// steps of d between horizontal and vertical neighbours (112 pairs).
BlockEnergy BlockDifferenceEnergy(const QualityDsp& dsp, const uint8_t* a, ptrdiff_t aStride, const uint8_t* b,
                                  ptrdiff_t bStride) noexcept;

// The 8x8 block of `plane` at (x, y) displaced by `v` (half pixels), as
// the six-tap rule of the half-pixel planes gives it, made from the whole
// pixels alone: a neighbour may have no half-pixel planes of its own. A
// whole-pixel vector returns the plane's own pixels; else the block is
// written to `scratch` (8 bytes a row).
struct BlockView {
    const uint8_t* data;
    ptrdiff_t stride;
};
BlockView InterpolatedBlock(const QualityDsp& dsp, const PaddedPlane& plane, int32_t x, int32_t y, Vector v,
                            uint8_t (&scratch)[64]) noexcept;

// What the interpolation of the block at vector `v` does to white noise of
// variance 1, so that energies against blocks at any phase can be compared:
// the six taps keep (1 + 25 + 400 + 400 + 25 + 1) / 1024 of the variance
// each way they interpolate and smooth it, so that the steps between
// neighbours lose more; rounding adds 1/12 a pixel for each interpolation.
struct InterpolationNoise {
    double gain;       // variance kept, 1 for whole pixels
    double stepsGain;  // the steps' variance kept, relative to white noise's 2 each way
    double rounding;   // variance added per pixel
};
InterpolationNoise NoiseThrough(Vector v) noexcept;

// Sum over the 8x8 block of the squared residual after the best-fitting
// plane a + b x + c y is taken out: 61 degrees of freedom of white noise
// remain, while smooth shading (a gradient, an out-of-focus edge) leaves
// little. Steps at the coding blocks' edges of compressed video stay in.
double BlockResidualEnergy(const QualityDsp& dsp, const uint8_t* a, ptrdiff_t stride) noexcept;
constexpr double kResidualDof = 61.0;

// Whether all 64 pixels of the 8x8 block are the same. No noise shows in
// such a block: it is a digital matte (a letterbox's or pillarbox's bars,
// a black frame) or clipped to the end of the range, not a clean part of a
// noisy picture, and it says nothing about the noise level.
bool BlockIsFlat(const uint8_t* a, ptrdiff_t stride) noexcept;

// The energy of a sampled block that gives no sample (a flat one):
// RobustVariance leaves such blocks out.
constexpr BlockEnergy kNoSample{-1.0, 0.0};

// Votes on whether the 8x8 block's middle (the step between columns 3 and
// 4) differs from two columns off it (1 to 2, 5 to 6): the squared steps of
// each column summed over the 8 rows, and each comparison won by the middle
// added to `gridWins`, each won by the other column to `offGridWins`. Blocks
// placed 4 pixels off the 8-pixel grid have a coding block's edge in the
// middle: decoded video shows larger steps there (blocking) or smaller ones
// (a deblocking filter), a picture that was never coded shows the same as
// elsewhere. Votes rather than energies, so that a strong edge of the
// picture that happens to lie on the grid counts as one block, not as
// hundreds of blocks' noise. Columns only, as interlaced coding may put the
// horizontal edges every 4 rows of a field.
void BlockGridVotes(const uint8_t* a, ptrdiff_t stride, int64_t& gridWins, int64_t& offGridWins) noexcept;

// The noise variance per degree of freedom that a set of block energies
// shows, each energy having `dof` degrees of freedom: the mean over the
// blocks whose energy is within a few times that variance, found by
// iterating from a low quantile. Blocks of texture, or badly matched ones,
// lie far above and drop out; the noise's own spread (wider when the noise
// is spatially correlated, so that a block holds fewer independent values)
// stays in, which a fixed quantile would mistake for a lower level. The
// order of `energies` is changed. Returns -1 for no values (none but
// kNoSample ones). Flat mattes must be left out: covering a quarter of the
// picture (a 16:9 picture letterboxed in 4:3 has bars of exactly that), they
// would put the low quantile, and so the level, at nothing.
// `fineness`, when not null, receives the steps' energy over the blocks
// kept relative to what white noise gives (1; 0 for noise smooth over many
// pixels).
double RobustVariance(std::vector<BlockEnergy>& energies, double dof, double* fineness = nullptr);

}  // namespace quality
