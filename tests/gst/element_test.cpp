// The orvdenoise element driven through GstHarness: its output compared byte
// for byte with orv-denoise and with the stream core (or, in hq-live, the
// high-quality filter) run directly on the same planes.
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/denoiser.h"
#include "quality/quality_denoiser.h"

namespace {

// One picture as planes of the core's sizes for `layout` (one plane for kGray).
struct Picture {
    // Width and height of the luma plane, which is the size of the whole picture.
    int32_t width = 0;
    int32_t height = 0;
    // Either 1 (gray) or 3 (Y, U, V in that order, whatever order the GStreamer format stores them
    // in).
    int planes = 0;
    // Each used plane is stored row-major with no padding, so it holds pw[p] * ph[p] bytes.
    std::vector<uint8_t> data[3];
    // Per-plane sizes, taken from core::PlaneSizeOf when generated or from GStreamer's component
    // sizes when read back from a buffer.
    int32_t pw[3] = {};
    int32_t ph[3] = {};

    // Compares only the plane count and the bytes of the used planes; width, height, pw and ph are
    // not compared, so two pictures of different shape but identical bytes would count as equal.
    bool operator==(const Picture& o) const {
        if (planes != o.planes) return false;
        for (int p = 0; p < planes; ++p) {
            if (data[p] != o.data[p]) return false;
        }
        return true;
    }
};

using Sequence = std::vector<Picture>;

// The motion-compensated filter follows blocks once its statistics have
// settled: on these sequences at 176x144, from about frame 20 on.
constexpr int kWarmFrames = 28;

// Every format not listed falls to the default, so YUY2, UYVY and Y42B all map to 4:2:2; a new
// 4:2:0 or gray format must be added here or it would be treated as 4:2:2.
core::FrameLayout PlanarLayoutOf(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_YV12:
        case GST_VIDEO_FORMAT_NV12:
            return core::FrameLayout::kPlanar420;
        case GST_VIDEO_FORMAT_GRAY8:
            return core::FrameLayout::kGray;
        default:
            return core::FrameLayout::kPlanar422;
    }
}

