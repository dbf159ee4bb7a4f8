#pragma once
// One picture plane inside a replicated margin, optionally with its three
// half-pixel companions, so that blocks displaced by any allowed vector can
// be read without bounds checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quality/quality_dsp.h"

namespace quality {

// The margin around every plane, in pixels, and the largest vector
// component it leaves room for: a block reaches 4 pixels past the picture,
// plus the vector, plus the six-tap reach of the half-pixel planes.
constexpr int32_t kMargin = 64;
constexpr int32_t kMaxVector = 40;

class PaddedPlane {
public:
    // Movable, not copyable: the phase pointers point into the plane's own storage.
    PaddedPlane() = default;
    PaddedPlane(const PaddedPlane&) = delete;
    PaddedPlane& operator=(const PaddedPlane&) = delete;
    PaddedPlane(PaddedPlane&&) = default;
    PaddedPlane& operator=(PaddedPlane&&) = default;

    // Sizes the buffers for a width x height picture (both >= 1).
    void Allocate(int32_t width, int32_t height, bool halfPel);

    // Copies the picture in and fills the margin with its edge pixels; then
    // the half-pixel planes when the plane has them.
    void Load(const uint8_t* src, ptrdiff_t srcStride, const QualityDsp& dsp);
    // Refills the margin (and the half-pixel planes) after the picture was
    // written in place through Row().
    void Finish(const QualityDsp& dsp);

    // Finish() in parts that bands of rows can do at once (plane_bands.h):
    // the margins beside rows [y0, y1); the margin above or below the
    // picture, from its first or last row with its side margins; the
    // half-pixel planes' rows [y0, y1) of the horizontal pass, which needs
    // every margin, and then of the vertical pass. The passes' row ranges
    // are HalfPelRowsH() and HalfPelRowsV(), as [-reach, height + reach).
    void ExtendSides(int32_t y0, int32_t y1);
    // Rows [y0, y1) of the picture copied in, with their side margins.
    void LoadRows(const uint8_t* src, ptrdiff_t srcStride, int32_t y0, int32_t y1);
    void ExtendAbove();
    void ExtendBelow();
    void HalfPelH(const QualityDsp& dsp, int32_t y0, int32_t y1);
    void HalfPelV(const QualityDsp& dsp, int32_t y0, int32_t y1);
    bool HasHalfPel() const { return halfPel_; }
    static constexpr int32_t HalfPelRowsH() { return kHalfPelReach + 3; }
    static constexpr int32_t HalfPelRowsV() { return kHalfPelReach; }

    // phase 0: whole pixels; 1: half a pixel right; 2: half down; 3: both.
    const uint8_t* At(int32_t phase, int32_t x, int32_t y) const {
        return phases_[phase] + origin_ + static_cast<ptrdiff_t>(y) * stride_ + x;
    }
    uint8_t* Row(int32_t y) { return phases_[0] + origin_ + static_cast<ptrdiff_t>(y) * stride_; }
    const uint8_t* Row(int32_t y) const { return phases_[0] + origin_ + static_cast<ptrdiff_t>(y) * stride_; }
    ptrdiff_t Stride() const { return stride_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    void Swap(PaddedPlane& other);

private:
    // Blocks reach 4 pixels past the picture (8 past its rounded-up cells)
    // plus the largest vector; the six taps read 2 pixels before and 3
    // after, which the margin holds. The diagonal plane filters the
    // horizontal one vertically, so that one needs three more rows above
    // and below.
    static constexpr int32_t kHalfPelReach = kMaxVector + 9;

    std::vector<uint8_t> storage_[4];
    uint8_t* phases_[4] = {};
    ptrdiff_t origin_ = 0;
    ptrdiff_t stride_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool halfPel_ = false;
};

}  // namespace quality
