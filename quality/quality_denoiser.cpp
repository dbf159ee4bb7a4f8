/*
 * Runs one SequenceFilter on whole frames, or two on the two fields of interlaced video, each
 * field seen through a view of the frame's own buffers. StartWith checks the geometry, sizes each
 * filter and binds it to the job runner held at that moment, so UseJobs must come before it. Push
 * and Drain hand every frame, or its two field views, to each filter in turn. Report merges what
 * the two fields measured.
 */
#include "quality/quality_denoiser.h"

#include <exception>

namespace quality {

namespace {

// Field `field` (0: top) of a frame: every second row from row `field`.
template <typename Planes>
Planes FieldOf(const Planes& frame, int field, int planes) {
    // Only the row pointers and strides change; the field view keeps the frame's other members.
    Planes f = frame;
    for (int p = 0; p < planes; ++p) {
        // Field 1 begins one row down, and the doubled stride skips the other field's rows: with
        // stride 1920, field 1 starts at data + 1920 and its rows are 3840 bytes apart.
        f.data[p] = frame.data[p] + field * frame.stride[p];
        f.stride[p] = 2 * frame.stride[p];
    }
    return f;
}

}  // namespace

bool QualityDenoiser::Start(const PictureGeometry& geometry, const QualitySettings& settings) {
    return StartWith(ActiveQualityDsp(), geometry, settings);
}

bool QualityDenoiser::StartWith(const QualityDsp& dsp, const PictureGeometry& geometry,
                                const QualitySettings& settings) {
    // Cleared first, so that after a failed start Push and Drain run no filter and return false.
    fieldCount_ = 0;
    const bool sidesOk = geometry.width >= 1 && geometry.height >= 1 && geometry.width <= kMaxSide &&
                         geometry.height <= kMaxSide;
    const bool shiftsOk = geometry.shiftX >= 0 && geometry.shiftX <= 1 && geometry.shiftY >= 0 && geometry.shiftY <= 1;
    if (!sidesOk || !shiftsOk || (geometry.planes != 1 && geometry.planes != 3)) return false;
    geometry_ = geometry;
    // A one-row picture has no second field, so it is filtered whole.
    const bool split = settings.interlaced && geometry.height >= 2;
    try {
        if (!split) {
            fields_[0].StartWith(dsp, geometry, settings.form, settings.sigma);
            fields_[0].UseJobs(*jobs_);
            fieldCount_ = 1;
            return true;
        }
        for (int f = 0; f < 2; ++f) {
            PictureGeometry g = geometry;
            // The top field takes the extra row of an odd height: for height 5, field 0 gets 3
            // rows and field 1 gets 2.
            g.height = (geometry.height + 1 - f) / 2;
            g.chromaWidth = geometry.PlaneWidth(1);
            // The chroma rows are split the same way, from the frame's own chroma height.
            g.chromaHeight = (geometry.PlaneHeight(1) + 1 - f) / 2;
            fields_[f].StartWith(dsp, g, settings.form, settings.sigma);
            fields_[f].UseJobs(*jobs_);
        }
        fieldCount_ = 2;
        return true;
    } catch (const std::exception&) {
        // No memory for the buffers (bad_alloc, or a size the allocator rejects).
        for (SequenceFilter& f : fields_) f = SequenceFilter{};
        fieldCount_ = 0;
        return false;
    }
}

bool QualityDenoiser::Push(const PlanesIn& in, const PlanesOut& out) {
    if (fieldCount_ == 1) return fields_[0].Push(in, out);
    bool ready = false;
    for (int f = 0; f < fieldCount_; ++f) {
        // Both fields receive every frame in the same form, so their readiness agrees, and the
        // second field's result is returned.
        ready = fields_[f].Push(FieldOf(in, f, geometry_.planes), FieldOf(out, f, geometry_.planes));
    }
    return ready;
}

bool QualityDenoiser::Drain(const PlanesOut& out) {
    if (fieldCount_ == 1) return fields_[0].Drain(out);
    bool ready = false;
    for (int f = 0; f < fieldCount_; ++f) ready = fields_[f].Drain(FieldOf(out, f, geometry_.planes));
    return ready;
}

SequenceReport QualityDenoiser::Report() const {
    // With no filter started, this reads the default state of the first filter.
    if (fieldCount_ <= 1) return fields_[0].Report();
    SequenceReport merged;
    const SequenceReport& a = fields_[0].Report();
    const SequenceReport& b = fields_[1].Report();
    for (int p = 0; p < 3; ++p) {
        merged.sigma[p] = 0.5 * (a.sigma[p] + b.sigma[p]);
        merged.memory[p] = 0.5 * (a.memory[p] + b.memory[p]);
    }
    merged.sceneCut = a.sceneCut || b.sceneCut;
    merged.decoded = a.decoded || b.decoded;
    merged.support = 0.5 * (a.support + b.support);
    return merged;
}

}  // namespace quality
