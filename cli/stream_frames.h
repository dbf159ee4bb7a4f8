#pragma once
// The stream as the front door sees it: its shape, each frame's planes
// where the reader left them, and what the denoiser reports per plane.
#include <cstdint>

#include "cli/stats_csv.h"
#include "cli/video_io.h"
#include "core/denoiser.h"

namespace cli {

// 4:2:0, 4:2:2 kept planar and monochrome YUV4MPEG2 in their own planar
// layout, everything else in the packed form the reader converts it to.
core::StreamShape ShapeOf(const VideoFormat& format);
// A frame of FrameBytes() bytes at `frame`, planes back to back.
core::PlanarFrame FrameOf(const VideoFormat& format, uint8_t* frame);
// The last frame's report as statistics rows.
void ReadStats(const core::Denoiser& denoiser, PlaneStats (&planes)[3]);

}  // namespace cli
