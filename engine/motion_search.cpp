// Predictive gradient-descent block motion search.
#include <cassert>

#include "engine/engine.h"
#include "engine/engine_dsp.h"
#include "engine/engine_internal.h"

namespace engine {

// The descent as the rule states it: the cost gradient from the probes at
// + (1, 0) and + (0, 1), the candidate the rounded step along it.
void search_block_c(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, int32_t startX, int32_t startY,
                    int32_t limit, SearchResult* out) noexcept {
    // The start must already lie in range: its cost and its two probes are read before any range
    // check.
    assert(limit >= 1 && InSearchRange(startX, startY, limit));
    auto cost = [&](Vector v) { return sad_8x8_c(cur, ref + v.y * stride + v.x, stride); };
    // Both differences are taken in unsigned arithmetic and then cast, so a cheaper probe gives a
    // negative component: costs 100 at v, 90 to the right and 120 below give (-10, 20).
    auto downhill = [&](Vector v, uint32_t at) {
        return GradientDirection(static_cast<int32_t>(cost({v.x + 1, v.y}) - at),
                                 static_cast<int32_t>(cost({v.x, v.y + 1}) - at));
    };
    Vector best{startX, startY};
    uint32_t bestCost = cost(best);
    Direction gradient = downhill(best, bestCost);
    // Step 2 until the first failure, then step 1 until the second.
    for (int32_t step = 2; step >= 1;) {
        // The step is negated so the candidate lies against the gradient, where the cost should
        // fall.
        const Vector candidate = Candidate(best, -static_cast<float>(step), gradient);
        // An out-of-range candidate ends the whole search at once, even at step 2; step 1 is not
        // tried.
        if (!InSearchRange(candidate.x, candidate.y, limit)) break;
        const uint32_t candidateCost = cost(candidate);
        // Only a strict improvement is taken; an equal cost counts as a failure. Each success
        // lowers bestCost and each failure lowers step, so the loop ends.
        if (candidateCost < bestCost) {
            best = candidate;
            bestCost = candidateCost;
            // The gradient is measured again only after a move; after a failure the shorter step
            // follows the same direction from the same spot.
            gradient = downhill(best, bestCost);
        } else {
            --step;
        }
    }
    out->dx = best.x;
    out->dy = best.y;
    out->cost = bestCost;
}

void search_field_c(const Plane& current, const Plane& reference, const VectorField& motion, int32_t limit,
                    uint32_t neighbourLimit, int32_t firstRow, int32_t lastRow,
                    base::RowProgress* progress) noexcept {
    for (int32_t by = firstRow; by < lastRow; ++by) {
        int32_t seen = 0;
        for (int32_t bx = 0; bx < motion.width; ++bx) {
            // With a tracker, waits on the progress published by the job searching the row above
            // before the prediction reads it.
            AwaitAbove(progress, by, bx, motion.width, seen);
            Vector start = PredictVector(motion, bx, by, neighbourLimit);
            // A predicted start out of range falls back to the zero vector rather than being
            // clamped.
            if (!InSearchRange(start.x, start.y, limit)) start = {0, 0};
            SearchResult found;
            search_block_c(BlockAt(current, bx, by), BlockAt(reference, bx, by), current.stride, start.x, start.y,
                           limit, &found);
            BlockMotion& rec = Record(motion, bx, by);
            rec.dx = found.dx;
            rec.dy = found.dy;
            // An 8x8 sum of absolute differences is at most 64 * 255 = 16320, so it fits the
            // signed field.
            rec.cost = static_cast<int32_t>(found.cost);
            rec.valid = 1;
            // Publishes bx + 1, the count of this row's blocks already stored, which the row below
            // waits on.
            if (progress != nullptr) progress->Publish(by, bx + 1);
        }
    }
}

namespace {

// The search's limit for these planes, or 0 when it cannot probe them
// safely, in which case every record is cleared: no block is filtered.
int32_t SearchLimit(const ChannelProcessor& processor, const Plane& current, const Plane& reference,
                    const VectorField& motion) {
    // A field with no records gives 0 with nothing to clear.
    if (motion.width <= 0 || motion.height <= 0 || motion.origin == nullptr) return 0;
    const int32_t limit = processor.border;  // candidates lie strictly inside (-limit, limit)
    if (limit >= 1 && MotionGeometryOk(current, reference, motion, limit)) return limit;
    for (int32_t by = 0; by < motion.height; ++by) {
        for (int32_t bx = 0; bx < motion.width; ++bx) Record(motion, bx, by) = BlockMotion{};
    }
    return 0;
}

}  // namespace

void EstimateMotionWith(const EngineDsp& dsp, ChannelProcessor& processor, const Plane& current,
                        const Plane& reference, VectorField& motion) {
    const int32_t limit = SearchLimit(processor, current, reference, motion);
    if (limit == 0) return;
    // Every row in one call and no tracker, so no block waits; the neighbour limit is twice
    // meanUpperBin, 600 for a mean of 300.
    dsp.search_field(current, reference, motion, limit, 2u * static_cast<uint32_t>(processor.meanUpperBin), 0,
                     motion.height, nullptr);
}

void EstimateMotionWith(const EngineDsp& dsp, ChannelProcessor& processor, const Plane& current,
                        const Plane& reference, VectorField& motion, base::JobRunner& jobs,
                        base::RowProgress& progress) {
    const int32_t limit = SearchLimit(processor, current, reference, motion);
    if (limit == 0) return;
    // The tracker needs a slot for each block row.
    assert(progress.Rows() >= motion.height);
    const uint32_t neighbourLimit = 2u * static_cast<uint32_t>(processor.meanUpperBin);
    // Cleared before any job starts, so counts left from the last field cannot let a row run ahead
    // of the one above it.
    progress.Clear();
    // Rows dealt out in turn: each waits only for the one before it.
    jobs.ForEach(
        motion.height,
        [&](int32_t row) {
            // Each job searches exactly one row and publishes into the shared tracker.
            dsp.search_field(current, reference, motion, limit, neighbourLimit, row, row + 1, &progress);
        },
        base::Split::kInterleaved);
}

// The serial form, with the kernels ActiveDsp selects.
void ChannelProcessor::EstimateMotion(const Plane& current, const Plane& reference, VectorField& motion) {
    EstimateMotionWith(ActiveDsp(), *this, current, reference, motion);
}

}  // namespace engine
