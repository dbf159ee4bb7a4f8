/*
 * Fills a kernel table in stages: every slot gets the scalar reference, then SSE2 replaces all
 * nine slots, then AVX2 replaces five of them. The upgrades apply only when the build defines
 * ORV_SIMD. ActiveQualityDsp builds one table from the detected CPU and returns it on every call.
 */
#include "quality/quality_dsp.h"

namespace quality {

void quality_dsp_init(QualityDsp& dsp, base::CpuFlags flags) {
    dsp.sad_block = sad_block_c;
    dsp.sad_8x8_many = sad_8x8_many_c;
    dsp.half_pel_h_row = half_pel_h_row_c;
    dsp.half_pel_v_row = half_pel_v_row_c;
    dsp.accumulate_refs = accumulate_refs_c;
    dsp.normalise_row = normalise_row_c;
    dsp.nonlocal_rows = nonlocal_rows_c;
    dsp.block_moments = block_moments_c;
    dsp.difference_energy = difference_energy_c;
#if defined(ORV_SIMD)
    if (flags.sse2) {
        dsp.sad_block = sad_block_sse2;
        dsp.sad_8x8_many = sad_8x8_many_sse2;
        dsp.half_pel_h_row = half_pel_h_row_sse2;
        dsp.half_pel_v_row = half_pel_v_row_sse2;
        dsp.accumulate_refs = accumulate_refs_sse2;
        dsp.normalise_row = normalise_row_sse2;
        dsp.nonlocal_rows = nonlocal_rows_sse2;
        dsp.block_moments = block_moments_sse2;
        dsp.difference_energy = difference_energy_sse2;
    }
    // AVX2 is applied on top of SSE2, so the SAD and moment slots keep their SSE2 forms.
    if (flags.sse2 && flags.avx2) {
        dsp.accumulate_refs = accumulate_refs_avx2;
        dsp.normalise_row = normalise_row_avx2;
        dsp.half_pel_h_row = half_pel_h_row_avx2;
        dsp.half_pel_v_row = half_pel_v_row_avx2;
        dsp.nonlocal_rows = nonlocal_rows_avx2;
    }
#else
    (void)flags;
#endif
}

const QualityDsp& ActiveQualityDsp() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads.
    static const QualityDsp dsp = [] {
        QualityDsp d{};
        quality_dsp_init(d, base::DetectCpu());
        return d;
    }();
    return dsp;
}

}  // namespace quality
