/*
 * Routes each frame of a stream to the filter the options choose, going through a FrameCopy
 * scratch when the filter cannot read the caller's frame as it lies. Start makes or reuses the
 * filter kept in that kind's slot, starts the thread pool and allocates the scratch. Push and
 * Drain work only after a successful Start, and held_ counts frames a filter has taken but not yet
 * given back. Apply either passes live options on or restarts, while SwitchFilter returns to a
 * filter started earlier without a full Start. The plug-in kind takes its own path and filters in
 * place on the output frame.
 */
#include "core/denoiser.h"

#include <cstring>
#include <new>

#include "core/plugin_filter.h"
#include "core/quality_filter.h"

namespace core {

namespace {

// Static storage, so the reference Report returns stays valid when there is no filter or the plane
// index is out of range.
const PlaneReport kNoReport{};

// The split line of the demo, as the plug-in's filter draws it: white, 60% opaque.
constexpr uint32_t kSplitColour = 0xFFFFFF;
constexpr int32_t kSplitOpacity = 60;

// A slot's filter is reused only for a matching layout, size and interlacing; any other shape goes
// through Start again.
bool SameShape(const StreamShape& a, const StreamShape& b) {
    return a.layout == b.layout && a.width == b.width && a.height == b.height && a.interlaced == b.interlaced;
}

// Bytes a row of plane `plane` spans in a frame of `shape`.
size_t RowSpan(const StreamShape& shape, const PlaneView& view, int plane) {
    // Packed rows take 2 bytes a pixel for 4:2:2 and 3 for BGR, so a 640-wide BGR frame needs 1920
    // bytes.
    if (IsPacked(shape.layout)) {
        return static_cast<size_t>(shape.width) * (shape.layout == FrameLayout::kBgr24BottomUp ? 3 : 2);
    }
    const PlaneSize size = PlaneSizeOf(shape.layout, shape.width, shape.height, plane);
    // Planar rows span from the first sample to the last, not width times step; a 4:2:0 chroma row
    // of width 4 with step 2 spans 3 * 2 + 1 = 7 bytes.
    return static_cast<size_t>(size.width - 1) * static_cast<size_t>(view.step) + 1;
}

// A packed layout is one view over the whole frame, so only planes[0] counts.
int ViewCount(FrameLayout layout) { return IsPacked(layout) ? 1 : PlaneCountOf(layout); }

bool SameFrame(const PlanarFrame& a, const PlanarFrame& b, int planes) {
    for (int p = 0; p < planes; ++p) {
        // A frame counts as in place when every view starts at the same byte; strides and steps
        // are not compared.
        if (a.planes[p].data != b.planes[p].data) return false;
    }
    return true;
}

// `in` into `out`, sample by sample where the layouts interleave.
void CopyFrame(const StreamShape& shape, const PlanarFrame& in, const PlanarFrame& out) {
    for (int p = 0; p < ViewCount(shape.layout); ++p) {
        const PlaneView& from = in.planes[p];
        const PlaneView& to = out.planes[p];
        const int32_t rows = IsPacked(shape.layout) ? shape.height : PlaneSizeOf(shape.layout, shape.width, shape.height, p).height;
        // A packed row is copied as a plain run of RowSpan bytes, so steps play no part there.
        const int32_t samples = IsPacked(shape.layout) ? static_cast<int32_t>(RowSpan(shape, from, 0))
                                                         : PlaneSizeOf(shape.layout, shape.width, shape.height, p).width;
        const int32_t fromStep = IsPacked(shape.layout) ? 1 : from.step;
        const int32_t toStep = IsPacked(shape.layout) ? 1 : to.step;
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* src = from.data + static_cast<ptrdiff_t>(y) * from.stride;
            uint8_t* dst = to.data + static_cast<ptrdiff_t>(y) * to.stride;
            for (int32_t x = 0; x < samples; ++x) dst[static_cast<ptrdiff_t>(x) * toStep] = src[static_cast<ptrdiff_t>(x) * fromStep];
        }
    }
}

}  // namespace

