#pragma once
// A frame copied into the form a filter takes, and back: the planes of a
// packed or BGR frame, planes of their own for interleaved components, or a
// packed frame with its rows closed up. Sized once per stream.
#include <cstdint>
#include <vector>

#include "core/frame.h"

namespace core {

class FrameCopy {
public:
    // Sizes the scratch for frames of `layout`, given to a filter whole
    // (`packed`) or as planes. Throws std::bad_alloc when memory is short.
    void Allocate(FrameLayout layout, int32_t width, int32_t height, bool packed);
    void Release();

    // Whether `frame` must go through the scratch rather than to the filter as it is.
    bool Needed(const PlanarFrame& frame) const;
    // The scratch as the filter sees it.
    const PlanarFrame& Scratch() const { return scratch_; }
    // `frame` into the scratch, and the scratch back into `frame`.
    void Load(const PlanarFrame& frame);
    void Store(const PlanarFrame& frame);
    // Only the picture's first `rows` rows (a packed layout's; the demo split).
    void Store(const PlanarFrame& frame, int32_t rows);

private:
    FrameLayout layout_ = FrameLayout::kPlanar420;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool packed_ = false;         // the filter takes the packed frame
    std::vector<uint8_t> planar_; // the planes, back to back
    std::vector<uint8_t> tight_;  // a packed 4:2:2 frame with rows side by side
    std::vector<uint8_t> rgb_;    // a BGR frame, for writing part of one
    PlanarFrame scratch_;
};

}  // namespace core
