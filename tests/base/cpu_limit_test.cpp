// The process-wide CPU limit: the names it accepts, what DetectCpu() then
// reports, and that the kernel tables chosen after it are the limited ones.
#include <gtest/gtest.h>

#include <cstring>

#include "base/cpu.h"
#include "engine/engine_dsp.h"
#include "pixfmt/pixfmt_dsp.h"
#if defined(ORV_HAVE_QUALITY)
#include "quality/quality_dsp.h"
#endif

namespace base {
namespace {

// Puts the default back, so that the order of the tests does not matter.
struct LimitGuard {
    ~LimitGuard() { LimitCpu(CpuLimit::kUnlimited); }
};

TEST(CpuLimit, ParsesTheThreeNamesOnly) {
    struct Case {
        const char* text;
        bool accepted;
        CpuLimit limit;
    };
    const Case cases[] = {
        {"c", true, CpuLimit::kC},          {"sse2", true, CpuLimit::kSse2}, {"avx2", true, CpuLimit::kAvx2},
        {"", false, CpuLimit::kUnlimited},  {"sse", false, CpuLimit::kUnlimited},
        {"avx2 ", false, CpuLimit::kUnlimited}, {"C", false, CpuLimit::kUnlimited},
        {nullptr, false, CpuLimit::kUnlimited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        CpuLimit limit = CpuLimit::kUnlimited;
        EXPECT_EQ(ParseCpuLimit(c.text, limit), c.accepted);
        EXPECT_EQ(limit, c.limit);  // untouched when refused
    }
}

TEST(CpuLimit, DetectionReportsNothingAboveTheLimit) {
    LimitGuard guard;
    const CpuFlags all = DetectCpu();
    struct Case {
        CpuLimit limit;
        bool sse2;
        bool avx2;
    };
    const Case cases[] = {
        {CpuLimit::kC, false, false},
        {CpuLimit::kSse2, all.sse2, false},
        {CpuLimit::kAvx2, all.sse2, all.avx2},
        {CpuLimit::kUnlimited, all.sse2, all.avx2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.limit));
        LimitCpu(c.limit);
        const CpuFlags flags = DetectCpu();
        EXPECT_EQ(flags.sse2, c.sse2);
        EXPECT_EQ(flags.avx2, c.avx2);
    }
}

template <typename Dsp>
bool SameTable(const Dsp& a, const Dsp& b) {
    return std::memcmp(&a, &b, sizeof(Dsp)) == 0;
}

// The only test here that chooses the tables; each is chosen at its first
// use, so the limit set first reaches all of them.
TEST(CpuLimit, ReachesEveryKernelTable) {
    LimitGuard guard;
    LimitCpu(CpuLimit::kC);
    engine::EngineDsp engineC{};
    engine::engine_dsp_init(engineC, ScalarOnly());
    EXPECT_TRUE(SameTable(engine::ActiveDsp(), engineC));
    pixfmt::PixfmtDsp pixfmtC{};
    pixfmt::pixfmt_dsp_init(pixfmtC, ScalarOnly());
    EXPECT_TRUE(SameTable(pixfmt::ActiveDsp(), pixfmtC));
#if defined(ORV_HAVE_QUALITY)
    quality::QualityDsp qualityC{};
    quality::quality_dsp_init(qualityC, ScalarOnly());
    EXPECT_TRUE(SameTable(quality::ActiveQualityDsp(), qualityC));
#endif
}

}  // namespace
}  // namespace base
