// Every kernel variant against its scalar reference, bit for bit: rows of
// many widths, 8x8 blocks at many strides, extreme patterns, thresholds from
// -5 to 300, and whole engine operations driven by each table side by side.
// Sources sit flush against an inaccessible page (a read past them faults);
// destinations are surrounded by sentinel bytes (a stray write is reported).
// Run with --bench to time each variant per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_dsp.h"
#include "tests/support/kernel_test_support.h"

namespace engine {
namespace {

using namespace testing_support;
using Variant = testing_support::Variant<EngineDsp>;

// Each test calls this once and walks the returned tables in order; wherever results are compared
// with one another, the first entry is the one the others must match.
std::vector<Variant> Variants() { return testing_support::Variants(engine_dsp_init); }

// Near: the reference plus small signed differences.
constexpr PatternPair kPairs[] = {
    {"random/random", Pattern::Random, Pattern::Random}, {"near/random", Pattern::Near, Pattern::Random},
    {"0/0", Pattern::Zeros, Pattern::Zeros},             {"255/255", Pattern::Full, Pattern::Full},
    {"0/255", Pattern::Zeros, Pattern::Full},            {"255/0", Pattern::Full, Pattern::Zeros},
    {"0-255/255-0", Pattern::Alternating, Pattern::Inverse},
};

// Gives 40 widths: every width from 1 to 33, so each possible tail length after whole vector
// chunks is covered, then sizes around 64 and typical row lengths up to 1920.
std::vector<int32_t> RowWidths() {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 33; ++w) widths.push_back(w);  // up to 2 x 16 + 1
    for (int32_t w : {63, 64, 65, 360, 720, 721, 1920}) widths.push_back(w);
    return widths;
}

// Threshold sweeps run from this value up to kMaxThreshold, 306 values in all, reaching below 0
// and above 255 on purpose.
constexpr int32_t kMinThreshold = -5;
constexpr int32_t kMaxThreshold = 300;

TEST(EngineKernels, SadMatchesReference) {
    SCOPED_TRACE(testing_support::SeedNote());
    std::mt19937 rng(testing_support::TestSeed());
    const std::vector<Variant> variants = Variants();
    // The strides cover a tight 8, odd and unaligned strides on either side of 16, and one large
    // row length.
    for (ptrdiff_t stride : {8, 9, 15, 16, 17, 64, 848}) {
        for (const PatternPair& pair : kPairs) {
            for (auto flush : {GuardedBuffer::Flush::End, GuardedBuffer::Flush::Start}) {
                SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << pair.name);
                // An 8x8 block reads rows 0..7, and its last row starts at 7 * stride, so it needs
                // exactly this many bytes; with stride 16 that is 120. Flush::End puts the last
                // byte against the guard page and Flush::Start puts the first byte there.
                const size_t bytes = static_cast<size_t>(7 * stride + 8);
                GuardedBuffer cur(bytes, flush), ref(bytes, flush);
                Fill(ref.data(), bytes, pair.ref, rng);
                // The current block is filled after the reference and is handed the reference, so
                // the Near pattern can derive its bytes from it.
                Fill(cur.data(), bytes, pair.cur, rng, ref.data());
                const uint32_t sad = sad_8x8_c(cur.data(), ref.data(), stride);
                // In the 0/255 case every one of the 64 pixels differs by 255, so 64 x 255 =
                // 16320; this checks the reference itself, not only agreement with it.
                if (pair.cur == Pattern::Zeros && pair.ref == Pattern::Full) {
                    EXPECT_EQ(sad, 16320u);
                }
                for (const Variant& v : variants) {
                    // ASSERT stops at the first variant that disagrees, so one fault does not
                    // flood the log across every later stride and pattern.
                    ASSERT_EQ(v.dsp.sad_8x8(cur.data(), ref.data(), stride), sad) << v.name;
                }
            }
        }
    }
}