bool TakesPackedFrames(FilterKind filter) { return filter == FilterKind::kPlugin; }

Denoiser::Denoiser() = default;
Denoiser::~Denoiser() = default;

std::unique_ptr<Filter> Denoiser::MakeFilter(FilterKind kind) {
    switch (kind) {
        // nothrow new turns a failed allocation into nullptr, which Start and Supports treat as
        // failure.
        case FilterKind::kPlugin: return std::unique_ptr<Filter>(new (std::nothrow) PluginFilter());
        case FilterKind::kQuality:
            return std::unique_ptr<Filter>(new (std::nothrow) QualityFilter(quality::Form::kLookAhead));
        case FilterKind::kQualityLive:
            return std::unique_ptr<Filter>(new (std::nothrow) QualityFilter(quality::Form::kCausal));
    }
    return nullptr;
}

bool Denoiser::Supports(const StreamShape& shape, const Options& options) {
    // Static: it builds a throwaway filter just to ask, and no denoiser's state changes.
    const std::unique_ptr<Filter> filter = MakeFilter(options.filter);
    return filter != nullptr && filter->Supports(shape);
}

bool Denoiser::Start(const StreamShape& shape, const Options& options, bool keepHistory) {
    // Cleared first, so any early return below leaves the denoiser refusing frames with nothing
    // held.
    started_ = false;
    held_ = 0;
    // The plug-in's filter carries its statistics from stream to stream, so
    // each kind's filter object stays for the denoiser's life.
    Slot& slot = slots_[static_cast<int>(options.filter)];
    // Indexed by the enum's value; slots_ has three entries, one for each kind MakeFilter handles.
    if (slot.filter == nullptr) slot.filter = MakeFilter(options.filter);
    if (slot.filter == nullptr) return false;
    filter_ = slot.filter.get();
    kind_ = options.filter;
    slot.started = false;
    options_ = options;
    shape_ = shape;
    if (kind_ == FilterKind::kPlugin) PluginStream()->drawSplitLine = splitLine_;
    surface_.SetGeometry(shape.width, shape.height, shape.layout == FrameLayout::kBgr24BottomUp ? 1 : 0);
    // Fewer threads than asked for (the system refused one) still give the same frames.
    pool_.Start(ThreadsFor(options.threads));
    // With a single thread the jobs run serially on the caller's thread instead of going through
    // the pool.
    base::JobRunner& jobs = pool_.Threads() > 1 ? static_cast<base::JobRunner&>(pool_) : base::Serial();
    if (!filter_->Start(shape, options, jobs)) return false;
    try {
        // The scratch's form depends on whether this filter takes packed frames whole.
        copy_.Allocate(shape.layout, shape.width, shape.height, filter_->TakesPacked());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Without keepHistory every Start begins a fresh sequence, including a restart from Apply.
    if (!keepHistory) filter_->NewSequence();
    // Recorded so that SwitchFilter can later return to this filter without a Start.
    slot.started = true;
    slot.shape = shape;
    started_ = true;
    return true;
}

// Another filter for the same stream: one started for this shape before
// goes on from a fresh sequence without allocating; any other starts.
bool Denoiser::SwitchFilter(const Options& options) {
    Slot& slot = slots_[static_cast<int>(options.filter)];
    // Falling back to Start passes no keepHistory, so the chosen filter begins a fresh sequence.
    if (!started_ || !slot.started || !SameShape(slot.shape, shape_)) return Start(shape_, options);
    // The scratch is resized before filter_ changes, so a failure leaves filter_ on the old filter
    // but refuses frames.
    try {
        // Within the capacity both forms had before: nothing is allocated.
        copy_.Allocate(shape_.layout, shape_.width, shape_.height, slot.filter->TakesPacked());
    } catch (const std::bad_alloc&) {
        started_ = false;
        return false;
    }
    filter_ = slot.filter.get();
    kind_ = options.filter;
    options_ = options;
    // Frames the previous filter held are dropped, and the returning filter gets the new options
    // and forgets its earlier pictures.
    held_ = 0;
    filter_->Apply(options);
    filter_->NewSequence();
    return true;
}

bool Denoiser::Ready() const {
    if (!started_ || filter_ == nullptr) return false;
    // The plug-in stream can stop being ready on its own, so it is asked on each call.
    if (kind_ == FilterKind::kPlugin) return PluginStream()->Ready();
    return true;
}

void Denoiser::Stop() {
    // The threads go; frames that still come run on the caller's thread.
    pool_.Stop();
    // The other filters keep everything until the next Start.
    Slot& plugin = slots_[static_cast<int>(FilterKind::kPlugin)];
    // The static_cast relies on the plug-in slot holding only what MakeFilter(kPlugin) makes.
    if (plugin.filter != nullptr) static_cast<PluginFilter&>(*plugin.filter).Stream().Stop();
}

bool Denoiser::Apply(const Options& options) {
    // A change of filter kind goes through SwitchFilter rather than restarting the current filter.
    if (options.filter != options_.filter) return SwitchFilter(options);
    bool restart = false;
    // Each row not marked live is read from the old and the new options, and a difference in any
    // of its three values forces a restart.
    for (size_t i = 0; i < OptionCount(); ++i) {
        const OptionRow& row = OptionTable()[i];
        if (row.live) continue;
        OptionValue before, after;
        row.read(options_, before);
        row.read(options, after);
        for (int p = 0; p < 3; ++p) restart = restart || before.v[p] != after.v[p];
    }
    // The restart keeps the stream's shape, drops the held frames and starts a fresh sequence.
    if (restart) return Start(shape_, options);
    options_ = options;
    if (filter_ != nullptr) filter_->Apply(options);
    return true;
}

void Denoiser::NewSequence() {
    if (filter_ == nullptr) return;
    filter_->NewSequence();
    held_ = 0;
}

int32_t Denoiser::Latency() const { return filter_ != nullptr ? filter_->Latency() : 0; }

// A view fits when it points somewhere, its step and stride are at least 1, a packed view's step
// is 1 and each row has room for RowSpan bytes; the row count and buffer end are not checked.
bool Denoiser::Fits(const PlanarFrame& frame) const {
    for (int p = 0; p < ViewCount(shape_.layout); ++p) {
        const PlaneView& view = frame.planes[p];
        if (view.data == nullptr || view.step < 1 || view.stride < 1) return false;
        if (IsPacked(shape_.layout) && view.step != 1) return false;
        if (static_cast<size_t>(view.stride) < RowSpan(shape_, view, p)) return false;
    }
    return true;
}

Denoiser::Outcome Denoiser::PushPlugin(const PlanarFrame& in, const PlanarFrame& out, bool inPlace) {
    // The plug-in's filter works in place, passes frames itself when
    // switched off and draws its own demo split.
    if (!inPlace) CopyFrame(shape_, in, out);
    // The scratch is used only when out's row pitch is not the filter's tight one; it is loaded
    // from out, which already holds a copy of in.
    const bool viaScratch = copy_.Needed(out);
    if (viaScratch) copy_.Load(out);
    const PlanarFrame& frame = viaScratch ? copy_.Scratch() : out;
    // On refusal out keeps the unfiltered copy of in, or stays as it was when in place.
    if (!filter_->Push(frame, frame)) return Outcome::kRefused;
    if (viaScratch) copy_.Store(out);
    return Outcome::kReady;
}

Denoiser::Outcome Denoiser::Push(const PlanarFrame& in, const PlanarFrame& out) {
    if (!Ready() || !Fits(in) || !Fits(out)) return Outcome::kRefused;
    const bool inPlace = SameFrame(in, out, ViewCount(shape_.layout));
    if (kind_ == FilterKind::kPlugin) return PushPlugin(in, out, inPlace);
    // Switched off, frames pass straight through, but only after the look-ahead has given back
    // every frame it held, so frames keep their order.
    if (!options_.enabled && held_ == 0) {
        if (!inPlace) CopyFrame(shape_, in, out);
        return Outcome::kReady;
    }
    // The demo split of a packed frame (a TV host's) writes back the upper
    // half only, so the filter's whole output goes to the scratch first.
    const bool split = options_.demo && IsPacked(shape_.layout);
    const bool inScratch = copy_.Needed(in);
    const bool outScratch = split || copy_.Needed(out);
    if (inScratch) copy_.Load(in);
    if (split && !inPlace) CopyFrame(shape_, in, out);
    const bool ready = filter_->Push(inScratch ? copy_.Scratch() : in, outScratch ? copy_.Scratch() : out);
    if (!ready) {
        // Not ready: the filter keeps the frame, and out is left as it was unless the split
        // already copied in there.
        ++held_;
        return Outcome::kHeld;
    }
    if (split) {
        copy_.Store(out, shape_.height / 2);
        MarkSplit(out);
    } else if (outScratch) {
        copy_.Store(out);
    }
    return Outcome::kReady;
}

// The two rows around the middle of a packed frame, blended toward white.
void Denoiser::MarkSplit(const PlanarFrame& frame) {
    // Without the line the split still happens; only the marking is skipped.
    if (!splitLine_) return;
    surface_.pixels = frame.planes[0].data;
    // For 480 rows this draws rows 239 and 240, the last filtered row and the first unfiltered
    // one.
    const int32_t r = shape_.height / 2 - 1;
    surface_.DrawLine(0, r, shape_.width, r, 0, kSplitColour, kSplitOpacity);
    surface_.DrawLine(0, r + 1, shape_.width, r + 1, 0, kSplitColour, kSplitOpacity);
    // The surface points at the caller's frame only while drawing.
    surface_.pixels = nullptr;
}

bool Denoiser::Drain(const PlanarFrame& out) {
    // held_ stops Drain once every frame taken has been given back.
    if (!Ready() || held_ == 0 || !Fits(out)) return false;
    const bool outScratch = copy_.Needed(out);
    if (!filter_->Drain(outScratch ? copy_.Scratch() : out)) {
        // Once the filter has nothing more to give, held_ is cleared, so further Drain calls
        // return false at once.
        held_ = 0;
        return false;
    }
    --held_;
    if (outScratch) copy_.Store(out);
    return true;
}

const PlaneReport& Denoiser::Report(int plane) const {
    // Planes outside 0 to 2 get the empty report and never reach the filter.
    if (filter_ == nullptr || plane < 0 || plane > 2) return kNoReport;
    return filter_->Report(plane);
}

void Denoiser::ChangeOfChannel() {
    if (filter_ == nullptr) return;
    if (kind_ == FilterKind::kPlugin) {
        PluginStream()->SeedNoiseHistories();
    } else {
        NewSequence();
    }
}

StreamDenoiser* Denoiser::PluginStream() {
    if (filter_ == nullptr || kind_ != FilterKind::kPlugin) return nullptr;
    // The cast relies on kind_ being kPlugin only while filter_ comes from the plug-in slot.
    return &static_cast<PluginFilter&>(*filter_).Stream();
}

const StreamDenoiser* Denoiser::PluginStream() const {
    if (filter_ == nullptr || kind_ != FilterKind::kPlugin) return nullptr;
    return &static_cast<const PluginFilter&>(*filter_).Stream();
}

void Denoiser::SetSplitLine(bool draw) {
    splitLine_ = draw;
    if (filter_ != nullptr && kind_ == FilterKind::kPlugin) {
        // splitLine_ is kept as well, so the next Start hands it to the plug-in stream.
        PluginStream()->drawSplitLine = draw;
    }
}

}  // namespace core
