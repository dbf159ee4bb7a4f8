#pragma once
// The fixed bands of rows that the high-quality filter's row-by-row steps
// are split into. The layout depends on the picture alone, never on how
// many threads take the bands, and every step that runs in bands writes
// each output row from one band only, so the output is the same for any
// thread count.
#include <cstdint>

#include "base/job_runner.h"
#include "quality/padded_plane.h"

namespace quality {

// Rows a band holds: enough work to outweigh claiming it, few enough that
// the last band does not leave the other threads idle for long.
constexpr int32_t kBandRows = 16;

// Rows [first[p], last[p]) of up to three planes, as bands of bandRows
// (kBandRows unless a step's rows are few and long).
struct PlaneBands {
    int32_t planes = 0;
    int32_t bandRows = kBandRows;
    int32_t first[3] = {};
    int32_t last[3] = {};
    int32_t start[4] = {};  // the first band of each plane; start[planes] is the total

    PlaneBands(int32_t planeCount, const int32_t* firstRows, const int32_t* lastRows, int32_t rowsPerBand = kBandRows)
        : planes(planeCount), bandRows(rowsPerBand) {
        for (int32_t p = 0; p < planes; ++p) {
            first[p] = firstRows[p];
            last[p] = lastRows[p];
            start[p + 1] = start[p] + (last[p] - first[p] + bandRows - 1) / bandRows;
        }
    }
    int32_t Count() const { return start[planes]; }

    // f(plane, y0, y1) for every band, on `jobs`.
    template <typename F>
    void Run(base::JobRunner& jobs, F&& f) const {
        jobs.ForEach(Count(), [&](int32_t band) {
            int32_t p = 0;
            while (band >= start[p + 1]) ++p;
            const int32_t y0 = first[p] + (band - start[p]) * bandRows;
            const int32_t y1 = y0 + bandRows < last[p] ? y0 + bandRows : last[p];
            f(p, y0, y1);
        });
    }
};

// Finish() of `count` planes whose rows and side margins are written, in
// bands: the margins above and below, then the half-pixel planes' passes.
void FinishPlanes(base::JobRunner& jobs, const QualityDsp& dsp, PaddedPlane* const* planes, int32_t count);

}  // namespace quality