// A textured picture with a square moving 3 pixels right and 2 down a frame,
// under uniform noise of +-noise: enough motion and noise for the search, the
// analysis and the automatic threshold to act.
Sequence NoisySequence(core::FrameLayout layout, int32_t width, int32_t height, int frames, uint32_t seed,
                       int noise = 6) {
    // The seed fully determines the stream, so the reference and the element see identical
    // pictures whenever they are built from the same seed, layout, size and noise.
    uint32_t state = seed * 2654435761u + 12345u;
    // Each call shifts and xors the 32-bit state three times and returns the new state, giving a
    // cheap deterministic sequence.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    Sequence sequence;
    for (int f = 0; f < frames; ++f) {
        Picture pic;
        pic.width = width;
        pic.height = height;
        // Gray pictures carry only the luma plane; all other layouts carry three.
        pic.planes = layout == core::FrameLayout::kGray ? 1 : 3;
        for (int p = 0; p < pic.planes; ++p) {
            // The plane sizes come from the core itself, so generated pictures always have the
            // shape the core expects for this layout.
            const core::PlaneSize size = core::PlaneSizeOf(layout, width, height, p);
            pic.pw[p] = size.width;
            pic.ph[p] = size.height;
            pic.data[p].resize(static_cast<size_t>(size.width) * size.height);
            // Subsampling factors by integer division, so chroma samples read the pattern at luma
            // coordinates; e.g. 176x144 in 4:2:0 has 88x72 chroma, giving sx = sy = 2, and chroma
            // sample (10, 5) uses luma position (20, 10).
            const int32_t sx = width / size.width, sy = height / size.height;
            for (int32_t y = 0; y < size.height; ++y) {
                for (int32_t x = 0; x < size.width; ++x) {
                    const int32_t px = x * sx, py = y * sy;
                    // Luma is a diagonal ramp plus a checker of 4x4-pixel cells that adds 20 on
                    // odd cells; e.g. at (4, 0) it is 40 + 12 + 20 = 72. Chroma is a ramp of
                    // period 40 offset by 25 per plane.
                    int v = p == 0 ? 40 + (px * 3 + py * 2) % 150 + ((px / 4 + py / 4) % 2) * 20 : 90 + p * 25 + (px + py) % 40;
                    // Position relative to the square's top-left corner, which is at (5 + 3f, 4 +
                    // 2f) in frame f: at frame 0 the square covers x 5..24, y 4..19, and by frame
                    // 10 it has moved to (35, 24).
                    const int32_t qx = px - 3 * f - 5, qy = py - 2 * f - 4;
                    // The square is 20 by 16 luma pixels, with a small luma gradient and a flat
                    // chroma value per plane, so block search has a distinct moving object to
                    // follow.
                    if (qx >= 0 && qx < 20 && qy >= 0 && qy < 16) v = p == 0 ? 220 - (qx + qy) : 60 + 20 * p;
                    // next() % (2n + 1) lies in 0..2n, so the offset lies in -n..n; with noise 6
                    // that is -6..+6. With noise 0 the offset is always 0, but next() is still
                    // called, so the generator stays in step with a noisy sequence of the same
                    // seed.
                    v += static_cast<int>(next() % (2 * noise + 1)) - noise;
                    // Clamped to 0..255, so near the range ends the noise is cut off on one side.
                    pic.data[p][static_cast<size_t>(y) * size.width + x] =
                        static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            }
        }
        sequence.push_back(std::move(pic));
    }
    return sequence;
}

// Fixes the rate at 25/1, which matches kFrameTime and the F25:1 in the YUV4MPEG2 header that
// RunCli writes.
GstVideoInfo InfoOf(GstVideoFormat format, int32_t width, int32_t height) {
    GstVideoInfo info;
    // Setting the format can fail for sizes GStreamer itself refuses; the test stops there instead
    // of continuing with an unset info.
    fail_unless(gst_video_info_set_format(&info, format, width, height));
    info.fps_n = 25;
    info.fps_d = 1;
    return info;
}

// Returns new caps that the caller owns; gst_harness_set_src_caps takes that reference, while
// direct queries must unref the caps themselves.
GstCaps* CapsOf(const GstVideoInfo& info) { return gst_video_info_to_caps(&info); }

// A buffer holding `pic` in the layout `info` gives. With `rowPadding`, every
// row of every plane is that much longer and a video meta says so.
GstBuffer* BufferOf(const GstVideoInfo& captured, const Picture& pic, int rowPadding = 0) {
    // A copy is aligned so that `captured` keeps the unpadded layout used to map the frame, while
    // `info` describes the padded offsets and strides.
    GstVideoInfo info = captured;
    if (rowPadding > 0) {
        GstVideoAlignment align;
        gst_video_alignment_reset(&align);
        // padding_right widens every plane on the right, so the aligned strides grow and each row
        // ends in bytes that are not picture data.
        align.padding_right = static_cast<guint>(rowPadding);
        fail_unless(gst_video_info_align(&info, &align));
    }
    // The allocation covers the aligned size, so padded rows fit.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    // Every byte, padding included, starts as one fixed non-zero value; if the element read
    // padding as picture samples, its output would change and the comparisons would catch it.
    gst_buffer_memset(buffer, 0, 0x5a, GST_VIDEO_INFO_SIZE(&info));
    if (rowPadding > 0) {
        // The meta keeps the real width and height but carries the padded offsets and strides;
        // without it, a reader of the caps alone would assume the default, tightly packed layout.
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                       GST_VIDEO_INFO_WIDTH(&captured), GST_VIDEO_INFO_HEIGHT(&captured),
                                       GST_VIDEO_INFO_N_PLANES(&info), info.offset, info.stride);
    }
    GstVideoFrame frame;
    // gst_video_frame_map uses the buffer's video meta when one is present, so writes land at the
    // padded strides even though `captured` describes the unpadded layout.
    fail_unless(gst_video_frame_map(&frame, &captured, buffer, GST_MAP_WRITE));
    // Loops over components rather than memory planes, so NV12's interleaved U and V, YUY2's
    // single plane and YV12's swapped planes all map onto Picture's Y, U, V order.
    for (int c = 0; c < static_cast<int>(GST_VIDEO_FRAME_N_COMPONENTS(&frame)); ++c) {
        // The core's plane sizes must equal GStreamer's component sizes; for odd widths or heights
        // any difference in rounding stops the test here.
        fail_unless_equals_int(GST_VIDEO_FRAME_COMP_WIDTH(&frame, c), pic.pw[c]);
        fail_unless_equals_int(GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c), pic.ph[c]);
        uint8_t* base = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        // ps is the distance between neighbouring samples of one component: 1 for planar data, 2
        // for YUY2 luma and NV12 chroma, 4 for YUY2 chroma.
        const int ps = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c), rs = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
        for (int32_t y = 0; y < pic.ph[c]; ++y) {
            for (int32_t x = 0; x < pic.pw[c]; ++x) base[y * rs + x * ps] = pic.data[c][static_cast<size_t>(y) * pic.pw[c] + x];
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

// The picture a buffer of `info` holds (taking its video meta into account).
Picture PictureOf(const GstVideoInfo& info, GstBuffer* buffer, core::FrameLayout layout) {
    Picture pic;
    GstVideoFrame frame;
    // Mapping honours any video meta on the output buffer, so padded output is read correctly.
    fail_unless(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    pic.width = GST_VIDEO_FRAME_WIDTH(&frame);
    pic.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    // The plane count follows the layout, so NV12's two memory planes still give three components.
    pic.planes = layout == core::FrameLayout::kGray ? 1 : 3;
    for (int c = 0; c < pic.planes; ++c) {
        pic.pw[c] = GST_VIDEO_FRAME_COMP_WIDTH(&frame, c);
        pic.ph[c] = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
        const uint8_t* base = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        const int ps = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c), rs = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
        pic.data[c].resize(static_cast<size_t>(pic.pw[c]) * pic.ph[c]);
        for (int32_t y = 0; y < pic.ph[c]; ++y) {
            for (int32_t x = 0; x < pic.pw[c]; ++x) pic.data[c][static_cast<size_t>(y) * pic.pw[c] + x] = base[y * rs + x * ps];
        }
    }
    gst_video_frame_unmap(&frame);
    return pic;
}

// The user's settings as the element holds them in mode plugin; the
// reference hands them to the denoiser before every frame, as the element does.
struct Controls : core::Options {
    // Every other option keeps core::Options' default, so the reference matches an element whose
    // properties were left unset.
    Controls() { filter = core::FilterKind::kPlugin; }
};

// A step of a reference run: before frame `frame`, change the controls;
// `restart` starts a fresh sequence.
struct Step {
    // Zero-based index of the frame before which the step acts.
    int frame;
    // May be empty, for a step that only restarts.
    std::function<void(Controls&)> change;
    bool restart = false;
};

// The front door run directly on planes of their own, as the element is
// meant to run it on its frames' components.
struct ReferenceRun {
    // Copied into the denoiser by Apply before each frame, so a Step that edits them takes effect
    // from that frame on.
    Controls controls;
    core::Denoiser denoiser;

    // Can be called again to begin a new geometry or a fresh run, as the renegotiation and restart
    // tests do.
    void Start(core::FrameLayout layout, int32_t width, int32_t height) {
        core::StreamShape shape;
        shape.layout = layout;
        shape.width = width;
        shape.height = height;
        fail_unless(denoiser.Start(shape, controls));
    }

    // Takes the picture by value, filters that copy in place and returns it, so the caller's input
    // is never altered.
    Picture Process(Picture pic) {
        fail_unless(denoiser.Apply(controls));
        core::PlanarFrame frame;
        // Each plane entry points at the copy's own tightly packed bytes, with the plane width as
        // the second value.
        for (int p = 0; p < pic.planes; ++p) frame.planes[p] = {pic.data[p].data(), pic.pw[p], 1};
        // The same frame is passed as input and output, so filtering happens in place; kReady is
        // required on every push because the plug-in filter returns each frame at once.
        fail_unless(denoiser.Push(frame, frame) == core::Denoiser::Outcome::kReady);
        return pic;
    }
};

// The input must hold at least one picture, since its first entry gives the stream size.
Sequence Reference(core::FrameLayout layout, const Sequence& input, const std::vector<Step>& steps = {}) {
    ReferenceRun run;
    run.Start(layout, input[0].width, input[0].height);
    Sequence out;
    for (size_t i = 0; i < input.size(); ++i) {
        // Every step listed for frame i acts before that frame is filtered, in the order given in
        // `steps`.
        for (const Step& s : steps) {
            if (s.frame != static_cast<int>(i)) continue;
            if (s.change) s.change(run.controls);
            // As the element does: the user's thresholds in force again (the
            // automatic one rewrote them), then the histories seeded from them.
            if (s.restart) {
                fail_unless(run.denoiser.Apply(run.controls));
                run.denoiser.NewSequence();
            }
        }
        out.push_back(run.Process(input[i]));
    }
    return out;
}

// Declared ahead of its definition so NewHarness can use it here.
GstHarness* NewHarnessInMode(const GstVideoInfo& info, const char* mode);

// An element running the plug-in's filter.
GstHarness* NewHarness(const GstVideoInfo& info) { return NewHarnessInMode(info, "plugin"); }

// Pushes one buffer and pulls one back, so it only suits modes that emit each frame at once
// (plugin and hq-live); hq holds frames back, and its test uses PushTimed with non-blocking pulls
// instead.
Picture PushPull(GstHarness* h, const GstVideoInfo& info, const Picture& pic, int rowPadding = 0,
                 bool discont = false) {
    GstBuffer* in = BufferOf(info, pic, rowPadding);
    if (discont) GST_BUFFER_FLAG_SET(in, GST_BUFFER_FLAG_DISCONT);
    // The harness takes ownership of `in`; a flow other than OK fails the test.
    fail_unless_equals_int(gst_harness_push(h, in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    fail_unless(out != nullptr);
    // The output is read with the unpadded info, and the output buffer's own video meta, if any,
    // gives its real strides.
    Picture result = PictureOf(info, out, PlanarLayoutOf(GST_VIDEO_INFO_FORMAT(&info)));
    gst_buffer_unref(out);
    return result;
}

// Each call builds a fresh element in mode plugin and tears it down, so no state carries over from
// one run to the next.
Sequence RunElement(const GstVideoInfo& info, const Sequence& input, int rowPadding = 0) {
    GstHarness* h = NewHarness(info);
    Sequence out;
    for (const Picture& pic : input) out.push_back(PushPull(h, info, pic, rowPadding));
    gst_harness_teardown(h);
    return out;
}

// Compares frame counts first, then every plane the expected frame has, and names the first frame
// and plane that differ.
void ExpectSame(const Sequence& got, const Sequence& want, const char* what) {
    fail_unless_equals_int(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        for (int p = 0; p < want[i].planes; ++p) {
            fail_unless(got[i].data[p] == want[i].data[p], "%s: frame %zu plane %d differs", what, i, p);
        }
    }
}

// Compares only up to the shorter length; two empty sequences, or one empty sequence, give false.
bool AnyDifferent(const Sequence& a, const Sequence& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!(a[i] == b[i])) return true;
    }
    return false;
}

// The high-quality filter's causal form run directly on the planes, as
// hq-live is meant to run it; `startAt` starts it again before those frames.
Sequence QualityReference(GstVideoFormat format, const Sequence& input, quality::QualitySettings settings,
                          const std::vector<int>& startAt = {}) {
    // The form is forced to causal whatever the caller passed, since hq-live emits each frame
    // without waiting for later ones.
    settings.form = quality::Form::kCausal;
    quality::PictureGeometry geometry;
    geometry.width = input[0].width;
    geometry.height = input[0].height;
    geometry.planes = input[0].planes;
    const core::FrameLayout layout = PlanarLayoutOf(format);
    // The horizontal chroma shift is 1 for both 4:2:0 and 4:2:2, which halve chroma width, and 0
    // for gray; e.g. 96x64 I420 gives 48x32 chroma.
    geometry.shiftX = layout == core::FrameLayout::kGray ? 0 : 1;
    // Only 4:2:0 halves chroma height; 4:2:2 keeps full-height chroma.
    geometry.shiftY = layout == core::FrameLayout::kPlanar420 ? 1 : 0;
    quality::QualityDenoiser filter;
    fail_unless(filter.Start(geometry, settings));
    Sequence out;
    for (size_t i = 0; i < input.size(); ++i) {
        for (int at : startAt) {
            // Starting the filter again with the same geometry and settings discards its history,
            // like a fresh filter at that frame.
            if (at == static_cast<int>(i)) fail_unless(filter.Start(geometry, settings));
        }
        Picture pic = input[i];
        quality::PlanesIn in;
        quality::PlanesOut planes;
        for (int p = 0; p < pic.planes; ++p) {
            // Input and output point at the same bytes, so the copy `pic` is filtered in place;
            // the stride is the plane width because Picture planes have no padding.
            in.data[p] = planes.data[p] = pic.data[p].data();
            in.stride[p] = planes.stride[p] = pic.pw[p];
        }
        // The causal form must accept every frame and return it at once; a failed push stops the
        // test.
        fail_unless(filter.Push(in, planes));
        out.push_back(std::move(pic));
    }
    return out;
}

GstHarness* NewHarnessInMode(const GstVideoInfo& info, const char* mode) {
    GstHarness* h = gst_harness_new("orvdenoise");
    // Left null, the element keeps its default mode. The mode is set before the caps because the
    // sizes the element accepts depend on it, e.g. plugin refuses widths below 8.
    if (mode != nullptr) gst_util_set_object_arg(G_OBJECT(h->element), "mode", mode);
    gst_harness_set_src_caps(h, CapsOf(info));
    return h;
}

// Like RunElement, but the element runs in `mode` instead of plugin.
Sequence RunInMode(const GstVideoInfo& info, const Sequence& input, const char* mode, int rowPadding = 0) {
    GstHarness* h = NewHarnessInMode(info, mode);
    Sequence out;
    for (const Picture& pic : input) out.push_back(PushPull(h, info, pic, rowPadding));
    gst_harness_teardown(h);
    return out;
}

// Luma PSNR of `pic` against `clean`, in dB.
double LumaPsnr(const Picture& pic, const Picture& clean) {
    double sum = 0.0;
    for (size_t i = 0; i < clean.data[0].size(); ++i) {
        const double d = static_cast<double>(pic.data[0][i]) - clean.data[0][i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(clean.data[0].size());
    // An exact match would make log10 diverge, so it is reported as 99 dB; e.g. an MSE of 49 gives
    // 10 * log10(65025 / 49), about 31.2 dB.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The first error message on `bus`, or an empty string.
std::string ErrorText(GstBus* bus) {
    std::string text;
    // The pop does not block and takes at most one error message, so any later errors stay on the
    // bus.
    GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (msg != nullptr) {
        GError* error = nullptr;
        gst_message_parse_error(msg, &error, nullptr);
        text = error->message;
        g_error_free(error);
        gst_message_unref(msg);
    }
    return text;
}

// The pictures as one run of tightly packed frames, as a raw file holds them.
std::vector<uint8_t> Concatenated(const GstVideoInfo& info, const Sequence& pictures) {
    std::vector<uint8_t> bytes;
    for (const Picture& pic : pictures) {
        GstBuffer* b = BufferOf(info, pic);
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_READ);
        bytes.insert(bytes.end(), map.data, map.data + map.size);
        gst_buffer_unmap(b, &map);
        gst_buffer_unref(b);
    }
    return bytes;
}

// On any read failure the result is empty, so a missing output file shows up as a mismatch in the
// caller's comparison.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
        bytes.assign(contents, contents + length);
        g_free(contents);
    }
    return bytes;
}

// orv-denoise run on `input` (a raw file of the element's frames; I420 goes
// as YUV4MPEG2) with `options`; the frames it wrote, back to back.
std::vector<uint8_t> RunCli(const GstVideoInfo& info, const std::vector<uint8_t>& frames,
                            const std::vector<std::string>& options) {
    // Only I420 is written as YUV4MPEG2; every other format is passed as raw yuyv422, so callers
    // give only I420 or YUY2.
    const int32_t width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    const bool y4m = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420;
    // One frame's size in the default layout, which is also the stride of the concatenated input.
    const size_t frameBytes = GST_VIDEO_INFO_SIZE(&info);
    std::vector<uint8_t> file;
    // The header declares 4:2:0 chroma, square pixels and the same 25/1 rate that InfoOf sets.
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C420jpeg\n";
    if (y4m) file.insert(file.end(), header.begin(), header.end());
    for (size_t at = 0; at < frames.size(); at += frameBytes) {
        // In YUV4MPEG2 each frame's bytes follow their own FRAME line.
        if (y4m) file.insert(file.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
        file.insert(file.end(), frames.begin() + static_cast<ptrdiff_t>(at),
                    frames.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    }
    gchar* dir = g_dir_make_tmp("orvdenoise-XXXXXX", nullptr);
    fail_unless(dir != nullptr);
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    fail_unless(g_file_set_contents(in.c_str(), reinterpret_cast<const gchar*>(file.data()),
                                    static_cast<gssize>(file.size()), nullptr));
    // The tool path is a compile-time definition; the caller's options come before the format,
    // size and file arguments.
    std::vector<std::string> args = {ORV_DENOISE_PATH, "-q"};
    args.insert(args.end(), options.begin(), options.end());
    // A raw file has no header, so its pixel format and size must be passed on the command line.
    if (!y4m) args.insert(args.end(), {"--format", "yuyv422", "--size", std::to_string(width) + "x" + std::to_string(height)});
    args.insert(args.end(), {in, out});
    std::vector<gchar*> argv;
    // The argument vector points into the strings in `args`, which must outlive the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    gint status = -1;
    GError* error = nullptr;
    fail_unless(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                             &status, &error),
                "cannot run orv-denoise: %s", error != nullptr ? error->message : "");
    // A non-zero exit or a crash of the tool fails the test here, before its output is read.
    fail_unless(g_spawn_check_wait_status(status, nullptr), "orv-denoise failed");
    std::vector<uint8_t> written = ReadFile(out);
    g_remove(in.c_str());
    g_remove(out.c_str());
    g_rmdir(dir);
    g_free(dir);
    // Raw output is already the frames back to back.
    if (!y4m) return written;
    // The frames without the stream header and the FRAME lines.
    std::vector<uint8_t> bytes;
    size_t at = 0;
    // Moves `at` one past the next newline, or one past the end when there is none, which ends the
    // loop below.
    auto skipLine = [&written, &at] {
        while (at < written.size() && written[at] != '\n') ++at;
        ++at;
    };
    // Skips the stream header line.
    skipLine();
    while (at < written.size()) {
        // Skips the FRAME line together with any parameters it carries.
        skipLine();
        // A truncated last frame is dropped, so a short output shows up as a size mismatch in the
        // caller.
        if (at + frameBytes > written.size()) break;
        bytes.insert(bytes.end(), written.begin() + static_cast<ptrdiff_t>(at),
                     written.begin() + static_cast<ptrdiff_t>(at + frameBytes));
        at += frameBytes;
    }
    return bytes;
}

// 40 ms in nanoseconds, the duration of one frame at 25/1.
constexpr GstClockTime kFrameTime = GST_SECOND / 25;

// Pushes `input` with timestamps and offsets from `first` on; the buffers
// that came out so far are added to `out`.
void PushTimed(GstHarness* h, const GstVideoInfo& info, const Sequence& input, int first,
               std::vector<GstBuffer*>& out) {
    for (size_t i = 0; i < input.size(); ++i) {
        GstBuffer* in = BufferOf(info, input[i]);
        // PTS and offset come from the frame's absolute index, so output timestamps show exactly
        // which input each buffer came from; e.g. first = 10 and i = 2 gives PTS 480 ms and offset
        // 12.
        GST_BUFFER_PTS(in) = (first + i) * kFrameTime;
        GST_BUFFER_DURATION(in) = kFrameTime;
        GST_BUFFER_OFFSET(in) = first + i;
        fail_unless_equals_int(gst_harness_push(h, in), GST_FLOW_OK);
        while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
    }
}

}  // namespace

// mode=hq, the look-ahead: a buffer comes out once the filter has seen the
// two after it, with its own timestamps; the latency query adds those two
// frames; EOS drains the last two. The bytes are orv-denoise --mode hq's,
// in YUY2 and I420. A flush drops the frames held: only those pushed after
// it come out, as from a fresh element.
GST_START_TEST(test_hq_look_ahead) {
    const int kFrames = 7;
    for (GstVideoFormat format : {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_I420}) {
        const GstVideoInfo info = InfoOf(format, 96, 64);
        const core::FrameLayout layout = PlanarLayoutOf(format);
        const Sequence input = NoisySequence(layout, 96, 64, kFrames, 101);
        const char* name = gst_video_format_to_string(format);
        GstHarness* h = NewHarnessInMode(info, "hq");
        // Two held frames at 40 ms each add 80 ms of latency.
        fail_unless_equals_uint64(gst_harness_query_latency(h), 2 * kFrameTime);
        std::vector<GstBuffer*> out;
        // With only two frames pushed, neither has two successors yet, so nothing may come out.
        PushTimed(h, info, Sequence(input.begin(), input.begin() + 2), 0, out);
        fail_unless(out.empty(), "%s: a frame came out before the look-ahead had its next two", name);
        // Each of the five further pushes gives the look-ahead a second successor for one held
        // frame, releasing one frame: 5 out of 7.
        PushTimed(h, info, Sequence(input.begin() + 2, input.end()), 2, out);
        fail_unless_equals_int(out.size(), kFrames - 2);
        // EOS must release the last two frames, for which no successors will ever arrive.
        fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
        while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
        fail_unless_equals_int(out.size(), kFrames);
        Sequence got;
        for (size_t i = 0; i < out.size(); ++i) {
            // Frames come out in order with the input's timestamps, durations and offsets
            // unchanged.
            fail_unless_equals_uint64(GST_BUFFER_PTS(out[i]), i * kFrameTime);
            fail_unless_equals_uint64(GST_BUFFER_DURATION(out[i]), kFrameTime);
            fail_unless_equals_uint64(GST_BUFFER_OFFSET(out[i]), i);
            got.push_back(PictureOf(info, out[i], layout));
            gst_buffer_unref(out[i]);
        }
        gst_harness_teardown(h);
        // The tool sees the whole sequence in one run, so its look-ahead at the ends must behave
        // like the element's drain.
        const std::vector<uint8_t> want = RunCli(info, Concatenated(info, input), {"--mode", "hq"});
        fail_unless(Concatenated(info, got) == want, "%s: the element's frames differ from orv-denoise --mode hq's",
                    name);
        fail_unless(AnyDifferent(got, input), "%s: nothing was filtered", name);

        // hq-live adds no latency.
        GstHarness* live = NewHarnessInMode(info, "hq-live");
        fail_unless_equals_uint64(gst_harness_query_latency(live), 0);
        gst_harness_teardown(live);
    }

    // The second part checks a flush: two frames are held (too few to release any), then dropped
    // by the flush.
    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_I420, 96, 64);
    const Sequence before = NoisySequence(core::FrameLayout::kPlanar420, 96, 64, 2, 111);
    const Sequence after = NoisySequence(core::FrameLayout::kPlanar420, 96, 64, 3, 112);
    GstHarness* h = NewHarnessInMode(info, "hq");
    std::vector<GstBuffer*> out;
    PushTimed(h, info, before, 0, out);
    fail_unless(gst_harness_push_event(h, gst_event_new_flush_start()));
    fail_unless(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    // A flush-stop with reset clears the pad's segment, so a new segment must be sent before more
    // buffers are accepted.
    fail_unless(gst_harness_push_event(h, gst_event_new_segment(&segment)));
    // Timestamps start at frame 10, so any output with an earlier PTS would be a held frame from
    // before the flush.
    PushTimed(h, info, after, 10, out);
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
    // Only the three frames pushed after the flush may come out.
    fail_unless_equals_int(out.size(), after.size());
    Sequence got;
    for (size_t i = 0; i < out.size(); ++i) {
        fail_unless_equals_uint64(GST_BUFFER_PTS(out[i]), (10 + i) * kFrameTime);
        got.push_back(PictureOf(info, out[i], core::FrameLayout::kPlanar420));
        gst_buffer_unref(out[i]);
    }
    gst_harness_teardown(h);
    // The reference is a run on `after` alone: the output must show no trace of the dropped
    // frames.
    const std::vector<uint8_t> fresh = RunCli(info, Concatenated(info, after), {"--mode", "hq"});
    fail_unless(Concatenated(info, got) == fresh, "after a flush: frames differ from a fresh stream's");
}
GST_END_TEST;

// The same noisy YUY2 frames through the element and through orv-denoise in
// mode plugin with its default settings; a width that is no multiple of 8 leaves a column band
// unfiltered, rows with padding go through a meta-described buffer.
GST_START_TEST(test_yuy2_matches_cli) {
    const struct {
        int32_t width, height;
        int rowPadding;
    } kCases[] = {{176, 144, 0}, {100, 58, 0}, {176, 144, 40}};
    for (const auto& tc : kCases) {
        const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_YUY2, tc.width, tc.height);
        // kWarmFrames frames, so the motion-compensated filter has settled before the end.
        const Sequence input = NoisySequence(core::FrameLayout::kPlanar422, tc.width, tc.height, kWarmFrames, 7);
        const Sequence output = RunElement(info, input, tc.rowPadding);

        gchar* dir = g_dir_make_tmp("orvdenoise-XXXXXX", nullptr);
        fail_unless(dir != nullptr);
        const std::string in = std::string(dir) + "/in.yuyv", out = std::string(dir) + "/out.yuyv";
        // The tool's input is always the unpadded concatenation, so equal output also shows that
        // row padding changes nothing in the element.
        const std::vector<uint8_t> raw = Concatenated(info, input);
        fail_unless(g_file_set_contents(in.c_str(), reinterpret_cast<const gchar*>(raw.data()),
                                        static_cast<gssize>(raw.size()), nullptr));
        const std::string size = std::to_string(tc.width) + "x" + std::to_string(tc.height);
        const gchar* argv[] = {ORV_DENOISE_PATH, "-q", "--mode", "plugin", "--format", "yuyv422", "--size",
                               size.c_str(), in.c_str(), out.c_str(), nullptr};
        gint status = -1;
        GError* error = nullptr;
        fail_unless(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                 nullptr, nullptr, &status, &error),
                    "cannot run orv-denoise: %s", error != nullptr ? error->message : "");
        fail_unless(g_spawn_check_wait_status(status, nullptr), "orv-denoise failed");
        const std::vector<uint8_t> cli = ReadFile(out);
        const std::vector<uint8_t> want = Concatenated(info, output);
        // The sizes are checked first so that a wrong frame count gives a clear message instead of
        // a bare byte mismatch.
        fail_unless(cli.size() == want.size(), "%s: orv-denoise wrote %zu bytes, the element %zu", size.c_str(),
                    cli.size(), want.size());
        fail_unless(cli == want, "%s (row padding %d): the element's frames differ from orv-denoise's", size.c_str(),
                    tc.rowPadding);
        // Guards against both sides passing frames through untouched and still matching.
        fail_unless(want != raw, "the frames came back unfiltered");
        g_remove(in.c_str());
        g_remove(out.c_str());
        g_rmdir(dir);
        g_free(dir);
    }
}
GST_END_TEST;

