/*
 * Maps each frame layout to its plane count and plane sizes. Planar chroma rounds odd sizes up
 * (width 7 gives 4), the split chroma of packed layouts rounds down (width 7 gives 3), and any
 * plane index other than 0 gets the chroma size.
 */
#include "core/frame.h"

namespace core {

bool IsPacked(FrameLayout layout) {
    return layout == FrameLayout::kPacked422 || layout == FrameLayout::kBgr24BottomUp;
}

int PlaneCountOf(FrameLayout layout) { return layout == FrameLayout::kGray ? 1 : 3; }

PlaneSize PlaneSizeOf(FrameLayout layout, int32_t width, int32_t height, int plane) {
    if (plane == kPlaneY) return {width, height};
    switch (layout) {
        case FrameLayout::kPacked422:
        case FrameLayout::kBgr24BottomUp: return {width / 2, height};
        case FrameLayout::kPlanar422: return {width - width / 2, height};
        case FrameLayout::kPlanar420: return {width - width / 2, height - height / 2};
        case FrameLayout::kGray: break;
    }
    return {0, 0};
}

}  // namespace core
