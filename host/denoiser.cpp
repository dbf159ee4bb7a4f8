/*
 * Runs video frames in place through one of two filters: the plug-in engine (core_) or the
 * high-quality filter (quality_). Start must come first. It builds settings from the defaults plus
 * the options, starts the core for the stream's layout and records where each plane sits in a
 * frame. In a quality mode that is not off, it also starts quality_ and sizes the conversion
 * buffers. Process then sends each frame to the chosen filter, and in quality mode a held frame
 * comes out later through Drain. CpuClock adds filter time from Process and Drain into shared
 * totals, and ReadStats reports per-plane figures from whichever filter runs.
 */
#include "host/denoiser.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstddef>

#include "host/chroma.h"
#include "pixfmt/pixfmt.h"

namespace host {

namespace {

// Counts only this thread's CPU time. `ts` starts zeroed, so a failing clock_gettime yields 0.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// BGR is tested first. Planar streams map by chroma, and any chroma other than mono or 4:2:2 that
// reaches the switch maps to planar 4:2:0. Everything else is packed 4:2:2.
core::FrameLayout LayoutOf(const VideoFormat& format) {
    if (format.kind == StreamKind::Bgr24) return core::FrameLayout::kBgr24BottomUp;
    if (format.Planar()) {
        switch (format.y4m.chroma) {
            case Chroma::kMono: return core::FrameLayout::kGray;
            case Chroma::k422: return core::FrameLayout::kPlanar422;
            default: return core::FrameLayout::kPlanar420;
        }
    }
    return core::FrameLayout::kPacked422;
}

// The high-quality mode's picture: the stream's own planes when they go in
// as they are, planar 4:2:2 otherwise.
quality::PictureGeometry QualityGeometry(const VideoFormat& format) {
    quality::PictureGeometry g;
    g.width = format.width;
    g.height = format.height;
    // Mono gets one plane. For 4:2:0, shiftY = 1 halves the chroma height. Other streams keep
    // PictureGeometry's other fields, matching the 4:2:2 planes that QualityPlanes hands over.
    if (format.Planar() && format.y4m.chroma == Chroma::kMono) {
        g.planes = 1;
    } else if (format.Planar() && format.y4m.chroma == Chroma::k420) {
        g.shiftY = 1;
    }
    return g;
}

// Packed 4:2:2 to and from planar 4:2:2 (planes back to back, rows
// unpadded): whole groups of 8 pixels through the SIMD row kernels, the
// pixel pairs after the last group by hand.
struct Planar422 {
    base::Plane y, u, v;
    // Y is width×height, followed by U and then V, each (width/2)×height. For 720x576, U starts at
    // 414720, V at 622080, and the whole frame is 829440 bytes.
    Planar422(uint8_t* planar, int width, int height) {
        const int cw = width / 2;
        y = PlaneOver(planar, width, height);
        u = PlaneOver(planar + static_cast<size_t>(width) * height, cw, height);
        v = PlaneOver(planar + static_cast<size_t>(width) * height + static_cast<size_t>(cw) * height, cw, height);
    }
    static base::Plane PlaneOver(uint8_t* data, int width, int height) {
        base::Plane p;
        p.origin = data;
        p.stride = width;
        p.paddedHeight = height;
        p.width = width;
        p.height = height;
        return p;
    }
};

// The kernel covers the whole groups of 8 pixels. This loop starts at width/8*8 and copies the
// remaining pairs: for width 12 the kernel does pixels 0 to 7 and the loop does 8 to 11. Each
// packed row is width*2 bytes.
void SplitPacked(const uint8_t* packed, int width, int height, uint8_t* planar) {
    Planar422 planes(planar, width, height);
    pixfmt::SplitPlanes(packed, pixfmt::Geometry{width, height}, planes.y, planes.u, planes.v);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = packed + static_cast<size_t>(r) * width * 2;
        for (int x = width / 8 * 8; x + 1 < width; x += 2) {
            planes.y.Row(r)[x] = row[2 * x];
            planes.u.Row(r)[x / 2] = row[2 * x + 1];
            planes.y.Row(r)[x + 1] = row[2 * x + 2];
            planes.v.Row(r)[x / 2] = row[2 * x + 3];
        }
    }
}

// The inverse of SplitPacked, with the same split between the kernel and the loop over the
// leftover pairs.
void PackPlanar(uint8_t* planar, int width, int height, uint8_t* packed) {
    Planar422 planes(planar, width, height);
    pixfmt::PackPlanes(packed, pixfmt::Geometry{width, height}, planes.y, planes.u, planes.v);
    for (int r = 0; r < height; ++r) {
        uint8_t* row = packed + static_cast<size_t>(r) * width * 2;
        for (int x = width / 8 * 8; x + 1 < width; x += 2) {
            row[2 * x] = planes.y.Row(r)[x];
            row[2 * x + 1] = planes.u.Row(r)[x / 2];
            row[2 * x + 2] = planes.y.Row(r)[x + 1];
            row[2 * x + 3] = planes.v.Row(r)[x / 2];
        }
    }
}

// Adds wall time and thread CPU time into the referenced totals when it goes out of scope, so
// early returns are timed too.
class CpuClock {
public:
    CpuClock(double& elapsed, double& cpu)
        : elapsed_(elapsed), cpu_(cpu), cpuStart_(ThreadCpuSeconds()), start_(std::chrono::steady_clock::now()) {}
    ~CpuClock() {
        elapsed_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        cpu_ += ThreadCpuSeconds() - cpuStart_;
    }

private:
    double& elapsed_;
    double& cpu_;
    double cpuStart_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void Denoiser::Start(const VideoFormat& format, const Options& options) {
    options_ = options;
    // The defaults stand for a fresh settings file; no file is touched here.
    settings::SettingsStore store;
    // Settings come from built-in defaults rather than a file, and the command line is then
    // written over them.
    store.LoadDefaults();
    settings_ = store.live;
    ApplyToRecord(options, settings_);
    format_ = format;
    // Must come before the loop below, which reads core_.Layout() to size the planes.
    core_.Start(LayoutOf(format), format.width, format.height);
    // A YUV4MPEG2 frame holds its planes one after the other, rows unpadded.
    size_t offset = 0;
    // Each plane starts where the previous one ended, with its width as the stride. For a 4:2:0
    // layout whose chroma planes are 360x288 at 720x576, the offsets are 0, 414720 and 518400.
    for (int p = 0; p < 3; ++p) {
        const core::PlaneSize size = core::PlaneSizeOf(core_.Layout(), format.width, format.height, p);
        planeOffsets_[p] = offset;
        planeStrides_[p] = size.width;
        offset += static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    }
    core_.demo.store(options.demo ? 1 : 0, std::memory_order_relaxed);
    // The stream starts as a host's first channel does.
    core_.SeedNoiseHistories();
    filterSeconds_ = 0.0;
    filterCpuSeconds_ = 0.0;

    qualityStarted_ = false;
    // With --off in a quality mode, nothing is started, and ProcessQuality passes frames through
    // untouched.
    if (Quality() && !options.off) {
        quality::QualitySettings q;
        q.form = options.mode == FilterMode::kQualityLive ? quality::Form::kCausal : quality::Form::kLookAhead;
        for (int p = 0; p < 3; ++p) q.sigma[p] = options.noiseSigma[static_cast<size_t>(p)];
        // Fields are filtered apart when forced, or, under auto, when the YUV4MPEG2 header says
        // interlaced. Raw input under auto is progressive.
        q.interlaced = options.fields == FieldChoice::kYes ||
                       (options.fields == FieldChoice::kAuto && format.kind == StreamKind::Y4m && format.y4m.interlaced);
        qualityStarted_ = quality_.Start(QualityGeometry(format), q);
        // Only non-planar input needs planar_. BGR also needs packed_, at two bytes per pixel
        // instead of three: 1244160 bytes of BGR at 720x576 become 829440.
        if (qualityStarted_ && !format.Planar()) {
            planar_.assign(PlanarFrameBytes(Chroma::k422, format.width, format.height), 0);
            if (format.kind == StreamKind::Bgr24) packed_.assign(format.HostFrameBytes() / 3 * 2, 0);
        }
    }
}

// Planar streams are filtered in their own buffer. Other streams are converted first, BGR by way
// of packed_, into planar_, and the pointers aim there. For mono, planes 1 and 2 keep PlanesOut's
// defaults.
quality::PlanesOut Denoiser::QualityPlanes(uint8_t* frame) {
    quality::PlanesOut planes;
    uint8_t* base = frame;
    const Chroma chroma = format_.Planar() ? format_.y4m.chroma : Chroma::k422;
    if (!format_.Planar()) {
        const uint8_t* packed = frame;
        if (format_.kind == StreamKind::Bgr24) {
            pixfmt::RgbToPacked(frame, packed_.data(), pixfmt::Geometry{format_.width, format_.height});
            packed = packed_.data();
        }
        SplitPacked(packed, format_.width, format_.height, planar_.data());
        base = planar_.data();
    }
    const int cw = ChromaWidth(chroma, format_.width), ch = ChromaHeight(chroma, format_.height);
    planes.data[0] = base;
    planes.stride[0] = format_.width;
    const size_t lumaBytes = static_cast<size_t>(format_.width) * static_cast<size_t>(format_.height);
    if (chroma != Chroma::kMono) {
        planes.data[1] = base + lumaBytes;
        planes.data[2] = base + lumaBytes + static_cast<size_t>(cw) * static_cast<size_t>(ch);
        planes.stride[1] = planes.stride[2] = cw;
    }
    return planes;
}

void Denoiser::FromQualityPlanes(uint8_t* frame) {
    // Planar frames were filtered in place, so there is nothing to copy back.
    if (format_.Planar()) return;
    if (format_.kind == StreamKind::Bgr24) {
        PackPlanar(planar_.data(), format_.width, format_.height, packed_.data());
        pixfmt::PackedToRgb(packed_.data(), frame, pixfmt::Geometry{format_.width, format_.height});
    } else {
        PackPlanar(planar_.data(), format_.width, format_.height, frame);
    }
}

// The same planes serve as input and output, so the result lands in `frame` or planar_.
Denoiser::Outcome Denoiser::ProcessQuality(uint8_t* frame) {
    CpuClock clock(filterSeconds_, filterCpuSeconds_);
    if (options_.off) return Outcome::kReady;
    if (!qualityStarted_) return Outcome::kRefused;
    const quality::PlanesOut planes = QualityPlanes(frame);
    quality::PlanesIn in;
    for (int p = 0; p < 3; ++p) {
        in.data[p] = planes.data[p];
        in.stride[p] = planes.stride[p];
    }
    // A false Push means no frame is ready, for example while look-ahead fills. The conversion
    // back is then skipped and the caller gets kHeld.
    if (!quality_.Push(in, planes)) return Outcome::kHeld;
    FromQualityPlanes(frame);
    return Outcome::kReady;
}

// The quality planes are built from `frame` first, so the held output that Drain writes lands in
// the same buffers that FromQualityPlanes copies back. Returns false when no quality filter is
// running or Drain has no frame left.
bool Denoiser::Drain(uint8_t* frame) {
    if (!Quality() || !qualityStarted_) return false;
    CpuClock clock(filterSeconds_, filterCpuSeconds_);
    const quality::PlanesOut planes = QualityPlanes(frame);
    if (!quality_.Drain(planes)) return false;
    FromQualityPlanes(frame);
    return true;
}

// Plug-in path: planar frames go in as per-plane views at the offsets from Start, and packed or
// BGR frames go in whole.
Denoiser::Outcome Denoiser::Process(uint8_t* frame) {
    if (Quality()) return ProcessQuality(frame);
    CpuClock clock(filterSeconds_, filterCpuSeconds_);
    bool taken;
    if (format_.Planar()) {
        core::PlanarFrame planar;
        for (int p = 0; p < 3; ++p) planar.planes[p] = core::PlaneView{frame + planeOffsets_[p], planeStrides_[p]};
        taken = core_.ProcessPlanar(planar);
    } else {
        taken = core_.ProcessPacked(frame);
    }
    return taken ? Outcome::kReady : Outcome::kRefused;
}

void Denoiser::ReadStats(PlaneStats (&planes)[3]) const {
    if (Quality()) {
        // The noise level in force as a peak signal-to-noise ratio; the mode has no threshold.
        const quality::SequenceReport report = quality_.Report();
        const bool hasChroma = !format_.Planar() || format_.y4m.chroma != Chroma::kMono;
        for (int p = 0; p < 3; ++p) {
            PlaneStats s;
            const double sigma = report.sigma[p];
            s.measured = qualityStarted_ && sigma > 0.0 && (p == 0 || hasChroma);
            // SNR is 20·log10(255/σ): σ = 2.55 gives 40 dB. A zero σ gives 0 and counts as not
            // measured. The threshold keeps PlaneStats' default.
            s.meanSnr = s.frameSnr = sigma > 0.0 ? 20.0 * std::log10(255.0 / sigma) : 0.0;
            s.noiseLevel = static_cast<int32_t>(std::lround(sigma));
            s.sceneChange = report.sceneCut ? 1 : 0;
            planes[p] = s;
        }
        return;
    }
    const bool on = settings_.ProcEnable != 0;
    const uint32_t mc[3] = {settings_.Y_MEEnable, settings_.U_MEEnable, settings_.V_MEEnable};
    const int32_t threshold[3] = {settings_.Y_Threshold, settings_.U_Threshold, settings_.V_Threshold};
    const bool hasChroma = core_.Layout() != core::FrameLayout::kGray;
    for (int p = 0; p < 3; ++p) {
        const engine::ChannelProcessor& proc = core_.Processor(p);
        PlaneStats s;
        // A plane is measured only with processing on, motion compensation on for that plane, and
        // the plane present: chroma is absent in gray layout.
        s.measured = on && mc[p] != 0 && (p == 0 || hasChroma);
        s.meanSnr = proc.meanSnr;
        s.frameSnr = proc.frameSnr;
        s.threshold = threshold[p];
        s.noiseLevel = proc.noiseLevel;
        s.sceneChange = proc.sceneChange;
        planes[p] = s;
    }
}

}  // namespace host
