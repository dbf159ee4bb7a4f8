#include "quality/block_search.h"

#include <algorithm>
#include <cstdlib>


namespace quality {

namespace {

constexpr int32_t kLimit2 = 2 * kMaxVector;  // the largest component, in half pixels

Vector Clamped(int32_t x2, int32_t y2) {
    auto clamp = [](int32_t v) { return v < -kLimit2 ? -kLimit2 : (v > kLimit2 ? kLimit2 : v); };
    return Vector{static_cast<int16_t>(clamp(x2)), static_cast<int16_t>(clamp(y2))};
}

// One block's search state: where it lies, the best vector so far, and the
// cost of candidates (costed in batches, so the kernel keeps the block in
// registers).
class BlockSearch {
public:
    BlockSearch(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference, int32_t x, int32_t y,
                int32_t lambda, Vector centre)
        : dsp_(dsp), reference_(reference), cur_(target.At(0, x, y)), x_(x), y_(y), lambda_(lambda), centre_(centre) {}

    // Costs candidates[0 .. count - 1] (count <= 8); true when one became the best.
    bool Try(const Vector* candidates, int count) {
        const uint8_t* blocks[8];
        uint32_t sads[8];
        for (int i = 0; i < count; ++i) blocks[i] = DisplacedBlock(reference_, x_, y_, candidates[i]);
        dsp_.sad_8x8_many(cur_, blocks, reference_.Stride(), count, sads);
        bool improved = false;
        for (int i = 0; i < count; ++i) {
            const Vector v = candidates[i];
            const uint32_t c = sads[i] + static_cast<uint32_t>(lambda_ * (std::abs(v.x2 - centre_.x2) +
                                                                          std::abs(v.y2 - centre_.y2)));
            if (c >= cost_) continue;
            best_ = v;
            sad_ = sads[i];
            cost_ = c;
            improved = true;
        }
        return improved;
    }

    Vector BestVector() const { return best_; }
    uint32_t BestSad() const { return sad_; }

private:
    const QualityDsp& dsp_;
    const PaddedPlane& reference_;
    const uint8_t* cur_;
    int32_t x_, y_, lambda_;
    Vector centre_;
    Vector best_{};
    uint32_t sad_ = 0;
    uint32_t cost_ = UINT32_MAX;
};

// The full search of one block: the zero vector and the predictors, a
// whole-pixel walk (skipped when they already match as well as the noise
// allows), then the half-pixel ring.
void SearchBlock(BlockSearch& block, const Vector* predictors, int predictorCount, uint32_t goodEnough) {
    Vector first[8] = {Vector{}};
    int count = 1;
    for (int i = 0; i < predictorCount && count < 8; ++i) {
        bool seen = false;
        for (int j = 0; j < count && !seen; ++j) seen = first[j] == predictors[i];
        if (!seen) first[count++] = predictors[i];
    }
    block.Try(first, count);
    if (block.BestSad() > goodEnough) {
        // Whole-pixel steps downhill; the neighbour just come from is known.
        static const int kDx[4] = {-2, 2, 0, 0}, kDy[4] = {0, 0, -2, 2};
        int cameFrom = -1;
        for (int step = 0; step < 4; ++step) {
            const Vector c = block.BestVector();
            Vector around[4];
            int n = 0;
            int directions[4];
            for (int d = 0; d < 4; ++d) {
                if (d == cameFrom) continue;
                directions[n] = d;
                around[n++] = Clamped(c.x2 + kDx[d], c.y2 + kDy[d]);
            }
            if (!block.Try(around, n)) break;
            const Vector now = block.BestVector();
            for (int i = 0; i < n; ++i) {
                if (around[i] == now) cameFrom = directions[i] ^ 1;  // the opposite direction
            }
        }
    }
    const Vector c = block.BestVector();
    Vector ring[8];
    int n = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) ring[n++] = Clamped(c.x2 + dx, c.y2 + dy);
        }
    }
    block.Try(ring, n);
}

// The starting points of an anchor block: its searched left, above and
// above-right anchors, and the hints. Returns how many (at most 5).
int AnchorPredictors(const BlockGrid& grid, const SearchHints& hints, const MotionField& out, int32_t bx, int32_t by,
                     Vector* predictors) {
    const int32_t index = by * grid.cols + bx;
    int count = 0;
    if (bx >= 3) predictors[count++] = out.vectors[index - 2];
    if (by >= 3) {
        predictors[count++] = out.vectors[index - 2 * grid.cols];
        if (bx + 2 < grid.cols) predictors[count++] = out.vectors[index - 2 * grid.cols + 2];
    }
    if (hints.previous != nullptr) predictors[count++] = hints.previous->vectors[index];
    if (hints.scaled != nullptr) {
        const Vector s = hints.scaled->vectors[index];
        predictors[count++] = Clamped(s.x2 * hints.scale, s.y2 * hints.scale);
    }
    return count;
}

// Costs grow with the distance from the neighbours' median, so that noise
// does not pull flat areas' vectors apart.
Vector PredictorCentre(const Vector* predictors, int count) {
    Vector centre{};
    if (count >= 3) {
        auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
        centre.x2 = static_cast<int16_t>(median(predictors[0].x2, predictors[1].x2, predictors[2].x2));
        centre.y2 = static_cast<int16_t>(median(predictors[0].y2, predictors[1].y2, predictors[2].y2));
    } else if (count >= 1) {
        centre = predictors[0];
    }
    return centre;
}

