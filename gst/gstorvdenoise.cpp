#include "gst/gstorvdenoise.h"

#include <gst/video/video.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include "base/cpu.h"
#include "core/denoiser.h"
#include "orv_version.h"

GST_DEBUG_CATEGORY_STATIC(gst_orv_denoise_debug);
#define GST_CAT_DEFAULT gst_orv_denoise_debug

namespace {

enum PlaneFlag : guint { kFlagY = 1u << 0, kFlagU = 1u << 1, kFlagV = 1u << 2 };

// The properties as the user set them; the element's copy, guarded by the
// object lock and handed to the denoiser once per frame.
struct Controls {
    core::Options options;
    gboolean postMessages = FALSE;
};

// The element's defaults: the core's, but live video gets the causal
// high-quality filter, which adds no latency and needs no warm-up.
Controls DefaultControls() {
    Controls c;
    c.options.filter = core::FilterKind::kQualityLive;
    return c;
}

// Frames the look-ahead holds, plus the one in hand and those drained at a
// switch: a fixed ring, so that nothing is allocated per frame.
constexpr int kQueueSize = 8;

struct BufferQueue {
    GstBuffer* items[kQueueSize] = {};
    int first = 0;
    int count = 0;

    bool Full() const { return count == kQueueSize; }
    GstBuffer* Front() const { return items[first]; }
    void Push(GstBuffer* b) {
        items[(first + count) % kQueueSize] = b;
        ++count;
    }
    GstBuffer* Pop() {
        GstBuffer* b = items[first];
        items[first] = nullptr;
        first = (first + 1) % kQueueSize;
        --count;
        return b;
    }
    void Clear() {
        while (count > 0) gst_buffer_unref(Pop());
        first = 0;
    }
};

// One stream's state. The streaming thread owns it: set_info, the frames and
// the serialized events all run there; only the atomics are read elsewhere.
struct Stream {
    core::Denoiser denoiser;
    core::FrameLayout layout = core::FrameLayout::kPlanar420;
    int components = 0;
    uint64_t framesSinceStart = 0;
    std::atomic<bool> newSequenceDue{false};
    std::atomic<int32_t> latencyFrames{0};
    // hq: the buffers whose frames the look-ahead holds, oldest first, and
    // the finished ones waiting to go downstream.
    BufferQueue held;
    BufferQueue ready;
};

bool LayoutOf(GstVideoFormat format, int32_t width, core::FrameLayout& layout) {
    switch (format) {
        case GST_VIDEO_FORMAT_YUY2:
            // Whole, as a host's frames go; pairs of an odd width's last
            // pixel split into planes.
            layout = width % 2 == 0 ? core::FrameLayout::kPacked422 : core::FrameLayout::kPlanar422;
            return true;
        case GST_VIDEO_FORMAT_UYVY:
        case GST_VIDEO_FORMAT_Y42B:
            layout = core::FrameLayout::kPlanar422;
            return true;
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_YV12:
        case GST_VIDEO_FORMAT_NV12:
            layout = core::FrameLayout::kPlanar420;
            return true;
        case GST_VIDEO_FORMAT_GRAY8:
            layout = core::FrameLayout::kGray;
            return true;
        default:
            return false;
    }
}

// A mapped frame as the core describes it: the packed frame whole, or each
// colour component where it lies, `step` apart when interleaved (UYVY, the
// UV plane of NV12). Components are addressed by colour, so YV12 needs no
// special case.
core::PlanarFrame FrameOf(const GstVideoFrame* frame, core::FrameLayout layout, int components) {
    core::PlanarFrame f;
    if (core::IsPacked(layout)) {
        f.planes[0] = {static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                       GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), 1};
        return f;
    }
    for (int c = 0; c < components; ++c) {
        f.planes[c] = {static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c)), GST_VIDEO_FRAME_COMP_STRIDE(frame, c),
                       GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c)};
    }
    return f;
}

// Interleaved video (and mixed, whose interlaced frames are interleaved)
// is filtered field by field by the high-quality filters, so that the comb
// between the fields is not taken for detail.
bool FieldsOf(const GstVideoInfo* info) {
    const GstVideoInterlaceMode m = GST_VIDEO_INFO_INTERLACE_MODE(info);
    return m == GST_VIDEO_INTERLACE_MODE_INTERLEAVED || m == GST_VIDEO_INTERLACE_MODE_MIXED;
}

// Whether every sample of component `c` lies inside the memory mapped for
// its plane, rows one after the other. A buffer whose video meta promises
// more than the buffer holds fails here instead of being read past its end.
bool ComponentInside(const GstVideoFrame* frame, int c, gsize& needed, gsize& available) {
    const uint8_t* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
    const int32_t step = GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c), stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
    const int32_t width = GST_VIDEO_FRAME_COMP_WIDTH(frame, c), height = GST_VIDEO_FRAME_COMP_HEIGHT(frame, c);
    const GstMapInfo& map = frame->meta != nullptr ? frame->map[GST_VIDEO_FRAME_COMP_PLANE(frame, c)] : frame->map[0];
    const uint8_t* begin = map.data;
    const uint8_t* end = map.data + map.size;
    needed = 0;
    available = data >= begin && data <= end ? static_cast<gsize>(end - data) : 0;
    if (width <= 0 || height <= 0 || step <= 0 || stride <= 0) return false;
    const gsize rowBytes = static_cast<gsize>(width - 1) * static_cast<gsize>(step) + 1;
    if (static_cast<gsize>(stride) < rowBytes) return false;
    needed = static_cast<gsize>(height - 1) * static_cast<gsize>(stride) + rowBytes;
    return needed <= available;
}