// Rows of co-located blocks, even and odd counts, each block against the
// single-block reference.
TEST(EngineKernels, SadRowMatchesReference) {
    SCOPED_TRACE(testing_support::SeedNote());
    std::mt19937 rng(testing_support::TestSeed());
    const std::vector<Variant> variants = Variants();
    for (int32_t blocks : {1, 2, 3, 4, 7, 64}) {
        // The blocks sit side by side, so a row of n blocks is 8n bytes wide; the strides are then
        // tight, off by one and padded.
        const ptrdiff_t width = 8 * blocks;
        for (ptrdiff_t stride : {width, width + 1, width + 24}) {
            // The footprint of the row: the start of the eighth row plus one full row width, so
            // the guard page touches the last or the first byte that any block reads.
            const size_t bytes = static_cast<size_t>(7 * stride + width);
            for (const PatternPair& pair : kPairs) {
                for (auto flush : {GuardedBuffer::Flush::End, GuardedBuffer::Flush::Start}) {
                    SCOPED_TRACE(testing::Message() << blocks << " blocks, stride " << stride << ", " << pair.name);
                    GuardedBuffer cur(bytes, flush), ref(bytes, flush);
                    Fill(ref.data(), bytes, pair.ref, rng);
                    Fill(cur.data(), bytes, pair.cur, rng, ref.data());
                    std::vector<uint32_t> expected(static_cast<size_t>(blocks));
                    for (int32_t i = 0; i < blocks; ++i) {
                        // Block i starts 8 * i bytes along both buffers and shares the stride, so
                        // the single-block reference gives each expected entry.
                        expected[static_cast<size_t>(i)] = sad_8x8_c(cur.data() + 8 * i, ref.data() + 8 * i, stride);
                    }
                    for (const Variant& v : variants) {
                        // One extra slot carries a sentinel; if a variant writes blocks + 1
                        // results, the sentinel changes.
                        std::vector<uint32_t> got(static_cast<size_t>(blocks) + 1, 0xdeadbeefu);
                        v.dsp.sad_8x8_row(cur.data(), ref.data(), stride, blocks, got.data());
                        EXPECT_EQ(got.back(), 0xdeadbeefu) << v.name << ": wrote past the last block";
                        // The sentinel slot is dropped only after it has been checked, so the
                        // remaining vector lines up with the expected entries.
                        got.pop_back();
                        ASSERT_EQ(got, expected) << v.name;
                    }
                }
            }
        }
    }
}

