/*
 * Presents each colour component of a mapped GStreamer frame as a plane whose samples are one byte
 * apart. Allocate reads the caps' component sizes and gives each component whose pixel stride is
 * not 1 a scratch plane with rows packed at its width. Gather points data and stride straight at
 * the frame's component, or copies the component into its scratch plane and points there. Scatter
 * copies the scratch planes back through the views Gather stored, so it must follow a Gather of
 * the same frame.
 */
#include "gst/frame_planes.h"

#include <cstddef>

namespace orvgst {

ComponentView ComponentOf(const GstVideoFrame* frame, int c) {
    return {static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c)), GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c),
            GST_VIDEO_FRAME_COMP_STRIDE(frame, c), GST_VIDEO_FRAME_COMP_WIDTH(frame, c),
            GST_VIDEO_FRAME_COMP_HEIGHT(frame, c)};
}

void FramePlanes::Allocate(const GstVideoInfo* info, int components) {
    Release();
    for (int c = 0; c < components; ++c) {
        width_[c] = GST_VIDEO_INFO_COMP_WIDTH(info, c);
        height_[c] = GST_VIDEO_INFO_COMP_HEIGHT(info, c);
        // A component with adjacent samples gets no scratch plane; Gather points straight into the
        // frame for it.
        if (GST_VIDEO_INFO_COMP_PSTRIDE(info, c) == 1) continue;
        scratchStride_[c] = width_[c];
        scratch_[c].assign(static_cast<size_t>(width_[c]) * static_cast<size_t>(height_[c]), 0);
    }
    components_ = components;
}

void FramePlanes::Release() {
    // All three slots are cleared, not only the components in use, so a later Allocate with fewer
    // components keeps no sizes or pointers from before.
    for (int c = 0; c < 3; ++c) {
        scratch_[c] = std::vector<uint8_t>();
        scratchStride_[c] = 0;
        width_[c] = height_[c] = 0;
        data[c] = nullptr;
        stride[c] = 0;
    }
    components_ = 0;
}

void FramePlanes::Gather(const GstVideoFrame* frame) {
    for (int c = 0; c < components_; ++c) {
        // A video meta may describe a wider or taller frame than the caps
        // (mapping allows it); the denoisers and the scratch planes take
        // the caps' size.
        views_[c] = ComponentOf(frame, c);
        views_[c].width = width_[c];
        views_[c].height = height_[c];
        if (views_[c].pixelStride == 1) {
            data[c] = views_[c].data;
            stride[c] = views_[c].rowStride;
        } else {
            GatherComponent(views_[c], scratch_[c].data(), scratchStride_[c]);
            data[c] = scratch_[c].data();
            stride[c] = scratchStride_[c];
        }
    }
}

void FramePlanes::Scatter() const {
    for (int c = 0; c < components_; ++c) {
        // Only the copied components are written back; the others were filtered in place.
        if (views_[c].pixelStride != 1) ScatterComponent(scratch_[c].data(), scratchStride_[c], views_[c]);
    }
}

}  // namespace orvgst