// One property: a row of the option table, for one plane of a per-plane
// row (`plane` 0..2) or the whole row (-1).
struct Property {
    const core::OptionRow* row;
    int plane;
};

constexpr int kMaxProperties = 64;
Property gProperties[kMaxProperties];
guint gPropertyCount = 0;  // ids 1..gPropertyCount; post-messages follows

const char* const kPlaneNames[3] = {"y", "u", "v"};
const char* const kPlaneTitles[3] = {"luma (Y)", "chroma U (Cb)", "chroma V (Cr)"};

// Which filters a row applies to, for its blurb.
std::string AppliesTo(const core::OptionRow& row) {
    if (row.filters == core::kAllFilters) return "";
    std::string s = " (mode";
    const char* sep = " ";
    for (core::FilterKind f : {core::FilterKind::kPlugin, core::FilterKind::kQuality, core::FilterKind::kQualityLive}) {
        if ((row.filters & core::FilterBit(f)) == 0) continue;
        s += sep;
        s += core::FilterName(f);
        sep = ", ";
    }
    return s + " only)";
}

// The enum type of a kChoice row: GstOrvDenoise followed by the row's name
// in camel case (GstOrvDenoiseMode, GstOrvDenoiseFields).
GType ChoiceType(const core::OptionRow& row) {
    static gsize types[kMaxProperties];
    const size_t index = static_cast<size_t>(&row - core::OptionTable());
    if (g_once_init_enter(&types[index])) {
        std::string name = "GstOrvDenoise";
        bool upper = true;
        for (const char* c = row.name; *c != '\0'; ++c) {
            if (*c == '-') {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(g_ascii_toupper(*c)) : *c;
            upper = false;
        }
        int n = 0;
        while (row.choices[n] != nullptr) ++n;
        // Registered types live as long as the process.
        GEnumValue* values = g_new0(GEnumValue, n + 1);
        for (int i = 0; i < n; ++i) {
            values[i].value = i;
            values[i].value_name = row.choiceHelp != nullptr ? row.choiceHelp[i] : row.choices[i];
            values[i].value_nick = row.choices[i];
        }
        g_once_init_leave(&types[index], g_enum_register_static(g_intern_string(name.c_str()), values));
    }
    return static_cast<GType>(types[index]);
}

}  // namespace

struct _GstOrvDenoise {
    GstVideoFilter parent;
    Controls controls;  // guarded by the object lock
    Stream* stream;     // null only when it could not be allocated
};

#define ORV_DENOISE_CAPS                                                                             \
    "video/x-raw, format = (string) { YUY2, UYVY, I420, YV12, NV12, Y42B, GRAY8 }, width = (int) [ 1, " \
    "16384 ], height = (int) [ 1, 16384 ], framerate = (fraction) [ 0, max ]"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(ORV_DENOISE_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(ORV_DENOISE_CAPS));

GType gst_orv_denoise_planes_get_type(void) {
    static gsize type = 0;
    static const GFlagsValue values[] = {
        {kFlagY, "Luma (Y)", "y"},
        {kFlagU, "Chroma U (Cb)", "u"},
        {kFlagV, "Chroma V (Cr)", "v"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_flags_register_static("GstOrvDenoisePlanes", values));
    }
    return static_cast<GType>(type);
}

GType gst_orv_denoise_mode_get_type(void) { return ChoiceType(*core::FindOption("mode")); }

G_DEFINE_TYPE(GstOrvDenoise, gst_orv_denoise, GST_TYPE_VIDEO_FILTER)
GST_ELEMENT_REGISTER_DEFINE(orvdenoise, "orvdenoise", GST_RANK_NONE, GST_TYPE_ORV_DENOISE)

static void gst_orv_denoise_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstOrvDenoise* self = GST_ORV_DENOISE(object);
    if (id == 0 || id > gPropertyCount + 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    Controls& c = self->controls;
    if (id == gPropertyCount + 1) {
        c.postMessages = g_value_get_boolean(value);
    } else {
        const Property& prop = gProperties[id - 1];
        core::OptionValue v;
        prop.row->read(c.options, v);
        switch (prop.row->type) {
            case core::OptionType::kSwitch: v.v[0] = g_value_get_boolean(value) ? 1.0 : 0.0; break;
            case core::OptionType::kChoice: v.v[0] = g_value_get_enum(value); break;
            case core::OptionType::kPlanes:
                for (int p = 0; p < 3; ++p) v.v[p] = (g_value_get_flags(value) & (1u << p)) != 0 ? 1.0 : 0.0;
                break;
            case core::OptionType::kCount: v.v[0] = g_value_get_int(value); break;
            case core::OptionType::kPerPlane: {
                const double x = prop.row->integral ? g_value_get_int(value) : g_value_get_double(value);
                for (int p = 0; p < 3; ++p) {
                    if (prop.plane < 0 || prop.plane == p) v.v[p] = x;
                }
                break;
            }
        }
        prop.row->write(c.options, v);
    }
    const bool enabled = c.options.enabled;
    GST_OBJECT_UNLOCK(self);
    if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) >= GST_LEVEL_DEBUG) {
        gchar* text = g_strdup_value_contents(value);
        GST_DEBUG_OBJECT(self, "%s = %s", pspec->name, text);
        g_free(text);
    }
    // Switched off, buffers pass untouched (neither copied nor mapped), as
    // videobalance does at its identity settings.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), enabled ? FALSE : TRUE);
}

