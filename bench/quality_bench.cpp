// The high-quality mode: each kernel over one 720 x 576 frame's worth of
// work, scalar reference against the SIMD forms, and whole frames of a noisy
// moving 4:2:2 clip through both forms (frames per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quality/quality_denoiser.h"
#include "quality/quality_dsp.h"
#include "../tests/plugin/synthetic_video.h"

namespace {

constexpr int32_t kWidth = 720, kHeight = 576;
// Rows are 848 bytes and the pixel buffers hold 592 rows. At() starts 8 rows and 8 columns in, so
// kernels may read 8 pixels above and to the left of a pixel, and past the right edge, without
// leaving the buffer: At(v, 0, 0) is byte 8 * 848 + 8 = 6792.
constexpr ptrdiff_t kStride = kWidth + 128;  // room for the kernels' reach

struct Buffers {
    Buffers() : a(kStride * (kHeight + 16)), b(a.size()), out(a.size()),
                num(kStride * 16), den(num.size()) {
        // A fixed seed gives every variant and every run the same pixels, each in 96 .. 159.
        std::mt19937 rng(1);
        for (auto* buffer : {&a, &b}) {
            for (auto& v : *buffer) v = static_cast<uint8_t>(96 + rng() % 64);
        }
    }
    const uint8_t* At(const std::vector<uint8_t>& v, int32_t x, int32_t y) const {
        return v.data() + (y + 8) * kStride + x + 8;
    }
    std::vector<uint8_t> a, b, out;
    std::vector<int32_t> num;
    std::vector<uint16_t> den;
};

// One set of buffers, built on first use, is shared by every kernel benchmark.
Buffers& Shared() {
    static Buffers buffers;
    return buffers;
}

void HalfPel(benchmark::State& state, quality::QualityDsp dsp) {
    Buffers& f = Shared();
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y) {
            dsp.half_pel_h_row(f.At(f.a, 0, y), kWidth, f.out.data() + y * kStride);
            dsp.half_pel_v_row(f.At(f.a, 0, y), kStride, kWidth, f.out.data() + y * kStride);
        }
        // The outputs are never read; ClobberMemory keeps the compiler from dropping the stores.
        benchmark::ClobberMemory();
    }
}

// The non-local pass over a luma plane with a window and patch radius
// (range(0), range(1): the look-ahead filter's; the causal filter's luma
// in pictures up to 1280x720; the causal filter's elsewhere), limits that
// give most offsets some weight.
void Nonlocal(benchmark::State& state, quality::QualityDsp dsp) {
    const auto radius = static_cast<int32_t>(state.range(0)), patch = static_cast<int32_t>(state.range(1));
    Buffers& f = Shared();
    // kWidth / 4 gives 180 limits, all 600.
    const std::vector<uint16_t> limits(kWidth / 4, 600);
    for (auto _ : state) {
        // In bands of 16 rows, as the filter runs it.
        for (int32_t y = 0; y < kHeight; y += 16) {
            dsp.nonlocal_rows(f.At(f.a, 0, y), kStride, radius, patch, limits.data(), 0, kWidth, 16,
                              f.out.data() + y * kStride, kStride);
        }
        benchmark::ClobberMemory();
    }
}

// Every 8x8 block of the 8-pixel grid against eight candidates.
void SadMany(benchmark::State& state, quality::QualityDsp dsp) {
    Buffers& f = Shared();
    uint32_t sads[8];
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += 8) {
            for (int32_t x = 0; x < kWidth; x += 8) {
                const uint8_t* refs[8];
                // i % 3 - 1 and i / 3 - 1 walk a 3x3 neighbourhood: i = 0 .. 7 gives offsets (-1,
                // -1) through (0, 1), every one except (1, 1).
                for (int i = 0; i < 8; ++i) refs[i] = f.At(f.b, x + i % 3 - 1, y + i / 3 - 1);
                dsp.sad_8x8_many(f.At(f.a, x, y), refs, kStride, 8, sads);
                benchmark::DoNotOptimize(sads);
            }
        }
    }
}

// The noise measure's sums over every 8x8 block of the 8-pixel grid: the
// moments of one picture's block and the energy of its difference from
// the other's.
void NoiseSums(benchmark::State& state, quality::QualityDsp dsp) {
    Buffers& f = Shared();
    int32_t moments[4], energy[2];
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += 8) {
            for (int32_t x = 0; x < kWidth; x += 8) {
                dsp.block_moments(f.At(f.a, x, y), kStride, moments);
                dsp.difference_energy(f.At(f.a, x, y), kStride, f.At(f.b, x + 1, y), kStride, energy);
                benchmark::DoNotOptimize(moments);
                benchmark::DoNotOptimize(energy);
            }
        }
    }
}

// The blocks of a frame on the 4-pixel grid, three references each, then the rows normalised.
void Blend(benchmark::State& state, quality::QualityDsp dsp) {
    Buffers& f = Shared();
    // A symmetric tent over 8 taps summing to 32, used along both axes.
    static const uint16_t kTent8[8] = {1, 3, 5, 7, 7, 5, 3, 1};
    const uint16_t weights[3] = {64, 16, 12};
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += 4) {
            for (int32_t x = 0; x < kWidth; x += 4) {
                const uint8_t* refs[3] = {f.At(f.a, x, y), f.At(f.b, x + 1, y), f.At(f.a, x, y + 1)};
                const ptrdiff_t strides[3] = {kStride, kStride, kStride};
                // Blocks 8 wide on a 4-pixel step overlap by half, so away from the edges each
                // accumulator pixel receives two blocks per axis. The accumulators are indexed by
                // x only, so each band reuses their first rows.
                dsp.accumulate_refs(refs, strides, weights, 3, kTent8, kTent8, 8, 8, f.num.data() + x,
                                    f.den.data() + x, kStride);
            }
            for (int32_t r = 0; r < 4; ++r) {
                // Rows 0 .. 3 of the accumulators are normalised into output rows y .. y + 3.
                dsp.normalise_row(f.num.data() + r * kStride, f.den.data() + r * kStride, f.At(f.a, 0, y + r), 1024,
                                  kWidth, f.out.data() + (y + r) * kStride);
            }
        }
        benchmark::ClobberMemory();
    }
}

