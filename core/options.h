#pragma once
// What a stream's denoiser is asked to do, and the one table of rows that
// every front end walks: the command line's parser and help, the
// GStreamer element's properties and the plug-in's mapping of its settings.
// Adding an option is one field here and one row in options.cpp.
#include <cstddef>
#include <cstdint>

namespace core {

// The filters behind the front door.
enum class FilterKind {
    kPlugin,       // the plug-in's recursive filter along 8x8 block motion vectors
    kQuality,      // high quality for files: the previous output and the next two frames
    kQualityLive,  // high quality, causal: the previous output only, no added latency
};

// Whether interlaced frames are filtered field by field: as the stream says
// (its header, its caps), or as forced.
enum class FieldChoice { kAuto, kYes, kNo };

struct Options {
    FilterKind filter = FilterKind::kQuality;
    bool enabled = true;

    // The plug-in's filter; the defaults are a fresh settings file's.
    bool motionCompensation[3] = {true, false, false};
    int32_t threshold[3] = {10, 10, 10};
    bool autoThreshold[3] = {true, true, true};
    bool demo = false;

    // The high-quality filters: the noise standard deviation per plane in
    // 8-bit levels, 0 to measure it from the video.
    double noise[3] = {0.0, 0.0, 0.0};
    FieldChoice fields = FieldChoice::kAuto;

    // Threads the filter runs on: 0 for one per processor the process may
    // use, 1 for the caller's thread alone. The output is the same for any.
    int32_t threads = 0;
};

// How a row's value is shown to the user and read back.
enum class OptionType {
    kSwitch,     // on or off
    kChoice,     // one of the row's words
    kPlanes,     // a set of the planes y, u, v
    kPerPlane,   // a number per plane (integral when the row says so)
    kCount,      // one whole number
};

// Bits of FilterKind, for the filters a row applies to.
constexpr uint32_t FilterBit(FilterKind f) { return 1u << static_cast<uint32_t>(f); }
constexpr uint32_t kAllFilters = 7u;
constexpr uint32_t kPluginOnly = 1u;
constexpr uint32_t kQualityOnly = 6u;

// A row's value: kSwitch and kChoice use v[0] (0/1, the word's index),
// kPlanes 0/1 per plane, kPerPlane the three numbers, kCount v[0].
struct OptionValue {
    double v[3] = {0.0, 0.0, 0.0};
};

struct OptionRow {
    const char* name;         // the element's property; per-plane rows add -y, -u, -v
    const char* nick;         // a short title
    const char* help;         // one or two sentences
    OptionType type;
    const char* cliName;      // without the dashes; nullptr: not on the command line
    bool cliInverted;         // a kSwitch whose command-line flag turns it off (--off)
    const char* valueName;    // the command line's placeholder (PLANES, Y,U,V, ...)
    const char* const* choices;  // kChoice: the words, nullptr-terminated
    const char* const* choiceHelp;  // kChoice: one line per word
    double minimum;           // kPerPlane and kCount
    double maximum;
    bool integral;            // kPerPlane: whole numbers only
    bool live;                // may change while a stream runs
    uint32_t filters;         // FilterBit()s of the filters it applies to
    void (*read)(const Options&, OptionValue&);
    void (*write)(Options&, const OptionValue&);
};

// The rows, in the order help texts list them.
const OptionRow* OptionTable();
size_t OptionCount();
// The row called `name`, or nullptr.
const OptionRow* FindOption(const char* name);

// The word of a FilterKind as users write it: "plugin", "hq", "hq-live".
const char* FilterName(FilterKind filter);

}  // namespace core
