// The threads of a stream's denoiser: the pool runs every job once and lets
// a job wait for an earlier one, and every filter gives the same bytes on
// any number of threads, in every layout, at odd sizes. Runs under
// ThreadSanitizer in ./build.sh test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/denoiser.h"
#include "core/thread_pool.h"
#include "tests/plugin/synthetic_video.h"

namespace {

using core::FilterKind;
using core::FrameLayout;

TEST(ThreadPool, RunsEveryJobOnceInBatchAfterBatch) {
    core::ThreadPool pool;
    ASSERT_TRUE(pool.Start(3));
    EXPECT_EQ(pool.Threads(), 3);
    std::vector<std::atomic<int32_t>> runs(64);
    for (int batch = 0; batch < 300; ++batch) {
        const int32_t count = (batch * 7) % 65;  // 0 and 1 included
        for (auto& r : runs) r.store(0);
        pool.ForEach(count, [&](int32_t i) { runs[static_cast<size_t>(i)].fetch_add(1); });
        for (int32_t i = 0; i < 64; ++i) {
            ASSERT_EQ(runs[static_cast<size_t>(i)].load(), i < count ? 1 : 0) << "batch " << batch << " job " << i;
        }
    }
    // Restarted at another size, and stopped: jobs then run on the caller's thread.
    ASSERT_TRUE(pool.Start(2));
    pool.Stop();
    int32_t serial = 0;
    pool.ForEach(5, [&](int32_t) { ++serial; });
    EXPECT_EQ(serial, 5);
}

// The search's wavefront: each job waits until the one before it is done,
// which only works when jobs are claimed in index order.
TEST(ThreadPool, AJobMayWaitForAnEarlierOne) {
    core::ThreadPool pool;
    ASSERT_TRUE(pool.Start(4));
    for (int batch = 0; batch < 50; ++batch) {
        std::atomic<int32_t> done{0};
        pool.ForEach(40, [&](int32_t i) {
            while (done.load(std::memory_order_acquire) < i) std::this_thread::yield();
            done.store(i + 1, std::memory_order_release);
        });
        ASSERT_EQ(done.load(), 40);
    }
}

// A frame of `layout` in one buffer, rows padded past their bytes.
struct Frame {
    std::vector<uint8_t> bytes;
    core::PlanarFrame view;

    Frame(FrameLayout layout, int32_t width, int32_t height) {
        size_t offsets[3] = {};
        int32_t strides[3] = {};
        size_t total = 0;
        const int views = core::IsPacked(layout) ? 1 : core::PlaneCountOf(layout);
        for (int p = 0; p < views; ++p) {
            int32_t rowBytes, rows;
            if (core::IsPacked(layout)) {
                rowBytes = width * (layout == FrameLayout::kBgr24BottomUp ? 3 : 2);
                rows = height;
            } else {
                const core::PlaneSize size = core::PlaneSizeOf(layout, width, height, p);
                rowBytes = size.width;
                rows = size.height;
            }
            strides[p] = rowBytes + 3;
            offsets[p] = total;
            total += static_cast<size_t>(strides[p]) * static_cast<size_t>(rows);
        }
        bytes.assign(total, 0);
        for (int p = 0; p < views; ++p) view.planes[p] = {bytes.data() + offsets[p], strides[p], 1};
    }

    // A textured scene moving two pixels right and one down a frame, with noise.
    void Fill(int frame) {
        testing_support::Rng rng(static_cast<uint64_t>(frame) + 11);
        const size_t n = bytes.size();
        for (size_t i = 0; i < n; ++i) {
            const int32_t x = static_cast<int32_t>(i % 97), y = static_cast<int32_t>(i / 97);
            bytes[i] = testing_support::Clamp8(testing_support::CleanLuma(x + 2 * frame, y + frame, 0) + rng.Gaussian(8));
        }
    }
};

struct Case {
    FilterKind filter;
    FrameLayout layout;
    int32_t width;
    int32_t height;
    bool interlaced;
};

std::string Name(const Case& c) {
    return std::string(core::FilterName(c.filter)) + " layout " + std::to_string(static_cast<int>(c.layout)) + " " +
           std::to_string(c.width) + "x" + std::to_string(c.height) + (c.interlaced ? " interlaced" : "");
}

// Every frame out, in order, drained ones included.
std::vector<uint8_t> Filtered(const Case& c, int32_t threads) {
    core::Options options;
    options.filter = c.filter;
    options.threads = threads;
    for (int p = 0; p < 3; ++p) {
        // Every plane searched at a fixed threshold, so that all the
        // plug-in filter's paths run; it compensates after ~36 frames.
        options.motionCompensation[p] = true;
        options.autoThreshold[p] = false;
        options.threshold[p] = 20;
    }
    const int frames = c.filter == FilterKind::kPlugin ? 40 : 9;
    core::Denoiser denoiser;
    core::StreamShape shape{c.layout, c.width, c.height, c.interlaced};
    EXPECT_TRUE(denoiser.Start(shape, options));
    EXPECT_EQ(denoiser.Threads(), threads);
    Frame frame(c.layout, c.width, c.height);
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        frame.Fill(f);
        if (f == frames / 2) {
            // The demo split from here on, in the filter that has it.
            options.demo = c.filter == FilterKind::kPlugin;
            EXPECT_TRUE(denoiser.Apply(options));
        }
        if (denoiser.Push(frame.view, frame.view) == core::Denoiser::Outcome::kReady) {
            out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
        }
    }
    while (denoiser.Drain(frame.view)) out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
    return out;
}

TEST(DenoiserThreads, EveryFilterGivesTheSameBytesOnAnyNumberOfThreads) {
    const FrameLayout layouts[] = {FrameLayout::kPacked422, FrameLayout::kBgr24BottomUp, FrameLayout::kPlanar422,
                                   FrameLayout::kPlanar420, FrameLayout::kGray};
    std::vector<Case> cases;
    for (FilterKind filter : {FilterKind::kPlugin, FilterKind::kQuality, FilterKind::kQualityLive}) {
        for (FrameLayout layout : layouts) {
            // Odd sizes cut every band layout short; packed 4:2:2 needs an even width.
            const int32_t odd = core::IsPacked(layout) ? 38 : 37;
            cases.push_back({filter, layout, odd, 21, false});
            cases.push_back({filter, layout, odd + 32, 45, false});
        }
        if (filter != FilterKind::kPlugin) cases.push_back({filter, FrameLayout::kPlanar420, 69, 45, true});
    }
    for (const Case& c : cases) {
        const std::vector<uint8_t> one = Filtered(c, 1);
        ASSERT_FALSE(one.empty()) << Name(c);
        for (int32_t threads : {2, 3, 7}) {
            const std::vector<uint8_t> many = Filtered(c, threads);
            ASSERT_EQ(many.size(), one.size()) << Name(c) << " on " << threads << " threads";
            size_t first = 0;
            while (first < one.size() && one[first] == many[first]) ++first;
            EXPECT_EQ(first, one.size()) << Name(c) << " on " << threads << " threads: first difference at byte "
                                         << first;
        }
    }
}

}  // namespace
