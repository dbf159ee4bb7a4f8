#pragma once
// The predictive block search of the high-quality mode: one vector per 8x8
// luma block on a 4-pixel grid, to half-pixel precision.
#include <cstdint>
#include <vector>

#include "base/job_runner.h"
#include "base/row_progress.h"

#include "quality/padded_plane.h"
#include "quality/quality_dsp.h"

namespace quality {

// A displacement in half pixels.
struct Vector {
    int16_t x2 = 0;
    int16_t y2 = 0;
    bool operator==(const Vector& o) const { return x2 == o.x2 && y2 == o.y2; }
};

// The blocks of a plane's picture: block (bx, by) covers the 8x8 pixels
// from (4 bx - 4, 4 by - 4), so that every pixel lies under exactly four.
struct BlockGrid {
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t Count() const { return cols * rows; }
    static BlockGrid For(int32_t width, int32_t height) {
        return BlockGrid{(width + 3) / 4 + 1, (height + 3) / 4 + 1};
    }
};

// The vectors of every block towards one reference, and the cost (sum of
// absolute luma differences) at each.
struct MotionField {
    std::vector<Vector> vectors;
    std::vector<uint32_t> sads;
    void Resize(const BlockGrid& grid) {
        vectors.assign(static_cast<size_t>(grid.Count()), Vector{});
        sads.assign(static_cast<size_t>(grid.Count()), 0);
    }
};

// Where a reference block lies: the half-pixel plane and its top-left pixel.
inline const uint8_t* DisplacedBlock(const PaddedPlane& plane, int32_t x, int32_t y, Vector v) {
    const int32_t phase = (v.x2 & 1) | ((v.y2 & 1) << 1);
    return plane.At(phase, x + (v.x2 >> 1), y + (v.y2 >> 1));
}

// Hints that start a block's search besides its neighbours: the vector the
// same block had towards the same reference one frame earlier, and a
// vector derived from another reference (twice the vector towards the
// neighbouring frame, for the frame two away). Either may be null.
// goodEnough is the cost at which a block's walk is skipped: what pure
// noise gives against this reference.
struct SearchHints {
    const MotionField* previous = nullptr;
    const MotionField* scaled = nullptr;
    int32_t scale = 1;
    uint32_t goodEnough = 0;
};

// Searches every block of `target` (the luma plane) in raster order against
// `reference`. Each block starts from the best of the zero vector, its
// left, above and above-right neighbours and the hints; walks in whole
// pixels while that lowers the cost; and then tries the eight half-pixel
// neighbours. The cost is the sum of absolute differences plus `lambda`
// per half pixel of distance from the neighbours' median vector, which
// keeps flat areas from wandering. Only every second block each way (those
// on the picture's 8-pixel grid) is searched so; the others take the best
// of their searched neighbours' vectors. The rows of anchors run as jobs on
// `jobs` as a wavefront, each anchor after the ones above it that it starts
// from, so the vectors are the same whichever thread finds them; `progress`
// holds at least AnchorRows(grid) rows.
int32_t AnchorRows(const BlockGrid& grid);
void SearchField(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                 const BlockGrid& grid, const SearchHints& hints, int32_t lambda, MotionField& out,
                 base::JobRunner& jobs, base::RowProgress& progress);

}  // namespace quality
