// The non-local smoothing: each pixel averages the pixels around it,
// weighted by how alike the patches around the two are. A patch's many
// pixels tell a real likeness from noise far better than one pixel's
// difference does, so flat areas and repeated structure are averaged over
// many pixels while edges and texture stay; and noise correlated over a few
// pixels, which one pixel's neighbours share, is still averaged away.
#include <cassert>
#include <cstdlib>

#include "quality/quality_dsp.h"

namespace quality {

namespace {

uint8_t NonlocalPixel(const uint8_t* at, ptrdiff_t stride, int32_t radius, int32_t patch, int32_t t) {
    assert(t <= kNonlocalLimitMax);
    int32_t num = 0, den = 0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            const uint8_t* other = at + dy * stride + dx;
            int32_t d = 0;
            for (int32_t ky = -patch; ky <= patch; ++ky) {
                for (int32_t kx = -patch; kx <= patch; ++kx) {
                    d += std::abs(at[ky * stride + kx] - other[ky * stride + kx]);
                }
            }
            const int32_t w = t - d;
            if (w <= 0) continue;
            num += w * *other;
            den += w;
        }
    }
    return den == 0 ? *at : NonlocalQuotient(num, den);
}

}  // namespace

void nonlocal_rows_c(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                     ptrdiff_t limitStride, int32_t n, int32_t rows, uint8_t* out, ptrdiff_t outStride) noexcept {
    assert(n >= 0 && rows >= 0 && radius >= 1 && radius <= kNonlocalRadiusMax && patch >= 1 &&
           patch <= kNonlocalPatchMax);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < n; ++x) {
            out[y * outStride + x] =
                NonlocalPixel(mid + y * stride + x, stride, radius, patch, limit[y * limitStride + (x >> 2)]);
        }
    }
}

}  // namespace quality
