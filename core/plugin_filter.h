#pragma once
// The plug-in's recursive filter behind the front door: the stream core a
// TV host runs, with the same bytes out.
#include "core/filter.h"
#include "core/stream_denoiser.h"

namespace core {

class PluginFilter final : public Filter {
public:
    bool Supports(const StreamShape& shape) const override;
    bool TakesPacked() const override { return true; }
    bool Start(const StreamShape& shape, const Options& options, base::JobRunner& jobs) override;
    void Apply(const Options& options) override { stream_.Apply(options); }
    void NewSequence() override;
    int32_t Latency() const override { return 0; }
    bool Push(const PlanarFrame& in, const PlanarFrame& out) override;
    bool Drain(const PlanarFrame&) override { return false; }
    const PlaneReport& Report(int plane) const override { return stream_.Report(plane); }

    StreamDenoiser& Stream() { return stream_; }
    const StreamDenoiser& Stream() const { return stream_; }

private:
    StreamDenoiser stream_;
};

}  // namespace core
