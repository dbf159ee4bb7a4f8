// How far each filter could scale beyond the two processors here, from its
// own parts. The filter runs on a job runner that takes every batch's jobs
// one after another on the caller's thread and clocks each: a frame's time
// is its serial part (the caller alone, between batches) plus its batches,
// and on N threads a batch lasts at least its longest job and at least its
// jobs' total over N. The counters give per frame the batches, the serial
// share of the one-thread time, the share in wavefronts (whose jobs wait
// for the job before, so their bound is the more hopeful), and that bound
// on the speed-up over one thread for 2, 4, 8 and 16 threads, before any
// cost of handing the jobs out or of the processors sharing caches and
// memory (which thread_scaling.py --ceiling measures). Each batch's figures
// are medians over the frames, so that a frame the processor was taken
// from (by the host, by other work) does not count; run it pinned to one
// processor of a quiet machine (taskset -c 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/plugin_filter.h"
#include "core/quality_filter.h"
#include "../tests/plugin/synthetic_video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kThreadCounts[] = {2, 4, 8, 16};
constexpr int kCounts = sizeof kThreadCounts / sizeof kThreadCounts[0];

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class ClockedRunner final : public base::JobRunner {
public:
    // Each batch's jobs' total and its longest job, by its place in the frame.
    struct Batch {
        std::vector<double> total, longest;
        bool wavefront = false;
    };

    void Run(int32_t count, JobFn job, void* context, base::Split split) override {
        const Clock::time_point start = Clock::now();
        double total = 0.0, longest = 0.0;
        Clock::time_point before = start;
        for (int32_t i = 0; i < count; ++i) {
            job(context, i);
            const Clock::time_point after = Clock::now();
            const double took = Seconds(after - before);
            total += took;
            longest = std::max(longest, took);
            before = after;
        }
        frameBatches_ += Seconds(before - start);
        if (!recording_) return;
        if (next_ == batches_.size()) batches_.emplace_back();
        Batch& batch = batches_[next_++];
        batch.total.push_back(total);
        batch.longest.push_back(longest);
        batch.wavefront = split == base::Split::kInterleaved;
    }

    // Around each frame: what it spent outside its batches is serial.
    void StartFrame() {
        next_ = 0;
        frameBatches_ = 0.0;
    }
    double FrameBatches() const { return frameBatches_; }
    void Record(bool on) { recording_ = on; }
    const std::vector<Batch>& Batches() const { return batches_; }

private:
    std::vector<Batch> batches_;
    size_t next_ = 0;
    double frameBatches_ = 0.0;
    bool recording_ = false;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// A noisy moving clip of packed 4:2:2 frames, and the same as planar 4:2:0.
struct Clip {
    std::vector<std::vector<uint8_t>> packed, planar;
};

constexpr int kClipFrames = 8;

const Clip& ClipOf(int32_t width, int32_t height) {
    static std::vector<std::pair<int64_t, Clip>> clips;
    const int64_t key = int64_t{width} << 32 | height;
    for (const auto& entry : clips) {
        if (entry.first == key) return entry.second;
    }
    Clip clip;
    testing_support::SyntheticVideo video{width, height, kClipFrames, kClipFrames, 3, 10};
    std::vector<uint8_t> clean, noisy;
    for (int f = 0; f < kClipFrames; ++f) {
        video.Packed(f, clean, noisy);
        const size_t lumaSize = static_cast<size_t>(width) * height;
        const int32_t cw = width / 2, ch = height / 2;
        std::vector<uint8_t> planar(lumaSize + 2 * static_cast<size_t>(cw) * ch);
        uint8_t* u = planar.data() + lumaSize;
        uint8_t* v = u + static_cast<size_t>(cw) * ch;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; x += 2) {
                const uint8_t* px = &noisy[(static_cast<size_t>(y) * width + x) * 2];
                planar[static_cast<size_t>(y) * width + x] = px[0];
                planar[static_cast<size_t>(y) * width + x + 1] = px[2];
                if ((y & 1) == 0) {
                    u[static_cast<size_t>(y / 2) * cw + x / 2] = px[1];
                    v[static_cast<size_t>(y / 2) * cw + x / 2] = px[3];
                }
            }
        }
        clip.packed.push_back(noisy);
        clip.planar.push_back(std::move(planar));
    }
    clips.emplace_back(key, std::move(clip));
    return clips.back().second;
}