static void gst_orv_denoise_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstOrvDenoise* self = GST_ORV_DENOISE(object);
    if (id == 0 || id > gPropertyCount + 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    const Controls& c = self->controls;
    if (id == gPropertyCount + 1) {
        g_value_set_boolean(value, c.postMessages);
    } else {
        const Property& prop = gProperties[id - 1];
        core::OptionValue v;
        prop.row->read(c.options, v);
        switch (prop.row->type) {
            case core::OptionType::kSwitch: g_value_set_boolean(value, v.v[0] != 0.0); break;
            case core::OptionType::kChoice: g_value_set_enum(value, static_cast<gint>(v.v[0])); break;
            case core::OptionType::kPlanes: {
                guint flags = 0;
                for (int p = 0; p < 3; ++p) flags |= v.v[p] != 0.0 ? 1u << p : 0u;
                g_value_set_flags(value, flags);
                break;
            }
            case core::OptionType::kCount: g_value_set_int(value, static_cast<gint>(v.v[0])); break;
            case core::OptionType::kPerPlane: {
                // The whole row reads back as its luma value.
                const double x = v.v[prop.plane < 0 ? 0 : prop.plane];
                if (prop.row->integral) {
                    g_value_set_int(value, static_cast<gint>(x));
                } else {
                    g_value_set_double(value, x);
                }
                break;
            }
        }
    }
    GST_OBJECT_UNLOCK(self);
}

static Controls ControlsOf(GstOrvDenoise* self) {
    GST_OBJECT_LOCK(self);
    const Controls c = self->controls;
    GST_OBJECT_UNLOCK(self);
    return c;
}

// Refuses a size with a sentence naming it and the sizes the filter takes.
static void RefuseSize(GstOrvDenoise* self, const GstVideoInfo* info, const core::Options& options) {
    const int32_t width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
    const int32_t minWidth = options.filter == core::FilterKind::kPlugin ? core::kMinWidth : 1;
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("The denoiser cannot filter %dx%d video in mode %s: frames must be %d to %d pixels wide and "
                       "1 to %d pixels high.",
                       width, height, core::FilterName(options.filter), minWidth, core::kMaxSide, core::kMaxSide),
                      ("refused %s %dx%d", gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info)), width, height));
}

static void RefuseMemory(GstOrvDenoise* self, const GstVideoInfo* info) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                      ("Not enough memory to filter %dx%d video.", GST_VIDEO_INFO_WIDTH(info),
                       GST_VIDEO_INFO_HEIGHT(info)),
                      (nullptr));
}

// The frames the look-ahead still holds, finished into the buffers they
// came from and queued to go downstream in order.
static void DrainHeld(GstOrvDenoise* self, Stream& s);
static void DropHeld(Stream& s) {
    s.held.Clear();
    s.ready.Clear();
}

// Tells the pipeline when the latency the filter adds changed.
static void NoteLatency(GstOrvDenoise* self, Stream& s) {
    const int32_t frames = s.denoiser.Ready() ? s.denoiser.Latency() : 0;
    if (s.latencyFrames.exchange(frames) != frames) {
        GST_INFO_OBJECT(self, "latency now %d frames", frames);
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
    }
}

static gboolean gst_orv_denoise_set_info(GstVideoFilter* filter, GstCaps* /*incaps*/, GstVideoInfo* info,
                                         GstCaps* /*outcaps*/, GstVideoInfo* /*out_info*/) {
    GstOrvDenoise* self = GST_ORV_DENOISE(filter);
    Stream* s = self->stream;
    if (s == nullptr) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Not enough memory to start the denoiser."), (nullptr));
        return FALSE;
    }
    // The frames of the old format left at the caps event.
    DropHeld(*s);
    s->denoiser.Refuse();
    const Controls controls = ControlsOf(self);
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(info);
    core::StreamShape shape;
    shape.width = GST_VIDEO_INFO_WIDTH(info);
    shape.height = GST_VIDEO_INFO_HEIGHT(info);
    shape.interlaced = FieldsOf(info);
    if (!LayoutOf(format, shape.width, shape.layout)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("The denoiser cannot filter video in %s format.", gst_video_format_to_string(format)),
                          (nullptr));
        return FALSE;
    }
    s->components = core::PlaneCountOf(shape.layout);
    for (int c = 0; c < s->components; ++c) {
        // GStreamer and the core must agree on every plane's size, odd
        // widths and heights included.
        const core::PlaneSize size = core::PlaneSizeOf(shape.layout, shape.width, shape.height, c);
        if (size.width != GST_VIDEO_INFO_COMP_WIDTH(info, c) || size.height != GST_VIDEO_INFO_COMP_HEIGHT(info, c)) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                              ("The denoiser cannot filter %dx%d video in %s format.", shape.width, shape.height,
                               gst_video_format_to_string(format)),
                              ("component %d is %dx%d, the core expects %dx%d", c, GST_VIDEO_INFO_COMP_WIDTH(info, c),
                               GST_VIDEO_INFO_COMP_HEIGHT(info, c), size.width, size.height));
            return FALSE;
        }
    }
    if (!core::Denoiser::Supports(shape, controls.options)) {
        RefuseSize(self, info, controls.options);
        return FALSE;
    }
    if (!s->denoiser.Start(shape, controls.options)) {
        RefuseMemory(self, info);
        return FALSE;
    }
    s->layout = shape.layout;
    s->framesSinceStart = 0;
    s->newSequenceDue.store(false);
    GST_INFO_OBJECT(self, "mode %s for %s %dx%d%s%s, latency %d frames%s", core::FilterName(controls.options.filter),
                    gst_video_format_to_string(format), shape.width, shape.height,
                    core::IsPacked(shape.layout) ? " (packed)" : "", shape.interlaced ? " (interlaced)" : "",
                    s->denoiser.Latency(), controls.options.enabled ? "" : ", switched off");
    NoteLatency(self, *s);
    return TRUE;
}

