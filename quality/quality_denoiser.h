#pragma once
// The high-quality mode of one video stream: motion-compensated blending of
// neighbouring frames for files (looking two frames ahead) or of the
// previous output for live video (no added latency). Interlaced video is
// filtered field by field, so that combing is not taken for detail. It is a
// separate filter from the plug-in's and never changes that one's output.
#include <cstdint>

#include "quality/sequence_filter.h"

namespace quality {

struct QualitySettings {
    Form form = Form::kLookAhead;
    // Noise standard deviation of each plane (Y, U, V) in 8-bit levels; 0: measured from the video.
    double sigma[3] = {0.0, 0.0, 0.0};
    bool interlaced = false;  // the two fields are filtered as separate sequences
};

// Frame sides the mode accepts.
constexpr int32_t kMaxSide = 16384;

class QualityDenoiser {
public:
    // Allocates everything for frames of `geometry`. False (and nothing is
    // kept) for sides outside 1..kMaxSide, a chroma shift other than 0 or 1,
    // or no memory.
    bool Start(const PictureGeometry& geometry, const QualitySettings& settings);
    // The same with an explicit kernel table (quality_dsp.h), which must
    // outlive the denoiser; Start() uses ActiveQualityDsp().
    bool StartWith(const QualityDsp& dsp, const PictureGeometry& geometry, const QualitySettings& settings);

    // Forgets every picture (a cut in the stream, a change of channel) as a
    // new Start with the same geometry and settings would, allocating nothing.
    void Restart() {
        for (int f = 0; f < fieldCount_; ++f) fields_[f].Restart();
    }

    // Takes one frame (read now, not kept by pointer). Returns true with a
    // finished frame in `out` when one is ready: every time in the causal
    // form, from the third frame on in the look-ahead form. `out` may be the
    // input's own buffer only in the causal form.
    bool Push(const PlanesIn& in, const PlanesOut& out);
    // After the last frame: writes the next frame still held, or returns false.
    bool Drain(const PlanesOut& out);

    // The runner each picture's work is split onto (base::Serial() until
    // told), from the next Start; it must outlive the denoiser. The output
    // is the same on any.
    void UseJobs(base::JobRunner& jobs) { jobs_ = &jobs; }

    int32_t Delay() const { return fieldCount_ > 0 ? fields_[0].Delay() : 0; }
    // What the last frame out measured (for interlaced video, the fields' mean).
    SequenceReport Report() const;

private:
    SequenceFilter fields_[2];
    int fieldCount_ = 0;
    base::JobRunner* jobs_ = &base::Serial();
    PictureGeometry geometry_;
};

}  // namespace quality
