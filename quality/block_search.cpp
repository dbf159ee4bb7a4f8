#include "quality/block_search.h"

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
              int32_t lambda)
        : dsp_(dsp), reference_(reference), cur_(target.At(0, x, y)), curStride_(target.Stride()), x_(x), y_(y),
          lambda_(lambda) {}

    uint32_t Sad(Vector v) const {
        return dsp_.sad_block(cur_, curStride_, DisplacedBlock(reference_, x_, y_, v), reference_.Stride(), 8, 8);
    }
    uint32_t Cost(Vector v, uint32_t sad) const {
        return sad + static_cast<uint32_t>(lambda_ * (std::abs(v.x2) + std::abs(v.y2)));
    }

private:
    const QualityDsp& dsp_;
    const PaddedPlane& reference_;
    const uint8_t* cur_;
    ptrdiff_t curStride_;
    int32_t x_, y_, lambda_;
};

struct Best {
    Vector v;
    uint32_t sad = 0;
    uint32_t cost = UINT32_MAX;
    // Tries v; true when it became the best.
    bool Try(const BlockCost& block, Vector candidate) {
        if (candidate == v && cost != UINT32_MAX) return false;
        const uint32_t s = block.Sad(candidate);
        const uint32_t c = block.Cost(candidate, s);
        if (c >= cost) return false;
        v = candidate;
        sad = s;
        cost = c;
        return true;
    }
};

}  // namespace

void SearchField(const QualityDsp& dsp, const PaddedPlane& target, const PaddedPlane& reference,
                 const BlockGrid& grid, const SearchHints& hints, int32_t lambda, MotionField& out) {
    for (int32_t by = 0; by < grid.rows; ++by) {
        for (int32_t bx = 0; bx < grid.cols; ++bx) {
            const int32_t index = by * grid.cols + bx;
            const BlockCost block(dsp, target, reference, 4 * bx - 4, 4 * by - 4, lambda);
            Best best;
            best.Try(block, Vector{});
            if (bx > 0) best.Try(block, out.vectors[index - 1]);
            if (by > 0) {
                best.Try(block, out.vectors[index - grid.cols]);
                if (bx + 1 < grid.cols) best.Try(block, out.vectors[index - grid.cols + 1]);
            }
            if (hints.previous != nullptr) best.Try(block, hints.previous->vectors[index]);
            if (hints.scaled != nullptr) {
                const Vector s = hints.scaled->vectors[index];
                best.Try(block, Clamped(s.x2 * hints.scale, s.y2 * hints.scale));
            }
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
            out.vectors[index] = best.v;
            out.sads[index] = best.sad;
        }
    }
}

}  // namespace quality
