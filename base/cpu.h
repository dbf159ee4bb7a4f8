#pragma once
// Processor features that choose the kernel variants, detected once.

namespace base {

struct CpuFlags {
    bool sse2 = false;
    bool avx2 = false;
};

// The widest kernel variants a process may choose, for diagnosis: a fault
// that goes away under a lower limit lies in a fast form, not in the rule.
// A limit above what the processor supports changes nothing.
enum class CpuLimit {
    kC,          // the scalar references only
    kSse2,       // nothing wider than SSE2
    kAvx2,       // nothing wider than AVX2
    kUnlimited,  // everything the processor and the build offer (the default)
};

// "c", "sse2" or "avx2" (as typed after --cpu or in ORV_CPU). False, and
// `limit` untouched, for anything else, a null pointer included.
bool ParseCpuLimit(const char* text, CpuLimit& limit);

// Restricts what DetectCpu() reports from now on, for the whole process.
// Each subsystem chooses its kernel table once, at its first use, and keeps
// it: call this before the first frame is processed.
void LimitCpu(CpuLimit limit);

// What this processor supports (and this build contains), within the limit.
CpuFlags DetectCpu();

// No SIMD at all: selects the scalar reference of every kernel.
inline CpuFlags ScalarOnly() { return CpuFlags{}; }

}  // namespace base