// The per-block descent from random starts over random, textured, flat and
// extreme references, with limits down to 1. The reference area the search
// may read (limit + 8 around the block, plus one for the probes) sits flush
// against inaccessible pages on both sides.
TEST(EngineKernels, SearchBlockMatchesReference) {
    SCOPED_TRACE(testing_support::SeedNote());
    std::mt19937 rng(testing_support::TestSeed());
    const std::vector<Variant> variants = Variants();
    for (int32_t limit : {1, 2, 3, 8, 24, 64}) {
        // The stride must hold the 2 * limit + 8 columns the search may read; 0 to 4 extra bytes
        // vary the alignment of each row.
        const ptrdiff_t stride = 2 * limit + 8 + rng() % 5;
        const size_t rows = static_cast<size_t>(2 * limit + 8);
        // The last row needs only the readable width and not a full stride. For limit 8 and a
        // stride of 27: 23 * 27 + 24 = 645 bytes.
        const size_t bytes = (rows - 1) * static_cast<size_t>(stride) + static_cast<size_t>(2 * limit + 8);
        for (const PatternPair& pair : kPairs) {
            for (auto flush : {GuardedBuffer::Flush::End, GuardedBuffer::Flush::Start}) {
                GuardedBuffer ref(bytes, flush);
                // The block sits at row limit, column limit, so every displacement from -limit up
                // to limit + 7 stays inside the guarded area.
                const uint8_t* block = ref.data() + static_cast<ptrdiff_t>(limit) * stride + limit;
                // The current block needs no guard, so it is a plain vector with the same stride.
                std::vector<uint8_t> cur(static_cast<size_t>(7 * stride + 8));
                for (int trial = 0; trial < 12; ++trial) {
                    // Odd trials: a smooth texture with the current block cut
                    // from a random spot of it, so that the walks are long.
                    if (trial % 2 == 1 && pair.cur == Pattern::Random) {
                        // The frequencies range from 0.05 to 0.05 + 99 * 0.004 = 0.446 per pixel,
                        // which gives smooth slopes that the descent can follow.
                        const double fx = 0.05 + (rng() % 100) * 0.004, fy = 0.05 + (rng() % 100) * 0.004;
                        for (size_t i = 0; i < bytes; ++i) {
                            const double x = static_cast<double>(i % stride), y = static_cast<double>(i / stride);
                            // 128 plus or minus 100 keeps every value within 28..228, so the cast
                            // never wraps.
                            ref.data()[i] = static_cast<uint8_t>(128.0 + 100.0 * std::sin(x * fx) * std::cos(y * fy));
                        }
                        // The true offset of the cut-out falls anywhere in -limit..limit in each
                        // axis.
                        const int32_t sx = static_cast<int32_t>(rng() % (2 * limit + 1)) - limit;
                        const int32_t sy = static_cast<int32_t>(rng() % (2 * limit + 1)) - limit;
                        for (int y = 0; y < 8; ++y) {
                            for (int x = 0; x < 8; ++x) {
                                // Clamping keeps each sampled pixel inside the readable span
                                // -limit..limit + 7, so near the edges the cut block repeats the
                                // edge pixels.
                                const int32_t gx = std::clamp(x + sx, -limit, limit + 7);
                                const int32_t gy = std::clamp(y + sy, -limit, limit + 7);
                                cur[static_cast<size_t>(y * stride + x)] = block[gy * stride + gx];
                            }
                        }
                    } else {
                        Fill(ref.data(), bytes, pair.ref, rng);
                        Fill(cur.data(), cur.size(), pair.cur, rng, block);
                    }
                    // Starts fall within -(limit - 1)..limit - 1; for limit 1 the modulus is 1, so
                    // the start is always 0,0.
                    const int32_t startX = static_cast<int32_t>(rng() % (2 * limit - 1)) - (limit - 1);
                    const int32_t startY = static_cast<int32_t>(rng() % (2 * limit - 1)) - (limit - 1);
                    SCOPED_TRACE(testing::Message() << "limit " << limit << ", " << pair.name << ", trial " << trial
                                                    << ", start " << startX << "," << startY);
                    SearchResult expected{};
                    search_block_c(cur.data(), block, stride, startX, startY, limit, &expected);
                    // The reference result must lie strictly inside (-limit, limit) on both axes,
                    // checked before any variant is compared with it.
                    ASSERT_GT(expected.dx, -limit);
                    ASSERT_LT(expected.dx, limit);
                    ASSERT_GT(expected.dy, -limit);
                    ASSERT_LT(expected.dy, limit);
                    // The reported cost must be the true SAD at the chosen displacement, not a
                    // value left over from part of the search.
                    ASSERT_EQ(expected.cost, sad_8x8_c(cur.data(), block + expected.dy * stride + expected.dx, stride));
                    for (const Variant& v : variants) {
                        // The result is pre-filled with nonzero values, so a variant that leaves
                        // it untouched is not credited with the zero-initialised reference values.
                        SearchResult got{-99, -99, 99};
                        v.dsp.search_block(cur.data(), block, stride, startX, startY, limit, &got);
                        ASSERT_EQ(got.dx, expected.dx) << v.name;
                        ASSERT_EQ(got.dy, expected.dy) << v.name;
                        ASSERT_EQ(got.cost, expected.cost) << v.name;
                    }
                }
            }
        }
    }
}

TEST(EngineKernels, FilterRowMatchesReference) {
    const std::vector<Variant> variants = Variants();
    ForEachRowCase(RowWidths(), kPairs, 1, [&](const RowCase& c) {
        const size_t n = static_cast<size_t>(c.width);
        // Only the previous row is read-only input, so it alone sits against the guard page; the
        // input row is a plain vector.
        GuardedBuffer prev(n, c.flush);
        Fill(prev.data(), n, c.pair.ref, c.rng);
        std::vector<uint8_t> input(n);
        Fill(input.data(), n, c.pair.cur, c.rng, prev.data());
        // Every threshold in the range is tried for each width, pattern and alignment case.
        for (int32_t threshold = kMinThreshold; threshold <= kMaxThreshold; ++threshold) {
            SCOPED_TRACE(testing::Message() << "threshold " << threshold);
            const FilterParams params = MakeFilterParams(threshold);
            // A fatal mismatch inside ends the threshold loop here, so a fault is not repeated 306
            // times.
            ASSERT_NO_FATAL_FAILURE(
                ExpectSameBytes(variants, n, c.misalign, c.sentinel, [&](const EngineDsp& d, uint8_t* out) {
                    // filter_row works in place, so each call must first reload the unfiltered
                    // input into its destination.
                    std::memcpy(out, input.data(), n);
                    d.filter_row(out, prev.data(), c.width, params);
                }));
        }
    });
}

