#include "plugin/frame_pipeline.h"

#include <cstring>

#include "engine/engine.h"

namespace plugin {

namespace {

// The dialog shows SNRs in hundredths of a decibel.
constexpr double kSnrScale = 100.0;

// The dialog's notifications of each plane, in the order it gets them.
struct PlaneUpdates {
    int32_t snrCode;
    int32_t sliderCode;
    int32_t thresholdTextCode;
};

constexpr PlaneUpdates kPlaneUpdates[3] = {
    {ui::kUpdateSnrY, ui::kUpdateSliderY, ui::kUpdateThresholdTextY},
    {ui::kUpdateSnrU, ui::kUpdateSliderU, ui::kUpdateThresholdTextU},
    {ui::kUpdateSnrV, ui::kUpdateSliderV, ui::kUpdateThresholdTextV},
};

void OnChannelChange(State& state, const ChannelInfo& channel) {
    // The host sizes the name; copy up to its NUL and at most 255 bytes.
    size_t n = 0;
    while (n < kChannelNameCapacity - 1 && channel.name[n] != '\0') ++n;
    std::memcpy(state.currentChannelName, channel.name, n);
    state.currentChannelName[n] = '\0';
    state.denoiser.ChangeOfChannel();
    PostUpdate(ui::kUpdateAll, 0);
}

// The dialog hears of each analysed plane's SNR and of each threshold the
// automatic threshold set.
void PostFrameUpdates(const core::Denoiser& denoiser) {
    for (int p = 0; p < 3; ++p) {
        const core::PlaneReport& report = denoiser.Report(p);
        if (!report.analysed) continue;
        PostUpdate(kPlaneUpdates[p].snrCode, engine::Trunc(report.meanSnr * kSnrScale));
        if (report.thresholdSet) {
            PostUpdate(kPlaneUpdates[p].sliderCode, 0);
            PostUpdate(kPlaneUpdates[p].thresholdTextCode, 0);
        }
    }
}

// The record in force as the filter's options. The switches may be stored by
// the dialog without the lock: each is read once here, so the whole frame
// works with one set.
core::Options OptionsOf(const settings::SettingsRecord& record, const std::atomic<int32_t>& demoMode) {
    core::Options o;
    o.filter = settings::LoadRelaxed(record.HighQuality) != 0 ? core::FilterKind::kQualityLive
                                                               : core::FilterKind::kPlugin;
    // The host calls from its own thread and expects no others.
    o.threads = 1;
    o.enabled = record.ProcEnable != 0;
    const uint32_t mc[3] = {settings::LoadRelaxed(record.Y_MEEnable), settings::LoadRelaxed(record.U_MEEnable),
                            settings::LoadRelaxed(record.V_MEEnable)};
    const uint32_t automatic[3] = {settings::LoadRelaxed(record.Y_AutoThreshold),
                                   settings::LoadRelaxed(record.U_AutoThreshold),
                                   settings::LoadRelaxed(record.V_AutoThreshold)};
    const int32_t threshold[3] = {record.Y_Threshold, record.U_Threshold, record.V_Threshold};
    for (int p = 0; p < 3; ++p) {
        o.motionCompensation[p] = mc[p] != 0;
        o.autoThreshold[p] = automatic[p] != 0;
        o.threshold[p] = threshold[p];
    }
    o.demo = demoMode.load(std::memory_order_relaxed) != 0;
    return o;
}

// The automatic threshold's values go back into the record, where the
// dialog shows them and Close saves them.
void WriteBackThresholds(const core::Denoiser& denoiser, settings::SettingsRecord& record) {
    int32_t* threshold[3] = {&record.Y_Threshold, &record.U_Threshold, &record.V_Threshold};
    for (int p = 0; p < 3; ++p) {
        const core::PlaneReport& report = denoiser.Report(p);
        if (report.thresholdSet) *threshold[p] = report.threshold;
    }
}

}  // namespace

int32_t RunFramePipeline(State& state, const FrameRequest* request) {
    if (IsUnsupportedCpu(state.cpuClass)) return 0;
    if (request == nullptr || request->pixels == nullptr) return 0;
    // A stream whose buffers could not be had, or whose geometry the engine
    // cannot handle, is refused rather than touched.
    if (!state.denoiser.Ready()) return 0;

    platform::LockGuard guard(state.settingsLock);

    const ChannelInfo* channel = request->channel;
    uint32_t keyLow = channel != nullptr ? channel->keyLow : 0;
    int32_t keyHigh = channel != nullptr ? channel->keyHigh : 0;
    const bool channelChanged = state.store.SelectChannel(keyLow, keyHigh) != 0;
    state.denoiser.Apply(OptionsOf(state.store.live, state.demoMode));
    if (channelChanged) {
        static const ChannelInfo kNoChannel{};
        OnChannelChange(state, channel != nullptr ? *channel : kNoChannel);
    }

    // With processing off the core leaves the frame alone and reports no plane.
    const core::StreamShape& shape = state.denoiser.Shape();
    const int32_t bytesPerPixel = shape.layout == core::FrameLayout::kBgr24BottomUp ? 3 : 2;
    core::PlanarFrame frame;
    frame.planes[0] = core::PlaneView{request->pixels, shape.width * bytesPerPixel, 1};
    state.denoiser.Push(frame, frame);
    WriteBackThresholds(state.denoiser, state.store.live);
    PostFrameUpdates(state.denoiser);
    return 1;
}

}  // namespace plugin
