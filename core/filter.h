#pragma once
// The interface every filter behind the front door answers. The denoiser
// gives a filter frames in the layout the filter takes (TakesPacked): the
// packed frame itself, or planes of their own (step 1).
#include <cstdint>

#include "base/job_runner.h"
#include "core/frame.h"
#include "core/options.h"

namespace core {

// What one frame measured in one plane; each filter fills what it has.
struct PlaneReport {
    bool analysed = false;        // the plane's noise was measured this frame
    bool thresholdSet = false;    // plug-in filter: the automatic threshold set `threshold`
    double meanSnr = 0.0;         // smoothed SNR in dB
    double frameSnr = 0.0;        // this frame's own SNR in dB
    int32_t threshold = 0;        // plug-in filter: the threshold in force for this frame
    int32_t noiseLevel = 0;
    int32_t sceneChange = 0;
    double noiseSigma = 0.0;      // high-quality filters: the noise level in force
    double support = 0.0;         // high-quality filters (luma): pictures' worth blended into a pixel
};

// The shape of a stream: its layout, size and whether its frames hold two
// fields (as the stream says; the options may override).
struct StreamShape {
    FrameLayout layout = FrameLayout::kPlanar420;
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
};

class Filter {
public:
    virtual ~Filter() = default;

    // Whether frames of this shape can be filtered at all.
    virtual bool Supports(const StreamShape& shape) const = 0;
    // Whether it takes a packed layout's frame whole (else its planes).
    virtual bool TakesPacked() const = 0;
    // Allocates everything for the stream. False: not supported or no memory.
    // Each frame's work is split onto `jobs`, which outlives the stream.
    virtual bool Start(const StreamShape& shape, const Options& options, base::JobRunner& jobs) = 0;
    // The options that may change while running take effect from the next frame.
    virtual void Apply(const Options& options) = 0;
    // Forgets every earlier picture (a cut, a seek), allocating nothing.
    virtual void NewSequence() = 0;
    // Frames held before the first comes out.
    virtual int32_t Latency() const = 0;
    // Takes one frame (read now, not kept by pointer). True with a finished
    // frame in `out` when one is ready; `out` may be `in`.
    virtual bool Push(const PlanarFrame& in, const PlanarFrame& out) = 0;
    // After the last frame: the next frame still held into `out`, or false.
    virtual bool Drain(const PlanarFrame& out) = 0;
    // What the last frame out measured, per plane.
    virtual const PlaneReport& Report(int plane) const = 0;
};

}  // namespace core
