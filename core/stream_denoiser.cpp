#include "core/stream_denoiser.h"

#include <cstring>

#include "demo/blend.h"
#include "engine/engine_dsp.h"
#include "engine/aligned_buffer.h"
#include "pixfmt/pixfmt.h"

namespace core {

namespace {

// Single-precision constants whose exact values the results depend on.
constexpr float kSeedFactor = 6.6666665f;      // 0x40D55555, nearest single to 20/3
constexpr float kAutoThresholdFactor = 0.15f;  // 0x3E19999A

// The split line of the demo: white, 60% opaque.
constexpr uint32_t kSplitColour = 0xFFFFFF;
constexpr int32_t kSplitOpacity = 60;

// The luma search works on vertically smoothed planes.
constexpr bool kSmoothFirst[3] = {true, false, false};

}  // namespace

bool GeometrySupported(int32_t width, int32_t height) {
    return width >= kMinWidth && width <= kMaxSide && height >= 1 && height <= kMaxSide;
}

StreamDenoiser::~StreamDenoiser() { Stop(); }

bool StreamDenoiser::Start(FrameLayout layout, int32_t width, int32_t height) {
    ready_ = false;
    layout_ = layout;
    width_ = width;
    height_ = height;
    options_.demo = false;
    // A caller that skipped Stop must not leak the scratch frame.
    engine::AlignedFree(scratch_);
    scratch_ = nullptr;
    surface_.SetGeometry(width, height, layout == FrameLayout::kBgr24BottomUp ? 1 : 0);
    if (!GeometrySupported(width, height)) return false;

    planeCount_ = layout == FrameLayout::kGray ? 1 : 3;
    bool ok = true;
    for (int p = 0; p < planeCount_; ++p) {
        const PlaneSize size = PlaneSizeOf(layout, width, height, p);
        ok = processors_[p].Allocate(size.width, size.height, 8, 8) && ok;
    }
    // Luma has the most block rows of any plane.
    const int32_t blockRows = processors_[kPlaneY].motion.height;
    if (ok && searchProgress_.Rows() < blockRows) ok = searchProgress_.Resize(blockRows);
    if (ok && layout == FrameLayout::kBgr24BottomUp) {
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
        scratch_ = static_cast<uint8_t*>(engine::AlignedAlloc(bytes));
        ok = scratch_ != nullptr;
    }
    ready_ = ok;
    return ok;
}

void StreamDenoiser::Stop() {
    engine::AlignedFree(scratch_);
    scratch_ = nullptr;
    if (layout_ == FrameLayout::kBgr24BottomUp) ready_ = false;
}

void StreamDenoiser::SeedNoiseHistories() {
    for (int p = 0; p < 3; ++p) {
        const double seed = static_cast<double>(options_.threshold[p]) * static_cast<double>(kSeedFactor);
        processors_[p].SeedNoiseHistory(engine::Trunc(seed));
    }
}

// Nothing measured from plane `first` on; the threshold in force is still told.
void StreamDenoiser::ClearReports(int first) {
    for (int p = first; p < 3; ++p) {
        reports_[p] = PlaneReport{};
        reports_[p].threshold = options_.threshold[p];
    }
}

void StreamDenoiser::ClearPictures() {
    for (int p = 0; p < planeCount_; ++p) processors_[p].ClearPictures();
}

void StreamDenoiser::ReadSwitches(bool motionCompensated[3]) const {
    for (int p = 0; p < 3; ++p) motionCompensated[p] = p < planeCount_ && options_.motionCompensation[p];
}

// The planes a plane's search compares.
const engine::Plane& StreamDenoiser::SearchCurrent(int p) const {
    return kSmoothFirst[p] ? processors_[p].smoothedCurrent : processors_[p].current;
}
const engine::Plane& StreamDenoiser::SearchReference(int p) const {
    return kSmoothFirst[p] ? processors_[p].smoothedPrevious : processors_[p].previous;
}

// The search, the analysis and the automatic threshold of a plane; its
// compensated filter is left to the caller's band loop.
StreamDenoiser::PendingFilter StreamDenoiser::AnalysePlane(int p, bool motionCompensated) {
    if (motionCompensated) processors_[p].EstimateMotion(SearchCurrent(p), SearchReference(p), processors_[p].motion);
    return AnalyseSearchedPlane(p, motionCompensated, base::Serial());
}

// The same once the plane's search has filled its motion field, with the
// refinement's passes on `jobs`.
StreamDenoiser::PendingFilter StreamDenoiser::AnalyseSearchedPlane(int p, bool motionCompensated,
                                                                   base::JobRunner& jobs) {
    engine::ChannelProcessor& proc = processors_[p];
    PlaneReport& report = reports_[p];
    report = PlaneReport{};
    report.threshold = options_.threshold[p];
    if (!motionCompensated) return {false, 0};

    engine::AnalyseMotionWith(engine::ActiveDsp(), proc, SearchCurrent(p), SearchReference(p), proc.motion, jobs);
    report.analysed = true;

    if (options_.autoThreshold[p]) {
        const int32_t automatic =
            engine::Trunc(static_cast<double>(proc.noiseLevel) * static_cast<double>(kAutoThresholdFactor));
        options_.threshold[p] = automatic > 100 ? 100 : automatic;
        report.thresholdSet = true;
    }
    report.threshold = options_.threshold[p];
    report.meanSnr = proc.meanSnr;
    report.frameSnr = proc.frameSnr;
    report.noiseLevel = proc.noiseLevel;
    report.sceneChange = proc.sceneChange;
    return {proc.sceneChange == 0, options_.threshold[p]};
}

void StreamDenoiser::SwapFrames() {
    for (int p = 0; p < planeCount_; ++p) engine::SwapPlanes(processors_[p].current, processors_[p].previous);
    engine::SwapPlanes(processors_[kPlaneY].smoothedCurrent, processors_[kPlaneY].smoothedPrevious);
}

// The part of each plane's work that needs only its own rows, done band by
// band right after the split while the band is still in the cache: the whole
// temporal filter of a plane without motion compensation, and the smoothing
// that the luma search works on.
void StreamDenoiser::SplitPlanesAndPrepare(const uint8_t* packed, const bool motionCompensated[3]) {
    constexpr int32_t kBand = 16;
    const pixfmt::Geometry geometry{width_, height_};
    engine::ChannelProcessor* procs = processors_;
    int32_t smoothedRows = 0;
    for (int32_t r0 = 0; r0 < height_; r0 += kBand) {
        pixfmt::SplitPlaneRows(packed, geometry, procs[kPlaneY].current, procs[kPlaneU].current,
                               procs[kPlaneV].current, r0, kBand);
        // A smoothed row needs the split row below it.
        const int32_t smoothable = r0 + kBand >= height_ ? height_ : r0 + kBand - 1;
        for (int p = 0; p < 3; ++p) {
            engine::ChannelProcessor& proc = procs[p];
            if (!motionCompensated[p]) {
                engine::TemporalFilterRows(proc.current, proc.previous, options_.threshold[p], r0, kBand);
            } else if (kSmoothFirst[p]) {
                engine::SmoothVerticallyRows(proc.current, proc.smoothedCurrent, smoothedRows,
                                             smoothable - smoothedRows);
            }
        }
        smoothedRows = smoothable;
    }
}

// The compensated filters of block rows [firstBlockRow, lastBlockRow), one
// block row of every plane at a time, each band packed into the frame as soon
// as it is final, while it is still in the cache.
void StreamDenoiser::FilterAndPackRows(uint8_t* packed, int32_t packedRows, const PendingFilter pending[3],
                                       int32_t firstBlockRow, int32_t lastBlockRow) {
    const pixfmt::Geometry packing{width_, packedRows};
    engine::ChannelProcessor* procs = processors_;
    for (int32_t r0 = 8 * firstBlockRow; r0 < height_ && r0 < 8 * lastBlockRow; r0 += 8) {
        for (int p = 0; p < 3; ++p) {
            if (!pending[p].due) continue;
            engine::ChannelProcessor& proc = procs[p];
            engine::CompensatedTemporalFilterRows(proc.current, proc.previous, proc.motion, 8, 8, pending[p].threshold,
                                                  r0 / 8, 1);
        }
        pixfmt::PackPlaneRows(packed, packing, procs[kPlaneY].current, procs[kPlaneU].current,
                              procs[kPlaneV].current, r0, 8);
    }
}

bool StreamDenoiser::ProcessPacked(uint8_t* frame) {
    if (!ready_ || frame == nullptr || !IsPacked(layout_)) return false;
    if (!options_.enabled) {
        ClearReports(0);
        return true;
    }
    const pixfmt::Geometry full{width_, height_};
    uint8_t* packed = frame;
    if (layout_ == FrameLayout::kBgr24BottomUp) {
        pixfmt::RgbToPacked(frame, scratch_, full);
        packed = scratch_;
    }
    bool motionCompensated[3];
    ReadSwitches(motionCompensated);

    PendingFilter pending[3];
    const bool split = options_.demo;
    const int32_t packedRows = split ? height_ / 2 : height_;
    if (jobs_ != nullptr) {
        SplitAndPrepareInParallel(packed, motionCompensated);
        SearchAndAnalyseInParallel(motionCompensated, pending);
        FilterAndPackInParallel(packed, packedRows, pending);
    } else {
        SplitPlanesAndPrepare(packed, motionCompensated);
        for (int p = 0; p < 3; ++p) pending[p] = AnalysePlane(p, motionCompensated[p]);
        FilterAndPackRows(packed, packedRows, pending, 0, (height_ + 7) / 8);
    }
    SwapFrames();

    if (layout_ == FrameLayout::kBgr24BottomUp) pixfmt::PackedToRgb(scratch_, frame, full);
    if (split && drawSplitLine) {
        surface_.pixels = frame;
        const int32_t r = height_ / 2 - 1;
        surface_.DrawLine(0, r, width_, r, 0, kSplitColour, kSplitOpacity);
        surface_.DrawLine(0, r + 1, width_, r + 1, 0, kSplitColour, kSplitOpacity);
        surface_.pixels = nullptr;
    }
    return true;
}

// The columns of plane `plane` that the filters take: those of whole groups
// of 8 picture pixels, as the packed split takes them, so that a planar frame
// gives the packed frame's results whatever its width. The rest pass through.
int32_t StreamDenoiser::FilteredWidth(int plane) const {
    const int32_t groups = width_ / 8;
    return plane == kPlaneY ? groups * 8 : groups * 4;
}

// A planar frame's plane into the processor's current plane, followed by the
// work that needs only that plane's rows, as the packed split does it.
void StreamDenoiser::CopyIn(const PlanarFrame& frame, int p, bool motionCompensated) {
    CopyRowsIn(frame, p, 0, processors_[p].current.height);
    PreparePlane(p, motionCompensated);
}

// Rows [first, last) of a planar frame's plane into the processor's current
// plane (clipped to the plane).
void StreamDenoiser::CopyRowsIn(const PlanarFrame& frame, int p, int32_t first, int32_t last) {
    engine::Plane& plane = processors_[p].current;
    const PlaneView& view = frame.planes[p];
    const size_t rowBytes = static_cast<size_t>(FilteredWidth(p));
    for (int32_t y = first; y < last && y < plane.height; ++y) {
        std::memcpy(plane.Row(y), view.data + static_cast<ptrdiff_t>(y) * view.stride, rowBytes);
    }
}

// What a plane needs of its own rows only, once they are all in.
void StreamDenoiser::PreparePlane(int p, bool motionCompensated) {
    PrepareRows(p, motionCompensated, 0, processors_[p].current.height);
}

// The same for rows [first, first + count) (clipped to the plane): the
// temporal filter of a plane without motion compensation, or the smoothing
// its search works on (which reads the rows next to them).
void StreamDenoiser::PrepareRows(int p, bool motionCompensated, int32_t first, int32_t count) {
    engine::ChannelProcessor& proc = processors_[p];
    if (!motionCompensated) {
        engine::TemporalFilterRows(proc.current, proc.previous, options_.threshold[p], first, count);
    } else if (kSmoothFirst[p]) {
        engine::SmoothVerticallyRows(proc.current, proc.smoothedCurrent, first, count);
    }
}

// A plane's compensated filter, then its first `rows` rows back into the frame.
void StreamDenoiser::FilterAndCopyOut(const PlanarFrame& frame, int p, const PendingFilter& pending, int32_t rows) {
    engine::ChannelProcessor& proc = processors_[p];
    if (pending.due) {
        engine::CompensatedTemporalFilter(proc.current, proc.previous, proc.motion, 8, 8, pending.threshold);
    }
    const PlaneView& view = frame.planes[p];
    const size_t rowBytes = static_cast<size_t>(FilteredWidth(p));
    for (int32_t y = 0; y < rows && y < proc.current.height; ++y) {
        std::memcpy(view.data + static_cast<ptrdiff_t>(y) * view.stride, proc.current.Row(y), rowBytes);
    }
}

// The same for block rows [firstBlockRow, lastBlockRow) and their pixel rows.
void StreamDenoiser::FilterAndCopyOutRows(const PlanarFrame& frame, int p, const PendingFilter& pending, int32_t rows,
                                          int32_t firstBlockRow, int32_t lastBlockRow) {
    engine::ChannelProcessor& proc = processors_[p];
    if (pending.due) {
        engine::CompensatedTemporalFilterRows(proc.current, proc.previous, proc.motion, 8, 8, pending.threshold,
                                              firstBlockRow, lastBlockRow - firstBlockRow);
    }
    const PlaneView& view = frame.planes[p];
    const size_t rowBytes = static_cast<size_t>(FilteredWidth(p));
    for (int32_t y = 8 * firstBlockRow; y < 8 * lastBlockRow && y < rows && y < proc.current.height; ++y) {
        std::memcpy(view.data + static_cast<ptrdiff_t>(y) * view.stride, proc.current.Row(y), rowBytes);
    }
}

// The rows of plane `p` a planar frame gets back: all, or in the demo split
// those that hold any of the upper half's picture.
int32_t StreamDenoiser::RowsOut(int p) const {
    if (!options_.demo) return PlaneSizeOf(layout_, width_, height_, p).height;
    return layout_ == FrameLayout::kPlanar420 && p != kPlaneY ? (height_ / 2 + 1) / 2 : height_ / 2;
}

// The demo's split line over a planar frame: the two rows around the middle,
// blended toward white over the pixels of whole pairs, as the packed frame's
// line is (chroma at the even pixels, which carry it there).
void StreamDenoiser::MarkSplitPlanar(const PlanarFrame& frame) {
    const int32_t pairWidth = width_ & ~1;
    const int32_t strength = demo::BlendStrength(kSplitOpacity);
    const demo::Target target = demo::LumaChromaTarget(kSplitColour);
    const int32_t first = height_ / 2 - 1;
    int32_t lastChromaRow = -1;
    for (int32_t r = first; r <= first + 1; ++r) {
        if (r < 0 || r >= height_) continue;
        uint8_t* luma = frame.planes[kPlaneY].data + static_cast<ptrdiff_t>(r) * frame.planes[kPlaneY].stride;
        for (int32_t x = 0; x < pairWidth; ++x) luma[x] = demo::BlendByte(luma[x], target.first, strength);
        if (planeCount_ == 1) continue;
        const int32_t chromaRow = layout_ == FrameLayout::kPlanar420 ? r / 2 : r;
        if (chromaRow == lastChromaRow) continue;  // one blend per chroma sample
        lastChromaRow = chromaRow;
        uint8_t* u = frame.planes[kPlaneU].data + static_cast<ptrdiff_t>(chromaRow) * frame.planes[kPlaneU].stride;
        uint8_t* v = frame.planes[kPlaneV].data + static_cast<ptrdiff_t>(chromaRow) * frame.planes[kPlaneV].stride;
        for (int32_t x = 0; x < pairWidth / 2; ++x) {
            u[x] = demo::BlendByte(u[x], target.second, strength);
            v[x] = demo::BlendByte(v[x], target.third, strength);
        }
    }
}

bool StreamDenoiser::ProcessPlanar(const PlanarFrame& frame) {
    if (!ready_ || IsPacked(layout_)) return false;
    for (int p = 0; p < planeCount_; ++p) {
        const PlaneView& view = frame.planes[p];
        if (view.data == nullptr || view.stride < PlaneSizeOf(layout_, width_, height_, p).width) return false;
    }
    if (!options_.enabled) {
        ClearReports(0);
        return true;
    }
    bool motionCompensated[3];
    ReadSwitches(motionCompensated);
    PendingFilter pending[3] = {};
    ClearReports(planeCount_);
    if (jobs_ != nullptr) {
        CopyInInParallel(frame, motionCompensated);
        SearchAndAnalyseInParallel(motionCompensated, pending);
        FilterAndCopyOutInParallel(frame, pending);
    } else {
        for (int p = 0; p < planeCount_; ++p) CopyIn(frame, p, motionCompensated[p]);
        for (int p = 0; p < planeCount_; ++p) pending[p] = AnalysePlane(p, motionCompensated[p]);
        for (int p = 0; p < planeCount_; ++p) FilterAndCopyOut(frame, p, pending[p], RowsOut(p));
    }
    SwapFrames();
    const bool split = options_.demo;
    if (split && drawSplitLine) MarkSplitPlanar(frame);
    return true;
}

}  // namespace core
