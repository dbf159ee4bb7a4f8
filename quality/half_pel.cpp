// The six-tap half-pixel samples between whole pixels, horizontally and
// vertically; the diagonal plane applies the vertical rule to the
// horizontal one.
#include <cassert>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

// The taps 1, -5, 20, 20, -5, 1 sum to 32, so adding 16 and shifting by 5 rounds back to the pixel
// scale: a flat run of 100 gives (3200 + 16) >> 5 = 100.
inline int32_t SixTap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// The negative taps overshoot beside edges: 0, 0, 255, 255, 0, 0 gives 319 before it is clamped to
// 255.
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void half_pel_h_row_c(const uint8_t* src, int32_t n, uint8_t* out) noexcept {
    // The taps read from two bytes before src to three after the last output, n + 5 bytes in all.
    assert(n >= 1 && !Overlaps(out, static_cast<size_t>(n), src - 2, static_cast<size_t>(n) + 5));
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t* c = src + x;
        out[x] = Clamp255((SixTap(c[-2], c[-1], c[0], c[1], c[2], c[3]) + 16) >> 5);
    }
}

void half_pel_v_row_c(const uint8_t* src, ptrdiff_t stride, int32_t n, uint8_t* out) noexcept {
    assert(n >= 1);
#ifndef NDEBUG
    for (ptrdiff_t row = -2; row <= 3; ++row) {
        assert(!Overlaps(out, static_cast<size_t>(n), src + row * stride, static_cast<size_t>(n)));
    }
#endif
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t* c = src + x;
        out[x] = Clamp255((SixTap(c[-2 * stride], c[-stride], c[0], c[stride], c[2 * stride], c[3 * stride]) + 16) >> 5);
    }
}

}  // namespace quality