// Every format the element takes, at even and odd sizes, gives what the core's
// planar path gives on the same planes; padded rows (a video meta) change nothing.
GST_START_TEST(test_formats_match_core) {
    const GstVideoFormat kFormats[] = {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY, GST_VIDEO_FORMAT_I420,
                                       GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_Y42B,
                                       GST_VIDEO_FORMAT_GRAY8};
    const struct {
        int32_t width, height;
        int rowPadding;
        int frames;
    } kSizes[] = {{176, 144, 0, kWarmFrames}, {61, 37, 0, 4}, {8, 1, 0, 3}, {72, 40, 24, 4}};
    for (GstVideoFormat format : kFormats) {
        for (const auto& size : kSizes) {
            const core::FrameLayout layout = PlanarLayoutOf(format);
            const GstVideoInfo info = InfoOf(format, size.width, size.height);
            const Sequence input = NoisySequence(layout, size.width, size.height, size.frames, 3);
            // The reference runs without padding, so every padded case must match unpadded core
            // output.
            const Sequence want = Reference(layout, input);
            const Sequence got = RunElement(info, input, size.rowPadding);
            const std::string what = std::string(gst_video_format_to_string(format)) + " " +
                                     std::to_string(size.width) + "x" + std::to_string(size.height) + " padding " +
                                     std::to_string(size.rowPadding);
            ExpectSame(got, want, what.c_str());
            // Only the warm-length case is required to show luma filtering on its last frame.
            if (size.frames == kWarmFrames) {
                fail_unless(got.back().data[0] != input.back().data[0], "%s: the luma was not filtered", what.c_str());
            }
        }
    }
}
GST_END_TEST;

