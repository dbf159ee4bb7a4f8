#pragma once
// The command line of orv-denoise: what the user asked for, checked, before
// any file is touched.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/video_io.h"
#include "base/cpu.h"
#include "core/options.h"

namespace cli {

// Planes named on the command line: "yuv", "y", "uv", "all", "none", ...
struct PlaneSet {
    bool y = false;
    bool u = false;
    bool v = false;
    bool operator==(const PlaneSet& o) const { return y == o.y && u == o.u && v == o.v; }
};

struct Options {
    std::string input;
    std::string output;
    StreamKind kind = StreamKind::Y4m;
    int width = 0;   // raw input only
    int height = 0;  // raw input only

    // What the filter is asked to do: the option table's rows, each at its
    // default unless given.
    core::Options filter;

    base::CpuLimit cpu = base::CpuLimit::kUnlimited;  // the widest kernels chosen

    std::string statsPath;      // empty: no statistics
    int64_t maxFrames = -1;     // -1: all
    bool quiet = false;
    bool bench = false;
    bool help = false;
    bool version = false;
};

// Parses argv[1..argc-1]. On failure returns false with one line in `error`.
// With --help or --version the positional arguments are not required.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error);

bool ParsePlanes(const std::string& text, PlaneSet& planes);
bool ParseSize(const std::string& text, int& width, int& height);

std::string HelpText();
std::string VersionText();

}  // namespace cli