// The message's times, which every filter's message starts with.
static GstStructure* NewReport(GstOrvDenoise* self, GstBuffer* buffer) {
    GstBaseTransform* trans = GST_BASE_TRANSFORM(self);
    const GstClockTime timestamp = GST_BUFFER_PTS(buffer);
    GstClockTime streamTime = GST_CLOCK_TIME_NONE;
    GstClockTime runningTime = GST_CLOCK_TIME_NONE;
    if (trans->segment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(timestamp)) {
        streamTime = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, timestamp);
        runningTime = gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, timestamp);
    }
    return gst_structure_new("orvdenoise", "timestamp", G_TYPE_UINT64, timestamp, "stream-time", G_TYPE_UINT64,
                             streamTime, "running-time", G_TYPE_UINT64, runningTime, "duration", G_TYPE_UINT64,
                             GST_BUFFER_DURATION(buffer), nullptr);
}

// What the frame just finished measured: the plug-in's filter per plane its
// statistics and threshold; the high-quality filters per plane the noise
// level in force, then whether the frame follows a cut and how many
// pictures' worth a luma pixel blends.
static void PostReport(GstOrvDenoise* self, const Stream& s, GstBuffer* buffer) {
    GstStructure* st = NewReport(self, buffer);
    const bool plugin = s.denoiser.Current().filter == core::FilterKind::kPlugin;
    char key[32];
    for (int p = 0; p < s.components; ++p) {
        const core::PlaneReport& r = s.denoiser.Report(p);
        const char* n = kPlaneNames[p];
        if (!plugin) {
            g_snprintf(key, sizeof key, "%s-noise-sigma", n);
            gst_structure_set(st, key, G_TYPE_DOUBLE, r.noiseSigma, nullptr);
            continue;
        }
        g_snprintf(key, sizeof key, "%s-measured", n);
        gst_structure_set(st, key, G_TYPE_BOOLEAN, r.analysed ? TRUE : FALSE, nullptr);
        g_snprintf(key, sizeof key, "%s-mean-snr", n);
        gst_structure_set(st, key, G_TYPE_DOUBLE, r.meanSnr, nullptr);
        g_snprintf(key, sizeof key, "%s-frame-snr", n);
        gst_structure_set(st, key, G_TYPE_DOUBLE, r.frameSnr, nullptr);
        g_snprintf(key, sizeof key, "%s-threshold", n);
        gst_structure_set(st, key, G_TYPE_INT, r.threshold, nullptr);
        g_snprintf(key, sizeof key, "%s-noise-level", n);
        gst_structure_set(st, key, G_TYPE_INT, r.noiseLevel, nullptr);
        g_snprintf(key, sizeof key, "%s-scene-change", n);
        gst_structure_set(st, key, G_TYPE_BOOLEAN, r.sceneChange != 0 ? TRUE : FALSE, nullptr);
    }
    if (!plugin) {
        const core::PlaneReport& luma = s.denoiser.Report(core::kPlaneY);
        gst_structure_set(st, "scene-change", G_TYPE_BOOLEAN, luma.sceneChange != 0 ? TRUE : FALSE, "support",
                          G_TYPE_DOUBLE, luma.support, nullptr);
    }
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), st));
}

// The controls into the denoiser before a frame: live ones apply from this
// frame, any other change starts the chosen filter afresh. A jump in the
// stream (lost data, a flush, a new stream) starts a fresh sequence, so the
// first frame after it blends with no picture from before.
static bool PrepareFrame(GstOrvDenoise* self, Stream& s, const Controls& controls, bool discont) {
    if (!s.denoiser.Apply(controls.options)) {
        const GstVideoInfo* info = &GST_VIDEO_FILTER(self)->in_info;
        if (!core::Denoiser::Supports(s.denoiser.Shape(), controls.options)) {
            RefuseSize(self, info, controls.options);
        } else {
            RefuseMemory(self, info);
        }
        return false;
    }
    NoteLatency(self, s);
    if ((s.newSequenceDue.exchange(false) || discont) && s.framesSinceStart > 0) {
        GST_DEBUG_OBJECT(self, "fresh sequence (%s)", discont ? "discontinuity" : "new stream");
        s.denoiser.NewSequence();
        s.framesSinceStart = 0;
    }
    return true;
}

