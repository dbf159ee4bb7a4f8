/*
 * Lays out a picture plane inside a 64-pixel replicated border in up to four equally sized
 * buffers, one per half-pixel phase, all sharing one stride and origin. Allocate sizes them, Load
 * or LoadRows fill the picture, and the extend steps and then the half-pixel passes fill the rest,
 * in an order that matters because each step reads what the one before it wrote.
 */
#include "quality/padded_plane.h"

#include <cstring>
#include <utility>

namespace quality {

void PaddedPlane::Allocate(int32_t width, int32_t height, bool halfPel) {
    width_ = width;
    height_ = height;
    halfPel_ = halfPel;
    // Rows rounded up to 16 bytes; the picture starts kMargin in from both edges.
    stride_ = (static_cast<ptrdiff_t>(width) + 2 * kMargin + 15) & ~ptrdiff_t{15};
    origin_ = static_cast<ptrdiff_t>(kMargin) * stride_ + kMargin;
    const size_t bytes = static_cast<size_t>(stride_) * static_cast<size_t>(height + 2 * kMargin);
    for (int p = 0; p < 4; ++p) {
        if (p == 0 || halfPel) {
            storage_[p].assign(bytes, 0);
            phases_[p] = storage_[p].data();
        } else {
            // Without half-pixel planes the other phases' memory is released.
            storage_[p].clear();
            storage_[p].shrink_to_fit();
            phases_[p] = nullptr;
        }
    }
}

void PaddedPlane::Load(const uint8_t* src, ptrdiff_t srcStride, const QualityDsp& dsp) {
    for (int32_t y = 0; y < height_; ++y) std::memcpy(Row(y), src + y * srcStride, static_cast<size_t>(width_));
    Finish(dsp);
}

void PaddedPlane::Finish(const QualityDsp& dsp) {
    // Sides first: ExtendAbove and ExtendBelow copy whole rows with their margins, so the corners
    // take the corner pixels.
    ExtendSides(0, height_);
    ExtendAbove();
    ExtendBelow();
    if (!halfPel_) return;
    // The horizontal pass covers three more rows each way, since the vertical pass over phase 1,
    // which builds phase 3, reads two rows above and three below.
    HalfPelH(dsp, -HalfPelRowsH(), height_ + HalfPelRowsH());
    HalfPelV(dsp, -HalfPelRowsV(), height_ + HalfPelRowsV());
}

void PaddedPlane::ExtendSides(int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = Row(y);
        std::memset(row - kMargin, row[0], kMargin);
        // The right fill runs up to the next row's left margin, covering the stride's rounding
        // bytes as well.
        std::memset(row + width_, row[width_ - 1], static_cast<size_t>(stride_ - kMargin - width_));
    }
}

void PaddedPlane::LoadRows(const uint8_t* src, ptrdiff_t srcStride, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) std::memcpy(Row(y), src + y * srcStride, static_cast<size_t>(width_));
    ExtendSides(y0, y1);
}

void PaddedPlane::ExtendAbove() {
    for (int32_t y = 1; y <= kMargin; ++y) {
        std::memcpy(Row(-y) - kMargin, Row(0) - kMargin, static_cast<size_t>(stride_));
    }
}

void PaddedPlane::ExtendBelow() {
    for (int32_t y = 1; y <= kMargin; ++y) {
        std::memcpy(Row(height_ - 1 + y) - kMargin, Row(height_ - 1) - kMargin, static_cast<size_t>(stride_));
    }
}

void PaddedPlane::HalfPelH(const QualityDsp& dsp, int32_t y0, int32_t y1) {
    const int32_t n = width_ + 2 * kHalfPelReach;
    for (int32_t y = y0; y < y1; ++y) {
        const ptrdiff_t at = origin_ + static_cast<ptrdiff_t>(y) * stride_ - kHalfPelReach;
        dsp.half_pel_h_row(phases_[0] + at, n, phases_[1] + at);
    }
}

void PaddedPlane::HalfPelV(const QualityDsp& dsp, int32_t y0, int32_t y1) {
    const int32_t n = width_ + 2 * kHalfPelReach;
    for (int32_t y = y0; y < y1; ++y) {
        const ptrdiff_t at = origin_ + static_cast<ptrdiff_t>(y) * stride_ - kHalfPelReach;
        dsp.half_pel_v_row(phases_[0] + at, stride_, n, phases_[2] + at);
        dsp.half_pel_v_row(phases_[1] + at, stride_, n, phases_[3] + at);
    }
}

void PaddedPlane::Swap(PaddedPlane& other) {
    for (int p = 0; p < 4; ++p) {
        // Swapped vectors keep their buffers, so each phase pointer stays valid once it is swapped
        // alongside.
        storage_[p].swap(other.storage_[p]);
        std::swap(phases_[p], other.phases_[p]);
    }
    std::swap(origin_, other.origin_);
    std::swap(stride_, other.stride_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(halfPel_, other.halfPel_);
}

}  // namespace quality
