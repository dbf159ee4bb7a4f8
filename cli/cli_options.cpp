/*
 * Parses the command line into Options and builds the help text, both driven by the core option
 * table plus a fixed set of the command line's own flags. ParseCommandLine walks the arguments
 * once. A flag naming a table row is parsed according to that row's type and stored through
 * row->write into the filter options, while the command line's own flags fill the other fields.
 * After the walk it checks the rules that tie options together: filter applicability, size against
 * format, even width, and exactly two positional arguments. HelpText reads each row's default
 * through row->read on a default-built core::Options and wraps the entries to 79 columns.
 */
#include "cli/cli_options.h"

#include <cstdio>
#include <cstdlib>

#include "orv_version.h"

namespace cli {

namespace {

// A decimal number without sign of at most nine digits.
bool ParseCount(const std::string& text, int64_t& value) {
    // Nine digits keep the value below 10^9, so the loop cannot overflow and the result fits an
    // int once range checks pass. The empty check rejects inputs like "x576".
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// The names accepted by --format; anything else leaves kind untouched and fails.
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

// A plain decimal number (digits and at most one point), or with
// `integral` digits only.
bool ParseNumber(const std::string& text, bool integral, double& value) {
    // At least one digit is required, so "." alone fails while "5." and ".5" pass. Only digits and
    // one point remain at the strtod call, so it reads the whole text.
    if (text.empty() || text.size() > 12) return false;
    size_t digits = 0, dots = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !integral) {
            ++dots;
        } else {
            return false;
        }
    }
    if (digits == 0 || dots > 1) return false;
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

// One number for every plane, or three separated by commas.
bool ParsePerPlane(const std::string& text, const core::OptionRow& row, core::OptionValue& value) {
    // Built in a local, so value is left as it was whenever parsing fails partway.
    core::OptionValue v;
    size_t count = 0, start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double number = 0.0;
        // count == 3 here means a fourth item, so "1,2,3,4" fails. An empty item such as the
        // middle of "1,,2" fails ParseNumber.
        if (count == 3 || !ParseNumber(item, row.integral, number)) return false;
        if (!(number >= row.minimum && number <= row.maximum)) return false;
        v.v[count++] = number;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // One value serves all planes: "4" becomes 4,4,4. Two values such as "1,2" are refused.
    if (count == 1) {
        v.v[1] = v.v[2] = v.v[0];
    } else if (count != 3) {
        return false;
    }
    value = v;
    return true;
}

// words ends with a null pointer. The last join is " or ": {"a", "b", "c"} gives "a, b or c".
std::string Words(const char* const* words, const char* separator) {
    std::string text;
    for (int i = 0; words[i] != nullptr; ++i) {
        if (i > 0) text += words[i + 1] == nullptr ? " or " : separator;
        text += words[i];
    }
    return text;
}

// %g drops trailing zeros: 16 prints as "16" and 2.5 as "2.5".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The row's value as a command line writes it.
std::string ValueText(const core::OptionRow& row, const core::OptionValue& value) {
    switch (row.type) {
        case core::OptionType::kSwitch: return value.v[0] != 0.0 ? "on" : "off";
        case core::OptionType::kChoice: return row.choices[static_cast<int>(value.v[0])];
        case core::OptionType::kPlanes: {
            std::string planes;
            for (int p = 0; p < 3; ++p) {
                // Lists the letter of each plane that is on ("yv"), or "none", in forms
                // ParsePlanes accepts back.
                if (value.v[p] != 0.0) planes += "yuv"[p];
            }
            return planes.empty() ? "none" : planes;
        }
        case core::OptionType::kPerPlane:
            // Equal values print once, the short form ParsePerPlane expands again.
            if (value.v[0] == value.v[1] && value.v[1] == value.v[2]) return Number(value.v[0]);
            return Number(value.v[0]) + "," + Number(value.v[1]) + "," + Number(value.v[2]);
        case core::OptionType::kCount: return Number(value.v[0]);
    }
    return "";
}

// What a row's value must look like, for error messages.
std::string Expected(const core::OptionRow& row) {
    switch (row.type) {
        case core::OptionType::kChoice: return Words(row.choices, ", ");
        case core::OptionType::kPlanes: return "a set of planes (e.g. yuv, y, uv, none)";
        case core::OptionType::kPerPlane:
            return std::string("Y,U,V (or one value for all) with each ") + Number(row.minimum) + " to " +
                   Number(row.maximum) + (row.integral ? "" : " (a decimal number)");
        case core::OptionType::kCount:
            return std::string("a whole number from ") + Number(row.minimum) + " to " + Number(row.maximum);
        case core::OptionType::kSwitch: break;
    }
    return "";
}

// Writes only the entries the row type uses; for choices and counts v[1] and v[2] keep the
// caller's values. Switches take no value text, so they return false here.
bool ParseRowValue(const core::OptionRow& row, const std::string& text, core::OptionValue& value) {
    switch (row.type) {
        case core::OptionType::kChoice:
            for (int i = 0; row.choices[i] != nullptr; ++i) {
                if (text == row.choices[i]) {
                    // A choice is stored as its index in the row's null-terminated choices list.
                    value.v[0] = i;
                    return true;
                }
            }
            return false;
        case core::OptionType::kPlanes: {
            PlaneSet p;
            if (!ParsePlanes(text, p)) return false;
            value.v[0] = p.y;
            value.v[1] = p.u;
            value.v[2] = p.v;
            return true;
        }
        case core::OptionType::kPerPlane: return ParsePerPlane(text, row, value);
        case core::OptionType::kCount: {
            double number = 0.0;
            if (!ParseNumber(text, true, number) || !(number >= row.minimum && number <= row.maximum)) return false;
            value.v[0] = number;
            return true;
        }
        case core::OptionType::kSwitch: break;
    }
    return false;
}

// Linear search of the option table; rows with no cliName cannot be named on the command line. The
// result points into the table.
const core::OptionRow* RowOfFlag(const std::string& flag) {
    for (size_t i = 0; i < core::OptionCount(); ++i) {
        const core::OptionRow& row = core::OptionTable()[i];
        if (row.cliName != nullptr && flag == std::string("--") + row.cliName) return &row;
    }
    return nullptr;
}

// The command line's own options that take a value.
const char* const kValueOptions[] = {"--stats", "--size", "--format", "--frames", "--cpu"};

// Decides whether the following argument is consumed as this flag's value; table switches take
// none.
bool TakesValue(const std::string& name) {
    const core::OptionRow* row = RowOfFlag(name);
    if (row != nullptr) return row->type != core::OptionType::kSwitch;
    for (const char* o : kValueOptions) {
        if (name == o) return true;
    }
    return false;
}

// Which filters a row applies to, for the message that refuses it.
std::string ModesOf(uint32_t filters) {
    std::string modes;
    for (int f = 0; f < 3; ++f) {
        if ((filters & core::FilterBit(static_cast<core::FilterKind>(f))) == 0) continue;
        if (!modes.empty()) modes += " and ";
        modes += core::FilterName(static_cast<core::FilterKind>(f));
    }
    return modes;
}

}  // namespace

// Letters may be in either case and any order ("vY" selects Y and V), but "none" and "all" must be
// lowercase and exact.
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

// Splits at the first 'x'. "1920X1080" fails because the search is case-sensitive, and "1x2x3"
// fails because "2x3" is not all digits.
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

// Fills a local copy, so options is written only on success and error only on failure.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error) {
    Options o;
    std::vector<std::string> positional;
    std::vector<const core::OptionRow*> given;
    bool haveSize = false, optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" (standard input or output) and an empty string count as positional. After "--",
        // every argument does, even one starting with '-'.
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
        // Only long flags take "=value". "-q=1" keeps the whole text as the name and ends as an
        // unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        if (TakesValue(name)) {
            if (!haveValue) {
                if (i + 1 >= args.size()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                // The next argument is taken even if it starts with '-', so "--stats -" sends
                // statistics to standard output.
                value = args[++i];
            }
        } else if (haveValue) {
            error = "option " + name + " takes no value";
            return false;
        }