static bool FrameInside(GstOrvDenoise* self, const Stream& s, const GstVideoFrame* frame) {
    for (int c = 0; c < s.components; ++c) {
        gsize needed = 0, available = 0;
        if (!ComponentInside(frame, c, needed, available)) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                              ("A video frame is smaller than its format says; the denoiser cannot filter it."),
                              ("component %d needs %" G_GSIZE_FORMAT " bytes with stride %d, the buffer holds %"
                               G_GSIZE_FORMAT,
                               c, needed, GST_VIDEO_FRAME_COMP_STRIDE(frame, c), available));
            return false;
        }
    }
    return true;
}

static GstFlowReturn RefuseFrame(GstOrvDenoise* self, const Stream& s) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The denoiser could not filter a video frame."),
                      ("the core refused a %dx%d frame", s.denoiser.Shape().width, s.denoiser.Shape().height));
    return GST_FLOW_ERROR;
}

// The filters without look-ahead: each frame filtered where it lies.
static GstFlowReturn gst_orv_denoise_transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
    GstOrvDenoise* self = GST_ORV_DENOISE(filter);
    Stream* s = self->stream;
    if (s == nullptr || !s->denoiser.Ready()) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The denoiser received video before its format was agreed."),
                          (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (!FrameInside(self, *s, frame)) return GST_FLOW_ERROR;
    const Controls controls = ControlsOf(self);
    if (!PrepareFrame(self, *s, controls, GST_BUFFER_FLAG_IS_SET(frame->buffer, GST_BUFFER_FLAG_DISCONT))) {
        return GST_FLOW_ERROR;
    }
    const core::PlanarFrame planes = FrameOf(frame, s->layout, s->components);
    if (s->denoiser.Push(planes, planes) != core::Denoiser::Outcome::kReady) return RefuseFrame(self, *s);
    ++s->framesSinceStart;
    if (controls.postMessages) PostReport(self, *s, frame->buffer);
    return GST_FLOW_OK;
}

// A buffer shorter than its caps say, or whose video meta places a plane
// outside it, is an error, never read past (GstVideoFilter would let a
// buffer it cannot map pass unfiltered). The rows a meta describes are
// checked once the frame is mapped.
static bool BufferInside(GstBaseTransform* trans, GstBuffer* buffer) {
    GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
    if (!filter->negotiated) return true;
    const gsize size = gst_buffer_get_size(buffer);
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    bool inside = meta != nullptr || size >= GST_VIDEO_INFO_SIZE(&filter->in_info);
    for (guint p = 0; meta != nullptr && p < meta->n_planes && p < GST_VIDEO_MAX_PLANES; ++p) {
        inside = inside && meta->offset[p] < size;
    }
    if (!inside) {
        GST_ELEMENT_ERROR(trans, STREAM, FORMAT,
                          ("A video frame is smaller than its format says; the denoiser cannot filter it."),
                          ("the buffer holds %" G_GSIZE_FORMAT " bytes, a frame needs %" G_GSIZE_FORMAT "%s", size,
                           GST_VIDEO_INFO_SIZE(&filter->in_info),
                           meta != nullptr ? "; its video meta places a plane outside it" : ""));
    }
    return inside;
}

static GstFlowReturn gst_orv_denoise_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    if (!BufferInside(trans, buffer)) return GST_FLOW_ERROR;
    return GST_BASE_TRANSFORM_CLASS(gst_orv_denoise_parent_class)->transform_ip(trans, buffer);
}

// Maps `buffer` (writable) for the core; false and an error when it cannot.
static bool MapFrame(GstOrvDenoise* self, const Stream& s, GstBuffer* buffer, GstMapFlags flags,
                     GstVideoFrame* frame) {
    if (!gst_video_frame_map(frame, &GST_VIDEO_FILTER(self)->in_info, buffer, flags)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The denoiser could not read a video frame."), (nullptr));
        return false;
    }
    if (!FrameInside(self, s, frame)) {
        gst_video_frame_unmap(frame);
        return false;
    }
    return true;
}

static void DrainHeld(GstOrvDenoise* self, Stream& s) {
    if (s.held.count == 0) return;
    while (s.held.count > 0) {
        GstBuffer* buffer = s.held.Pop();
        GstVideoFrame frame;
        bool drained = false;
        if (gst_video_frame_map(&frame, &GST_VIDEO_FILTER(self)->in_info, buffer, GST_MAP_WRITE)) {
            drained = s.denoiser.Drain(FrameOf(&frame, s.layout, s.components));
            gst_video_frame_unmap(&frame);
        }
        if (!drained) {
            gst_buffer_unref(buffer);
            continue;
        }
        if (ControlsOf(self).postMessages) PostReport(self, s, buffer);
        s.ready.Push(buffer);
    }
    // Drained, the look-ahead starts its next frames as a new sequence.
    s.denoiser.NewSequence();
    s.framesSinceStart = 0;
}

