/*
 * Converts whole frames between planar YUV (Y, then U, then V, back to back with no padding) and
 * the packed Y0 U Y1 V layout, in both directions. ChromaWidth and ChromaHeight give each chroma
 * plane's size. PlanarFrameBytes and both converters compute their plane sizes and offsets from
 * those two functions, so a buffer sized by PlanarFrameBytes matches what the converters read or
 * write. Every packed row is width * 2 bytes.
 */
#include "cli/chroma.h"

#include <cassert>

namespace cli {

namespace {

// Rounds half up: Average(10, 11) = (10 + 11 + 1) >> 1 = 11. The sum is formed in int, so 255 +
// 255 + 1 does not wrap before the shift.
uint8_t Average(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

}  // namespace

int ChromaWidth(Chroma chroma, int width) {
    switch (chroma) {
        case Chroma::k420:
        // An odd width rounds up: width 5 gives 3 chroma samples. For the even widths the
        // converters require, this equals width / 2.
        case Chroma::k422: return (width + 1) / 2;
        case Chroma::k444: return width;
        // Grey has no chroma planes, so PlanarFrameBytes then counts the luma alone.
        case Chroma::kMono: return 0;
    }
    // Reached only for a value that is none of the enumerators.
    return 0;
}

int ChromaHeight(Chroma chroma, int height) {
    switch (chroma) {
        case Chroma::k420: return (height + 1) / 2;
        case Chroma::k422:
        case Chroma::k444: return height;
        case Chroma::kMono: return 0;
    }
    return 0;
}

size_t PlanarFrameBytes(Chroma chroma, int width, int height) {
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Example: 1920x1080 4:2:0 gives luma 2073600 and a plane of 960 * 540 = 518400, so 3110400
    // bytes in all.
    const size_t plane = static_cast<size_t>(ChromaWidth(chroma, width)) * static_cast<size_t>(ChromaHeight(chroma, height));
    return luma + 2 * plane;
}

void PlanarToPacked(Chroma chroma, int width, int height, const uint8_t* planar, uint8_t* packed) {
    assert(width % 2 == 0);
    const size_t w = static_cast<size_t>(width);
    const int cw = ChromaWidth(chroma, width);
    const size_t planeBytes = static_cast<size_t>(cw) * static_cast<size_t>(ChromaHeight(chroma, height));
    const uint8_t* yPlane = planar;
    const uint8_t* uPlane = planar + w * static_cast<size_t>(height);
    const uint8_t* vPlane = uPlane + planeBytes;
    const int pairs = width / 2;

    for (int row = 0; row < height; ++row) {
        const uint8_t* y = yPlane + static_cast<size_t>(row) * w;
        uint8_t* out = packed + static_cast<size_t>(row) * w * 2;
        // Grey fills both chroma bytes of each pair with the neutral 128 and never reads the U or
        // V pointers.
        if (chroma == Chroma::kMono) {
            for (int k = 0; k < pairs; ++k) {
                out[4 * k] = y[2 * k];
                out[4 * k + 1] = 128;
                out[4 * k + 2] = y[2 * k + 1];
                out[4 * k + 3] = 128;
            }
            continue;
        }
        // 4:2:0 repeats each chroma row for two picture rows: rows 4 and 5 both read chroma row 2.
        const int chromaRow = chroma == Chroma::k420 ? row / 2 : row;
        const uint8_t* u = uPlane + static_cast<size_t>(chromaRow) * static_cast<size_t>(cw);
        const uint8_t* v = vPlane + static_cast<size_t>(chromaRow) * static_cast<size_t>(cw);
        for (int k = 0; k < pairs; ++k) {
            uint8_t cb, cr;
            // 4:4:4 has one chroma sample per pixel, so each pair's two samples are averaged down
            // to one.
            if (chroma == Chroma::k444) {
                cb = Average(u[2 * k], u[2 * k + 1]);
                cr = Average(v[2 * k], v[2 * k + 1]);
            } else {
                cb = u[k];
                cr = v[k];
            }
            out[4 * k] = y[2 * k];
            out[4 * k + 1] = cb;
            out[4 * k + 2] = y[2 * k + 1];
            out[4 * k + 3] = cr;
        }
    }
}

void PackedToPlanar(Chroma chroma, int width, int height, const uint8_t* packed, uint8_t* planar) {
    assert(width % 2 == 0);
    const size_t w = static_cast<size_t>(width);
    const int cw = ChromaWidth(chroma, width);
    const int ch = ChromaHeight(chroma, height);
    const size_t planeBytes = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    uint8_t* yPlane = planar;
    uint8_t* uPlane = planar + w * static_cast<size_t>(height);
    uint8_t* vPlane = uPlane + planeBytes;
    const int pairs = width / 2;

    for (int row = 0; row < height; ++row) {
        const uint8_t* in = packed + static_cast<size_t>(row) * w * 2;
        uint8_t* y = yPlane + static_cast<size_t>(row) * w;
        for (int k = 0; k < pairs; ++k) {
            y[2 * k] = in[4 * k];
            y[2 * k + 1] = in[4 * k + 2];
        }
        // Each pair's chroma goes to one sample in 4:2:2 and to both samples in 4:4:4 (step 2).
        // 4:2:0 is handled by the pass below. Grey writes luma only.
        if (chroma == Chroma::k422 || chroma == Chroma::k444) {
            uint8_t* u = uPlane + static_cast<size_t>(row) * static_cast<size_t>(cw);
            uint8_t* v = vPlane + static_cast<size_t>(row) * static_cast<size_t>(cw);
            const int step = chroma == Chroma::k444 ? 2 : 1;
            for (int k = 0; k < pairs; ++k) {
                for (int i = 0; i < step; ++i) {
                    u[step * k + i] = in[4 * k + 1];
                    v[step * k + i] = in[4 * k + 3];
                }
            }
        }
    }

    // A second pass builds 4:2:0 chroma by averaging the chroma of two packed rows. An odd last
    // row is paired with itself: for height 5, chroma row 2 reads row 4 twice, and Average(a, a) =
    // a.
    if (chroma != Chroma::k420) return;
    for (int chromaRow = 0; chromaRow < ch; ++chromaRow) {
        const int top = 2 * chromaRow;
        const int bottom = top + 1 < height ? top + 1 : top;
        const uint8_t* a = packed + static_cast<size_t>(top) * w * 2;
        const uint8_t* b = packed + static_cast<size_t>(bottom) * w * 2;
        uint8_t* u = uPlane + static_cast<size_t>(chromaRow) * static_cast<size_t>(cw);
        uint8_t* v = vPlane + static_cast<size_t>(chromaRow) * static_cast<size_t>(cw);
        for (int k = 0; k < pairs; ++k) {
            u[k] = Average(a[4 * k + 1], b[4 * k + 1]);
            v[k] = Average(a[4 * k + 3], b[4 * k + 3]);
        }
    }
}

}  // namespace cli