// Each property set between two frames applies from the next frame on, while
// the stream runs.
GST_START_TEST(test_property_change_takes_effect_next_frame) {
    // Each case pairs a property and its string value with the same edit to Controls, so the
    // element and the reference apply equivalent changes.
    const struct {
        const char* name;
        const char* value;
        std::function<void(Controls&)> change;
    } kChanges[] = {
        {"enabled", "false", [](Controls& c) { c.enabled = false; }},
        {"threshold-u", "60", [](Controls& c) { c.threshold[1] = 60; }},
        {"threshold", "35", [](Controls& c) { c.threshold[0] = c.threshold[1] = c.threshold[2] = 35; }},
        {"motion-compensation", "y+u+v",
         [](Controls& c) { c.motionCompensation[0] = c.motionCompensation[1] = c.motionCompensation[2] = true; }},
        {"auto-threshold", "u", [](Controls& c) { c.autoThreshold[0] = c.autoThreshold[2] = false; }},
        {"demo", "true", [](Controls& c) { c.demo = true; }},
    };
    const int32_t width = 176, height = 144;
    // Frame 24, late enough that the filter is warm and early enough that four frames follow the
    // change.
    const int kChangeAt = kWarmFrames - 4;
    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_I420, width, height);
    const Sequence input = NoisySequence(core::FrameLayout::kPlanar420, width, height, kWarmFrames, 11);
    const Sequence unchanged = Reference(core::FrameLayout::kPlanar420, input);
    for (const auto& tc : kChanges) {
        const Sequence want = Reference(core::FrameLayout::kPlanar420, input, {{kChangeAt, tc.change}});
        // A change that alters no frame would let the test pass without proving anything.
        fail_unless(AnyDifferent(want, unchanged), "%s: the change shows in no frame", tc.name);
        GstHarness* h = NewHarness(info);
        Sequence got;
        for (size_t i = 0; i < input.size(); ++i) {
            // The property is set just before frame kChangeAt is pushed, which the reference
            // matches by changing its controls before that same frame.
            if (static_cast<int>(i) == kChangeAt) gst_util_set_object_arg(G_OBJECT(h->element), tc.name, tc.value);
            got.push_back(PushPull(h, info, input[i]));
        }
        gst_harness_teardown(h);
        ExpectSame(got, want, tc.name);
    }
}
GST_END_TEST;