// Everything held goes downstream now (the stream ends or changes format).
static void PushOutHeld(GstOrvDenoise* self, Stream& s) {
    if (!s.denoiser.Ready()) return;
    DrainHeld(self, s);
    while (s.ready.count > 0) {
        if (gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), s.ready.Pop()) != GST_FLOW_OK) DropHeld(s);
    }
}

// hq, the look-ahead: each buffer is held until the filter has seen the
// frames after it, then its finished frame is written into it, so it goes
// downstream with its own timestamps and flags. Frames already finished
// leave first, one a call; the base class calls again until none is left.
static GstFlowReturn gst_orv_denoise_generate_output(GstBaseTransform* trans, GstBuffer** outbuf) {
    GstOrvDenoise* self = GST_ORV_DENOISE(trans);
    Stream* s = self->stream;
    *outbuf = nullptr;
    if (s != nullptr && s->ready.count > 0) {
        *outbuf = s->ready.Pop();
        return GST_FLOW_OK;
    }
    GstBuffer* in = trans->queued_buf;
    const Controls controls = ControlsOf(self);
    const bool lookAhead = s != nullptr && s->denoiser.Ready() &&
                           (s->held.count > 0 ||
                            (controls.options.enabled && controls.options.filter == core::FilterKind::kQuality));
    if (in == nullptr || !lookAhead) {
        return GST_BASE_TRANSFORM_CLASS(gst_orv_denoise_parent_class)->generate_output(trans, outbuf);
    }
    trans->queued_buf = nullptr;
    if (!BufferInside(trans, in)) {
        gst_buffer_unref(in);
        return GST_FLOW_ERROR;
    }
    const bool discont = GST_BUFFER_FLAG_IS_SET(in, GST_BUFFER_FLAG_DISCONT);
    // The frames held leave before a jump or another filter drops them.
    if (discont || !controls.options.enabled || s->denoiser.Current().filter != controls.options.filter) {
        DrainHeld(self, *s);
    }
    if (!PrepareFrame(self, *s, controls, discont)) {
        gst_buffer_unref(in);
        return GST_FLOW_ERROR;
    }
    if (s->denoiser.Latency() == 0 && s->held.count == 0) {
        // Another filter from this frame on: in place, after the frames drained.
        trans->queued_buf = in;
        if (s->ready.count > 0) *outbuf = s->ready.Pop();
        return *outbuf != nullptr ? GST_FLOW_OK
                                  : GST_BASE_TRANSFORM_CLASS(gst_orv_denoise_parent_class)->generate_output(trans, outbuf);
    }
    in = gst_buffer_make_writable(in);
    if (s->held.Full()) {
        gst_buffer_unref(in);
        return RefuseFrame(self, *s);
    }
    s->held.Push(in);
    GstBuffer* target = s->held.Front();
    GstVideoFrame inFrame, outFrame;
    if (!MapFrame(self, *s, in, target == in ? GST_MAP_READWRITE : GST_MAP_READ, &inFrame)) return GST_FLOW_ERROR;
    if (target != in && !MapFrame(self, *s, target, GST_MAP_WRITE, &outFrame)) {
        gst_video_frame_unmap(&inFrame);
        return GST_FLOW_ERROR;
    }
    const core::PlanarFrame planesIn = FrameOf(&inFrame, s->layout, s->components);
    const core::PlanarFrame planesOut = target == in ? planesIn : FrameOf(&outFrame, s->layout, s->components);
    const core::Denoiser::Outcome outcome = s->denoiser.Push(planesIn, planesOut);
    if (target != in) gst_video_frame_unmap(&outFrame);
    gst_video_frame_unmap(&inFrame);
    if (outcome == core::Denoiser::Outcome::kRefused) return RefuseFrame(self, *s);
    ++s->framesSinceStart;
    if (outcome == core::Denoiser::Outcome::kReady) {
        if (controls.postMessages) PostReport(self, *s, target);
        s->ready.Push(s->held.Pop());
    }
    if (s->ready.count > 0) *outbuf = s->ready.Pop();
    return GST_FLOW_OK;
}

static gboolean gst_orv_denoise_sink_event(GstBaseTransform* trans, GstEvent* event) {
    GstOrvDenoise* self = GST_ORV_DENOISE(trans);
    Stream* s = self->stream;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_STOP:
            // Serialized: the streaming thread waits, the frames held are stale.
            if (s != nullptr) {
                if (s->held.count > 0) GST_DEBUG_OBJECT(self, "flush drops %d held frames", s->held.count);
                DropHeld(*s);
                s->newSequenceDue.store(true);
            }
            break;
        case GST_EVENT_STREAM_START:
            if (s != nullptr) s->newSequenceDue.store(true);
            break;
        case GST_EVENT_EOS:
        case GST_EVENT_CAPS:
            if (s != nullptr && s->held.count > 0) {
                GST_DEBUG_OBJECT(self, "%s: draining %d held frames", GST_EVENT_TYPE_NAME(event), s->held.count);
                PushOutHeld(self, *s);
            }
            break;
        default:
            break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_orv_denoise_parent_class)->sink_event(trans, event);
}

