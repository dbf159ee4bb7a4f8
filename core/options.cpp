/*
 * Holds the single table of option rows and the lookups over it. Each row pairs a name, its shown
 * form and limits with two plain functions. The read function copies fields of an Options into an
 * OptionValue's three doubles, and the write function puts such a value back. A front end can
 * therefore show, parse and set any option through the row alone. Choice rows store a word's
 * index, which is cast straight to the enum, so each word list must keep its enum's order.
 */
#include "core/options.h"

#include <cstring>

namespace core {

namespace {

// Indexed by FilterKind: plugin, hq and hq-live sit at 0, 1 and 2, the enum's order, which both
// the mode row's write and FilterName rely on. The nullptr ends the list for whoever walks it.
const char* const kFilterWords[] = {"plugin", "hq", "hq-live", nullptr};
// One line per word of kFilterWords, in the same order and with the same terminator.
const char* const kFilterHelp[] = {
    "the plug-in's recursive filter along 8x8 block motion vectors, as a TV host runs it; it leaves luma "
    "alone for about the first 36 frames of a stream while its noise statistics fill",
    "high quality for files: each frame blended with the previous output and the next two frames along "
    "half-pixel motion vectors, then an edge-preserving spatial pass; output lags by two frames",
    "high quality for live video: the previous output only, no added latency",
    nullptr,
};
// Indices 0, 1 and 2 are FieldChoice's kAuto, kYes and kNo; the fields row casts the stored index
// straight to the enum.
const char* const kFieldWords[] = {"auto", "yes", "no", nullptr};
const char* const kFieldHelp[] = {
    "as the stream says (a YUV4MPEG2 header's I tag, the caps' interlace mode; raw input: progressive)",
    "always field by field",
    "never",
    nullptr,
};

// A set plane gives 1.0 and any other 0.0.
void ReadPlanes(const bool (&planes)[3], OptionValue& v) {
    for (int p = 0; p < 3; ++p) v.v[p] = planes[p] ? 1.0 : 0.0;
}
// Any nonzero number counts as set, so 0.5 turns a plane on.
void WritePlanes(bool (&planes)[3], const OptionValue& v) {
    for (int p = 0; p < 3; ++p) planes[p] = v.v[p] != 0.0;
}

// Rows in help order. The filters bits are these: kAllFilters (7) covers all three FilterKinds,
// kPluginOnly (1) only kPlugin, and kQualityOnly (6) kQuality and kQualityLive. The threshold
// row's write truncates toward zero, so 12.7 becomes 12. The enabled row is inverted on the
// command line, where its word "off" turns filtering off.
const OptionRow kRows[] = {
    {"mode", "Mode", "The filter that runs", OptionType::kChoice, "mode", false, "MODE", kFilterWords, kFilterHelp,
     0, 0, false, false, kAllFilters,
     [](const Options& o, OptionValue& v) { v.v[0] = static_cast<double>(o.filter); },
     [](Options& o, const OptionValue& v) { o.filter = static_cast<FilterKind>(static_cast<int>(v.v[0])); }},
    {"enabled", "Enabled", "Filter the video; off, frames pass through unchanged", OptionType::kSwitch, "off", true,
     nullptr, nullptr, nullptr, 0, 0, false, true, kAllFilters,
     [](const Options& o, OptionValue& v) { v.v[0] = o.enabled ? 1.0 : 0.0; },
     [](Options& o, const OptionValue& v) { o.enabled = v.v[0] != 0.0; }},
    {"noise", "Noise level",
     "The noise standard deviation in 8-bit levels per plane instead of measuring it from the video; 0 "
     "measures it. A change while running starts the filter afresh",
     OptionType::kPerPlane, "noise", false, "Y[,U,V]", nullptr, nullptr, 0.0, 100.0, false, false, kQualityOnly,
     [](const Options& o, OptionValue& v) { for (int p = 0; p < 3; ++p) v.v[p] = o.noise[p]; },
     [](Options& o, const OptionValue& v) { for (int p = 0; p < 3; ++p) o.noise[p] = v.v[p]; }},
    {"fields", "Fields", "Filter the two fields of interlaced video apart", OptionType::kChoice, "fields", false,
     "auto|yes|no", kFieldWords, kFieldHelp, 0, 0, false, false, kQualityOnly,
     [](const Options& o, OptionValue& v) { v.v[0] = static_cast<double>(o.fields); },
     [](Options& o, const OptionValue& v) { o.fields = static_cast<FieldChoice>(static_cast<int>(v.v[0])); }},
    {"n-threads", "Threads",
     "Threads the filter runs on, 0 for one per processor this process may use; the output is the same for "
     "every count",
     OptionType::kCount, "threads", false, "N", nullptr, nullptr, 0, 64, true, false, kAllFilters,
     [](const Options& o, OptionValue& v) { v.v[0] = o.threads; },
     [](Options& o, const OptionValue& v) { o.threads = static_cast<int32_t>(v.v[0]); }},
    {"motion-compensation", "Motion compensation",
     "Planes filtered along motion vectors (which also measures their noise); the other planes are filtered "
     "in place",
     OptionType::kPlanes, "mc", false, "PLANES", nullptr, nullptr, 0, 0, false, true, kPluginOnly,
     [](const Options& o, OptionValue& v) { ReadPlanes(o.motionCompensation, v); },
     [](Options& o, const OptionValue& v) { WritePlanes(o.motionCompensation, v); }},
    {"threshold", "Noise threshold",
     "Noise threshold per plane, 0 to 100: larger values smooth stronger differences. A plane with motion "
     "compensation and automatic threshold starts from it, then follows the measured noise",
     OptionType::kPerPlane, "threshold", false, "Y[,U,V]", nullptr, nullptr, 0.0, 100.0, true, true, kPluginOnly,
     [](const Options& o, OptionValue& v) { for (int p = 0; p < 3; ++p) v.v[p] = o.threshold[p]; },
     [](Options& o, const OptionValue& v) { for (int p = 0; p < 3; ++p) o.threshold[p] = static_cast<int32_t>(v.v[p]); }},
    {"auto-threshold", "Automatic threshold",
     "Planes whose threshold follows the measured noise each frame; works on planes with motion compensation "
     "only, which measures the noise",
     OptionType::kPlanes, "auto", false, "PLANES", nullptr, nullptr, 0, 0, false, true, kPluginOnly,
     [](const Options& o, OptionValue& v) { ReadPlanes(o.autoThreshold, v); },
     [](Options& o, const OptionValue& v) { WritePlanes(o.autoThreshold, v); }},
    {"demo", "Demo split",
     "Split view: the upper half filtered, the lower half as it came, a white line between them",
     OptionType::kSwitch, "demo", false, nullptr, nullptr, nullptr, 0, 0, false, true, kPluginOnly,
     [](const Options& o, OptionValue& v) { v.v[0] = o.demo ? 1.0 : 0.0; },
     [](Options& o, const OptionValue& v) { o.demo = v.v[0] != 0.0; }},
};

}  // namespace

const OptionRow* OptionTable() { return kRows; }
// Counted from the array itself, so a new row needs no further edit here.
size_t OptionCount() { return sizeof kRows / sizeof kRows[0]; }

// A linear scan by exact, case-sensitive name. The first matching row wins, and an unknown name
// gives nullptr.
const OptionRow* FindOption(const char* name) {
    for (const OptionRow& row : kRows) {
        if (std::strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

// No range check: `filter` must be one of the three enumerators, since it indexes kFilterWords
// directly.
const char* FilterName(FilterKind filter) { return kFilterWords[static_cast<int>(filter)]; }

}  // namespace core