// A new size and format midway: the buffers are allocated again and the
// frames after the change are filtered as a fresh sequence of the new geometry.
GST_START_TEST(test_renegotiation) {
    const GstVideoInfo first = InfoOf(GST_VIDEO_FORMAT_YUY2, 64, 48);
    const GstVideoInfo second = InfoOf(GST_VIDEO_FORMAT_NV12, 90, 70);
    const Sequence a = NoisySequence(core::FrameLayout::kPlanar422, 64, 48, 4, 5);
    const Sequence b = NoisySequence(core::FrameLayout::kPlanar420, 90, 70, 4, 6);

    // The reference restarts by calling Start with the new shape; no NewSequence is needed,
    // because Start alone gives a fresh state.
    ReferenceRun run;
    Sequence want;
    run.Start(core::FrameLayout::kPlanar422, 64, 48);
    for (const Picture& pic : a) want.push_back(run.Process(pic));
    run.Start(core::FrameLayout::kPlanar420, 90, 70);
    for (const Picture& pic : b) want.push_back(run.Process(pic));

    GstHarness* h = NewHarness(first);
    Sequence got;
    for (const Picture& pic : a) got.push_back(PushPull(h, first, pic));
    // New caps between buffers make the element renegotiate; the next buffer is already NV12 at
    // 90x70.
    gst_harness_set_src_caps(h, CapsOf(second));
    for (const Picture& pic : b) got.push_back(PushPull(h, second, pic));
    ExpectSame(got, want, "renegotiation");

    // Stopped and started again (as an application does between two files),
    // the same caps start the element again.
    fail_unless_equals_int(gst_element_set_state(h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    gst_harness_play(h);
    gst_harness_set_src_caps(h, CapsOf(second));
    run.Start(core::FrameLayout::kPlanar420, 90, 70);
    // Each frame is compared as it comes, so the first divergence after the restart is reported.
    for (const Picture& pic : b) ExpectSame({PushPull(h, second, pic)}, {run.Process(pic)}, "after a restart");
    gst_harness_teardown(h);
}
GST_END_TEST;

// After a DISCONT buffer or a flushing seek nothing is blended with a
// picture from before: with motion compensation off (output depends on the
// pictures alone) the frames after the jump come out as from a fresh element;
// with the defaults they follow the core started again at the jump.
GST_START_TEST(test_reset_after_discont_and_flush) {
    const int32_t width = 176, height = 144;
    const int kJumpAt = kWarmFrames;
    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_I420, width, height);
    // The frames before the jump carry heavy noise (30) and those after the default (6), so any
    // blending across the jump changes the output.
    const Sequence before = NoisySequence(core::FrameLayout::kPlanar420, width, height, kJumpAt, 21, 30);
    const Sequence after = NoisySequence(core::FrameLayout::kPlanar420, width, height, 4, 22);
    Sequence input = before;
    input.insert(input.end(), after.begin(), after.end());

    for (bool flush : {false, true}) {
        for (bool motion : {false, true}) {
            auto settings = [motion](Controls& c) {
                if (!motion) c.motionCompensation[0] = c.motionCompensation[1] = c.motionCompensation[2] = false;
            };
            // The restart step carries no change: it only applies the controls again and starts a
            // new sequence at the jump.
            const Sequence want = Reference(core::FrameLayout::kPlanar420, input, {{0, settings}, {kJumpAt, nullptr, true}});
            const Sequence noJump = Reference(core::FrameLayout::kPlanar420, input, {{0, settings}});
            // Guards that the jump is visible in the reference at all.
            fail_unless(AnyDifferent(want, noJump), "the jump changes no frame");
            // Without motion compensation, output depends on the pictures alone, so the frames
            // after a restart must equal a run on `after` by itself.
            if (!motion) {
                const Sequence fresh = Reference(core::FrameLayout::kPlanar420, after, {{0, settings}});
                ExpectSame(Sequence(want.begin() + kJumpAt, want.end()), fresh, "fresh sequence");
            }

            GstHarness* h = NewHarness(info);
            // An empty flags string clears all three planes, matching `settings`, which turns
            // motion compensation off for Y, U and V.
            if (!motion) gst_util_set_object_arg(G_OBJECT(h->element), "motion-compensation", "");
            Sequence got;
            for (size_t i = 0; i < input.size(); ++i) {
                const bool jump = static_cast<int>(i) == kJumpAt;
                // A flush sequence with a new segment comes before the jump frame; without a
                // flush, that frame carries DISCONT instead.
                if (jump && flush) {
                    fail_unless(gst_harness_push_event(h, gst_event_new_flush_start()));
                    fail_unless(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
                    GstSegment segment;
                    gst_segment_init(&segment, GST_FORMAT_TIME);
                    fail_unless(gst_harness_push_event(h, gst_event_new_segment(&segment)));
                }
                got.push_back(PushPull(h, info, input[i], 0, jump && !flush));
            }
            gst_harness_teardown(h);
            ExpectSame(got, want, flush ? "after a flush" : "after a DISCONT");
        }
    }
}
GST_END_TEST;

// Two elements in one process, fed frame by frame in turn with different
// streams, each give what it gives alone.
GST_START_TEST(test_two_elements_independent) {
    const GstVideoInfo ia = InfoOf(GST_VIDEO_FORMAT_YUY2, 176, 144);
    const GstVideoInfo ib = InfoOf(GST_VIDEO_FORMAT_I420, 160, 96);
    const Sequence a = NoisySequence(core::FrameLayout::kPlanar422, 176, 144, kWarmFrames, 31);
    // B differs from A in format, size, seed and noise (25), so any shared state between the two
    // elements would show.
    const Sequence b = NoisySequence(core::FrameLayout::kPlanar420, 160, 96, kWarmFrames, 32, 25);
    // Each stream first runs alone in its own element with default settings.
    const Sequence aloneA = RunElement(ia, a);
    const Sequence aloneB = RunElement(ib, b);

    GstHarness* ha = NewHarness(ia);
    GstHarness* hb = NewHarness(ib);
    // A setting of one element stays its own.
    gst_util_set_object_arg(G_OBJECT(hb->element), "threshold-v", "40");
    Sequence gotA, gotB;
    // Pushes alternate between the two elements frame by frame.
    for (size_t i = 0; i < a.size(); ++i) {
        gotA.push_back(PushPull(ha, ia, a[i]));
        gotB.push_back(PushPull(hb, ib, b[i]));
    }
    gst_harness_teardown(ha);
    gst_harness_teardown(hb);
    ExpectSame(gotA, aloneA, "stream A");
    // threshold-v is the third threshold entry, applied from the first frame on, as the property
    // was set before any push.
    const Sequence wantB = Reference(core::FrameLayout::kPlanar420, b, {{0, [](Controls& c) { c.threshold[2] = 40; }}});
    ExpectSame(gotB, wantB, "stream B");
    // B must differ from its default run, so the property took effect; A still matching its lone
    // run then shows it did not leak into A.
    fail_unless(AnyDifferent(gotB, aloneB), "threshold-v of B changed nothing");
}
GST_END_TEST;

// post-messages: off by default; once on, one element message a frame with
// the measurements of the frame just filtered.
GST_START_TEST(test_messages) {
    const int32_t width = 176, height = 144;
    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_Y42B, width, height);
    const Sequence input = NoisySequence(core::FrameLayout::kPlanar422, width, height, kWarmFrames, 41);
    GstHarness* h = NewHarness(info);
    // A bus of its own lets the test pop element messages without a pipeline.
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);

    ReferenceRun run;
    run.Start(core::FrameLayout::kPlanar422, width, height);
    for (size_t i = 0; i < input.size(); ++i) {
        const bool on = i >= 2;
        // post-messages is set before frame 2 is pushed, so frame 2 is the first to post a
        // message.
        if (i == 2) g_object_set(h->element, "post-messages", TRUE, nullptr);
        PushPull(h, info, input[i]);
        // The reference filters the same frame, so its Report describes the frame just filtered by
        // the element.
        run.Process(input[i]);
        // The message must already be on the bus when the buffer has been pulled; the pop does not
        // wait.
        GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT);
        fail_unless((msg != nullptr) == on, "frame %zu: message %s", i, on ? "missing" : "while off");
        if (msg == nullptr) continue;
        const GstStructure* s = gst_message_get_structure(msg);
        fail_unless(gst_structure_has_name(s, "orvdenoise"));
        // Each field name carries a per-plane prefix, such as y-threshold or v-scene-change.
        static const char* const kNames[3] = {"y", "u", "v"};
        for (int p = 0; p < 3; ++p) {
            const core::PlaneReport& r = run.denoiser.Report(p);
            const std::string n = kNames[p];
            gboolean measured = FALSE, scene = FALSE;
            double mean = 0, frameSnr = 0;
            int threshold = -1, noise = -1;
            fail_unless(gst_structure_get(s, (n + "-measured").c_str(), G_TYPE_BOOLEAN, &measured,
                                          (n + "-mean-snr").c_str(), G_TYPE_DOUBLE, &mean, (n + "-frame-snr").c_str(),
                                          G_TYPE_DOUBLE, &frameSnr, (n + "-threshold").c_str(), G_TYPE_INT, &threshold,
                                          (n + "-noise-level").c_str(), G_TYPE_INT, &noise,
                                          (n + "-scene-change").c_str(), G_TYPE_BOOLEAN, &scene, nullptr));
            // Doubles are compared exactly, so the message must carry the core's values without
            // conversion.
            fail_unless((measured != FALSE) == r.analysed && mean == r.meanSnr && frameSnr == r.frameSnr &&
                            threshold == r.threshold && noise == r.noiseLevel && (scene != FALSE) == (r.sceneChange != 0),
                        "frame %zu plane %s: the message differs from the core's report", i, n.c_str());
        }
        gst_message_unref(msg);
    }
    // The bus is detached before it is released.
    gst_element_set_bus(h->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}