        if (const core::OptionRow* row = RowOfFlag(name)) {
            core::OptionValue v;
            if (row->type == core::OptionType::kSwitch) {
                // An inverted switch stores 0: giving the flag turns that setting off.
                v.v[0] = row->cliInverted ? 0.0 : 1.0;
            } else if (!ParseRowValue(*row, value, v)) {
                error = name + ": '" + value + "' is not " + Expected(*row);
                return false;
            }
            // A repeated flag overwrites the earlier value and adds the same row to given again.
            row->write(o.filter, v);
            given.push_back(row);
            continue;
        }
        if (name == "--stats") {
            if (value.empty()) {
                error = "--stats needs a file name";
                return false;
            }
            o.statsPath = value;
        } else if (name == "--size") {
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
            // ParseCount caps --frames at nine digits.
            if (!ParseCount(value, o.maxFrames)) {
                error = "--frames: '" + value + "' is not a number of frames";
                return false;
            }
        } else if (name == "--cpu") {
            if (!base::ParseCpuLimit(value.c_str(), o.cpu)) {
                error = "--cpu: '" + value + "' is not c, sse2 or avx2";
                return false;
            }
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

    // Help and version skip every later check, so "--help" with no INPUT or OUTPUT still succeeds.
    if (o.help || o.version) {
        options = o;
        return true;
    }
    // Each filter has options of its own; one given for another filter is a mistake.
    for (const core::OptionRow* row : given) {
        // Checked only after the walk, because the filter kind may be set by an argument that
        // comes after the option.
        if ((row->filters & core::FilterBit(o.filter.filter)) != 0) continue;
        error = std::string("--") + row->cliName + " applies to --mode " + ModesOf(row->filters) + " only";
        return false;
    }
    const bool raw = o.kind != StreamKind::Y4m;
    if (raw && !haveSize) {
        error = "raw input (--format " + std::string(o.kind == StreamKind::Bgr24 ? "bgr24" : "yuyv422") +
                ") needs --size WIDTHxHEIGHT";
        return false;
    }
    if (haveSize && !raw) {
        error = "--size applies to raw input only: add --format yuyv422 or --format bgr24";
        return false;
    }
    // Only yuyv422 is checked for an even width here; bgr24 widths pass this test.
    if (o.kind == StreamKind::Yuyv422 && o.width % 2 != 0) {
        error = "yuyv422 frames need an even width (pixel pairs share chroma), got " + std::to_string(o.width);
        return false;
    }
    // With too many arguments, the message names the first extra one.
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "expected INPUT and OUTPUT (use - for standard input/output)"
                                      : "too many arguments: '" + positional[2] + "'";
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    // Both would write to standard output and interleave their bytes.
    if (o.statsPath == "-" && o.output == "-") {
        error = "--stats - and output - would both write to standard output";
        return false;
    }
    options = o;
    return true;
}

std::string VersionText() { return std::string("orv-denoise ") + ORV_VERSION + "\n"; }

namespace {

// The fixed start of the help; HelpText appends one entry per named table row, then kHelpTail.
const char kHelpHead[] = R"(Usage: orv-denoise [OPTIONS] INPUT OUTPUT

Removes noise from video. By default (--mode hq) each frame is blended with
its neighbours along half-pixel motion vectors; --mode hq-live does the same
without looking ahead, and --mode plugin runs the recursive filter a TV host
runs in the plug-in, byte for byte (it leaves luma alone for about the first
36 frames of a stream while its noise statistics fill). INPUT and OUTPUT are
files or - for standard input/output, so it pipes with ffmpeg:

