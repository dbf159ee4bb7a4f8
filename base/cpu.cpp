/*
 * Turns a typed processor-limit name into a CpuLimit, keeps the chosen limit in one process-wide
 * atomic, and reports the SIMD features the processor has, cut down to that limit. LimitCpu only
 * stores the limit, while DetectCpu queries the processor and reads the limit on every call, so a
 * limit affects only detections made after it is stored.
 */
#include "base/cpu.h"

#include <atomic>
#include <cstring>

namespace base {

namespace {

// Atomic: a frontend may set it on one thread while another starts a stream.
std::atomic<CpuLimit> g_limit{CpuLimit::kUnlimited};

}  // namespace

bool ParseCpuLimit(const char* text, CpuLimit& limit) {
    if (text == nullptr) return false;
    struct Name {
        const char* text;
        CpuLimit limit;
    };
    static const Name kNames[] = {{"c", CpuLimit::kC}, {"sse2", CpuLimit::kSse2}, {"avx2", CpuLimit::kAvx2}};
    for (const Name& name : kNames) {
        if (std::strcmp(text, name.text) == 0) {
            limit = name.limit;
            return true;
        }
    }
    return false;
}

void LimitCpu(CpuLimit limit) { g_limit.store(limit, std::memory_order_relaxed); }

CpuFlags DetectCpu() {
    CpuFlags flags;
#if defined(ORV_SIMD) && (defined(__i386__) || defined(__x86_64__))
    __builtin_cpu_init();
    flags.sse2 = __builtin_cpu_supports("sse2");
    flags.avx2 = __builtin_cpu_supports("avx2");
#endif
    switch (g_limit.load(std::memory_order_relaxed)) {
        // The fall-through makes a lower limit clear every wider flag too: kC clears sse2 and then
        // avx2, while kSse2 clears only avx2.
        case CpuLimit::kC: flags.sse2 = false; [[fallthrough]];
        case CpuLimit::kSse2: flags.avx2 = false; break;
        case CpuLimit::kAvx2:
        case CpuLimit::kUnlimited: break;
    }
    return flags;
}

}  // namespace base