// kind: the plug-in's filter on packed 4:2:2, as its hosts give it; the
// high-quality filters on 4:2:0.
void BM_Scaling(benchmark::State& state, core::FilterKind kind) {
    const auto width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    const Clip& clip = ClipOf(width, height);
    ClockedRunner runner;  // outlives the filters, which hold on to it
    core::PluginFilter plugin;
    core::QualityFilter look(quality::Form::kLookAhead), live(quality::Form::kCausal);
    core::Filter& filter = kind == core::FilterKind::kPlugin ? static_cast<core::Filter&>(plugin)
                           : kind == core::FilterKind::kQuality ? static_cast<core::Filter&>(look)
                                                                 : static_cast<core::Filter&>(live);
    const bool packed = kind == core::FilterKind::kPlugin;
    core::StreamShape shape{packed ? core::FrameLayout::kPacked422 : core::FrameLayout::kPlanar420, width, height,
                            false};
    core::Options options;
    options.filter = kind;
    if (!filter.Start(shape, options, runner)) {
        state.SkipWithError("refused");
        return;
    }
    std::vector<uint8_t> in(packed ? clip.packed[0].size() : clip.planar[0].size()), out(in.size());
    auto frameOf = [&](std::vector<uint8_t>& bytes) {
        core::PlanarFrame frame;
        if (packed) {
            frame.planes[0] = {bytes.data(), width * 2, 1};
        } else {
            const size_t lumaSize = static_cast<size_t>(width) * height;
            frame.planes[0] = {bytes.data(), width, 1};
            frame.planes[1] = {bytes.data() + lumaSize, width / 2, 1};
            frame.planes[2] = {bytes.data() + lumaSize + lumaSize / 4, width / 2, 1};
        }
        return frame;
    };
    // A few frames first: the look-ahead fills and the noise level settles.
    // Medians over the frames of each batch and of the serial time, so that
    // a processor taken away now and then by the host does not count.
    std::vector<double> frameTimes, serialTimes;
    int64_t pushed = 0;
    auto push = [&] {
        in = packed ? clip.packed[pushed % kClipFrames] : clip.planar[pushed % kClipFrames];
        ++pushed;
        core::PlanarFrame inFrame = frameOf(in), outFrame = packed ? inFrame : frameOf(out);
        runner.StartFrame();
        const Clock::time_point start = Clock::now();
        const bool ready = filter.Push(inFrame, outFrame);
        const double took = Seconds(Clock::now() - start);
        benchmark::DoNotOptimize(ready);
        frameTimes.push_back(took);
        serialTimes.push_back(std::max(0.0, took - runner.FrameBatches()));
    };
    for (int i = 0; i < 4; ++i) push();
    frameTimes.clear();
    serialTimes.clear();
    runner.Record(true);
    for (auto _ : state) push();
    const double serial = Median(serialTimes);
    double oneThread = serial, wavefronts = 0.0, bound[kCounts] = {};
    for (int k = 0; k < kCounts; ++k) bound[k] = serial;
    for (const ClockedRunner::Batch& batch : runner.Batches()) {
        const double total = Median(batch.total), longest = Median(batch.longest);
        oneThread += total;
        if (batch.wavefront) wavefronts += total;
        for (int k = 0; k < kCounts; ++k) bound[k] += std::max(total / kThreadCounts[k], longest);
    }
    state.counters["batches"] = static_cast<double>(runner.Batches().size());
    state.counters["ms"] = Median(frameTimes) * 1e3;
    state.counters["serial%"] = 100.0 * serial / oneThread;
    state.counters["wavefront%"] = 100.0 * wavefronts / oneThread;
    for (int k = 0; k < kCounts; ++k) state.counters["x" + std::to_string(kThreadCounts[k])] = oneThread / bound[k];
}

// A frame of every size a run: medians over 9 to 25 of them.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({720, 576})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Scaling, plugin, core::FilterKind::kPlugin)->Apply(Sizes)->Iterations(25);
BENCHMARK_CAPTURE(BM_Scaling, hq, core::FilterKind::kQuality)->Apply(Sizes)->Iterations(9);
BENCHMARK_CAPTURE(BM_Scaling, hq_live, core::FilterKind::kQualityLive)->Apply(Sizes)->Iterations(13);

}  // namespace

BENCHMARK_MAIN();
