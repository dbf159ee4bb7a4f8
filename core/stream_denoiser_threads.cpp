// The plug-in's filter on several threads, outside the plug-in: each step
// writes what one thread alone would, so the bytes are those of one thread.
#include "core/stream_denoiser.h"

#include "engine/engine_dsp.h"
#include "pixfmt/pixfmt.h"

namespace core {

namespace {

// Rows of a band of the split and the pack, and block rows of a band of the
// compensated filter: a fixed layout, whatever the thread count.
constexpr int32_t kSplitRows = 16;
constexpr int32_t kBandBlockRows = 2;

int32_t BandsOf(int32_t rows, int32_t perBand) { return (rows + perBand - 1) / perBand; }

// The rows of a plane's share of a band of kSplitRows frame rows: a
// subsampled plane's bands are as many, each of fewer rows.
int32_t PlaneBandRows(int32_t planeHeight, int32_t frameHeight) {
    return (planeHeight * kSplitRows + frameHeight - 1) / frameHeight;
}

}  // namespace

// A packed frame's split, in bands of rows, then what each plane needs of
// its own rows.
void StreamDenoiser::SplitAndPrepareInParallel(const uint8_t* packed, const bool motionCompensated[3]) {
    const pixfmt::Geometry geometry{width_, height_};
    jobs_->ForEach(BandsOf(height_, kSplitRows), [&](int32_t band) {
        pixfmt::SplitPlaneRows(packed, geometry, processors_[kPlaneY].current, processors_[kPlaneU].current,
                               processors_[kPlaneV].current, band * kSplitRows, kSplitRows);
    });
    PrepareRowsInParallel(motionCompensated);
}

// A planar frame's planes copied in, in bands of rows, then the same.
void StreamDenoiser::CopyInInParallel(const PlanarFrame& frame, const bool motionCompensated[3]) {
    jobs_->ForEach(BandsOf(height_, kSplitRows), [&](int32_t band) {
        for (int p = 0; p < planeCount_; ++p) {
            const int32_t rows = PlaneBandRows(processors_[p].current.height, height_);
            CopyRowsIn(frame, p, band * rows, (band + 1) * rows);
        }
    });
    PrepareRowsInParallel(motionCompensated);
}

// Once every row is in (a smoothed row reads the rows next to it, hence a
// batch of its own).
void StreamDenoiser::PrepareRowsInParallel(const bool motionCompensated[3]) {
    jobs_->ForEach(BandsOf(height_, kSplitRows), [&](int32_t band) {
        for (int p = 0; p < planeCount_; ++p) {
            const int32_t rows = PlaneBandRows(processors_[p].current.height, height_);
            PrepareRows(p, motionCompensated[p], band * rows, rows);
        }
    });
}

// Each plane's search as a wavefront over its block rows, then its analysis,
// whose statistics read the whole field, and the refinement in bands.
void StreamDenoiser::SearchAndAnalyseInParallel(const bool motionCompensated[3], PendingFilter pending[3]) {
    for (int p = 0; p < planeCount_; ++p) {
        engine::ChannelProcessor& proc = processors_[p];
        if (motionCompensated[p]) {
            engine::EstimateMotionWith(engine::ActiveDsp(), proc, SearchCurrent(p), SearchReference(p), proc.motion,
                                       *jobs_, searchProgress_);
        }
        pending[p] = AnalyseSearchedPlane(p, motionCompensated[p], *jobs_);
    }
}

// The compensated filter's block rows write their own rows only.
void StreamDenoiser::FilterAndPackInParallel(uint8_t* packed, int32_t packedRows, const PendingFilter pending[3]) {
    jobs_->ForEach(BandsOf((height_ + 7) / 8, kBandBlockRows), [&](int32_t band) {
        FilterAndPackRows(packed, packedRows, pending, band * kBandBlockRows, (band + 1) * kBandBlockRows);
    });
}

void StreamDenoiser::FilterAndCopyOutInParallel(const PlanarFrame& frame, const PendingFilter pending[3]) {
    int32_t start[4] = {};
    for (int p = 0; p < planeCount_; ++p) {
        const int32_t blockRows = (PlaneSizeOf(layout_, width_, height_, p).height + 7) / 8;
        start[p + 1] = start[p] + BandsOf(blockRows, kBandBlockRows);
    }
    jobs_->ForEach(start[planeCount_], [&](int32_t band) {
        int p = 0;
        while (band >= start[p + 1]) ++p;
        const int32_t first = (band - start[p]) * kBandBlockRows;
        FilterAndCopyOutRows(frame, p, pending[p], RowsOut(p), first, first + kBandBlockRows);
    });
}

}  // namespace core
