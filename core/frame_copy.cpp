/*
 * Converts frames between the caller's memory layout and the scratch form a filter reads, in both
 * directions. Allocate comes first and fixes the layout, the size and whether the filter takes
 * packed frames whole. Needed then tells whether a frame can go to the filter as it is, Load fills
 * the scratch from it and Store writes the scratch back. In packed mode a frame is only closed up
 * row by row; otherwise a packed frame passes through a tight 4:2:2 buffer into three planes, and
 * BGR through an RGB conversion as well.
 */
#include "core/frame_copy.h"

#include <cstddef>
#include <cstring>

#include "base/plane.h"
#include "pixfmt/pixfmt.h"

namespace core {

namespace {

size_t Area(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

base::Plane PlaneOver(const PlaneView& view, PlaneSize size) {
    base::Plane p;
    p.origin = view.data;
    p.stride = view.stride;
    p.paddedHeight = size.height;
    p.width = size.width;
    p.height = size.height;
    return p;
}

// Packed 4:2:2 (rows `packedStride` apart) to planes and back: whole groups
// of 8 pixels through the SIMD row kernels, the pairs after the last group
// by hand.
void SplitPacked(const uint8_t* packed, int32_t width, int32_t height, base::Plane planes[3]) {
    pixfmt::SplitPlanes(packed, pixfmt::Geometry{width, height}, planes[0], planes[1], planes[2]);
    for (int32_t r = 0; r < height; ++r) {
        // Rows are read 2 * width bytes apart, so the source must already be closed up, which Load
        // ensures.
        const uint8_t* row = packed + static_cast<size_t>(r) * static_cast<size_t>(width) * 2;
        // Starts after the last whole group of 8 and takes pairs while both pixels exist, so width
        // 12 gives x = 8 and 10 here.
        for (int32_t x = width / 8 * 8; x + 1 < width; x += 2) {
            planes[0].Row(r)[x] = row[2 * x];
            planes[1].Row(r)[x / 2] = row[2 * x + 1];
            planes[0].Row(r)[x + 1] = row[2 * x + 2];
            planes[2].Row(r)[x / 2] = row[2 * x + 3];
        }
    }
}

void PackPlanes(const base::Plane planes[3], int32_t width, int32_t height, uint8_t* packed) {
    pixfmt::PackPlanes(packed, pixfmt::Geometry{width, height}, planes[0], planes[1], planes[2]);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = packed + static_cast<size_t>(r) * static_cast<size_t>(width) * 2;
        for (int32_t x = width / 8 * 8; x + 1 < width; x += 2) {
            row[2 * x] = planes[0].Row(r)[x];
            row[2 * x + 1] = planes[1].Row(r)[x / 2];
            row[2 * x + 2] = planes[0].Row(r)[x + 1];
            row[2 * x + 3] = planes[2].Row(r)[x / 2];
        }
    }
}

// Plain loops: only interleaved components come here, and the filters cost
// far more per sample.
void CopyPlane(const PlaneView& from, const PlaneView& to, PlaneSize size) {
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* src = from.data + static_cast<ptrdiff_t>(y) * from.stride;
        uint8_t* dst = to.data + static_cast<ptrdiff_t>(y) * to.stride;
        if (from.step == 1 && to.step == 1) {
            // Both sides contiguous: the whole row goes in one memcpy.
            std::memcpy(dst, src, static_cast<size_t>(size.width));
            continue;
        }
        for (int32_t x = 0; x < size.width; ++x) {
            dst[static_cast<ptrdiff_t>(x) * to.step] = src[static_cast<ptrdiff_t>(x) * from.step];
        }
    }
}

void CopyRows(const uint8_t* from, ptrdiff_t fromStride, uint8_t* to, ptrdiff_t toStride, size_t rowBytes,
              int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) std::memcpy(to + y * toStride, from + y * fromStride, rowBytes);
}

}  // namespace

void FrameCopy::Allocate(FrameLayout layout, int32_t width, int32_t height, bool packed) {
    // The buffers keep their capacity, so a stream that goes back to a form
    // it had at this size allocates nothing.
    scratch_ = PlanarFrame{};
    layout_ = layout;
    width_ = width;
    height_ = height;
    packed_ = packed && IsPacked(layout);
    if (packed_) {
        // The plug-in's filter converts BGR itself; a padded packed frame needs its rows closed up.
        tight_.assign(Area(width, height) * (layout == FrameLayout::kBgr24BottomUp ? 3 : 2), 0);
        // The view has step 1 and a stride of width * 2 or width * 3, the pitch Needed compares
        // against.
        scratch_.planes[0] = PlaneView{tight_.data(), width * (layout == FrameLayout::kBgr24BottomUp ? 3 : 2), 1};
        return;
    }
    // All planes lie back to back in planar_, so 640x480 4:2:0 needs 307200 + 2 * 76800 = 460800
    // bytes.
    size_t total = 0;
    for (int p = 0; p < PlaneCountOf(layout); ++p) {
        const PlaneSize s = PlaneSizeOf(layout, width, height, p);
        total += Area(s.width, s.height);
    }
    planar_.assign(total, 0);
    // A BGR frame's packed form, or a packed frame with its rows closed up;
    // a BGR frame converted back whole before part of it is written.
    tight_.assign(Area(width, height) * 2, 0);
    if (layout == FrameLayout::kBgr24BottomUp) rgb_.assign(Area(width, height) * 3, 0);
    size_t offset = 0;
    for (int p = 0; p < PlaneCountOf(layout); ++p) {
        const PlaneSize s = PlaneSizeOf(layout, width, height, p);
        // Scratch planes are tight: stride equals plane width and step is 1.
        scratch_.planes[p] = PlaneView{planar_.data() + offset, s.width, 1};
        offset += Area(s.width, s.height);
    }
}