GST_END_TEST;

// The caps state the sizes the chosen filter takes (the plug-in's from 8
// pixels wide, the others from 1; at most 16384 a side), so other sizes are
// refused at negotiation. Frames shorter than their caps, also
// when a video meta promises rows the buffer does not hold, are an error,
// never read past.
GST_START_TEST(test_bad_input) {
    const struct {
        GstVideoFormat format;
        int32_t width, height;
        const char* mode;
        bool accepted;
    } kSizes[] = {
        {GST_VIDEO_FORMAT_I420, 4, 4, "plugin", false},      {GST_VIDEO_FORMAT_YUY2, 7, 16, "plugin", false},
        {GST_VIDEO_FORMAT_I420, 4, 4, "hq-live", true},      {GST_VIDEO_FORMAT_GRAY8, 16385, 2, "hq-live", false},
        {GST_VIDEO_FORMAT_GRAY8, 8, 16385, "plugin", false}, {GST_VIDEO_FORMAT_GRAY8, 16384, 1, "hq", true},
    };
    for (const auto& tc : kSizes) {
        // A bare element without a harness: caps are queried on its sink pad directly, so nothing
        // is actually negotiated.
        GstElement* e = gst_element_factory_make("orvdenoise", nullptr);
        // The mode is set before the query because the accepted sizes depend on it.
        gst_util_set_object_arg(G_OBJECT(e), "mode", tc.mode);
        GstCaps* caps = CapsOf(InfoOf(tc.format, tc.width, tc.height));
        GstPad* sink = gst_element_get_static_pad(e, "sink");
        fail_unless((gst_pad_query_accept_caps(sink, caps) != FALSE) == tc.accepted, "%s %dx%d in mode %s: %s",
                    gst_video_format_to_string(tc.format), tc.width, tc.height, tc.mode,
                    tc.accepted ? "refused" : "accepted");
        gst_caps_unref(caps);
        gst_object_unref(sink);
        gst_object_unref(e);
    }

    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_I420, 64, 48);
    const struct {
        const char* what;
        std::function<GstBuffer*()> make;
    } kShort[] = {
        {"one byte short", [&info] { return gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info) - 1, nullptr); }},
        {"meta with strides beyond the buffer",
         [&info] {
             GstBuffer* b = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
             gsize offset[4] = {info.offset[0], info.offset[1], info.offset[2], 0};
             // A luma stride of 128 makes the 48 luma rows span 6144 bytes, past the 4608 the
             // buffer holds.
             gint stride[4] = {info.stride[0] * 2, info.stride[1], info.stride[2], 0};
             gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, 64, 48, 3, offset,
                                            stride);
             return b;
         }},
        {"meta with a plane beyond the buffer",
         [&info] {
             GstBuffer* b = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
             // The V plane starts 64 bytes past the end of the buffer.
             gsize offset[4] = {info.offset[0], info.offset[1], GST_VIDEO_INFO_SIZE(&info) + 64, 0};
             gint stride[4] = {info.stride[0], info.stride[1], info.stride[2], 0};
             gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, 64, 48, 3, offset,
                                            stride);
             return b;
         }},
    };
    for (const auto& tc : kShort) {
        GstHarness* h = NewHarness(info);
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(h->element, bus);
        // The push must fail with an error flow for each malformed buffer; the harness takes the
        // buffer.
        fail_unless_equals_int(gst_harness_push(h, tc.make()), GST_FLOW_ERROR);
        const std::string text = ErrorText(bus);
        // The bus must carry an error whose text names the undersized buffer.
        fail_unless(text.find("smaller than its format says") != std::string::npos, "%s: error '%s'", tc.what,
                    text.c_str());
        gst_element_set_bus(h->element, nullptr);
        gst_object_unref(bus);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

// mode=plugin is the plug-in's filter as it was before the mode existed: the
// core's frames, for interlaced caps too (the plug-in filters those as
// whole frames).
GST_START_TEST(test_plugin_mode_unchanged) {
    const struct {
        const char* mode;
        GstVideoInterlaceMode interlace;
    } kCases[] = {{"plugin", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE},
                  {"plugin", GST_VIDEO_INTERLACE_MODE_INTERLEAVED}};
    for (GstVideoFormat format : {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_NV12}) {
        const core::FrameLayout layout = PlanarLayoutOf(format);
        const Sequence input = NoisySequence(layout, 176, 144, kWarmFrames, 51);
        const Sequence want = Reference(layout, input);
        for (const auto& tc : kCases) {
            GstVideoInfo info = InfoOf(format, 176, 144);
            // The interlace mode is set on the info before it becomes caps, so the element is
            // offered interlaced caps.
            GST_VIDEO_INFO_INTERLACE_MODE(&info) = tc.interlace;
            const std::string what = std::string(gst_video_format_to_string(format)) + " mode " +
                                     (tc.mode != nullptr ? tc.mode : "unset") + " " +
                                     gst_video_interlace_mode_to_string(tc.interlace);
            ExpectSame(RunInMode(info, input, tc.mode), want, what.c_str());
        }
    }
}
GST_END_TEST;

// mode and noise read back as set; their defaults are hq-live and 0
// (measured), and gst-inspect can list the mode's values.
GST_START_TEST(test_mode_and_noise_properties) {
    GstElement* e = gst_element_factory_make("orvdenoise", nullptr);
    fail_unless(e != nullptr);
    GParamSpec* modeProperty = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "mode");
    fail_unless(modeProperty != nullptr && G_IS_PARAM_SPEC_ENUM(modeProperty));
    GEnumClass* modes = G_PARAM_SPEC_ENUM(modeProperty)->enum_class;
    // Exactly three modes, each reachable by its nick.
    fail_unless_equals_int(modes->n_values, 3);
    for (const char* nick : {"plugin", "hq", "hq-live"}) fail_unless(g_enum_get_value_by_nick(modes, nick) != nullptr);

    gint mode = -1;
    gdouble noise = -1.0;
    g_object_get(e, "mode", &mode, "noise", &noise, nullptr);
    // An element straight from the factory reads hq-live and a noise of 0.
    fail_unless_equals_string(g_enum_get_value(modes, mode)->value_nick, "hq-live");
    fail_unless(noise == 0.0);
    // Switching to plugin and back checks that the value read back follows the last setting.
    gst_util_set_object_arg(G_OBJECT(e), "mode", "plugin");
    gst_util_set_object_arg(G_OBJECT(e), "mode", "hq-live");
    gst_util_set_object_arg(G_OBJECT(e), "noise", "7.5");
    g_object_get(e, "mode", &mode, "noise", &noise, nullptr);
    fail_unless_equals_string(g_enum_get_value(modes, mode)->value_nick, "hq-live");
    fail_unless(noise == 7.5);
    gst_object_unref(e);
}
GST_END_TEST;

