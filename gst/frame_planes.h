#pragma once
// The colour components of a mapped video frame as planes, the form both
// denoisers take: a component whose samples lie side by side is used where
// it is, one interleaved with others (YUY2, UYVY, NV12's UV) is copied into
// a scratch plane of its own and written back after filtering.
#include <gst/video/video.h>

#include <cstdint>
#include <vector>

#include "gst/component_copy.h"

namespace orvgst {

class FramePlanes {
public:
    // Sizes the scratch planes for the first `components` components of
    // `info` (allocates; call when the caps arrive, never per frame). Throws
    // std::bad_alloc when memory is short.
    void Allocate(const GstVideoInfo* info, int components);
    // No scratch planes, no components.
    void Release();

    // Points data/stride at each component of `frame`, copying the
    // interleaved ones into their scratch planes. The frame must have the
    // caps given to Allocate.
    void Gather(const GstVideoFrame* frame);
    // Writes the scratch planes back into the frame last gathered; the
    // components' other bytes keep their values.
    void Scatter() const;

    int Components() const { return components_; }
    uint8_t* data[3] = {};
    int32_t stride[3] = {};

private:
    int components_ = 0;
    std::vector<uint8_t> scratch_[3];
    int32_t scratchStride_[3] = {};
    int32_t width_[3] = {};  // each component's size in the caps
    int32_t height_[3] = {};
    ComponentView views_[3] = {};
};

// Component `c` of a mapped frame. Components are addressed by colour, not
// by plane index, so YV12's V-before-U order needs no special case.
ComponentView ComponentOf(const GstVideoFrame* frame, int c);

}  // namespace orvgst