int RegisterKernels() {
    struct Variant {
        const char* name;
        base::CpuFlags flags;
    };
    // The scalar tables are always benchmarked; the SSE2 tables only when DetectCpu reports SSE2,
    // which honours any LimitCpu already in force.
    std::vector<Variant> variants{{"c", base::ScalarOnly()}};
    const base::CpuFlags cpu = base::DetectCpu();
    if (cpu.sse2) {
        base::CpuFlags sse2;
        sse2.sse2 = true;
        variants.push_back({"sse2", sse2});
    }
    // The AVX2 variant passes the detected flags as they are, so its table keeps SSE2 too.
    if (cpu.sse2 && cpu.avx2) variants.push_back({"avx2", cpu});
    for (const Variant& variant : variants) {
        quality::QualityDsp dsp{};
        quality::quality_dsp_init(dsp, variant.flags);
        const std::string suffix = std::string("/720x576/") + variant.name;
        benchmark::RegisterBenchmark(("half_pel" + suffix).c_str(), HalfPel, dsp);
        // Each Args pair is a window radius then a patch radius, read back as range(0) and
        // range(1).
        benchmark::RegisterBenchmark(("nonlocal" + suffix).c_str(), Nonlocal, dsp)->Args({3, 2})->Args({2, 1})->Args({1, 1});
        benchmark::RegisterBenchmark(("sad_8x8_many" + suffix).c_str(), SadMany, dsp);
        benchmark::RegisterBenchmark(("blend" + suffix).c_str(), Blend, dsp);
        benchmark::RegisterBenchmark(("noise_sums" + suffix).c_str(), NoiseSums, dsp);
    }
    return 0;
}

// Registration runs during static initialisation, before BENCHMARK_MAIN's main lists and runs the
// benchmarks.
const int registered = RegisterKernels();

constexpr int kClipFrames = 16;

// The synthetic clip's packed frames as planar 4:2:2.
const std::vector<std::vector<uint8_t>>& PlanarClip() {
    static std::vector<std::vector<uint8_t>> frames;
    if (frames.empty()) {
        testing_support::SyntheticVideo video{kWidth, kHeight, kClipFrames, 1000, 3, 10};
        std::vector<uint8_t> clean, noisy;
        for (int f = 0; f < kClipFrames; ++f) {
            video.Packed(f, clean, noisy);
            // Planar 4:2:2 needs twice the luma size: 720 x 576 for Y plus 360 x 576 each for U
            // and V, 829440 bytes.
            std::vector<uint8_t> planar(static_cast<size_t>(kWidth) * kHeight * 2);
            uint8_t* y = planar.data();
            uint8_t* u = y + kWidth * kHeight;
            uint8_t* v = u + kWidth / 2 * kHeight;
            // Each 4 packed bytes hold two pixels as Y0 U Y1 V, so i runs over the 207360 pixel
            // pairs. Each pair splits into two consecutive Y bytes, one U and one V.
            for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight / 2; ++i) {
                y[2 * i] = noisy[4 * i];
                u[i] = noisy[4 * i + 1];
                y[2 * i + 1] = noisy[4 * i + 2];
                v[i] = noisy[4 * i + 3];
            }
            frames.push_back(planar);
        }
    }
    return frames;
}

void BM_QualityFrames(benchmark::State& bench, quality::Form form) {
    quality::PictureGeometry g;
    g.width = kWidth;
    g.height = kHeight;
    quality::QualitySettings settings;
    settings.form = form;
    quality::QualityDenoiser denoiser;
    // A refused start skips the benchmark with an error rather than timing nothing.
    if (!denoiser.Start(g, settings)) {
        bench.SkipWithError("refused");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 2);
    // The output planes use the same layout as the input and are reused for every frame.
    quality::PlanesOut planesOut;
    planesOut.data[0] = out.data();
    planesOut.data[1] = out.data() + kWidth * kHeight;
    planesOut.data[2] = planesOut.data[1] + kWidth / 2 * kHeight;
    planesOut.stride[0] = kWidth;
    planesOut.stride[1] = planesOut.stride[2] = kWidth / 2;
    const auto& clip = PlanarClip();
    size_t i = 0;
    for (auto _ : bench) {
        // Frames are pushed in order, wrapping after the 16th, so the denoiser sees the clip as an
        // endless loop.
        const std::vector<uint8_t>& frame = clip[i++ % kClipFrames];
        quality::PlanesIn in;
        in.data[0] = frame.data();
        in.data[1] = frame.data() + kWidth * kHeight;
        in.data[2] = in.data[1] + kWidth / 2 * kHeight;
        in.stride[0] = kWidth;
        in.stride[1] = in.stride[2] = kWidth / 2;
        benchmark::DoNotOptimize(denoiser.Push(in, planesOut));
    }
    bench.counters["fps"] = benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_QualityFrames, look_ahead_422, quality::Form::kLookAhead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_QualityFrames, causal_422, quality::Form::kCausal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
