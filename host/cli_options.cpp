/*
 * Turns the argument list into a checked Options value, and that value into a settings record.
 * ParseCommandLine walks the arguments once. It splits "--name=value", takes the next argument as
 * the value for any name in kValueOptions, and hands each value to a small parser that writes only
 * on success. After the loop it checks the rules that join several options and the two positional
 * paths. Only then does it copy the result out, so on failure the caller's Options is untouched.
 * ApplyToRecord then overwrites just the settings the user gave, leaving the record's defaults for
 * the rest.
 */
#include "host/cli_options.h"

#include <cstdlib>

#include "orv_version.h"

namespace host {

namespace {

// A decimal number without sign of at most nine digits.
bool ParseCount(const std::string& text, int64_t& value) {
    // Nine digits cap the value at 999,999,999, so the accumulation cannot overflow and later
    // int32_t casts stay in range. An empty string fails rather than reading as zero. Leading
    // zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (char c : text) {
        // Signs, spaces and dots all fail, so "-1" and "+3" are rejected rather than clamped.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// Case-sensitive exact match. On failure `kind` keeps its earlier value, and the caller reports
// the error.
bool ParseStreamKind(const std::string& text, StreamKind& kind) {
    if (text == "y4m") {
        kind = StreamKind::Y4m;
    } else if (text == "yuyv422") {
        kind = StreamKind::Yuyv422;
    } else if (text == "bgr24") {
        kind = StreamKind::Bgr24;
    } else {
        return false;
    }
    return true;
}

// Options that take a value, as "--name value" or "--name=value".
const char* const kValueOptions[] = {"--mc",     "--threshold", "--auto", "--stats", "--size",
                                     "--format", "--frames",    "--mode", "--noise", "--fields"};

// "hq" selects kQuality, which the denoiser runs in its look-ahead form, and "hq-live" selects the
// causal form.
bool ParseMode(const std::string& text, FilterMode& mode) {
    if (text == "plugin") {
        mode = FilterMode::kPlugin;
    } else if (text == "hq") {
        mode = FilterMode::kQuality;
    } else if (text == "hq-live") {
        mode = FilterMode::kQualityLive;
    } else {
        return false;
    }
    return true;
}

bool ParseFields(const std::string& text, FieldChoice& fields) {
    if (text == "auto") {
        fields = FieldChoice::kAuto;
    } else if (text == "yes") {
        fields = FieldChoice::kYes;
    } else if (text == "no") {
        fields = FieldChoice::kNo;
    } else {
        return false;
    }
    return true;
}

// A noise level: a plain decimal number from 0.1 to 100.
bool ParseSigma(const std::string& text, double& sigma) {
    // Only digits and at most one dot get through, so strtod never sees a sign, an exponent, "inf"
    // or "nan". A lone "." fails for lack of digits, and "5." reads as 5.0.
    if (text.empty() || text.size() > 12) return false;
    size_t digits = 0, dots = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++dots;
        } else {
            return false;
        }
    }
    if (digits == 0 || dots > 1) return false;
    const double v = std::strtod(text.c_str(), nullptr);
    // The negated form also rejects NaN. "0.05" passes the character check but fails here, and so
    // does "0.0", because the bound is 0.1.
    if (!(v >= 0.1 && v <= 100.0)) return false;
    sigma = v;
    return true;
}

// One noise level for every plane, or Y,U,V where 0 leaves a plane measured.
bool ParseSigmas(const std::string& text, std::array<double, 3>& sigmas) {
    // Without a comma, one level fills all three planes, so a lone "0" fails: ParseSigma needs at
    // least 0.1. With commas, exactly three items are needed. "4,2" fails at the missing second
    // comma. In "4,2,1,0" the third item is "1,0", which ParseSigma rejects.
    const size_t first = text.find(',');
    if (first == std::string::npos) {
        double v = 0.0;
        if (!ParseSigma(text, v)) return false;
        sigmas = {v, v, v};
        return true;
    }
    const size_t second = text.find(',', first + 1);
    if (second == std::string::npos) return false;
    const std::string items[3] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                                  text.substr(second + 1)};
    std::array<double, 3> s{};
    for (int p = 0; p < 3; ++p) {
        // Only the exact text "0" skips parsing and leaves that plane's zero from the
        // value-initialised array, meaning measured. "00" or "0.0" go through ParseSigma and fail
        // its range.
        if (items[p] != "0" && !ParseSigma(items[p], s[p])) return false;
    }
    sigmas = s;
    return true;
}

