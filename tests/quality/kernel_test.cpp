// Every high-quality kernel variant against its scalar reference, bit for
// bit: odd widths, every block shape, extreme and random pixels, weights and
// limits at their ends, and the whole filter driven by each table side by
// side. Sources sit flush against an inaccessible page (a read past them
// faults); destinations are compared whole, guards included.
// Run with --bench to time each variant per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "quality/quality_denoiser.h"
#include "tests/support/quality_geometry.h"
#include "quality/quality_dsp.h"
#include "tests/support/kernel_test_support.h"

namespace quality {
namespace {

using namespace testing_support;
using Variant = testing_support::Variant<QualityDsp>;

std::vector<Variant> Variants() { return testing_support::Variants(quality_dsp_init); }

constexpr PatternPair kPairs[] = {
    {"random/random", Pattern::Random, Pattern::Random}, {"near/random", Pattern::Near, Pattern::Random},
    {"0/255", Pattern::Zeros, Pattern::Full},            {"255/0", Pattern::Full, Pattern::Zeros},
    {"0-255/255-0", Pattern::Alternating, Pattern::Inverse},
};

std::vector<int32_t> RowWidths() {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 35; ++w) widths.push_back(w);  // past 2 x 16 + 2
    for (int32_t w : {63, 64, 65, 719, 818}) widths.push_back(w);
    return widths;
}

// 8x8 blocks at every stride, pattern pair and flush side: `check(cur,
// ref, stride)` with 8 rows of each, `ref` holding `extraRef` bytes more,
// both flush with a guard page at their end (or their start).
template <typename Check>
void ForEachBlockCase(size_t extraRef, Check&& check) {
    SCOPED_TRACE(SeedNote());
    std::mt19937 rng(TestSeed());
    for (ptrdiff_t stride : {8, 9, 17, 848}) {
        for (const PatternPair& pair : kPairs) {
            for (auto flush : {GuardedBuffer::Flush::End, GuardedBuffer::Flush::Start}) {
                SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << pair.name);
                const size_t bytes = static_cast<size_t>(7 * stride + 8);
                GuardedBuffer cur(bytes, flush), ref(bytes + extraRef, flush);
                Fill(ref.data(), bytes + extraRef, pair.ref, rng);
                Fill(cur.data(), bytes, pair.cur, rng, ref.data());
                check(cur.data(), ref.data(), stride);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(QualityKernels, BlockSadsMatchReference) {
    const std::vector<Variant> variants = Variants();
    // Eight candidate blocks one byte apart, the last flush with the page.
    ForEachBlockCase(7, [&](const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
        for (int32_t w : {4, 8}) {
            for (int32_t h : {4, 8}) {
                const uint32_t sad = sad_block_c(cur, stride, ref + 7, stride, w, h);
                for (const Variant& v : variants) {
                    ASSERT_EQ(v.dsp.sad_block(cur, stride, ref + 7, stride, w, h), sad) << v.name << " " << w << "x" << h;
                }
            }
        }
        const uint8_t* blocks[8];
        for (int i = 0; i < 8; ++i) blocks[i] = ref + i;
        for (int32_t count = 1; count <= 8; ++count) {
            uint32_t expected[8], got[8];
            sad_8x8_many_c(cur, blocks, stride, count, expected);
            for (const Variant& v : variants) {
                std::fill(got, got + 8, 0xdeadbeefu);
                v.dsp.sad_8x8_many(cur, blocks, stride, count, got);
                for (int i = 0; i < 8; ++i) {
                    ASSERT_EQ(got[i], i < count ? expected[i] : 0xdeadbeefu) << v.name << " count " << count;
                }
            }
        }
    });
}

// The noise measure's sums: the extreme patterns give the largest moments,
// differences and steps (0-255 against 255-0 alternates by 510 between
// neighbours).
TEST(QualityKernels, NoiseSumsMatchReference) {
    const std::vector<Variant> variants = Variants();
    ForEachBlockCase(3, [&](const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
        int32_t moments[4], energy[2];
        block_moments_c(a, stride, moments);
        difference_energy_c(a, stride, b + 3, stride, energy);
        for (const Variant& v : variants) {
            int32_t got[4] = {-1, -1, -1, -1};
            v.dsp.block_moments(a, stride, got);
            for (int i = 0; i < 4; ++i) ASSERT_EQ(got[i], moments[i]) << v.name << " moment " << i;
            int32_t sums[3] = {-1, -1, -1};
            v.dsp.difference_energy(a, stride, b + 3, stride, sums);
            ASSERT_EQ(sums[0], energy[0]) << v.name;
            ASSERT_EQ(sums[1], energy[1]) << v.name;
            ASSERT_EQ(sums[2], -1) << v.name << " wrote past its two sums";
        }
    });
}

// The six taps read 2 pixels (or rows) before and 3 after.
TEST(QualityKernels, HalfPelRowsMatchReference) {
    const std::vector<Variant> variants = Variants();
    ForEachRowCase(RowWidths(), kPairs, 3, [&](const RowCase& c) {
        const ptrdiff_t stride = c.width + 5;
        const size_t bytes = static_cast<size_t>(6 * stride);
        GuardedBuffer src(bytes, c.flush);
        Fill(src.data(), bytes, c.pair.cur, c.rng);
        const uint8_t* row = src.data() + 2 * stride + 2;
        ExpectSameBytes(variants, static_cast<size_t>(c.width), c.misalign, c.sentinel,
                        [&](const QualityDsp& dsp, uint8_t* out) { dsp.half_pel_h_row(row, c.width, out); });
        ExpectSameBytes(variants, static_cast<size_t>(c.width), c.misalign, c.sentinel,
                        [&](const QualityDsp& dsp, uint8_t* out) { dsp.half_pel_v_row(row, stride, c.width, out); });
    });
}

// The two filters' window and patch sizes (3/2, 1/1) and two more, one to
// three rows (the SIMD forms carry their sums from row to row and keep the
// patch sums of the rows an offset's opposite reaches back to); widths
// around the SIMD forms' strips of 64, where the last strip steps back over
// the one before.
TEST(QualityKernels, NonlocalRowsMatchReference) {
    const std::vector<Variant> variants = Variants();
    const std::vector<int32_t> widths = {1, 2, 5, 8, 33, 63, 64, 65, 66, 100, 127, 128, 131, 200};
    for (const auto& [radius, patch] : {std::pair{3, 2}, std::pair{2, 1}, std::pair{1, 2}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius << ", patch " << patch);
        const int32_t reach = radius + patch;
        ForEachRowCase(widths, kPairs, 2, [&](const RowCase& c) {
            const int32_t rows = 1 + static_cast<int32_t>(c.rng() % 3);
            const ptrdiff_t stride = c.width + 2 * reach;
            const size_t bytes = static_cast<size_t>((rows + 2 * reach) * stride);
            GuardedBuffer src(bytes, c.flush);
            Fill(src.data(), bytes, c.pair.cur, c.rng);
            const uint8_t* mid = src.data() + reach * stride + reach;
            // Limits from 0 (untouched) to the largest, with the ends often.
            const ptrdiff_t limitStride = (c.width + 3) / 4 + 1;
            std::vector<uint16_t> limits(static_cast<size_t>(rows * limitStride));
            for (uint16_t& l : limits) {
                const uint32_t r = c.rng() % 8;
                l = static_cast<uint16_t>(r == 0 ? 0 : r == 1 ? kNonlocalLimitMax : c.rng() % (kNonlocalLimitMax + 1));
            }
            // The rows side by side in one destination, the guards around it.
            const ptrdiff_t outStride = c.width;
            ExpectSameBytes(variants, static_cast<size_t>(rows * c.width), c.misalign, c.sentinel,
                            [&](const QualityDsp& dsp, uint8_t* out) {
                                dsp.nonlocal_rows(mid, stride, radius, patch, limits.data(), limitStride, c.width,
                                                  rows, out, outStride);
                            });
            if (c.pair.cur == Pattern::Random) return;
            // A zero limit leaves every pixel as it is.
            std::fill(limits.begin(), limits.end(), 0);
            std::vector<uint8_t> out(static_cast<size_t>(c.width));
            for (const Variant& v : variants) {
                v.dsp.nonlocal_rows(mid, stride, radius, patch, limits.data(), limitStride, c.width, 1, out.data(),
                                    outStride);
                ASSERT_EQ(0, std::memcmp(out.data(), mid, out.size())) << v.name;
            }
        });
    }
}

// Accumulators as the blend leaves them between blocks: any earlier sums
// within the bounds the weights allow.
TEST(QualityKernels, AccumulationAndNormalisationMatchReference) {
    SCOPED_TRACE(SeedNote());
    std::mt19937 rng(TestSeed());
    const std::vector<Variant> variants = Variants();
    static const uint16_t kTent8[8] = {1, 3, 5, 7, 7, 5, 3, 1};
    static const uint16_t kTent4[4] = {1, 3, 3, 1};
    const ptrdiff_t stride = 13;  // odd, so that no row starts aligned
    for (const PatternPair& pair : kPairs) {
        for (int32_t refCount = 1; refCount <= 3; ++refCount) {
            for (int32_t w : {4, 8}) {
                for (int32_t h : {4, 8}) {
                    SCOPED_TRACE(testing::Message() << pair.name << ", " << refCount << " refs, " << w << "x" << h);
                    std::vector<std::vector<uint8_t>> refPixels;
                    const uint8_t* refs[3];
                    ptrdiff_t refStrides[3];
                    uint16_t weights[3];
                    for (int32_t r = 0; r < refCount; ++r) {
                        refPixels.emplace_back(static_cast<size_t>(8 * 11));
                        Fill(refPixels.back().data(), refPixels.back().size(), r == 0 ? pair.cur : pair.ref, rng);
                        refs[r] = refPixels.back().data();
                        refStrides[r] = 11;
                        weights[r] = static_cast<uint16_t>(pair.cur == Pattern::Random ? 1 + rng() % 160 : 160);
                    }
                    std::vector<int32_t> num0(static_cast<size_t>(8 * stride));
                    std::vector<uint16_t> den0(num0.size());
                    for (size_t i = 0; i < num0.size(); ++i) {
                        den0[i] = static_cast<uint16_t>(rng() % 4000);
                        num0[i] = static_cast<int32_t>(den0[i] * (rng() % 256));
                    }
                    const uint16_t* tentX = w == 8 ? kTent8 : kTent4;
                    const uint16_t* tentY = h == 8 ? kTent8 : kTent4;
                    std::vector<int32_t> numC = num0;
                    std::vector<uint16_t> denC = den0;
                    accumulate_refs_c(refs, refStrides, weights, refCount, tentX, tentY, w, h, numC.data(),
                                      denC.data(), stride);
                    for (const Variant& v : variants) {
                        std::vector<int32_t> num = num0;
                        std::vector<uint16_t> den = den0;
                        v.dsp.accumulate_refs(refs, refStrides, weights, refCount, tentX, tentY, w, h, num.data(),
                                              den.data(), stride);
                        ASSERT_EQ(num, numC) << v.name;
                        ASSERT_EQ(den, denC) << v.name;
                    }
                }
            }
        }
    }
    // The normalisation: every width, sums up to their bounds, every window size's own weight.
    for (int32_t n : RowWidths()) {
        for (int32_t selfWeight : {16 * 16, 16 * 32, 16 * 64}) {
            std::vector<int32_t> num0(static_cast<size_t>(n));
            std::vector<uint16_t> den0(num0.size());
            std::vector<uint8_t> cur(num0.size());
            for (int32_t i = 0; i < n; ++i) {
                den0[i] = static_cast<uint16_t>(rng() % 3 == 0 ? 16384 - selfWeight : rng() % (16385 - selfWeight));
                num0[i] = static_cast<int32_t>(den0[i] * (rng() % 2 == 0 ? 255 : rng() % 256));
                cur[i] = static_cast<uint8_t>(rng() % 2 == 0 ? 255 : rng());
            }
            std::vector<int32_t> numC = num0;
            std::vector<uint16_t> denC = den0;
            std::vector<uint8_t> outC(num0.size());
            normalise_row_c(numC.data(), denC.data(), cur.data(), selfWeight, n, outC.data());
            ASSERT_TRUE(std::all_of(numC.begin(), numC.end(), [](int32_t v) { return v == 0; }));
            // The single-precision quotient is the exact one's whole part, up to the bound.
            for (int32_t i = 0; i < n; ++i) {
                const int64_t t = num0[i] + int64_t{selfWeight} * cur[i], d = den0[i] + selfWeight;
                ASSERT_EQ(outC[i], (2 * t + d) / (2 * d)) << "den " << den0[i] << " num " << num0[i];
            }
            for (const Variant& v : variants) {
                std::vector<int32_t> num = num0;
                std::vector<uint16_t> den = den0;
                std::vector<uint8_t> out(num0.size());
                v.dsp.normalise_row(num.data(), den.data(), cur.data(), selfWeight, n, out.data());
                ASSERT_EQ(out, outC) << v.name << " width " << n;
                ASSERT_EQ(num, numC) << v.name;
                ASSERT_EQ(den, denC) << v.name;
            }
        }
    }
    // Quotients just short of every whole number k, 1 / (2 d) below it, at
    // the largest odd totals of weight: rounding must not carry them to k.
    // The picture's own pixel k carries most of it, so that the sums stay
    // within their bounds (num <= 255 den).
    const int32_t selfWeight = 16 * 64;
    for (int32_t d = 16383; d > 16383 - 64; d -= 2) {
        const int32_t den0 = d - selfWeight;
        std::vector<int32_t> num0;
        std::vector<uint8_t> cur;
        for (int32_t k = 1; k <= 255; ++k) {
            num0.push_back(k * den0 - (d + 1) / 2);  // 2 (num + selfWeight k) + d = 2 k d - 1
            cur.push_back(static_cast<uint8_t>(k));
        }
        for (const Variant& v : variants) {
            std::vector<int32_t> num = num0;
            std::vector<uint16_t> den(num0.size(), static_cast<uint16_t>(den0));
            std::vector<uint8_t> out(num0.size());
            v.dsp.normalise_row(num.data(), den.data(), cur.data(), selfWeight, static_cast<int32_t>(num0.size()),
                                out.data());
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i) << v.name << " total weight " << d;
        }
    }
}

// A moving, noisy picture per plane, with a cut to a sharper scene.
uint8_t ClipPixel(int plane, int32_t x, int32_t y, int frame, std::mt19937& rng) {
    const double cx = x + 1.5 * frame, cy = y - 0.5 * frame;
    const double clean = frame < 7 ? 100 + 60 * std::sin(cx * 0.21) * std::cos(cy * 0.17) + 20 * plane
                                   : 30 + (x * 5 + y * 3 + 40 * plane) % 190;
    const double noisy = clean + static_cast<double>(static_cast<int32_t>(rng() % 41) - 20) * 0.4;
    return static_cast<uint8_t>(std::clamp(noisy, 0.0, 255.0));
}

struct FilterCase {
    const char* name;
    PictureGeometry geometry;
    QualitySettings settings;
};

using testing_support::QualityGeometry;

// Every form, subsampling, field handling and a fixed noise level, at odd
// sizes; every frame out (and the report) must be the same bytes for every
// table.
TEST(QualityKernels, WholeFilterMatchesAcrossTables) {
    SCOPED_TRACE(SeedNote());
    const std::vector<Variant> variants = Variants();
    const FilterCase cases[] = {
        {"4:2:0 look-ahead", QualityGeometry(96, 64, 3, 1, 1), {Form::kLookAhead, 0.0, false}},
        {"4:2:2 causal, odd", QualityGeometry(77, 45, 3, 1, 0), {Form::kCausal, 0.0, false}},
        {"4:2:0 interlaced", QualityGeometry(70, 58, 3, 1, 1), {Form::kLookAhead, 0.0, true}},
        {"grey, fixed noise", QualityGeometry(41, 33, 1, 1, 1), {Form::kCausal, 5.0, false}},
        {"4:4:4, tiny", QualityGeometry(9, 7, 3, 0, 0), {Form::kLookAhead, 0.0, false}},
    };
    constexpr int kFrames = 12;
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGeometry& g = c.geometry;
        std::vector<std::vector<uint8_t>> outputs(variants.size());
        std::vector<std::vector<double>> reports(variants.size());
        for (size_t v = 0; v < variants.size(); ++v) {
            QualityDenoiser denoiser;
            ASSERT_TRUE(denoiser.StartWith(variants[v].dsp, g, c.settings));
            std::vector<uint8_t> in[3], out[3];
            PlanesIn planesIn;
            PlanesOut planesOut;
            for (int p = 0; p < g.planes; ++p) {
                in[p].resize(static_cast<size_t>(g.PlaneWidth(p)) * static_cast<size_t>(g.PlaneHeight(p)));
                out[p].resize(in[p].size());
            }
            for (int p = 0; p < g.planes; ++p) {
                planesIn.data[p] = in[p].data();
                planesIn.stride[p] = g.PlaneWidth(p);
                planesOut.data[p] = out[p].data();
                planesOut.stride[p] = g.PlaneWidth(p);
            }
            auto keep = [&] {
                for (int p = 0; p < g.planes; ++p) outputs[v].insert(outputs[v].end(), out[p].begin(), out[p].end());
                const SequenceReport r = denoiser.Report();
                reports[v].insert(reports[v].end(), {r.sigma[0], r.sigma[1], r.sigma[2], r.support, r.sceneCut ? 1.0 : 0.0});
            };
            std::mt19937 rng(TestSeed());
            for (int frame = 0; frame < kFrames; ++frame) {
                for (int p = 0; p < g.planes; ++p) {
                    for (int32_t y = 0; y < g.PlaneHeight(p); ++y) {
                        for (int32_t x = 0; x < g.PlaneWidth(p); ++x) {
                            in[p][static_cast<size_t>(y * g.PlaneWidth(p) + x)] = ClipPixel(p, x, y, frame, rng);
                        }
                    }
                }
                if (denoiser.Push(planesIn, planesOut)) keep();
            }
            while (denoiser.Drain(planesOut)) keep();
        }
        for (size_t v = 1; v < variants.size(); ++v) {
            ASSERT_EQ(outputs[v].size(), outputs[0].size()) << variants[v].name;
            ASSERT_TRUE(outputs[v] == outputs[0]) << variants[v].name;
            ASSERT_EQ(reports[v], reports[0]) << variants[v].name;
        }
    }
}

// ---- --bench: time each variant per call ----

int RunBench() {
    const std::vector<Variant> variants = Variants();
    constexpr ptrdiff_t kStride = 848;
    constexpr int32_t kRow = 720;
    std::vector<uint8_t> a(kStride * 64), b(kStride * 64), dst(kStride), out16(kStride * 16);
    std::mt19937 rng(1);
    Fill(a.data(), a.size(), Pattern::Random, rng);
    Fill(b.data(), b.size(), Pattern::Near, rng, a.data());
    const uint8_t* mid = a.data() + 8 * kStride + 8;
    std::vector<uint16_t> limits(kRow / 4);
    for (uint16_t& l : limits) l = static_cast<uint16_t>(rng() % 600);
    const uint8_t* candidates[8];
    for (int i = 0; i < 8; ++i) candidates[i] = b.data() + 16 * kStride + 16 + i;
    static const uint16_t kTent8[8] = {1, 3, 5, 7, 7, 5, 3, 1};
    const uint8_t* refs[3] = {b.data() + 8, b.data() + 17, b.data() + 26};
    const ptrdiff_t refStrides[3] = {kStride, kStride, kStride};
    const uint16_t weights[3] = {40, 96, 12};
    std::vector<int32_t> num(static_cast<size_t>(8 * kStride));
    std::vector<uint16_t> den(num.size());
    volatile uint32_t sink = 0;
    std::printf("%-28s %-6s %12s\n", "kernel", "table", "ns/call");
    for (const Variant& v : variants) {
        const QualityDsp& d = v.dsp;
        auto report = [&](const char* name, double ns) { std::printf("%-28s %-6s %12.2f\n", name, v.name.c_str(), ns); };
        report("sad_block(8x8)", MedianNanoseconds([&](int i) {
                   sink = sink + d.sad_block(mid + (i & 31), kStride, b.data() + (i & 15), kStride, 8, 8);
               }, 20000));
        report("sad_8x8_many(8)", MedianNanoseconds([&](int i) {
                   uint32_t out[8];
                   d.sad_8x8_many(mid + (i & 31), candidates, kStride, 8, out);
                   sink = sink + out[7];
               }, 20000));
        report("half_pel_h_row(720)", MedianNanoseconds([&](int i) { d.half_pel_h_row(mid + (i & 7), kRow, dst.data()); }, 2000));
        report("half_pel_v_row(720)", MedianNanoseconds([&](int i) { d.half_pel_v_row(mid + (i & 7), kStride, kRow, dst.data()); }, 2000));
        report("accumulate_refs(8x8, 3)", MedianNanoseconds([&](int i) {
                   // Cleared every 8 calls, as the blend clears them every plane: the sums
                   // stay within their bounds (no 16-bit weight wraps, no 32-bit sum
                   // overflows), which the normalisation below relies on.
                   if ((i & 7) == 0) {
                       for (ptrdiff_t y = 0; y < 8; ++y) {
                           std::fill_n(num.begin() + y * kStride, 64, 0);
                           std::fill_n(den.begin() + y * kStride, 64, uint16_t{0});
                       }
                   }
                   d.accumulate_refs(refs, refStrides, weights, 3, kTent8, kTent8, 8, 8, num.data() + (i & 7) * 8,
                                     den.data() + (i & 7) * 8, kStride);
               }, 20000));
        report("block_moments", MedianNanoseconds([&](int i) {
                   int32_t m[4];
                   d.block_moments(mid + (i & 31), kStride, m);
                   sink = sink + static_cast<uint32_t>(m[3]);
               }, 20000));
        report("difference_energy", MedianNanoseconds([&](int i) {
                   int32_t e[2];
                   d.difference_energy(mid + (i & 31), kStride, b.data() + (i & 15), kStride, e);
                   sink = sink + static_cast<uint32_t>(e[1]);
               }, 20000));
        report("normalise_row(720)", MedianNanoseconds([&](int i) {
                   d.normalise_row(num.data(), den.data(), a.data() + (i & 7), 1024, kRow, dst.data());
               }, 2000));
        for (const auto& [radius, patch] : {std::pair{3, 2}, std::pair{1, 1}}) {
            char name[64];
            std::snprintf(name, sizeof name, "nonlocal_rows(720x16,%d,%d)", radius, patch);
            report(name, MedianNanoseconds([&](int i) {
                       d.nonlocal_rows(mid + (i & 7), kStride, radius, patch, limits.data(), 0, kRow, 16, out16.data(),
                                       kStride);
                   }, 50));
        }
    }
    return 0;
}

}  // namespace
}  // namespace quality

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench") == 0) return quality::RunBench();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
