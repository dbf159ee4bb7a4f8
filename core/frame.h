#pragma once
// How a stream's frames lie in memory, and the planes a frame is made of.
// Every front end describes its frames with these; the core alone knows how
// a layout becomes the planes a filter works on.
#include <cstdint>

namespace core {

enum PlaneIndex { kPlaneY = 0, kPlaneU = 1, kPlaneV = 2 };

enum class FrameLayout {
    kPacked422,       // Y0 U Y1 V, rows top-down, width * 2 bytes a row; chroma width / 2
    kBgr24BottomUp,   // 24-bit B G R, last row first, width * 3 bytes a row
    kPlanar422,       // Y, then U and V of (width + 1) / 2 x height
    kPlanar420,       // Y, then U and V of (width + 1) / 2 x (height + 1) / 2
    kGray,            // Y only
};

bool IsPacked(FrameLayout layout);
int PlaneCountOf(FrameLayout layout);

struct PlaneSize {
    int32_t width;
    int32_t height;
};

// The size of plane `plane` of a frame of `layout`; {0, 0} for a plane the
// layout does not have (chroma of kGray). Packed layouts give the sizes of
// the planes they are split into.
PlaneSize PlaneSizeOf(FrameLayout layout, int32_t width, int32_t height, int plane);

// One plane of a frame: rows `stride` bytes apart, top row first, samples
// `step` bytes apart within a row (1 for a plane of its own; 2 or 4 for a
// component interleaved with others, such as the U of UYVY or of NV12).
// For a packed layout, planes[0] is the whole frame, `stride` its row bytes.
struct PlaneView {
    uint8_t* data = nullptr;
    int32_t stride = 0;
    int32_t step = 1;
};

// A frame of a stream; u and v are ignored for kGray and packed layouts.
struct PlanarFrame {
    PlaneView planes[3];
};

}  // namespace core