// Compared after any "=value" has been cut off, so "--mc=y" matches "--mc".
bool TakesValue(const std::string& name) {
    for (const char* o : kValueOptions) {
        if (name == o) return true;
    }
    return false;
}

}  // namespace

// "none" and "all" are matched case-sensitively. Otherwise each character names one plane, in any
// order or case, so "Uy" gives y and u. An empty string fails, and `planes` changes only on
// success.
bool ParsePlanes(const std::string& text, PlaneSet& planes) {
    PlaneSet p;
    if (text == "none") {
        planes = p;
        return true;
    }
    if (text == "all") {
        planes = PlaneSet{true, true, true};
        return true;
    }
    if (text.empty()) return false;
    for (char c : text) {
        bool* flag = nullptr;
        switch (c) {
            case 'y': case 'Y': flag = &p.y; break;
            case 'u': case 'U': flag = &p.u; break;
            case 'v': case 'V': flag = &p.v; break;
            default: return false;
        }
        if (*flag) return false;  // "yy" is a typing error, not a wish
        *flag = true;
    }
    planes = p;
    return true;
}

// Items are split at commas and each must be a plain count from 0 to 100. An empty item, as in
// "10,,5", fails in ParseCount.
bool ParseThresholds(const std::string& text, std::array<int32_t, 3>& thresholds) {
    std::array<int32_t, 3> t{};
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int64_t value = 0;
        // Testing count before storing rejects a fourth item without writing past the array.
        if (count == 3 || !ParseCount(item, value) || value > 100) return false;
        t[count++] = static_cast<int32_t>(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // One item sets all three: "10" gives {10,10,10}. Two items, as in "10,20", fail.
    if (count == 1) {
        t[1] = t[2] = t[0];
    } else if (count != 3) {
        return false;
    }
    thresholds = t;
    return true;
}

// Splits at the first 'x': "640x480" gives 640 and 480. A second 'x' in the height makes
// ParseCount fail. Zero and sides above kMaxFrameSide are rejected, and the outputs are written
// only on success.
bool ParseSize(const std::string& text, int& width, int& height) {
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int64_t w = 0, h = 0;
    if (!ParseCount(text.substr(0, x), w) || !ParseCount(text.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > kMaxFrameSide || h > kMaxFrameSide) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Works on a local Options and stops at the first error, so `options` is written only when the
// whole line is valid.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error) {
    Options o;
    std::vector<std::string> positional;
    bool haveSize = false, optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments not starting with '-' are positional, and so are "-" (standard input or
        // output) and empty strings. After "--" every argument is positional, so a file named "-x"
        // can still be given.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool haveValue = false;
        size_t eq = arg.find('=');
        // Only long options split at '='. "-q=1" keeps its whole text as the name and fails as
        // unknown. The value keeps any further '=' characters.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        // Without '=', the next argument is taken whatever it looks like, so "--stats --quiet"
        // uses "--quiet" as the file name.
        if (TakesValue(name)) {
            if (!haveValue) {
                if (i + 1 >= args.size()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
        } else if (haveValue) {
            error = "option " + name + " takes no value";
            return false;
        }

        // Each branch assigns, so when an option repeats, its last value wins.
        if (name == "--mc") {
            PlaneSet p;
            if (!ParsePlanes(value, p)) {
                error = "--mc: '" + value + "' is not a set of planes (e.g. yuv, y, uv, none)";
                return false;
            }
            o.motionCompensation = p;
        } else if (name == "--auto") {
            PlaneSet p;
            if (!ParsePlanes(value, p)) {
                error = "--auto: '" + value + "' is not a set of planes (e.g. yuv, y, uv, none)";
                return false;
            }
            o.autoThreshold = p;
        } else if (name == "--threshold") {
            std::array<int32_t, 3> t{};
            if (!ParseThresholds(value, t)) {
                error = "--threshold: '" + value + "' is not Y,U,V (or one value for all) with each 0 to 100";
                return false;
            }
            o.thresholds = t;
        } else if (name == "--stats") {
            // Needed because "--stats=" yields an empty value, and an empty statsPath means no
            // statistics.
            if (value.empty()) {
                error = "--stats needs a file name";
                return false;
            }
            o.statsPath = value;
        } else if (name == "--size") {
            // ParseSize writes o.width and o.height only on success. haveSize records that they
            // were given, since the zero defaults cannot show it.
            if (!ParseSize(value, o.width, o.height)) {
                error = "--size: '" + value + "' is not WIDTHxHEIGHT with each 1 to " + std::to_string(kMaxFrameSide);
                return false;
            }
            haveSize = true;
        } else if (name == "--format") {
            if (!ParseStreamKind(value, o.kind)) {
                error = "--format: '" + value + "' is not yuyv422, bgr24 or y4m";
                return false;
            }
        } else if (name == "--frames") {
            // "--frames 0" is accepted and stops before any frame. Without the option, maxFrames
            // stays -1.
            if (!ParseCount(value, o.maxFrames)) {
                error = "--frames: '" + value + "' is not a number of frames";
                return false;
            }
        } else if (name == "--mode") {
            if (!ParseMode(value, o.mode)) {
                error = "--mode: '" + value + "' is not plugin, hq or hq-live";
                return false;
            }
        } else if (name == "--noise") {
            if (!ParseSigmas(value, o.noiseSigma)) {
                error = "--noise: '" + value + "' is not a noise level from 0.1 to 100, or Y,U,V (0: measured)";
                return false;
            }
        } else if (name == "--fields") {
            if (!ParseFields(value, o.fields)) {
                error = "--fields: '" + value + "' is not auto, yes or no";
                return false;
            }
        } else if (name == "--off") {
            o.off = true;
        } else if (name == "--demo") {
            o.demo = true;
        } else if (name == "--quiet" || name == "-q") {
            o.quiet = true;
        } else if (name == "--bench") {
            o.bench = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else {
            error = "unknown option '" + name + "'";
            return false;
        }
    }

    // Help and version skip every later check, including the positional count, so "orv-denoise
    // --version" alone succeeds.
    if (o.help || o.version) {
        options = o;
        return true;
    }
    // The plug-in's settings and the high-quality mode's own options do not mix.
    const bool plugin = o.mode == FilterMode::kPlugin;
    // The optionals count by presence, so even "--mc none" is refused outside plugin mode.
    if (!plugin && (o.motionCompensation || o.thresholds || o.autoThreshold || o.demo)) {
        error = "--mc, --threshold, --auto and --demo apply to --mode plugin only";
        return false;
    }
    // The noise array counts as given when any entry is non-zero, and fields when it is not kAuto,
    // so "--fields auto" passes in plugin mode.
    if (plugin && (o.noiseSigma != std::array<double, 3>{} || o.fields != FieldChoice::kAuto)) {
        error = "--noise and --fields apply to --mode hq and hq-live only";
        return false;
    }
    const bool raw = o.kind != StreamKind::Y4m;
    // Raw streams carry no header, so their size must come from --size. For YUV4MPEG2 the header
    // supplies it, so --size is refused there.
    if (raw && !haveSize) {
        error = "raw input (--format " + std::string(o.kind == StreamKind::Bgr24 ? "bgr24" : "yuyv422") +
                ") needs --size WIDTHxHEIGHT";
        return false;
    }
    if (haveSize && !raw) {
        error = "--size applies to raw input only: add --format yuyv422 or --format bgr24";
        return false;
    }
    // Only yuyv422 is checked here, because each pixel pair shares one U and one V byte. bgr24
    // widths pass this test.
    if (o.kind == StreamKind::Yuyv422 && o.width % 2 != 0) {
        error = "yuyv422 frames need an even width (pixel pairs share chroma), got " + std::to_string(o.width);
        return false;
    }
    // Exactly two positional arguments are needed; with more, the error names the third.
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "expected INPUT and OUTPUT (use - for standard input/output)"
                                      : "too many arguments: '" + positional[2] + "'";
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    // "--stats -" alone is allowed, as long as the output is a file.
    if (o.statsPath == "-" && o.output == "-") {
        error = "--stats - and output - would both write to standard output";
        return false;
    }
    options = o;
    return true;
}

// Only options that were given are written. --off can clear ProcEnable but never sets it. Plane
// switches become 1 or 0.
void ApplyToRecord(const Options& options, settings::SettingsRecord& record) {
    if (options.off) record.ProcEnable = 0;
    if (options.motionCompensation) {
        record.Y_MEEnable = options.motionCompensation->y ? 1 : 0;
        record.U_MEEnable = options.motionCompensation->u ? 1 : 0;
        record.V_MEEnable = options.motionCompensation->v ? 1 : 0;
    }
    if (options.thresholds) {
        record.Y_Threshold = (*options.thresholds)[0];
        record.U_Threshold = (*options.thresholds)[1];
        record.V_Threshold = (*options.thresholds)[2];
    }
    if (options.autoThreshold) {
        record.Y_AutoThreshold = options.autoThreshold->y ? 1 : 0;
        record.U_AutoThreshold = options.autoThreshold->u ? 1 : 0;
        record.V_AutoThreshold = options.autoThreshold->v ? 1 : 0;
    }
}

// Ends in a newline, so the caller can print it as it is.
std::string VersionText() { return std::string("orv-denoise ") + ORV_VERSION + "\n"; }

// A raw string literal, so the text is printed exactly as laid out, including its final newline.
std::string HelpText() {
    return R"(Usage: orv-denoise [OPTIONS] INPUT OUTPUT

Removes noise from video with a motion-compensated recursive temporal filter,
the same engine and settings the plug-in runs inside a TV host, or with the
slower high-quality mode (--mode hq, hq-live). INPUT and
OUTPUT are files or - for standard input/output, so it pipes with ffmpeg:

  ffmpeg -i in.ts -f yuv4mpegpipe -pix_fmt yuv422p - | orv-denoise - - |
      ffmpeg -f yuv4mpegpipe -i - out.mkv

Streams
  YUV4MPEG2 (the default), 8-bit; the output keeps the input's layout and
  header:
    4:2:2  maps exactly onto the filter's packed 4:2:2 frame.
    4:2:0  filtered as it is: each chroma plane at its own size (half width,
           half height), with its own motion search. Chroma the filter leaves
           alone keeps its exact values.
    mono   filtered as it is, luma only.
    4:4:4  converted: down, each horizontal pixel pair is averaged, rounding
           half up; back, both pixels get the pair's value (chroma detail
           across a pair is lost).
  The width must be even.
  Raw frames, with --size WIDTHxHEIGHT --format FORMAT:
    yuyv422  packed 4:2:2, bytes Y0 U Y1 V, rows top to bottom
    bgr24    bytes B G R, rows bottom to top; filtered in 4:2:2 through the
             plug-in's full-range BT.601 conversion and back

Settings (defaults as in a fresh settings file: --mc y --threshold 10,10,10
--auto yuv)
  --mc PLANES          motion compensation on for the planes named (y, u, v in
                       any combination, all, or none); off for the others
  --threshold Y,U,V    noise threshold per plane, 0 to 100 (one value sets all
                       three). A plane with motion compensation and automatic
                       threshold starts from it, then follows the measured noise
  --auto PLANES        automatic threshold for the planes named, off for the
                       others; works on planes with motion compensation only
  --off                processing off: frames pass through the plug-in untouched
  --demo               split view: the upper half filtered, the lower half as it
                       came, a white line between them

High-quality mode (a separate filter; the default --mode plugin is the above)
  --mode MODE          plugin: the plug-in's filter (default); hq: blends each
                       frame with the previous output and the next two frames
                       along half-pixel motion vectors (output lags by two
                       frames); hq-live: the previous output only, no latency
  --noise SIGMA        noise standard deviation in 8-bit levels (0.1 to 100)
                       instead of measuring it from the video; Y,U,V sets
                       each plane apart (0: that plane measured)
  --fields auto|yes|no filter the two fields apart: as the YUV4MPEG2 header's
                       I tag says (auto; raw input: no), or as forced

Output and control
  --stats FILE.csv     per frame and plane: SNR in dB (as the settings dialog
                       shows it, and this frame's own), the threshold in force,
                       the noise level and the scene-change flag
  --frames N           stop after N frames
  --bench              when done, print the time spent in the filter apart from
                       reading, converting and writing (elapsed and processor
                       time) and the frames per second of each
  -q, --quiet          no progress line and no notes
  -h, --help           this text
  --version            the version

A progress line (frames, fps, percentage and time left when the input is a
file) appears on standard error when it is a terminal. Widths that are not a
multiple of 8 leave the rightmost width mod 8 columns unfiltered. Bad or
truncated input stops with one error line and exit status 1 (usage errors: 2);
frames before the fault are written, a partial last frame is not.
)";
}

}  // namespace host
