/*
 * Adapts the quality denoiser to the Filter interface. Start turns a stream's shape and options
 * into a picture geometry and settings. When they match the setup in force it restarts in place;
 * otherwise it starts afresh. Push and Drain hand over plane pointers and strides and, on success,
 * refresh the per-plane reports from the denoiser's sequence report. Options take effect only
 * through Start, since Apply does nothing.
 */
#include "core/quality_filter.h"

#include <cmath>

namespace core {

namespace {

// A frame's planes as the quality filter's PlanesIn or PlanesOut.
template <typename Planes>
Planes PlanesOf(const PlanarFrame& frame) {
    // All three planes are copied, even for gray frames; the geometry's plane count decides which
    // are read.
    Planes planes;
    for (int p = 0; p < 3; ++p) {
        planes.data[p] = frame.planes[p].data;
        planes.stride[p] = frame.planes[p].stride;
    }
    return planes;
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
    quality::PictureGeometry geometry;
    geometry.width = shape.width;
    geometry.height = shape.height;
    // Only 4:2:0 halves chroma height. Gray drops to one plane with no horizontal shift, and other
    // layouts keep PictureGeometry's defaults for plane count and shiftX.
    geometry.shiftY = shape.layout == FrameLayout::kPlanar420 ? 1 : 0;
    if (shape.layout == FrameLayout::kGray) {
        geometry.planes = 1;
        geometry.shiftX = 0;
    }
    quality::QualitySettings settings;
    settings.form = form_;
    for (int p = 0; p < 3; ++p) settings.sigma[p] = options.noise[p];
    // kYes forces field-by-field filtering, kNo rules it out, and kAuto follows the shape's
    // interlace flag.
    settings.interlaced = options.fields == FieldChoice::kYes ||
                          (options.fields == FieldChoice::kAuto && shape.interlaced);
    for (PlaneReport& r : reports_) r = PlaneReport{};
    quality_.UseJobs(jobs);
    // The same pictures as before (a new stream of the same size): the
    // buffers are kept and only the sequence starts afresh.
    if (started_ && SameSetup(geometry, settings)) {
        quality_.Restart();
        return true;
    }
    geometry_ = geometry;
    settings_ = settings;
    planes_ = geometry_.planes;
    // started_ keeps the outcome, so after a failure the next Start cannot take the restart path.
    started_ = quality_.Start(geometry_, settings_);
    return started_;
}

bool QualityFilter::SameSetup(const quality::PictureGeometry& g, const quality::QualitySettings& s) const {
    const quality::PictureGeometry& h = geometry_;
    bool same = g.width == h.width && g.height == h.height && g.planes == h.planes && g.shiftX == h.shiftX &&
                g.shiftY == h.shiftY && s.form == settings_.form && s.interlaced == settings_.interlaced;
    // Noise levels must match exactly; any change, such as 0 to 1.5, means a full Start.
    for (int p = 0; p < 3; ++p) same = same && s.sigma[p] == settings_.sigma[p];
    return same;
}

// New options reach this filter only through Start.
void QualityFilter::Apply(const Options&) {}

void QualityFilter::NewSequence() {
    quality_.Restart();
    for (PlaneReport& r : reports_) r = PlaneReport{};
}

bool QualityFilter::Push(const PlanarFrame& in, const PlanarFrame& out) {
    if (!quality_.Push(PlanesOf<quality::PlanesIn>(in), PlanesOf<quality::PlanesOut>(out))) return false;
    // Reports change only after a successful push.
    UpdateReports();
    return true;
}

bool QualityFilter::Drain(const PlanarFrame& out) {
    if (!quality_.Drain(PlanesOf<quality::PlanesOut>(out))) return false;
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
        // A plane counts as analysed only when it exists and has a positive sigma. For example,
        // sigma 2.55 gives 20·log10(100) = 40 dB for both SNR fields and a noise level of 3.
        s.analysed = sigma > 0.0 && p < planes_;
        s.noiseSigma = p < planes_ ? sigma : 0.0;
        s.meanSnr = s.frameSnr = sigma > 0.0 ? 20.0 * std::log10(255.0 / sigma) : 0.0;
        s.noiseLevel = static_cast<int32_t>(std::lround(sigma));
        // The scene cut is copied to every plane, the support only to luma; the threshold stays at
        // its default.
        s.sceneChange = r.sceneCut ? 1 : 0;
        s.support = p == 0 ? r.support : 0.0;
        reports_[p] = s;
    }
}

}  // namespace core