TEST(EngineKernels, SmoothRowMatchesReference) {
    const std::vector<Variant> variants = Variants();
    ForEachRowCase(RowWidths(), kPairs, 1, [&](const RowCase& c) {
        const size_t n = static_cast<size_t>(c.width);
        // All three source rows are guarded, so an overread of any one of them faults.
        GuardedBuffer above(n, c.flush), mid(n, c.flush), below(n, c.flush);
        Fill(above.data(), n, c.pair.cur, c.rng);
        Fill(mid.data(), n, c.pair.ref, c.rng);
        // For the alternating pair, the row below takes the inverse pattern, so the rows above and
        // below are out of phase; otherwise both use the same pattern.
        Fill(below.data(), n, c.pair.cur == Pattern::Alternating ? Pattern::Inverse : c.pair.cur, c.rng);
        ExpectSameBytes(variants, n, c.misalign, c.sentinel, [&](const EngineDsp& d, uint8_t* out) {
            d.smooth_row(out, above.data(), mid.data(), below.data(), c.width);
        });
    });
}

// A field of width x height records with the zero margin around them, over
// `records` (sized by the caller: (width + 4) x (height + 4)).
VectorField FieldOver(std::vector<BlockMotion>& records, int32_t width, int32_t height) {
    VectorField field;
    field.buffer = records.data();
    // The stride includes the margin on both sides; with width 90 and height 72 this gives the 94
    // x 76 records used by the bench.
    field.stride = width + 2 * kFieldMargin;
    field.paddedHeight = height + 2 * kFieldMargin;
    // Origin skips the margin rows and columns, so record (0,0) is the first record inside the
    // field.
    field.origin = records.data() + kFieldMargin * field.stride + kFieldMargin;
    field.width = width;
    field.height = height;
    return field;
}

// Fields of many widths (across the vector form's stretch of 128 columns)
// and heights, with vectors up to the bound and costs on both sides of the
// accept limit, including costs with the top bit set, which compare as
// large unsigned values. The whole buffer, margin included, must match, and
// only the three means may change.
TEST(EngineKernels, NeighbourMeansMatchReference) {
    SCOPED_TRACE(testing_support::SeedNote());
    std::mt19937 rng(testing_support::TestSeed());
    const std::vector<Variant> variants = Variants();
    struct Case {
        const char* name;
        int32_t reach;        // vector components within (-reach, reach)
        uint32_t acceptLimit;
        uint32_t costSpan;    // costs drawn from 0 .. costSpan - 1, or ...
        bool topBit;          // ... with the top bit set on some
    };
    // A cost span of 16321 draws costs of 0..16320, the largest possible 8x8 SAD. Accept limits of
    // 0xffffffff and 0 test accepting every cost and accepting only zero costs.
    constexpr Case kCases[] = {
        {"mixed", 64, 300, 600, false},
        {"all accepted", 64, 0xffffffffu, 16321, false},
        {"zero costs only", 64, 0, 16321, false},
        {"vectors at the bound", kNeighbourVectorBound, 8000, 16321, false},
        {"top-bit costs", 64, 1000, 2000, true},
    };
    for (const Case& c : kCases) {
        // The widths straddle 128 and 256, so the vector form's full stretches and their leftovers
        // are both exercised.
        for (int32_t width : {1, 2, 3, 127, 128, 129, 257}) {
            for (int32_t height : {1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << width << "x" << height);
                const int32_t stride = width + 2 * kFieldMargin, padded = height + 2 * kFieldMargin;
                // Every record, margin included, starts zeroed, and the margin is never written
                // afterwards, so any change there shows in the comparisons below.
                std::vector<BlockMotion> input(static_cast<size_t>(stride) * padded, BlockMotion{});
                for (int32_t by = 0; by < height; ++by) {
                    for (int32_t bx = 0; bx < width; ++bx) {
                        BlockMotion& m = input[static_cast<size_t>((by + kFieldMargin) * stride + bx + kFieldMargin)];
                        // Components fall within -(reach - 1)..reach - 1.
                        m.dx = static_cast<int32_t>(rng() % (2 * c.reach - 1)) - (c.reach - 1);
                        m.dy = static_cast<int32_t>(rng() % (2 * c.reach - 1)) - (c.reach - 1);
                        // One record in four has dx forced to an extreme, +-(reach - 1).
                        if (rng() % 4 == 0) m.dx = (rng() & 1) ? c.reach - 1 : 1 - c.reach;
                        // About a third of the costs get bit 31 set, which makes the stored int32
                        // negative.
                        const uint32_t top = c.topBit && rng() % 3 == 0 ? 0x80000000u : 0u;
                        m.cost = static_cast<int32_t>((rng() % c.costSpan) | top);
                        m.deviation = m.meanDx = m.meanDy = static_cast<int32_t>(rng());  // overwritten
                        m.valid = static_cast<int32_t>(rng() % 2);
                    }
                }
                std::vector<std::vector<BlockMotion>> results;
                for (const Variant& v : variants) {
                    // Each variant works on its own copy of the same input, so no result feeds
                    // into the next variant's run.
                    std::vector<BlockMotion> work = input;
                    // Rows 0 to height cover the whole field in one call.
                    v.dsp.neighbour_means(FieldOver(work, width, height), c.acceptLimit, 0, height);
                    // Every record is checked, margin included, so a write to any member other
                    // than the means, or outside the field, is caught.
                    for (size_t i = 0; i < work.size(); ++i) {
                        const BlockMotion &a = work[i], &b = input[i];
                        ASSERT_TRUE(a.dx == b.dx && a.dy == b.dy && a.cost == b.cost && a.valid == b.valid)
                            << v.name << ": record " << i << " changed outside the means";
                    }
                    results.push_back(work);
                }
                for (size_t i = 1; i < results.size(); ++i) {
                    // The byte comparison covers every member of every record against the first
                    // variant's output.
                    ASSERT_EQ(0, std::memcmp(results[i].data(), results[0].data(), sizeof(BlockMotion) * input.size()))
                        << variants[i].name;
                }
            }
        }
    }
}