// The caps state the sizes the chosen filter takes: the template's 1 to
// 16384, or from 8 pixels wide for the plug-in's filter, so that a scaler
// upstream can adapt.
static GstCaps* gst_orv_denoise_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                               GstCaps* filter) {
    GstCaps* result =
        GST_BASE_TRANSFORM_CLASS(gst_orv_denoise_parent_class)->transform_caps(trans, direction, caps, filter);
    if (ControlsOf(GST_ORV_DENOISE(trans)).options.filter != core::FilterKind::kPlugin) return result;
    result = gst_caps_make_writable(result);
    GValue range = G_VALUE_INIT;
    g_value_init(&range, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(&range, core::kMinWidth, core::kMaxSide);
    for (guint i = gst_caps_get_size(result); i-- > 0;) {
        GstStructure* st = gst_caps_get_structure(result, i);
        const GValue* width = gst_structure_get_value(st, "width");
        if (width == nullptr) {
            gst_structure_set_value(st, "width", &range);
            continue;
        }
        GValue narrowed = G_VALUE_INIT;
        if (gst_value_intersect(&narrowed, width, &range)) {
            gst_structure_take_value(st, "width", &narrowed);
        } else {
            gst_caps_remove_structure(result, i);
        }
    }
    g_value_unset(&range);
    return result;
}

// The look-ahead adds its held frames to the latency upstream reports.
static gboolean gst_orv_denoise_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query) {
    GstOrvDenoise* self = GST_ORV_DENOISE(trans);
    const gboolean ok = GST_BASE_TRANSFORM_CLASS(gst_orv_denoise_parent_class)->query(trans, direction, query);
    if (!ok || direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY || self->stream == nullptr) {
        return ok;
    }
    const int32_t frames = self->stream->latencyFrames.load();
    GstVideoInfo* info = &GST_VIDEO_FILTER(self)->in_info;
    if (frames == 0 || info->fps_n <= 0 || info->fps_d <= 0) return ok;
    const GstClockTime added = gst_util_uint64_scale(static_cast<guint64>(frames) * GST_SECOND,
                                                     static_cast<guint64>(info->fps_d), static_cast<guint64>(info->fps_n));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    gst_query_set_latency(query, live, min + added, GST_CLOCK_TIME_IS_VALID(max) ? max + added : max);
    GST_DEBUG_OBJECT(self, "latency: %d frames, %" GST_TIME_FORMAT " added", frames, GST_TIME_ARGS(added));
    return ok;
}

static gboolean gst_orv_denoise_stop(GstBaseTransform* trans) {
    GstOrvDenoise* self = GST_ORV_DENOISE(trans);
    if (self->stream != nullptr) {
        DropHeld(*self->stream);
        self->stream->denoiser.Stop();
        self->stream->denoiser.Refuse();
        self->stream->latencyFrames.store(0);
    }
    return TRUE;
}

static void gst_orv_denoise_finalize(GObject* object) {
    GstOrvDenoise* self = GST_ORV_DENOISE(object);
    if (self->stream != nullptr) DropHeld(*self->stream);
    delete self->stream;
    self->stream = nullptr;
    G_OBJECT_CLASS(gst_orv_denoise_parent_class)->finalize(object);
}

static void gst_orv_denoise_init(GstOrvDenoise* self) {
    self->controls = DefaultControls();
    self->stream = new (std::nothrow) Stream();
}

// One property per row of the option table (and per plane of a per-plane
// row), with the row's default as the element's.
static void InstallProperty(GObjectClass* klass, const core::OptionRow& row, int plane, const core::Options& d) {
    const GParamFlags flags = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING |
                                                       (row.live ? GST_PARAM_CONTROLLABLE : 0));
    std::string name = row.name, nick = row.nick, blurb = std::string(row.help) + AppliesTo(row);
    if (row.type == core::OptionType::kPerPlane) {
        if (plane >= 0) {
            name += std::string("-") + kPlaneNames[plane];
            nick += std::string(", ") + kPlaneTitles[plane];
            blurb += std::string(". This one: the ") + kPlaneTitles[plane] + " plane";
        } else {
            blurb += std::string(". Sets ") + row.name + "-y, -u and -v at once and reads back as " + row.name + "-y";
        }
    }
    if (row.type == core::OptionType::kChoice) {
        blurb += ". A change while playing starts the chosen filter afresh from the next frame";
    }
    if (!row.live && row.type != core::OptionType::kChoice) blurb += ". A change while playing starts the filter afresh";
    core::OptionValue v;
    row.read(d, v);
    GParamSpec* paramSpec = nullptr;
    switch (row.type) {
        case core::OptionType::kSwitch:
            paramSpec = g_param_spec_boolean(name.c_str(), nick.c_str(), blurb.c_str(), v.v[0] != 0.0, flags);
            break;
        case core::OptionType::kChoice:
            paramSpec = g_param_spec_enum(name.c_str(), nick.c_str(), blurb.c_str(), ChoiceType(row),
                                     static_cast<gint>(v.v[0]), flags);
            break;
        case core::OptionType::kPlanes: {
            guint bits = 0;
            for (int p = 0; p < 3; ++p) bits |= v.v[p] != 0.0 ? 1u << p : 0u;
            paramSpec = g_param_spec_flags(name.c_str(), nick.c_str(), blurb.c_str(), GST_TYPE_ORV_DENOISE_PLANES, bits,
                                      flags);
            break;
        }
        case core::OptionType::kCount:
            paramSpec = g_param_spec_int(name.c_str(), nick.c_str(), blurb.c_str(), static_cast<gint>(row.minimum),
                                    static_cast<gint>(row.maximum), static_cast<gint>(v.v[0]), flags);
            break;
        case core::OptionType::kPerPlane: {
            const double x = v.v[plane < 0 ? 0 : plane];
            paramSpec = row.integral ? g_param_spec_int(name.c_str(), nick.c_str(), blurb.c_str(),
                                                   static_cast<gint>(row.minimum), static_cast<gint>(row.maximum),
                                                   static_cast<gint>(x), flags)
                                : g_param_spec_double(name.c_str(), nick.c_str(), blurb.c_str(), row.minimum,
                                                      row.maximum, x, flags);
            break;
        }
    }
    g_assert(gPropertyCount < kMaxProperties);
    gProperties[gPropertyCount] = {&row, plane};
    ++gPropertyCount;
    g_object_class_install_property(klass, gPropertyCount, paramSpec);
}

