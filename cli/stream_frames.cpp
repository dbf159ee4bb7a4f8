/*
 * Translates the reader's VideoFormat into the denoiser's stream shape and into plane views over
 * the single frame buffer. This lets the reader, the denoiser and the writer all work in place on
 * one buffer. ReadStats copies the denoiser's last per-plane report into CSV rows.
 */
#include "cli/stream_frames.h"

#include <cstddef>

namespace cli {

namespace {

core::FrameLayout LayoutOf(const VideoFormat& format) {
    if (format.kind == StreamKind::Bgr24) return core::FrameLayout::kBgr24BottomUp;
    // Raw yuyv422, and any YUV4MPEG2 stream the reader converts, reach the denoiser as packed
    // 4:2:2.
    if (!format.Planar()) return core::FrameLayout::kPacked422;
    switch (format.y4m.chroma) {
        case Chroma::kMono: return core::FrameLayout::kGray;
        case Chroma::k422: return core::FrameLayout::kPlanar422;
        // Only planar formats get here, and Planar() admits just 4:2:0, mono and 4:2:2, so the
        // default case is 4:2:0.
        default: return core::FrameLayout::kPlanar420;
    }
}

}  // namespace

core::StreamShape ShapeOf(const VideoFormat& format) {
    core::StreamShape shape;
    shape.layout = LayoutOf(format);
    shape.width = format.width;
    shape.height = format.height;
    shape.interlaced = format.kind == StreamKind::Y4m && format.y4m.interlaced;
    return shape;
}

core::PlanarFrame FrameOf(const VideoFormat& format, uint8_t* frame) {
    const core::StreamShape shape = ShapeOf(format);
    core::PlanarFrame planes;
    if (core::IsPacked(shape.layout)) {
        // A packed frame is a single view whose stride is width times bytes per pixel; a BGR24
        // frame 720 wide has a 2160-byte stride.
        const int32_t bytesPerPixel = shape.layout == core::FrameLayout::kBgr24BottomUp ? 3 : 2;
        planes.planes[0] = core::PlaneView{frame, format.width * bytesPerPixel, 1};
        return planes;
    }
    size_t offset = 0;
    for (int p = 0; p < core::PlaneCountOf(shape.layout); ++p) {
        const core::PlaneSize size = core::PlaneSizeOf(shape.layout, format.width, format.height, p);
        planes.planes[p] = core::PlaneView{frame + offset, size.width, 1};
        // Each plane starts right after the previous plane's width × height bytes, because every
        // view's stride equals its plane width.
        offset += static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    }
    return planes;
}

void ReadStats(const core::Denoiser& denoiser, PlaneStats (&planes)[3]) {
    for (int p = 0; p < 3; ++p) {
        const core::PlaneReport& r = denoiser.Report(p);
        PlaneStats s;
        s.measured = r.analysed;
        s.meanSnr = r.meanSnr;
        s.frameSnr = r.frameSnr;
        s.threshold = r.threshold;
        s.noiseLevel = r.noiseLevel;
        s.sceneChange = r.sceneChange;
        planes[p] = s;
    }
}

}  // namespace cli
