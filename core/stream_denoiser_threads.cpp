// The plug-in's filter on several threads, outside the plug-in: each step
// writes what one thread alone would, so the bytes are those of one thread.
#include "core/stream_denoiser.h"
#include "pixfmt/pixfmt.h"

namespace core {

namespace {

// Rows of a band of the split and the pack, and block rows of a band of the
// compensated filter: a fixed layout, whatever the thread count.
constexpr int32_t kSplitRows = 16;
constexpr int32_t kBandBlockRows = 2;

int32_t BandsOf(int32_t rows, int32_t perBand) { return (rows + perBand - 1) / perBand; }

}  // namespace

// Each plane's search and analysis touch that plane's processor only (and
// its own threshold): luma on one thread, the chroma planes on another.
// A planar frame's planes are copied in by the same jobs; a packed frame
// is split first, in bands of rows.
void StreamDenoiser::AnalyseInParallel(const PlanarFrame* planar, const bool motionCompensated[3],
                                       PendingFilter pending[3]) {
    jobs_->ForEach(planeCount_ > 1 ? 2 : 1, [&](int32_t job) {
        const int first = job == 0 ? 0 : 1, last = job == 0 ? 1 : planeCount_;
        for (int p = first; p < last; ++p) {
            if (planar != nullptr) {
                CopyIn(*planar, p, motionCompensated[p]);
            } else {
                PreparePlane(p, motionCompensated[p]);
            }
            pending[p] = AnalysePlane(p, motionCompensated[p]);
        }
    });
}

void StreamDenoiser::SplitAndAnalyseInParallel(const uint8_t* packed, const bool motionCompensated[3],
                                               PendingFilter pending[3]) {
    const pixfmt::Geometry geometry{width_, height_};
    jobs_->ForEach(BandsOf(height_, kSplitRows), [&](int32_t band) {
        pixfmt::SplitPlaneRows(packed, geometry, processors_[kPlaneY].current, processors_[kPlaneU].current,
                               processors_[kPlaneV].current, band * kSplitRows, kSplitRows);
    });
    AnalyseInParallel(nullptr, motionCompensated, pending);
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
