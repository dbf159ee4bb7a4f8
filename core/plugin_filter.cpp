#include "core/plugin_filter.h"

namespace core {

bool PluginFilter::Supports(const StreamShape& shape) const {
    return GeometrySupported(shape.width, shape.height);
}

bool PluginFilter::Start(const StreamShape& shape, const Options& options, base::JobRunner& jobs) {
    // One thread keeps the plug-in's own order of work.
    stream_.UseJobs(&jobs == &base::Serial() ? nullptr : &jobs);
    stream_.Apply(options);
    if (!stream_.Start(shape.layout, shape.width, shape.height)) return false;
    // Start ends the demo split, which the options may ask for from the first frame.
    stream_.Apply(options);
    return true;
}

// A fresh sequence starts as a host's first channel does: its noise history
// from the thresholds.
void PluginFilter::NewSequence() {
    stream_.ClearPictures();
    stream_.SeedNoiseHistories();
}

bool PluginFilter::Push(const PlanarFrame& in, const PlanarFrame& out) {
    (void)in;  // the denoiser hands this filter its frame in place (in == out)
    if (IsPacked(stream_.Layout())) return stream_.ProcessPacked(out.planes[0].data);
    return stream_.ProcessPlanar(out);
}

}  // namespace core
