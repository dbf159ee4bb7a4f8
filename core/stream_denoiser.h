#pragma once
// The plug-in's filter for one video stream: the three channel processors,
// the settings in force, the scratch frame and the demo split, with no
// state shared with any other stream. Several instances may run in one
// process, each on its own thread; one instance is used by one thread at a
// time (its owner serialises the calls).
#include <cstdint>

#include "base/job_runner.h"
#include "base/row_progress.h"
#include "core/filter.h"
#include "core/frame.h"
#include "core/options.h"
#include "demo/demo.h"
#include "engine/engine.h"

namespace core {

// Frames the engine is built for: at least one 8-pixel group per row, and
// planes whose sizes fit the 32-bit plane members comfortably.
constexpr int32_t kMinWidth = 8;
constexpr int32_t kMaxSide = engine::kMaxPlaneSide;

bool GeometrySupported(int32_t width, int32_t height);

class StreamDenoiser {
public:
    StreamDenoiser() = default;
    ~StreamDenoiser();
    StreamDenoiser(const StreamDenoiser&) = delete;
    StreamDenoiser& operator=(const StreamDenoiser&) = delete;

    // Allocates every buffer for frames of `layout` at width x height, and
    // ends the demo split. Histories and statistics carry over from the
    // previous stream, as a host's do. False when the geometry is not
    // supported or memory is short: frames are then refused until the next
    // successful Start.
    bool Start(FrameLayout layout, int32_t width, int32_t height);
    // Frees the scratch frame; the planes stay for a later Start. A layout
    // that works through the scratch frame refuses frames until then.
    void Stop();
    // Refuses frames until the next successful Start.
    void Refuse() { ready_ = false; }
    bool Ready() const { return ready_; }
    FrameLayout Layout() const { return layout_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    // The settings in force: read at every frame; the automatic threshold
    // rewrites a plane's threshold here (and says so in the report).
    void Apply(const Options& options) { options_ = options; }
    const Options& Settings() const { return options_; }
    // Several threads outside the plug-in: bands of rows, each plane's
    // search as a wavefront over its block rows, with the same bytes as one
    // thread. nullptr (the default, and the plug-in's) keeps all on the
    // caller's thread, band after band while each is in the cache. The
    // runner must outlive the stream.
    void UseJobs(base::JobRunner* jobs) { jobs_ = jobs; }

    // Seeds each plane's noise history from its threshold, as at a change
    // of TV channel or the start of a fresh sequence.
    void SeedNoiseHistories();
    // Forgets the pictures (not the statistics), as a new Start would,
    // allocating nothing.
    void ClearPictures();

    // Denoises one frame of a packed layout in place. False (frame untouched)
    // when not Ready or the layout is planar.
    bool ProcessPacked(uint8_t* frame);
    // Denoises one frame of a planar layout in place. False (frame untouched)
    // when not Ready, the layout is packed, or a plane is missing or its
    // stride is shorter than its width.
    bool ProcessPlanar(const PlanarFrame& frame);

    // The measurements of the last frame processed.
    const PlaneReport& Report(int plane) const { return reports_[plane]; }

    // Whether the demo boundary gets its line (a host whose frame format is
    // not one the line knows gets the split without it).
    bool drawSplitLine = true;

    // The channel processors, for inspection by tests and statistics.
    const engine::ChannelProcessor& Processor(int plane) const { return processors_[plane]; }
    engine::ChannelProcessor& Processor(int plane) { return processors_[plane]; }
    const uint8_t* Scratch() const { return scratch_; }

private:
    struct PendingFilter {
        bool due;
        int32_t threshold;
    };

    void ClearReports(int first);
    void ReadSwitches(bool motionCompensated[3]) const;
    int32_t FilteredWidth(int plane) const;
    const engine::Plane& SearchCurrent(int plane) const;
    const engine::Plane& SearchReference(int plane) const;
    PendingFilter AnalysePlane(int plane, bool motionCompensated);
    PendingFilter AnalyseSearchedPlane(int plane, bool motionCompensated, base::JobRunner& jobs);
    void SplitPlanesAndPrepare(const uint8_t* packed, const bool motionCompensated[3]);
    void PreparePlane(int plane, bool motionCompensated);
    void PrepareRows(int plane, bool motionCompensated, int32_t first, int32_t count);
    void FilterAndPackRows(uint8_t* packed, int32_t packedRows, const PendingFilter pending[3],
                           int32_t firstBlockRow, int32_t lastBlockRow);
    void CopyIn(const PlanarFrame& frame, int plane, bool motionCompensated);
    void CopyRowsIn(const PlanarFrame& frame, int plane, int32_t first, int32_t last);
    void FilterAndCopyOut(const PlanarFrame& frame, int plane, const PendingFilter& pending, int32_t rows);
    void FilterAndCopyOutRows(const PlanarFrame& frame, int plane, const PendingFilter& pending, int32_t rows,
                              int32_t firstBlockRow, int32_t lastBlockRow);
    int32_t RowsOut(int plane) const;
    // The same work on several threads (stream_denoiser_threads.cpp).
    void CopyInInParallel(const PlanarFrame& frame, const bool motionCompensated[3]);
    void SplitAndPrepareInParallel(const uint8_t* packed, const bool motionCompensated[3]);
    void PrepareRowsInParallel(const bool motionCompensated[3]);
    void SearchAndAnalyseInParallel(const bool motionCompensated[3], PendingFilter pending[3]);
    void FilterAndPackInParallel(uint8_t* packed, int32_t packedRows, const PendingFilter pending[3]);
    void FilterAndCopyOutInParallel(const PlanarFrame& frame, const PendingFilter pending[3]);
    void SwapFrames();
    void MarkSplitPlanar(const PlanarFrame& frame);

    Options options_;
    base::JobRunner* jobs_ = nullptr;
    base::RowProgress searchProgress_;  // the threaded search's wavefront, one slot per block row
    engine::ChannelProcessor processors_[3];
    int planeCount_ = 3;
    FrameLayout layout_ = FrameLayout::kPacked422;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool ready_ = false;
    uint8_t* scratch_ = nullptr;  // the packed form of a BGR frame
    demo::DrawingSurface surface_;
    PlaneReport reports_[3];
};

}  // namespace core