// hq-live gives, for every format, size and row padding, what the
// high-quality filter gives on the same planes: interleaved components are
// split out and packed back, the frame's strides are followed, and sizes
// the plug-in refuses (narrower than 8) are filtered.
GST_START_TEST(test_hq_live_matches_quality_filter) {
    const GstVideoFormat kFormats[] = {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY, GST_VIDEO_FORMAT_I420,
                                       GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_Y42B,
                                       GST_VIDEO_FORMAT_GRAY8};
    const struct {
        int32_t width, height;
        int rowPadding;
        int frames;
    } kSizes[] = {{96, 64, 0, 6}, {37, 21, 0, 3}, {4, 6, 0, 3}, {1, 1, 0, 2}, {72, 40, 24, 3}};
    for (GstVideoFormat format : kFormats) {
        for (const auto& size : kSizes) {
            const GstVideoInfo info = InfoOf(format, size.width, size.height);
            const Sequence input = NoisySequence(PlanarLayoutOf(format), size.width, size.height, size.frames, 61);
            const std::string what = std::string(gst_video_format_to_string(format)) + " " +
                                     std::to_string(size.width) + "x" + std::to_string(size.height) + " padding " +
                                     std::to_string(size.rowPadding);
            // Default settings, which must match an element whose noise property is left at 0.
            const Sequence want = QualityReference(format, input, {});
            ExpectSame(RunInMode(info, input, "hq-live", size.rowPadding), want, what.c_str());
            // Filtering must show only from width 8 on; narrower cases need only match the
            // reference.
            if (size.width >= 8) fail_unless(AnyDifferent(want, input), "%s: nothing was filtered", what.c_str());
        }
    }
}
GST_END_TEST;