void FrameCopy::Release() {
    // Swapping with empty vectors frees the capacity that Allocate's assign would keep.
    std::vector<uint8_t>().swap(planar_);
    std::vector<uint8_t>().swap(tight_);
    std::vector<uint8_t>().swap(rgb_);
    scratch_ = PlanarFrame{};
}

bool FrameCopy::Needed(const PlanarFrame& frame) const {
    // In packed mode only a padded row pitch needs the tight copy.
    if (packed_) return frame.planes[0].stride != scratch_.planes[0].stride;
    // Packed layouts in planar mode always go through the split planes; planar layouts do only
    // when a component is interleaved.
    if (IsPacked(layout_)) return true;
    for (int p = 0; p < PlaneCountOf(layout_); ++p) {
        if (frame.planes[p].step != 1) return true;
    }
    return false;
}

void FrameCopy::Load(const PlanarFrame& frame) {
    const PlaneView& whole = frame.planes[0];
    if (packed_) {
        const PlaneView& tight = scratch_.planes[0];
        // Closes rows up by taking tight.stride bytes from each padded row.
        CopyRows(whole.data, whole.stride, tight.data, tight.stride, static_cast<size_t>(tight.stride), height_);
        return;
    }
    if (!IsPacked(layout_)) {
        for (int p = 0; p < PlaneCountOf(layout_); ++p) {
            CopyPlane(frame.planes[p], scratch_.planes[p], PlaneSizeOf(layout_, width_, height_, p));
        }
        return;
    }
    const uint8_t* packed = whole.data;
    const size_t packedRow = static_cast<size_t>(width_) * 2;
    if (layout_ == FrameLayout::kBgr24BottomUp) {
        // BGR is turned into packed 4:2:2 in tight_ first, so one splitter serves both packed
        // layouts.
        pixfmt::RgbToPacked(whole.data, tight_.data(), pixfmt::Geometry{width_, height_});
        packed = tight_.data();
    } else if (static_cast<size_t>(whole.stride) != packedRow) {
        CopyRows(whole.data, whole.stride, tight_.data(), static_cast<ptrdiff_t>(packedRow), packedRow, height_);
        packed = tight_.data();
    }
    base::Plane planes[3];
    for (int p = 0; p < 3; ++p) planes[p] = PlaneOver(scratch_.planes[p], PlaneSizeOf(layout_, width_, height_, p));
    SplitPacked(packed, width_, height_, planes);
}

void FrameCopy::Store(const PlanarFrame& frame) { Store(frame, height_); }

void FrameCopy::Store(const PlanarFrame& frame, int32_t rows) {
    const PlaneView& whole = frame.planes[0];
    if (packed_) {
        const PlaneView& tight = scratch_.planes[0];
        // Only the first rows rows are written back.
        CopyRows(tight.data, tight.stride, whole.data, whole.stride, static_cast<size_t>(tight.stride), rows);
        return;
    }
    if (!IsPacked(layout_)) {
        // Planar layouts are written whole; rows limits only packed outputs.
        for (int p = 0; p < PlaneCountOf(layout_); ++p) {
            CopyPlane(scratch_.planes[p], frame.planes[p], PlaneSizeOf(layout_, width_, height_, p));
        }
        return;
    }
    base::Plane planes[3];
    for (int p = 0; p < 3; ++p) planes[p] = PlaneOver(scratch_.planes[p], PlaneSizeOf(layout_, width_, height_, p));
    const size_t packedRow = static_cast<size_t>(width_) * 2;
    if (layout_ == FrameLayout::kBgr24BottomUp) {
        // Bottom-up: the picture's first `rows` rows are the last rows in memory.
        PackPlanes(planes, width_, height_, tight_.data());
        pixfmt::PackedToRgb(tight_.data(), rgb_.data(), pixfmt::Geometry{width_, height_});
        const size_t rgbRow = static_cast<size_t>(width_) * 3;
        // With 480 rows and rows 240, skip is 240, so memory rows 240 to 479 (the picture's top
        // half) are copied.
        const int32_t skip = height_ - rows;
        CopyRows(rgb_.data() + skip * rgbRow, static_cast<ptrdiff_t>(rgbRow), whole.data + skip * rgbRow,
                 static_cast<ptrdiff_t>(rgbRow), rgbRow, rows);
    } else if (static_cast<size_t>(whole.stride) != packedRow || rows < height_) {
        // A padded destination or a partial store goes through tight_ and copies rows rows; a
        // tight full store packs straight into the frame.
        PackPlanes(planes, width_, height_, tight_.data());
        CopyRows(tight_.data(), static_cast<ptrdiff_t>(packedRow), whole.data, whole.stride, packedRow, rows);
    } else {
        PackPlanes(planes, width_, height_, whole.data);
    }
}

}  // namespace core
