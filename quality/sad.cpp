// Block sums of absolute differences: the costs of the search and the
// colour check of the blend.
#include <cassert>
#include <cstdlib>

#include "quality/quality_dsp.h"

namespace quality {

uint32_t sad_block_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride, int32_t w,
                     int32_t h) noexcept {
    assert((w == 4 || w == 8) && (h == 4 || h == 8));
    uint32_t sum = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) sum += static_cast<uint32_t>(std::abs(cur[x] - ref[x]));
        cur += curStride;
        ref += refStride;
    }
    return sum;
}

void sad_8x8_many_c(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t count,
                    uint32_t* out) noexcept {
    assert(count >= 1 && count <= 8);
    for (int32_t i = 0; i < count; ++i) out[i] = sad_block_c(cur, stride, refs[i], stride, 8, 8);
}

}  // namespace quality