// Interleaved and mixed caps are accepted, and hq-live filters their two
// fields as separate sequences; a noise level set replaces the measured one.
GST_START_TEST(test_hq_live_fields_and_noise) {
    const struct {
        GstVideoFormat format;
        GstVideoInterlaceMode interlace;
        const char* noise;
        double sigma;
    } kCases[] = {
        {GST_VIDEO_FORMAT_I420, GST_VIDEO_INTERLACE_MODE_INTERLEAVED, "0", 0.0},
        {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_INTERLACE_MODE_MIXED, "0", 0.0},
        {GST_VIDEO_FORMAT_NV12, GST_VIDEO_INTERLACE_MODE_PROGRESSIVE, "4.5", 4.5},
    };
    for (const auto& tc : kCases) {
        GstVideoInfo info = InfoOf(tc.format, 96, 64);
        GST_VIDEO_INFO_INTERLACE_MODE(&info) = tc.interlace;
        const Sequence input = NoisySequence(PlanarLayoutOf(tc.format), 96, 64, 5, 71);
        quality::QualitySettings settings;
        // The noise level applies to every plane's sigma, just as the element's single noise
        // property would.
        for (double& s : settings.sigma) s = tc.sigma;
        // Both interleaved and mixed caps make the reference filter the two fields as separate
        // sequences.
        settings.interlaced = tc.interlace != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
        const Sequence want = QualityReference(tc.format, input, settings);
        const std::string what = std::string(gst_video_format_to_string(tc.format)) + " " +
                                 gst_video_interlace_mode_to_string(tc.interlace) + " noise " + tc.noise;
        // The case shows the setting: the filter's defaults give other frames.
        fail_unless(AnyDifferent(want, QualityReference(tc.format, input, {})), "%s: same as the defaults",
                    what.c_str());
        GstHarness* h = NewHarnessInMode(info, "hq-live");
        // The noise is set after the caps and before the first buffer, so it applies from the
        // first frame.
        gst_util_set_object_arg(G_OBJECT(h->element), "noise", tc.noise);
        Sequence got;
        for (const Picture& pic : input) got.push_back(PushPull(h, info, pic));
        gst_harness_teardown(h);
        ExpectSame(got, want, what.c_str());
    }
}
GST_END_TEST;

// On a still picture under noise, hq-live's output approaches the clean
// picture within a few frames (here +6.5 dB by the eighth, with the noise
// measured), in a planar and an interleaved format.
GST_START_TEST(test_hq_live_converges) {
    const int32_t width = 96, height = 64;
    const int kFrames = 8;
    for (GstVideoFormat format : {GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YUY2}) {
        const core::FrameLayout layout = PlanarLayoutOf(format);
        // The clean picture is the pattern with noise 0 and a single frame, so the square sits at
        // its frame-0 position.
        const Picture clean = NoisySequence(layout, width, height, 1, 81, 0)[0];
        // The same picture each frame, under fresh noise of +-12 (sigma 7).
        const Sequence noise = NoisySequence(layout, width, height, kFrames, 82, 12);
        // Same seed and layout as `noise` but with zero amplitude: the generator runs in step, so
        // noise[f] - zero[f] is the pure noise of frame f, apart from clamping at 0 and 255, with
        // the pattern and the moving square cancelling out.
        const Sequence zero = NoisySequence(layout, width, height, kFrames, 82, 0);
        Sequence input;
        for (int f = 0; f < kFrames; ++f) {
            Picture pic = clean;
            for (int p = 0; p < pic.planes; ++p) {
                for (size_t i = 0; i < pic.data[p].size(); ++i) {
                    // Adding only that noise to the clean picture gives the same still picture
                    // every frame under fresh noise.
                    const int v = clean.data[p][i] + noise[f].data[p][i] - zero[f].data[p][i];
                    pic.data[p][i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            }
            input.push_back(std::move(pic));
        }
        const GstVideoInfo info = InfoOf(format, width, height);
        const Sequence out = RunInMode(info, input, "hq-live");
        // Measured on the last frame, the one the filter has seen the most history for.
        const double before = LumaPsnr(input.back(), clean);
        const double after = LumaPsnr(out.back(), clean);
        // Requires at least 5 dB of gain over the noisy input.
        fail_unless(after > before + 5.0, "%s: luma PSNR %.2f dB in, %.2f dB out", gst_video_format_to_string(format),
                    before, after);
    }
}
GST_END_TEST;

// Changed while the stream plays, mode and noise apply from the next frame,
// where the chosen filter starts afresh.
GST_START_TEST(test_mode_change_while_playing) {
    const int32_t width = 96, height = 64;
    const GstVideoInfo info = InfoOf(GST_VIDEO_FORMAT_I420, width, height);
    const Sequence input = NoisySequence(core::FrameLayout::kPlanar420, width, height, 16, 91);
    const struct {
        int frame;
        const char* name;
        const char* value;
    } kChanges[] = {{4, "mode", "hq-live"}, {8, "noise", "5"}, {12, "mode", "plugin"}};

    auto part = [&input](int from, int to) { return Sequence(input.begin() + from, input.begin() + to); };
    quality::QualitySettings sigma5;
    for (double& s : sigma5.sigma) s = 5.0;
    Sequence want;
    ReferenceRun run;
    run.Start(core::FrameLayout::kPlanar420, width, height);
    // Frames 0 to 3 run in the default mode plugin, the mode NewHarness sets.
    for (const Picture& pic : part(0, 4)) want.push_back(run.Process(pic));
    // hq-live starts afresh at frame 4 with default settings.
    for (const Picture& pic : QualityReference(GST_VIDEO_FORMAT_I420, part(4, 8), {})) want.push_back(pic);
    // The noise change at frame 8 also starts the quality filter afresh, now with sigma 5 on every
    // plane.
    for (const Picture& pic : QualityReference(GST_VIDEO_FORMAT_I420, part(8, 12), sigma5)) want.push_back(pic);
    ReferenceRun fresh;
    // The return to plugin at frame 12 starts a new core run instead of continuing the first one.
    fresh.Start(core::FrameLayout::kPlanar420, width, height);
    for (const Picture& pic : part(12, 16)) want.push_back(fresh.Process(pic));

    GstHarness* h = NewHarness(info);
    Sequence got;
    for (size_t i = 0; i < input.size(); ++i) {
        // Each change is set just before its frame is pushed.
        for (const auto& c : kChanges) {
            if (c.frame == static_cast<int>(i)) gst_util_set_object_arg(G_OBJECT(h->element), c.name, c.value);
        }
        got.push_back(PushPull(h, info, input[i]));
    }
    gst_harness_teardown(h);
    ExpectSame(got, want, "mode and noise changed while playing");
}
GST_END_TEST;

static Suite* orvdenoise_suite(void) {
    Suite* s = suite_create("orvdenoise");
    TCase* tc = tcase_create("element");
    // Sanitizer builds run several times slower.
    tcase_set_timeout(tc, 600);
    tcase_add_test(tc, test_yuy2_matches_cli);
    tcase_add_test(tc, test_formats_match_core);
    tcase_add_test(tc, test_property_change_takes_effect_next_frame);
    tcase_add_test(tc, test_renegotiation);
    tcase_add_test(tc, test_reset_after_discont_and_flush);
    tcase_add_test(tc, test_two_elements_independent);
    tcase_add_test(tc, test_messages);
    tcase_add_test(tc, test_bad_input);
    tcase_add_test(tc, test_plugin_mode_unchanged);
    tcase_add_test(tc, test_mode_and_noise_properties);
    tcase_add_test(tc, test_hq_live_matches_quality_filter);
    tcase_add_test(tc, test_hq_live_fields_and_noise);
    tcase_add_test(tc, test_hq_live_converges);
    tcase_add_test(tc, test_mode_change_while_playing);
    tcase_add_test(tc, test_hq_look_ahead);
    suite_add_tcase(s, tc);
    return s;
}

// Expands to a main that runs orvdenoise_suite through the check framework.
GST_CHECK_MAIN(orvdenoise);
