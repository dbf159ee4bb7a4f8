#include "core/quality_filter.h"

#include <cmath>

namespace core {

namespace {

quality::PlanesIn InOf(const PlanarFrame& frame) {
    quality::PlanesIn in;
    for (int p = 0; p < 3; ++p) {
        in.data[p] = frame.planes[p].data;
        in.stride[p] = frame.planes[p].stride;
    }
    return in;
}

quality::PlanesOut OutOf(const PlanarFrame& frame) {
    quality::PlanesOut out;
    for (int p = 0; p < 3; ++p) {
        out.data[p] = frame.planes[p].data;
        out.stride[p] = frame.planes[p].stride;
    }
    return out;
}

}  // namespace

bool QualityFilter::Supports(const StreamShape& shape) const {
    if (shape.width < 1 || shape.height < 1 || shape.width > quality::kMaxSide || shape.height > quality::kMaxSide) {
        return false;
    }
    // Packed 4:2:2 pairs share their chroma.
    return !IsPacked(shape.layout) || shape.width % 2 == 0;
}

bool QualityFilter::Start(const StreamShape& shape, const Options& options, base::JobRunner& jobs) {
    if (!Supports(shape)) return false;
    geometry_ = quality::PictureGeometry{};
    geometry_.width = shape.width;
    geometry_.height = shape.height;
    geometry_.shiftY = shape.layout == FrameLayout::kPlanar420 ? 1 : 0;
    if (shape.layout == FrameLayout::kGray) {
        geometry_.planes = 1;
        geometry_.shiftX = 0;
    }
    planes_ = geometry_.planes;
    settings_.form = form_;
    for (int p = 0; p < 3; ++p) settings_.sigma[p] = options.noise[p];
    settings_.interlaced = options.fields == FieldChoice::kYes ||
                           (options.fields == FieldChoice::kAuto && shape.interlaced);
    for (PlaneReport& r : reports_) r = PlaneReport{};
    quality_.UseJobs(jobs);
    return quality_.Start(geometry_, settings_);
}

void QualityFilter::Apply(const Options&) {}

void QualityFilter::NewSequence() {
    // The same geometry again: the buffers are the right size already.
    quality_.Start(geometry_, settings_);
    for (PlaneReport& r : reports_) r = PlaneReport{};
}

bool QualityFilter::Push(const PlanarFrame& in, const PlanarFrame& out) {
    if (!quality_.Push(InOf(in), OutOf(out))) return false;
    UpdateReports();
    return true;
}

bool QualityFilter::Drain(const PlanarFrame& out) {
    if (!quality_.Drain(OutOf(out))) return false;
    UpdateReports();
    return true;
}

// The noise level in force, also as a peak signal-to-noise ratio; the
// filter has no threshold.
void QualityFilter::UpdateReports() {
    const quality::SequenceReport r = quality_.Report();
    for (int p = 0; p < 3; ++p) {
        PlaneReport s;
        const double sigma = r.sigma[p];
        s.analysed = sigma > 0.0 && p < planes_;
        s.noiseSigma = p < planes_ ? sigma : 0.0;
        s.meanSnr = s.frameSnr = sigma > 0.0 ? 20.0 * std::log10(255.0 / sigma) : 0.0;
        s.noiseLevel = static_cast<int32_t>(std::lround(sigma));
        s.sceneChange = r.sceneCut ? 1 : 0;
        s.support = p == 0 ? r.support : 0.0;
        reports_[p] = s;
    }
}

}  // namespace core