// ---- Whole operations through each table ----

// A textured scene: smooth structure plus fine detail, so that block costs
// have a clear minimum at the true displacement.
uint8_t Scene(int32_t x, int32_t y, uint32_t salt) {
    // The coordinates and the salt are hashed into 32 bits and then mixed, which gives fine detail
    // that does not repeat across the frame.
    uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^ salt;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The smooth part is a diagonal ramp that wraps at 128, plus 64 on alternate 16x16 squares, so
    // it lies in 0..191; the detail adds 0..47.
    const int32_t smooth = ((x * 3 + y * 5) & 127) + ((x / 16 + y / 16) & 1) * 64;
    return static_cast<uint8_t>(std::clamp(smooth + static_cast<int32_t>(h % 48), 0, 255));
}

// Shifting the coordinates moves the same scene under the frame, so consecutive frames differ by a
// known displacement.
void FillFrame(Plane& plane, int32_t shiftX, int32_t shiftY, int32_t noise, std::mt19937& rng) {
    for (int32_t y = 0; y < plane.height; ++y) {
        for (int32_t x = 0; x < plane.width; ++x) {
            int32_t v = Scene(x + shiftX, y + shiftY, 7);
            // The noise is uniform in -noise..noise; callers reseed the rng identically, so every
            // processor receives the same noisy frame.
            if (noise > 0) v += static_cast<int32_t>(rng() % (2 * noise + 1)) - noise;
            plane.At(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

// The whole buffer is compared, margins included; the && checks stride and height first, so memcmp
// never reads past the smaller buffer.
bool SamePlane(const Plane& a, const Plane& b) {
    const size_t bytes = static_cast<size_t>(a.stride) * a.paddedHeight;
    return a.stride == b.stride && a.paddedHeight == b.paddedHeight &&
           std::memcmp(a.buffer, b.buffer, bytes) == 0;
}

bool SameField(const VectorField& a, const VectorField& b) {
    const size_t bytes = sizeof(BlockMotion) * static_cast<size_t>(a.stride) * a.paddedHeight;
    return a.stride == b.stride && a.paddedHeight == b.paddedHeight &&
           std::memcmp(a.buffer, b.buffer, bytes) == 0;
}

// EXPECT rather than ASSERT lets every differing statistic be reported in one run.
void ExpectSameStatistics(const ChannelProcessor& a, const ChannelProcessor& b) {
    EXPECT_EQ(a.lowerBin, b.lowerBin);
    EXPECT_EQ(a.peakCount, b.peakCount);
    EXPECT_EQ(a.upperBin, b.upperBin);
    EXPECT_EQ(a.meanUpperBin, b.meanUpperBin);
    EXPECT_EQ(a.modeBin, b.modeBin);
    EXPECT_EQ(a.noiseLevel, b.noiseLevel);
    EXPECT_EQ(a.frameSnr, b.frameSnr);
    EXPECT_EQ(a.meanSnr, b.meanSnr);
    EXPECT_EQ(a.sceneChange, b.sceneChange);
    EXPECT_EQ(0, std::memcmp(a.costHistogram, b.costHistogram, sizeof(int32_t) * kHistogramBins));
}

struct Geometry {
    int32_t width;
    int32_t height;
};

// Each batch on threads of its own, its jobs claimed in the order of their
// index, as a pool does: enough to let a wavefront's rows overtake and wait.
class ThreadsRunner final : public base::JobRunner {
public:
    explicit ThreadsRunner(int threads) : threads_(threads) {}
    // The split hint is ignored. The threads claim indices from a shared counter, so jobs start in
    // index order, and the calling thread works too. Every thread is joined before Run returns, so
    // the local counter and the context outlive all jobs.
    void Run(int32_t count, JobFn job, void* context, base::Split) override {
        std::atomic<int32_t> next{0};
        const auto work = [&] {
            // fetch_add hands each index to exactly one thread; a thread stops when its claim
            // reaches count.
            for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(context, i);
        };
        std::vector<std::thread> others;
        // With one thread, no extra thread is started and the caller runs every job in order.
        for (int t = 1; t < threads_; ++t) others.emplace_back(work);
        work();
        for (std::thread& t : others) t.join();
    }

private:
    int threads_;
};

// Runs a moving, noisy sequence through the complete per-plane sequence of a
// frame (smoothing, search, analysis with refinement, compensated filter,
// rotation) on one processor per table, and per table once more with the
// search as a wavefront and the refinement in bands on three threads,
// comparing everything after each step.
TEST(EngineKernels, WholeFramesMatchAcrossTables) {
    SCOPED_TRACE(testing_support::SeedNote());
    const std::vector<Variant> variants = Variants();
#ifdef _WIN32
    // The Windows plug-in runs on its host's thread alone, and 32-bit Wine
    // here runs under user-mode CPU emulation, whose threads hang or crash
    // now and then: the threaded entry points run their jobs in order there.
    ThreadsRunner threads(1);
#else
    ThreadsRunner threads(3);
#endif
    // One progress object is shared by all processors and is resized for each geometry to the
    // number of block rows.
    base::RowProgress progress;
    for (Geometry g : {Geometry{8, 8}, Geometry{77, 45}, Geometry{128, 96}, Geometry{360, 288}}) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height);
        // Processor 2i runs table i on this thread, 2i + 1 on the threads.
        std::vector<ChannelProcessor> procs(2 * variants.size());
        for (ChannelProcessor& p : procs) ASSERT_TRUE(p.Allocate(g.width, g.height, 8, 8));
        ASSERT_TRUE(progress.Resize(procs[0].motion.height));
        // The motion, noise and threshold values are drawn once per frame, outside the processor
        // loop, so every processor sees the same sequence.
        std::mt19937 motionRng(testing_support::TestSeed());
        int32_t shiftX = 0, shiftY = 0;
        for (int frame = 0; frame < 10; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            // The scene moves by -4..4 columns and -3..3 rows per frame.
            shiftX += static_cast<int32_t>(motionRng() % 9) - 4;
            shiftY += static_cast<int32_t>(motionRng() % 7) - 3;
            const int32_t noise = static_cast<int32_t>(motionRng() % 12);
            // The threshold is drawn uniformly from the 306 values in the range.
            const int32_t threshold = kMinThreshold + static_cast<int32_t>(motionRng() % (kMaxThreshold - kMinThreshold + 1));
            const uint32_t noiseSeed = static_cast<uint32_t>(motionRng());
            for (size_t i = 0; i < procs.size(); ++i) {
                const EngineDsp& dsp = variants[i / 2].dsp;
                ChannelProcessor& p = procs[i];
                // Each processor reseeds from the shared seed, so all of them fill identical noisy
                // frames.
                std::mt19937 noiseRng(noiseSeed);
                FillFrame(p.current, shiftX, shiftY, noise, noiseRng);
                SmoothVerticallyWith(dsp, p.current, p.smoothedCurrent);
                if (i % 2 == 0) {
                    EstimateMotionWith(dsp, p, p.smoothedCurrent, p.smoothedPrevious, p.motion);
                    AnalyseMotionWith(dsp, p, p.smoothedCurrent, p.smoothedPrevious, p.motion);
                } else {
                    EstimateMotionWith(dsp, p, p.smoothedCurrent, p.smoothedPrevious, p.motion, threads, progress);
                    AnalyseMotionWith(dsp, p, p.smoothedCurrent, p.smoothedPrevious, p.motion, threads);
                }
                // The compensated filter is skipped on a scene change; the statistics compared
                // below include sceneChange, so a table that decides differently is caught.
                if (p.sceneChange == 0) {
                    CompensatedTemporalFilterWith(dsp, p.current, p.previous, p.motion, 8, 8, threshold);
                }
            }
            // Everything is compared against processor 0, the first table run on this thread.
            for (size_t i = 1; i < procs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << variants[i / 2].name << (i % 2 ? " on threads" : ""));
                ASSERT_TRUE(SamePlane(procs[i].smoothedCurrent, procs[0].smoothedCurrent));
                ASSERT_TRUE(SameField(procs[i].motion, procs[0].motion));
                ExpectSameStatistics(procs[i], procs[0]);
                ASSERT_TRUE(SamePlane(procs[i].current, procs[0].current));
            }
            // After the swap the current frame becomes the previous one for the next frame; on the
            // first frame the previous planes are still as Allocate left them.
            for (ChannelProcessor& p : procs) {
                SwapPlanes(p.current, p.previous);
                SwapPlanes(p.smoothedCurrent, p.smoothedPrevious);
            }
        }
        // The plain filter on the same material.
        for (int32_t threshold : {-5, 0, 1, 2, 3, 20, 100, 255, 256, 300}) {
            for (size_t i = 0; i < variants.size(); ++i) {
                // The seed comes from the threshold, so each table filters the same frame for a
                // given threshold.
                std::mt19937 noiseRng(static_cast<uint32_t>(threshold));
                // Only the even processors are reused, one per table.
                FillFrame(procs[2 * i].current, 3, -2, 10, noiseRng);
                TemporalFilterWith(variants[i].dsp, procs[2 * i].current, procs[2 * i].previous, threshold);
            }
            for (size_t i = 1; i < variants.size(); ++i) {
                ASSERT_TRUE(SamePlane(procs[2 * i].current, procs[0].current))
                    << variants[i].name << " threshold " << threshold;
            }
        }
    }
}

// Random fields with vectors up to +-63 and random valid flags: every block
// reads its reference from anywhere in the margin.
TEST(EngineKernels, CompensatedFilterMatchesOnRandomFields) {
    SCOPED_TRACE(testing_support::SeedNote());
    std::mt19937 rng(testing_support::TestSeed());
    const std::vector<Variant> variants = Variants();
    for (Geometry g : {Geometry{8, 8}, Geometry{23, 17}, Geometry{96, 64}, Geometry{360, 72}}) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height);
        ChannelProcessor source;
        ASSERT_TRUE(source.Allocate(g.width, g.height, 8, 8));
        // The previous plane's margin stays zero, as allocated.
        std::mt19937 fill(static_cast<uint32_t>(rng()));
        // The two planes are the same scene one pixel apart, each with its own noise from one rng.
        FillFrame(source.previous, 0, 0, 20, fill);
        FillFrame(source.current, 1, 1, 20, fill);
        for (int trial = 0; trial < 20; ++trial) {
            for (int32_t by = 0; by < source.motion.height; ++by) {
                for (int32_t bx = 0; bx < source.motion.width; ++bx) {
                    BlockMotion& m = source.motion.At(bx, by);
                    // Vectors span -63..63, and three records in four are marked valid.
                    m.dx = static_cast<int32_t>(rng() % 127) - 63;
                    m.dy = static_cast<int32_t>(rng() % 127) - 63;
                    m.valid = static_cast<int32_t>(rng() % 4 != 0);
                }
            }
            const int32_t threshold = kMinThreshold + static_cast<int32_t>(rng() % (kMaxThreshold - kMinThreshold + 1));
            SCOPED_TRACE(testing::Message() << "trial " << trial << ", threshold " << threshold);
            std::vector<std::vector<uint8_t>> results;
            for (const Variant& v : variants) {
                // A fresh processor for each variant, loaded with identical planes, so no result
                // depends on the variant run before it.
                ChannelProcessor work;
                ASSERT_TRUE(work.Allocate(g.width, g.height, 8, 8));
                const size_t bytes = static_cast<size_t>(work.current.stride) * work.current.paddedHeight;
                std::memcpy(work.current.buffer, source.current.buffer, bytes);
                std::memcpy(work.previous.buffer, source.previous.buffer, bytes);
                CompensatedTemporalFilterWith(v.dsp, work.current, work.previous, source.motion, 8, 8, threshold);
                // The previous plane is read-only input and must come back byte for byte as it
                // went in.
                ASSERT_EQ(0, std::memcmp(work.previous.buffer, source.previous.buffer, bytes)) << v.name;
                results.emplace_back(work.current.buffer, work.current.buffer + bytes);
            }
            for (size_t i = 1; i < results.size(); ++i) ASSERT_EQ(results[i], results[0]) << variants[i].name;
        }
    }
}

