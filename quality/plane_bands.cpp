#include "quality/plane_bands.h"

namespace quality {

void FinishPlanes(base::JobRunner& jobs, const QualityDsp& dsp, PaddedPlane* const* planes, int32_t count) {
    PaddedPlane* halfPel[3] = {};
    int32_t halfPelCount = 0;
    int32_t zero[3] = {}, heights[3] = {}, firstV[3] = {}, lastV[3] = {};
    for (int32_t p = 0; p < count; ++p) {
        if (!planes[p]->HasHalfPel()) continue;
        halfPel[halfPelCount] = planes[p];
        heights[halfPelCount] = planes[p]->Height();
        firstV[halfPelCount] = -PaddedPlane::HalfPelRowsV();
        lastV[halfPelCount] = planes[p]->Height() + PaddedPlane::HalfPelRowsV();
        ++halfPelCount;
    }
    // The margin above and below each plane first, each by one job that then
    // runs the horizontal pass over that margin's rows; the picture's own
    // rows of the pass in bands beside them (they read no margin row).
    const PlaneBands middle(halfPelCount, zero, heights);
    jobs.ForEach(2 * count + middle.Count(), [&](int32_t job) {
        if (job < 2 * count) {
            PaddedPlane& plane = *planes[job / 2];
            const int32_t reach = PaddedPlane::HalfPelRowsH();
            if (job % 2 == 0) {
                plane.ExtendAbove();
                if (plane.HasHalfPel()) plane.HalfPelH(dsp, -reach, 0);
            } else {
                plane.ExtendBelow();
                if (plane.HasHalfPel()) plane.HalfPelH(dsp, plane.Height(), plane.Height() + reach);
            }
            return;
        }
        const int32_t band = job - 2 * count;
        int32_t p = 0;
        while (band >= middle.start[p + 1]) ++p;
        const int32_t y0 = (band - middle.start[p]) * kBandRows;
        const int32_t y1 = y0 + kBandRows < heights[p] ? y0 + kBandRows : heights[p];
        halfPel[p]->HalfPelH(dsp, y0, y1);
    });
    if (halfPelCount == 0) return;
    PlaneBands(halfPelCount, firstV, lastV).Run(jobs, [&](int32_t p, int32_t y0, int32_t y1) {
        halfPel[p]->HalfPelV(dsp, y0, y1);
    });
}

}  // namespace quality
