#pragma once
// A high-quality filter picture of the given size, planes and chroma
// subsampling, for the quality tests.
#include <cstdint>

#include "quality/sequence_filter.h"

namespace testing_support {

inline quality::PictureGeometry QualityGeometry(int32_t w, int32_t h, int32_t planes = 3, int32_t sx = 1,
                                                int32_t sy = 1) {
    quality::PictureGeometry g;
    g.width = w;
    g.height = h;
    g.planes = planes;
    g.shiftX = sx;
    g.shiftY = sy;
    return g;
}

}  // namespace testing_support
