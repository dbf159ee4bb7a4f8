// Whole-pipeline throughput: 720x576 noisy moving frames through
// ProcessFrame, with the default settings, with motion compensation on
// every plane and with the high-quality switch on, in both stream formats.
// Reports frames per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "plugin/entry_points.h"
#include "plugin/plugin_state.h"
#include "../tests/plugin/synthetic_video.h"

namespace {

constexpr int kClipFrames = 16;

struct Clip {
    std::vector<std::vector<uint8_t>> frames;
};

// Builds the 16 noisy frames of one format on first use and keeps them for later calls. Format
// indexes a two-entry array: 0 selects packed frames and 1 selects RGB, matching the stream format
// passed to StartStream.
const Clip& NoisyClip(int32_t format) {
    static Clip clips[2];
    Clip& clip = clips[format];
    if (clip.frames.empty()) {
        testing_support::SyntheticVideo video{720, 576, kClipFrames, 1000, 3, 10};
        std::vector<uint8_t> clean, noisy;
        for (int f = 0; f < kClipFrames; ++f) {
            if (format == 1) {
                video.Rgb(f, clean, noisy);
            } else {
                video.Packed(f, clean, noisy);
            }
            // Only the noisy frame is kept; the clean one is generated alongside it and dropped.
            clip.frames.push_back(noisy);
        }
    }
    return clip;
}

enum class Setup { kDefaults, kMcAllPlanes, kHighQuality };

void BM_Pipeline(benchmark::State& bench, int32_t format, Setup setup) {
    plugin::State& g = plugin::Globals();
    g.store.LoadDefaults();
    {
        platform::LockGuard lock(g.settingsLock);
        if (setup == Setup::kMcAllPlanes) g.store.live.U_MEEnable = g.store.live.V_MEEnable = 1;
        if (setup == Setup::kHighQuality) g.store.live.HighQuality = 1;
        g.store.StoreLive();
    }
    StreamFormat stream{720, 576, 0, format, 0};
    plugin::StartStream(&stream);
    const Clip& clip = NoisyClip(format);
    std::vector<uint8_t> frame(clip.frames[0].size());
    struct {
        ChannelInfo info;
        char more[8];
    } channel{};
    channel.info.keyLow = 1;
    FrameRequest request{};
    request.pixels = frame.data();
    request.channel = &channel.info;
    size_t i = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        // ProcessFrame gets the picture through request.pixels, so each iteration refills the
        // buffer from the clip, cycling through all 16 frames; the copy stays out of the timing.
        std::memcpy(frame.data(), clip.frames[i++ % kClipFrames].data(), frame.size());
        bench.ResumeTiming();
        // DoNotOptimize keeps the call's result alive so that the call itself is measured.
        benchmark::DoNotOptimize(plugin::ProcessFrame(&request));
    }
    // The stream is stopped here, before the next capture starts its own.
    plugin::StopStream();
    // kIsRate divides the iteration count by the elapsed time, which UseRealTime makes wall time:
    // 800 frames in 10 s reports 80 fps.
    bench.counters["fps"] = benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Pipeline, yuy2_defaults, 0, Setup::kDefaults)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline, yuy2_mc_yuv, 0, Setup::kMcAllPlanes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline, yuy2_high_quality, 0, Setup::kHighQuality)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline, rgb24_defaults, 1, Setup::kDefaults)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline, rgb24_mc_yuv, 1, Setup::kMcAllPlanes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline, rgb24_high_quality, 1, Setup::kHighQuality)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
