#pragma once
// One stream's denoiser for the command line: the per-stream core with the
// settings of a fresh settings file and the options' changes in force, or
// the high-quality mode.
#include <cstddef>
#include <cstdint>

#include <vector>

#include "core/stream_denoiser.h"
#include "host/cli_options.h"
#include "quality/quality_denoiser.h"
#include "host/stats_csv.h"
#include "host/video_io.h"
#include "settings/settings.h"

namespace host {

class Denoiser {
public:
    Denoiser() = default;
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    // Puts the table's defaults with the options' changes in force (no
    // settings file is read or written) and starts a stream of `format`:
    // 4:2:0 and monochrome YUV4MPEG2 in their own planar form, everything
    // else in the packed form the reader converts it to.
    void Start(const VideoFormat& format, const Options& options);

    enum class Outcome {
        kRefused,  // the frame size is not supported; the frame is untouched
        kHeld,     // taken; no frame is ready yet (the look-ahead needs more)
        kReady,    // `frame` now holds the next finished frame
    };

    // Filters one frame (VideoFormat::FrameBytes() bytes) in place. With the
    // look-ahead the frame that comes back is an earlier one.
    Outcome Process(uint8_t* frame);
    // After the last frame: writes the next frame still held into `frame`,
    // false when none is left.
    bool Drain(uint8_t* frame);

    // What the last frame out measured, per plane Y, U, V.
    void ReadStats(PlaneStats (&planes)[3]) const;

    // Seconds spent inside the denoiser's frame entry point so far: elapsed,
    // and processor time of this thread (which other busy processes do not inflate).
    double FilterSeconds() const { return filterSeconds_; }
    double FilterCpuSeconds() const { return filterCpuSeconds_; }

private:
    bool Quality() const { return options_.mode != FilterMode::kPlugin; }
    Outcome ProcessQuality(uint8_t* frame);
    // The frame as the high-quality mode's planes: the stream's own for
    // planar streams, else through planar_ (4:2:2).
    quality::PlanesOut QualityPlanes(uint8_t* frame);
    void FromQualityPlanes(uint8_t* frame);

    Options options_;
    settings::SettingsRecord settings_{};
    core::StreamDenoiser core_{settings_};
    VideoFormat format_;
    size_t planeOffsets_[3] = {};  // where each plane of a planar frame starts
    int32_t planeStrides_[3] = {};
    double filterSeconds_ = 0.0;
    double filterCpuSeconds_ = 0.0;

    quality::QualityDenoiser quality_;
    bool qualityStarted_ = false;
    std::vector<uint8_t> planar_;  // planar 4:2:2 of a packed frame
    std::vector<uint8_t> packed_;  // packed 4:2:2 of a BGR frame
};

}  // namespace host