  ffmpeg -i in.ts -f yuv4mpegpipe -pix_fmt yuv422p - | orv-denoise - - |
      ffmpeg -f yuv4mpegpipe -i - out.mkv

Streams
  YUV4MPEG2 (the default), 8-bit; the output keeps the input's layout and
  header:
    4:2:2  filtered as it is (--mode plugin: through the plug-in's packed
           4:2:2 frame, which it maps onto exactly).
    4:2:0  filtered as it is: each chroma plane at its own size (half width,
           half height). Chroma the filter leaves alone keeps its exact values.
    mono   filtered as it is, luma only.
    4:4:4  converted: down, each horizontal pixel pair is averaged, rounding
           half up; back, both pixels get the pair's value (chroma detail
           across a pair is lost).
  The width must be even.
  Raw frames, with --size WIDTHxHEIGHT --format FORMAT:
    yuyv422  packed 4:2:2, bytes Y0 U Y1 V, rows top to bottom
    bgr24    bytes B G R, rows bottom to top; filtered in 4:2:2 through the
             plug-in's full-range BT.601 conversion and back

Filter (each option names the modes it applies to)
)";

const char kHelpTail[] = R"(
Output and control
  --stats FILE.csv     per frame and plane: SNR in dB (as the settings dialog
                       shows it, and this frame's own), the threshold in force,
                       the noise level and the scene-change flag; in hq and
                       hq-live the SNR and level of the noise level in force
  --frames N           stop after N frames
  --bench              when done, print the time spent in the filter apart from
                       reading, converting and writing (elapsed and processor
                       time) and the frames per second of each
  --cpu c|sse2|avx2    use no kernels wider than these (c: the plain
                       references), to tell a fault of a fast form from one
                       of the rule; the output is the same either way
  -q, --quiet          no progress line and no notes
  -h, --help           this text
  --version            the version

A progress line (frames, fps, percentage and time left when the input is a
file) appears on standard error when it is a terminal. In --mode plugin,
widths that are not a multiple of 8 leave the rightmost width mod 8 columns
unfiltered. Bad or truncated input stops with one error line and exit status
1 (usage errors: 2); frames before the fault are written, a partial last frame
is not.
)";