// ---- --bench: time each variant per call ----

int RunBench() {
    const std::vector<Variant> variants = Variants();
    // 848-byte rows, 200 of them, leave room for the offsets and the search reach used below.
    constexpr ptrdiff_t kStride = 848;
    std::vector<uint8_t> a(kStride * 200), b(kStride * 200), dst(kStride);
    // A fixed seed makes the inputs the same from run to run, so timings can be compared.
    std::mt19937 rng(1);
    Fill(a.data(), a.size(), Pattern::Random, rng);
    Fill(b.data(), b.size(), Pattern::Near, rng, a.data());
    const FilterParams params = MakeFilterParams(20);
    // The records of a 720 x 576 luma plane, vectors within the search range.
    std::vector<BlockMotion> records(94 * 76, BlockMotion{});
    const VectorField field = FieldOver(records, 90, 72);
    for (int32_t by = 0; by < field.height; ++by) {
        for (int32_t bx = 0; bx < field.width; ++bx) {
            // rng() % 15 - 7 gives components in -7..7; costs fall within 0..599.
            field.At(bx, by) = BlockMotion{static_cast<int32_t>(rng() % 15) - 7, static_cast<int32_t>(rng() % 15) - 7,
                                           static_cast<int32_t>(rng() % 600), 0, 0, 0, 1};
        }
    }
    // Writing results into a volatile keeps the compiler from discarding the timed calls.
    volatile uint32_t sink = 0;
    std::printf("%-24s %-6s %12s\n", "kernel", "table", "ns/call");
    for (const Variant& v : variants) {
        const EngineDsp& d = v.dsp;
        auto report = [&](const char* name, double ns) { std::printf("%-24s %-6s %12.2f\n", name, v.name.c_str(), ns); };
        // The offsets i & 63 and i & 31 change the alignment of both blocks from call to call.
        report("sad_8x8", MedianNanoseconds([&](int i) { sink = sink + d.sad_8x8(a.data() + (i & 63), b.data() + (i & 31), kStride); }, 20000));
        report("search_block", MedianNanoseconds([&](int i) {
                   SearchResult out;
                   // The block sits 64 rows and columns in, so a limit of 64 reads rows 0..135 at
                   // most, inside the 200 rows.
                   d.search_block(a.data() + 64 * kStride + 64 + (i & 63), b.data() + 64 * kStride + 64, kStride, 0,
                                  0, 64, &out);
                   sink = sink + out.cost;
               }, 20000));
        report("filter_row(720)", MedianNanoseconds([&](int i) {
                   // filter_row overwrites its input, so each call reloads a row first; the copy
                   // is part of the timed time.
                   std::memcpy(dst.data(), a.data() + (i & 7) * kStride, 720);
                   d.filter_row(dst.data(), b.data(), 720, params);
               }, 2000));
        report("smooth_row(720)", MedianNanoseconds([&](int i) {
                   d.smooth_row(dst.data(), a.data() + (i & 7), b.data(), a.data() + kStride, 720);
               }, 2000));
        // neighbour_means rewrites the field in place on each call, and it is run only 50 times
        // because one call covers the whole field.
        report("neighbour_means(90x72)", MedianNanoseconds([&](int) { d.neighbour_means(field, 300, 0, field.height); }, 50));
    }
    return 0;
}

}  // namespace
}  // namespace engine

// --bench is looked for before gtest parses the arguments; when present, only the timings run and
// no test does.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench") == 0) return engine::RunBench();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
