/*
 * Declares the adapter that runs the quality denoiser, in either form, as a Filter that takes
 * planar frames only and whose latency is the denoiser's delay.
 */
#pragma once
// The high-quality filter behind the front door, in its look-ahead (hq) or
// causal (hq-live) form.
#include "core/filter.h"
#include "quality/quality_denoiser.h"

namespace core {

class QualityFilter final : public Filter {
public:
    explicit QualityFilter(quality::Form form) : form_(form) {}

    bool Supports(const StreamShape& shape) const override;
    bool TakesPacked() const override { return false; }
    bool Start(const StreamShape& shape, const Options& options, base::JobRunner& jobs) override;
    void Apply(const Options& options) override;
    void NewSequence() override;
    int32_t Latency() const override { return quality_.Delay(); }
    bool Push(const PlanarFrame& in, const PlanarFrame& out) override;
    bool Drain(const PlanarFrame& out) override;
    // `plane` must be 0 to 2. Start and NewSequence reset the reports, and only a successful Push
    // or Drain fills them.
    const PlaneReport& Report(int plane) const override { return reports_[plane]; }

private:
    void UpdateReports();
    bool SameSetup(const quality::PictureGeometry& geometry, const quality::QualitySettings& settings) const;

    quality::Form form_;
    quality::QualityDenoiser quality_;
    // The setup of the last full Start, compared by SameSetup; it matters only while started_ is
    // true.
    quality::PictureGeometry geometry_;
    quality::QualitySettings settings_;
    // Planes in use, 3 until a Start sets it; reports past it carry no sigma.
    int planes_ = 3;
    bool started_ = false;
    PlaneReport reports_[3];
};

}  // namespace core