static void gst_orv_denoise_class_init(GstOrvDenoiseClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(gst_orv_denoise_debug, "orvdenoise", 0, "motion-compensated video noise reduction");

    gobject_class->set_property = gst_orv_denoise_set_property;
    gobject_class->get_property = gst_orv_denoise_get_property;
    gobject_class->finalize = gst_orv_denoise_finalize;

    const Controls d = DefaultControls();
    for (size_t i = 0; i < core::OptionCount(); ++i) {
        const core::OptionRow& row = core::OptionTable()[i];
        if (row.type == core::OptionType::kPerPlane) {
            for (int plane = -1; plane < 3; ++plane) InstallProperty(gobject_class, row, plane, d.options);
        } else {
            InstallProperty(gobject_class, row, -1, d.options);
        }
    }
    g_object_class_install_property(
        gobject_class, gPropertyCount + 1,
        g_param_spec_boolean(
            "post-messages", "Post messages",
            "Post an element message \"orvdenoise\" after each frame with timestamp, stream-time, running-time, "
            "duration and, for each plane p of y, u, v: in mode plugin p-measured (motion compensation measured "
            "it), p-mean-snr and p-frame-snr (smoothed and this frame's signal-to-noise ratio in dB), p-threshold "
            "(the threshold in force), p-noise-level and p-scene-change; in modes hq and hq-live p-noise-sigma (the "
            "noise level in force), then scene-change and support (pictures' worth blended into a luma pixel)",
            d.postMessages,
            static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Video noise reduction", "Filter/Effect/Video",
        "Removes noise from live or recorded video. By default (mode hq-live) each frame is blended with the "
        "motion-compensated previous output, then smoothed where it is flat; mode hq also looks two frames ahead "
        "(for files; adds two frames of latency); mode plugin runs the plug-in's recursive filter along 8x8 block "
        "motion vectors, which leaves luma alone for about the first 36 frames while its noise statistics fill. "
        "Frames 1 (plugin: 8) to 16384 pixels wide and 1 to 16384 high",
        "ORV_VEDaviror developers");

    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_orv_denoise_transform_ip);
    trans_class->generate_output = GST_DEBUG_FUNCPTR(gst_orv_denoise_generate_output);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_orv_denoise_sink_event);
    trans_class->query = GST_DEBUG_FUNCPTR(gst_orv_denoise_query);
    trans_class->transform_caps = GST_DEBUG_FUNCPTR(gst_orv_denoise_transform_caps);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_orv_denoise_stop);
    filter_class->set_info = GST_DEBUG_FUNCPTR(gst_orv_denoise_set_info);
    filter_class->transform_frame_ip = GST_DEBUG_FUNCPTR(gst_orv_denoise_transform_frame_ip);

    gst_type_mark_as_plugin_api(GST_TYPE_ORV_DENOISE_PLANES, static_cast<GstPluginAPIFlags>(0));
    for (size_t i = 0; i < core::OptionCount(); ++i) {
        const core::OptionRow& row = core::OptionTable()[i];
        if (row.type == core::OptionType::kChoice) {
            gst_type_mark_as_plugin_api(ChoiceType(row), static_cast<GstPluginAPIFlags>(0));
        }
    }
}

static gboolean plugin_init(GstPlugin* plugin) {
    // ORV_CPU=c|sse2|avx2 keeps every kernel table at or below that level,
    // as orv-denoise --cpu does: the tables are chosen at the first frame,
    // after this. Any other value leaves them as the processor allows.
    base::CpuLimit limit;
    if (base::ParseCpuLimit(g_getenv("ORV_CPU"), limit)) base::LimitCpu(limit);
    return GST_ELEMENT_REGISTER(orvdenoise, plugin);
}

#define PACKAGE "ORV_VEDaviror"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvdenoise,
                  "Motion-compensated video noise reduction", plugin_init, ORV_VERSION, "MIT/X11",
                  "ORV_VEDaviror", "ORV_VEDaviror")