// Rows of anchors one job searches together. A row's search reads the
// reference from 4 pixels above its blocks to 4 below them and the vectors'
// reach beyond, so two rows next to each other read mostly the same lines;
// rows dealt to the threads one by one would make every processor's cache
// fetch every line for rows 16 pixels apart (on two threads this took the
// search 1.3 to 1.5 times its one-thread processor time).
constexpr int32_t kAnchorRowsPerJob = 4;

// The anchors, every second block each way (those on the 8-pixel grid of
// the picture, which do not overlap), get the full search: anchor `a` of
// row `row` (block row 2 row + 1), once the row above has finished the two
// it reads.
void SearchAnchor(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                  const BlockGrid& grid, const SearchHints& hints, int32_t lambda, MotionField& out, int32_t row,
                  int32_t a) {
    const int32_t by = 2 * row + 1;
    const int32_t bx = 2 * a + 1;
    const int32_t index = by * grid.cols + bx;
    Vector predictors[5];
    const int count = AnchorPredictors(grid, hints, out, bx, by, predictors);
    BlockSearch block(dsp, target, reference, 4 * bx - 4, 4 * by - 4, lambda, PredictorCentre(predictors, count));
    SearchBlock(block, predictors, count, hints.goodEnough);
    out.vectors[index] = block.BestVector();
    out.sads[index] = block.BestSad();
}

// Rows [first, first + count) of anchors, left to right, each row one anchor
// behind the row above it: that row has then finished the anchor above and
// the one above-right, and the rows' reads overlap while they are still in
// the processor's nearest cache. The first row waits for the row above the
// group as the wavefront goes.
void SearchAnchorRows(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                      const BlockGrid& grid, const SearchHints& hints, int32_t lambda, MotionField& out,
                      base::RowProgress& progress, int32_t first, int32_t count) {
    const int32_t anchors = grid.cols / 2;
    int32_t seen = 0;  // anchors the row above the group was last seen to have finished
    for (int32_t step = 0; step < anchors + count - 1; ++step) {
        for (int32_t j = 0; j < count && step - j >= 0; ++j) {
            const int32_t a = step - j;
            if (a >= anchors) continue;
            const int32_t row = first + j;
            if (j == 0 && row > 0) {
                const int32_t needed = std::min(a + 2, anchors);
                if (seen < needed) seen = progress.WaitFor(row - 1, needed);
            }
            SearchAnchor(dsp, target, reference, grid, hints, lambda, out, row, a);
            progress.Publish(row, a + 1);
        }
    }
}

// Every other block lies half over its anchors: it takes the best of their
// vectors.
void TakeFromAnchors(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                     const BlockGrid& grid, MotionField& out, int32_t firstRow, int32_t lastRow) {
    for (int32_t by = firstRow; by < lastRow; ++by) {
        for (int32_t bx = 0; bx < grid.cols; ++bx) {
            if ((bx & 1) && (by & 1)) continue;
            const int32_t index = by * grid.cols + bx;
            // Plain costs here: the candidates are all real neighbours' motion.
            BlockSearch block(dsp, target, reference, 4 * bx - 4, 4 * by - 4, 0, Vector{});
            // The anchors next to it: left/right when bx is even, above/below when by is even.
            const int32_t xs[2] = {bx & 1 ? bx : bx - 1, bx & 1 ? bx : bx + 1};
            const int32_t ys[2] = {by & 1 ? by : by - 1, by & 1 ? by : by + 1};
            Vector tried[4];
            int count = 0;
            for (int32_t y : ys) {
                for (int32_t x : xs) {
                    if (x < 1 || y < 1 || x >= grid.cols || y >= grid.rows) continue;
                    const Vector v = out.vectors[y * grid.cols + x];
                    bool seen = false;
                    for (int j = 0; j < count && !seen; ++j) seen = tried[j] == v;
                    if (seen) continue;
                    tried[count++] = v;
                }
            }
            if (count == 0) tried[count++] = Vector{};
            block.Try(tried, count);
            out.vectors[index] = block.BestVector();
            out.sads[index] = block.BestSad();
        }
    }
}

}  // namespace

int32_t AnchorRows(const BlockGrid& grid) { return grid.rows / 2; }

void SearchField(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                 const BlockGrid& grid, const SearchHints& hints, int32_t lambda, MotionField& out,
                 base::JobRunner& jobs, base::RowProgress& progress) {
    progress.Clear();
    const int32_t rows = AnchorRows(grid);
    if (rows == 0) {
        TakeFromAnchors(dsp, target, reference, grid, out, 0, grid.rows);
        return;
    }
    // Once a job's rows of anchors are done, so is the row above them (each
    // anchor waited for the two above it, the last for the whole row): the
    // blocks between those rows and those beside its own anchors can take
    // their vectors at once, by the same job. A thread held back behind a
    // slower one's rows thus has this work of its own to do after its
    // anchors, rather than waiting for those rows anchor by anchor.
    const int32_t groups = (rows + kAnchorRowsPerJob - 1) / kAnchorRowsPerJob;
    jobs.ForEach(
        groups,
        [&](int32_t group) {
            const int32_t row = group * kAnchorRowsPerJob;
            const int32_t count = std::min(kAnchorRowsPerJob, rows - row);
            SearchAnchorRows(dsp, target, reference, grid, hints, lambda, out, progress, row, count);
            const int32_t first = row == 0 ? 0 : 2 * row;
            const int32_t last = row + count == rows ? grid.rows : 2 * (row + count);
            TakeFromAnchors(dsp, target, reference, grid, out, first, last);
        },
        base::Split::kInterleaved);
}

}  // namespace quality
