#pragma once
// The one way in for every front end: a stream's frames in their layout go
// to the filter the options choose, which never learns where they came
// from. The denoiser maps the layout to the planes the filter takes, holds
// what the look-ahead needs and reports per plane. One denoiser serves one
// stream; several may run in one process, sharing nothing.
#include <cstdint>
#include <memory>

#include "core/filter.h"
#include "core/frame.h"
#include "core/frame_copy.h"
#include "core/options.h"
#include "core/stream_denoiser.h"
#include "core/thread_pool.h"
#include "demo/demo.h"

namespace core {

// Whether `filter` takes frames of packed layouts whole (the plug-in's),
// so a front end that could give either form knows which to give.
bool TakesPackedFrames(FilterKind filter);

class Denoiser {
public:
    Denoiser();
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Chooses the filter and allocates everything for frames of `shape`.
    // False (and frames refused) when the filter cannot take the shape or
    // memory is short. The stream starts a fresh sequence; with
    // `keepHistory` the plug-in's filter instead carries its pictures and
    // statistics over from the previous stream, as a TV host's does.
    bool Start(const StreamShape& shape, const Options& options, bool keepHistory = false);
    // Whether the filter the options choose can take frames of `shape`.
    static bool Supports(const StreamShape& shape, const Options& options);
    // Whether frames are taken.
    bool Ready() const;
    // Frees what only a running stream needs and joins the stream's threads;
    // the plug-in's filter keeps its planes for a later Start, and goes on
    // taking packed 4:2:2 frames on the caller's thread.
    void Stop();
    // Refuses frames until the next successful Start.
    void Refuse() { started_ = false; }

    // New options while running. Those whose rows are live apply from the
    // next frame; any other change starts the chosen filter afresh (and
    // drops the frames the look-ahead holds). False when that start failed.
    bool Apply(const Options& options);
    const Options& Current() const { return options_; }
    const StreamShape& Shape() const { return shape_; }
    // The threads the stream runs on (1 before a Start).
    int32_t Threads() const { return pool_.Threads(); }

    // Forgets every earlier picture and drops the frames held (a seek, a
    // cut in the stream), allocating nothing.
    void NewSequence();
    // Frames held before the first comes out (0 but for the look-ahead).
    int32_t Latency() const;
    // Frames taken and not yet given back.
    int32_t Held() const { return held_; }

    enum class Outcome {
        kRefused,  // not started, or the frame does not fit the stream; nothing written
        kHeld,     // taken; no frame is ready yet
        kReady,    // `out` holds the next finished frame
    };
    // One frame of the stream's layout in, the next finished frame out.
    // `out` may be `in`; with the look-ahead the frame that comes out is an
    // earlier one, so the caller keeps whatever goes with it (timestamps).
    // Switched off (enabled false) a frame passes as it came once none is
    // held.
    Outcome Push(const PlanarFrame& in, const PlanarFrame& out);
    // After the last frame: the next frame still held into `out`, or false.
    bool Drain(const PlanarFrame& out);

    // What the last frame out measured.
    const PlaneReport& Report(int plane) const;

    // The plug-in's filter keeps its noise history across a change of TV
    // channel but seeds it from the new thresholds; other filters start a
    // fresh sequence.
    void ChangeOfChannel();
    // The plug-in's filter while it is the one chosen (nullptr otherwise),
    // for its front end's tests and statistics.
    StreamDenoiser* PluginStream();
    const StreamDenoiser* PluginStream() const;
    // Whether the demo boundary gets its line (a host whose frame format
    // the line does not know gets the split without it).
    void SetSplitLine(bool draw);

private:
    // One filter of each kind the stream has used, kept with the shape it
    // was started for, so that going back to it allocates nothing.
    struct Slot {
        std::unique_ptr<Filter> filter;
        bool started = false;
        StreamShape shape;
    };

    bool Fits(const PlanarFrame& frame) const;
    bool SwitchFilter(const Options& options);
    Outcome PushPlugin(const PlanarFrame& in, const PlanarFrame& out, bool inPlace);
    void MarkSplit(const PlanarFrame& frame);
    static std::unique_ptr<Filter> MakeFilter(FilterKind kind);

    // Before the filters, which hold on to it: destroyed after them.
    ThreadPool pool_;
    Slot slots_[3];
    Filter* filter_ = nullptr;
    FilterKind kind_ = FilterKind::kQuality;
    demo::DrawingSurface surface_;
    Options options_;
    StreamShape shape_;
    FrameCopy copy_;
    bool started_ = false;
    int32_t held_ = 0;
    bool splitLine_ = true;
};

}  // namespace core
