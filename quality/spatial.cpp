// The edge-preserving 3x3 smoothing of the spatial pass: neighbours that
// differ from a pixel by less than its limit pull it towards them, those
// beyond it (an edge) not at all.
#include <cassert>
#include <cstdlib>

#include "quality/quality_dsp.h"

namespace quality {

void spatial_row_c(const uint8_t* above, const uint8_t* mid, const uint8_t* below, const uint8_t* limit, int32_t n,
                   uint8_t* out) noexcept {
    assert(n >= 0);
    assert(!Overlaps(out, static_cast<size_t>(n), above - 1, static_cast<size_t>(n) + 2) &&
           !Overlaps(out, static_cast<size_t>(n), mid - 1, static_cast<size_t>(n) + 2) &&
           !Overlaps(out, static_cast<size_t>(n), below - 1, static_cast<size_t>(n) + 2));
    for (int32_t x = 0; x < n; ++x) {
        const int32_t t = limit[x >> 2];
        const int32_t c = mid[x];
        int32_t weightSum = 2 * t;
        int32_t deltaSum = 0;
        const uint8_t* rows[3] = {above, mid, below};
        for (const uint8_t* row : rows) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if (row == mid && dx == 0) continue;
                const int32_t d = row[x + dx] - c;
                const int32_t wgt = t - std::abs(d);
                if (wgt <= 0) continue;
                weightSum += wgt;
                deltaSum += wgt * d;
            }
        }
        if (weightSum == 0) {
            out[x] = static_cast<uint8_t>(c);
            continue;
        }
        const float step = static_cast<float>(deltaSum) / static_cast<float>(weightSum);
        out[x] = static_cast<uint8_t>(c + static_cast<int32_t>(step));
    }
}

}  // namespace quality
