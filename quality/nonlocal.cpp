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

void nonlocal_row_c(const uint8_t* mid, ptrdiff_t stride, int32_t radius, int32_t patch, const uint16_t* limit,
                    int32_t n, uint8_t* out) noexcept {
    assert(n >= 0 && radius >= 1 && radius <= kNonlocalRadiusMax && patch >= 1 && patch <= kNonlocalPatchMax);
    for (int32_t x = 0; x < n; ++x) {
        const int32_t t = limit[x >> 2];
        assert(t <= kNonlocalLimitMax);
        int32_t num = 0, den = 0;
        for (int32_t dy = -radius; dy <= radius; ++dy) {
            for (int32_t dx = -radius; dx <= radius; ++dx) {
                int32_t d = 0;
                for (int32_t ky = -patch; ky <= patch; ++ky) {
                    const uint8_t* a = mid + ky * stride + x;
                    const uint8_t* b = mid + (ky + dy) * stride + x + dx;
                    for (int32_t kx = -patch; kx <= patch; ++kx) d += std::abs(a[kx] - b[kx]);
                }
                const int32_t w = t - d;
                if (w <= 0) continue;
                num += w * mid[dy * stride + x + dx];
                den += w;
            }
        }
        out[x] = den == 0 ? mid[x] : NonlocalQuotient(num, den);
    }
}

}  // namespace quality