// `text` wrapped to lines of at most `width` characters, each after `indent`.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
    // Splits on single spaces and starts a new line when the next word would pass width. A word
    // longer than the space left gets a line to itself and is not broken. With indent 23 and width
    // 79, a line holds at most 56 characters.
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// One row's entry: the flag and its value, then the help and the default.
std::string RowHelp(const core::OptionRow& row, const core::Options& defaults) {
    // Help text starts at column 23. A flag shorter than 22 characters is written over the leading
    // spaces of the first wrapped line, keeping at least one space before the text. A longer flag
    // goes on a line of its own.
    constexpr size_t kColumn = 23;
    std::string flag = std::string("  --") + row.cliName;
    if (row.valueName != nullptr) flag += std::string(" ") + row.valueName;
    core::OptionValue value;
    row.read(defaults, value);
    std::string text = row.help;
    // An inverted switch's help is replaced with text describing what giving the flag does.
    if (row.cliInverted) text = "Processing off: frames pass through unchanged";
    text += std::string(" [") + ModesOf(row.filters) + "]";
    // Switches show no default.
    if (row.type != core::OptionType::kSwitch) text += " (default " + ValueText(row, value) + ")";
    std::string entry = Wrap(text, kColumn, 79);
    if (flag.size() + 1 < kColumn) {
        entry.replace(0, flag.size(), flag);
    } else {
        entry = flag + "\n" + entry;
    }
    // Each choice and its help line are indented two columns further than the row's text.
    if (row.type == core::OptionType::kChoice) {
        for (int i = 0; row.choices[i] != nullptr; ++i) {
            entry += Wrap(std::string(row.choices[i]) + ": " + row.choiceHelp[i], kColumn + 2, 79);
        }
    }
    return entry;
}

}  // namespace

// The defaults shown are those of a default-built core::Options.
std::string HelpText() {
    std::string text = kHelpHead;
    const core::Options defaults;
    for (size_t i = 0; i < core::OptionCount(); ++i) {
        const core::OptionRow& row = core::OptionTable()[i];
        if (row.cliName != nullptr) text += RowHelp(row, defaults);
    }
    return text + kHelpTail;
}

}  // namespace cli
