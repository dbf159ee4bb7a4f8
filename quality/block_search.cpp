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

class BlockCost {
public:
    BlockCost(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference, int32_t x, int32_t y,
              int32_t lambda, Vector centre = Vector{})
        : dsp_(dsp), reference_(reference), cur_(target.At(0, x, y)), curStride_(target.Stride()), x_(x), y_(y),
          lambda_(lambda), centre_(centre) {}

    uint32_t Sad(Vector v) const {
        return dsp_.sad_block(cur_, curStride_, DisplacedBlock(reference_, x_, y_, v), reference_.Stride(), 8, 8);
    }
    uint32_t Cost(Vector v, uint32_t sad) const {
        return sad + static_cast<uint32_t>(lambda_ * (std::abs(v.x2 - centre_.x2) + std::abs(v.y2 - centre_.y2)));
    }

private:
    const QualityDsp& dsp_;
    const PaddedPlane& reference_;
    const uint8_t* cur_;
    ptrdiff_t curStride_;
    int32_t x_, y_, lambda_;
    Vector centre_;
};

// The best vector so far, and the vectors already costed (a small set: the
// predictors and the walk revisit the same few).
struct Best {
    Vector v;
    uint32_t sad = 0;
    uint32_t cost = UINT32_MAX;
    Vector tried[48];
    int triedCount = 0;

    // Tries v; true when it became the best.
    bool Try(const BlockCost& block, Vector candidate) {
        for (int i = 0; i < triedCount; ++i) {
            if (tried[i] == candidate) return false;
        }
        if (triedCount < 48) tried[triedCount++] = candidate;
        const uint32_t s = block.Sad(candidate);
        const uint32_t c = block.Cost(candidate, s);
        if (c >= cost) return false;
        v = candidate;
        sad = s;
        cost = c;
        return true;
    }
};

// The full search of one block: predictors, whole-pixel walk, half-pixel ring.
void SearchBlock(const BlockCost& block, const Vector* predictors, int predictorCount, Best& best) {
    best.Try(block, Vector{});
    for (int i = 0; i < predictorCount; ++i) best.Try(block, predictors[i]);
    // Whole-pixel steps downhill, a bounded number of times.
    for (int step = 0; step < 8; ++step) {
        const Vector c = best.v;
        bool moved = false;
        const Vector around[4] = {Clamped(c.x2 - 2, c.y2), Clamped(c.x2 + 2, c.y2), Clamped(c.x2, c.y2 - 2),
                                  Clamped(c.x2, c.y2 + 2)};
        for (const Vector& a : around) moved |= best.Try(block, a);
        if (!moved) break;
    }
    const Vector c = best.v;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) best.Try(block, Clamped(c.x2 + dx, c.y2 + dy));
        }
    }
}

}  // namespace

void SearchField(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                 const BlockGrid& grid, const SearchHints& hints, int32_t lambda, MotionField& out) {
    auto blockAt = [&](int32_t bx, int32_t by) {
        return BlockCost(dsp, target, reference, 4 * bx - 4, 4 * by - 4, lambda);
    };
    // The anchors, every second block each way (those on the 8-pixel
    // grid of the picture, which do not overlap), get the full search.
    for (int32_t by = 1; by < grid.rows; by += 2) {
        for (int32_t bx = 1; bx < grid.cols; bx += 2) {
            const int32_t index = by * grid.cols + bx;
            Vector predictors[5];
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
            // Costs grow with the distance from the neighbours' median, so
            // that noise does not pull flat areas' vectors apart.
            Vector centre{};
            if (count >= 3) {
                auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
                centre.x2 = static_cast<int16_t>(median(predictors[0].x2, predictors[1].x2, predictors[2].x2));
                centre.y2 = static_cast<int16_t>(median(predictors[0].y2, predictors[1].y2, predictors[2].y2));
            } else if (count >= 1) {
                centre = predictors[0];
            }
            Best best;
            SearchBlock(BlockCost(dsp, target, reference, 4 * bx - 4, 4 * by - 4, lambda, centre), predictors, count,
                        best);
            out.vectors[index] = best.v;
            out.sads[index] = best.sad;
        }
    }
    // Every other block lies half over its anchors: it takes the best of
    // their vectors.
    for (int32_t by = 0; by < grid.rows; ++by) {
        for (int32_t bx = 0; bx < grid.cols; ++bx) {
            if ((bx & 1) && (by & 1)) continue;
            const int32_t index = by * grid.cols + bx;
            const BlockCost block = blockAt(bx, by);
            Best best;
            // The anchors next to it: left/right when bx is even, above/below when by is even.
            const int32_t xs[2] = {bx & 1 ? bx : bx - 1, bx & 1 ? bx : bx + 1};
            const int32_t ys[2] = {by & 1 ? by : by - 1, by & 1 ? by : by + 1};
            for (int32_t y : ys) {
                for (int32_t x : xs) {
                    if (x < 1 || y < 1 || x >= grid.cols || y >= grid.rows) continue;
                    best.Try(block, out.vectors[y * grid.cols + x]);
                }
            }
            if (best.triedCount == 0) best.Try(block, Vector{});
            out.vectors[index] = best.v;
            out.sads[index] = best.sad;
        }
    }
}

}  // namespace quality
