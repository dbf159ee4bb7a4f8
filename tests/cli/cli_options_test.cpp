/*
 * Tests the command-line parser, the help text and the manual page. Accepted command lines are
 * parsed into a fresh Options, and each case's check function then asserts the fields it cares
 * about. Refused command lines must make ParseCommandLine return false with an error that contains
 * a given phrase. The help and manual checks walk core::OptionTable, so every row with a cliName
 * must appear in both texts. Options outside the table are then checked by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/cli_options.h"

namespace cli {
namespace {

// One accepted command line: its arguments and a captureless lambda, stored as a plain function
// pointer, that asserts the parsed Options.
struct GoodCase {
    std::vector<std::string> args;
    void (*check)(const Options&);
};

using core::FilterKind;
using core::FieldChoice;

// Compares a per-plane flag array with y, u and v in that order. Index 0 is Y, 1 is U and 2 is V,
// as the "VU" case shows by giving false, true, true.
bool Planes(const bool (&planes)[3], bool y, bool u, bool v) { return planes[0] == y && planes[1] == u && planes[2] == v; }

TEST(CommandLine, AcceptsWhatUsersAndScriptsWrite) {
    const core::Options defaults;
    const GoodCase cases[] = {
        {{"in.y4m", "out.y4m"},
         [](const Options& o) {
             // With only the two file names every setting keeps its default. maxFrames stays -1
             // when --frames is not given.
             EXPECT_EQ(o.input, "in.y4m");
             EXPECT_EQ(o.output, "out.y4m");
             EXPECT_EQ(o.kind, StreamKind::Y4m);
             // The best filter for files unless told otherwise.
             EXPECT_EQ(o.filter.filter, FilterKind::kQuality);
             EXPECT_TRUE(o.filter.enabled);
             EXPECT_FALSE(o.filter.demo);
             EXPECT_EQ(o.filter.noise[0], 0.0);
             EXPECT_EQ(o.filter.fields, FieldChoice::kAuto);
             EXPECT_EQ(o.maxFrames, -1);
         }},
        {{"--mode", "plugin", "--mc", "yuv", "-", "-"},
         [](const Options& o) {
             // "-" is kept as a literal file name. --mc is only accepted here because --mode
             // plugin is also given, as the refusal cases show.
             EXPECT_TRUE(Planes(o.filter.motionCompensation, true, true, true));
             EXPECT_EQ(o.input, "-");
             EXPECT_EQ(o.output, "-");
         }},
        {{"--mode=plugin", "--mc=y", "a", "b"},
         [](const Options& o) { EXPECT_TRUE(Planes(o.filter.motionCompensation, true, false, false)); }},
        {{"--mode=plugin", "--mc", "none", "a", "b"},
         [](const Options& o) { EXPECT_TRUE(Planes(o.filter.motionCompensation, false, false, false)); }},
        {{"--mode=plugin", "--mc", "VU", "a", "b"},
         [](const Options& o) { EXPECT_TRUE(Planes(o.filter.motionCompensation, false, true, true)); }},
        {{"--mode=plugin", "--auto", "v", "a", "b"},
         [](const Options& o) { EXPECT_TRUE(Planes(o.filter.autoThreshold, false, false, true)); }},
        {{"--mode=plugin", "--threshold", "20,5,0", "a", "b"},
         [](const Options& o) {
             // Three comma-separated values map to Y, U and V. The next case shows that a single
             // value also reaches the V entry.
             EXPECT_EQ(o.filter.threshold[0], 20);
             EXPECT_EQ(o.filter.threshold[1], 5);
             EXPECT_EQ(o.filter.threshold[2], 0);
         }},
        {{"--mode=plugin", "--threshold=100", "a", "b"},
         [](const Options& o) { EXPECT_EQ(o.filter.threshold[2], 100); }},
        {{"--mode=plugin", "--off", "--demo", "--stats", "s.csv", "--frames", "10", "-q", "--bench", "a", "b"},
         [](const Options& o) {
             // Flags that take no value mix freely with valued options, and -q is the short form
             // that sets quiet.
             EXPECT_TRUE(!o.filter.enabled && o.filter.demo && o.quiet && o.bench);
             EXPECT_EQ(o.statsPath, "s.csv");
             EXPECT_EQ(o.maxFrames, 10);
         }},
        {{"--size", "720x576", "--format", "yuyv422", "-", "-"},
         [](const Options& o) {
             // Raw formats take their size from --size, which is split at the x into width and
             // height.
             EXPECT_EQ(o.kind, StreamKind::Yuyv422);
             EXPECT_EQ(o.width, 720);
             EXPECT_EQ(o.height, 576);
         }},
        // BGR24 has no shared chroma in the file, so an odd width is fine.
        {{"--format=bgr24", "--size=721x1", "a", "b"},
         [](const Options& o) {
             EXPECT_EQ(o.kind, StreamKind::Bgr24);
             EXPECT_EQ(o.width, 721);
         }},
        {{"--", "-odd-name.y4m", "out"}, [](const Options& o) { EXPECT_EQ(o.input, "-odd-name.y4m"); }},
        {{"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
        {{"--version", "x"}, [](const Options& o) { EXPECT_TRUE(o.version); }},
        {{"--stats", "-", "a", "out"}, [](const Options& o) { EXPECT_EQ(o.statsPath, "-"); }},
        {{"--cpu", "sse2", "a", "b"}, [](const Options& o) { EXPECT_EQ(o.cpu, base::CpuLimit::kSse2); }},
        {{"--mode", "hq", "--noise", "7.5", "--fields=yes", "a", "b"},
         [](const Options& o) {
             // --mode hq selects the same filter as the default. One --noise number fills every
             // plane, so noise[0] and noise[2] are both 7.5.
             EXPECT_EQ(o.filter.filter, FilterKind::kQuality);
             EXPECT_EQ(o.filter.noise[0], 7.5);
             EXPECT_EQ(o.filter.noise[2], 7.5);
             EXPECT_EQ(o.filter.fields, FieldChoice::kYes);
         }},
        {{"--mode=hq-live", "--off", "--noise", "4,0,2.5", "a", "b"},
         [](const Options& o) {
             // --off keeps the chosen mode and only clears enabled. A three-value --noise keeps
             // each entry separately, zero included.
             EXPECT_EQ(o.filter.filter, FilterKind::kQualityLive);
             EXPECT_FALSE(o.filter.enabled);
             EXPECT_EQ(o.filter.noise[0], 4.0);
             EXPECT_EQ(o.filter.noise[1], 0.0);  // measured
             EXPECT_EQ(o.filter.noise[2], 2.5);
         }},
    };
    (void)defaults;
    // Each case parses into its own Options. SCOPED_TRACE labels any failure inside the check
    // lambda with the joined arguments.
    for (const GoodCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Options o;
        std::string error;
        // ASSERT ends the test at the first refusal and prints the parser's reason.
        ASSERT_TRUE(ParseCommandLine(c.args, o, error)) << error;
        c.check(o);
    }
}

// Reasons are matched as substrings, so a short reason such as "--threshold" accepts any message
// naming that option. "--noise 5 --mode plugin" is refused even though --mode comes later, so the
// checks between options run on the whole line, not as each argument is read.
TEST(CommandLine, RefusesMistakesWithAReason) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "expected INPUT and OUTPUT"},
        {{"a"}, "expected INPUT and OUTPUT"},
        {{"a", "b", "c"}, "too many arguments: 'c'"},
        {{"--mc", "yuvx", "a", "b"}, "--mc: 'yuvx'"},
        {{"--mc", "yy", "a", "b"}, "--mc: 'yy'"},
        {{"--mc=", "a", "b"}, "--mc: ''"},
        {{"--auto", "w", "a", "b"}, "--auto: 'w'"},
        {{"--mc", "yuv", "a", "b"}, "--mc applies to --mode plugin only"},
        {{"--threshold", "101,0,0", "a", "b"}, "--threshold"},
        {{"--threshold", "1,2", "a", "b"}, "--threshold"},
        {{"--threshold", "1,2,3,4", "a", "b"}, "--threshold"},
        {{"--threshold", "10,,10", "a", "b"}, "--threshold"},
        {{"--threshold", "-1,0,0", "a", "b"}, "--threshold"},
        {{"--threshold", "a,b,c", "a", "b"}, "--threshold"},
        {{"--size", "720x576", "a", "b"}, "--size applies to raw input only"},
        {{"--size", "720x576", "--format", "y4m", "a", "b"}, "--size applies to raw input only"},
        {{"--format", "yuyv422", "a", "b"}, "needs --size"},
        {{"--format", "yuyv422", "--size", "719x576", "a", "b"}, "even width"},
        {{"--format", "bgr24", "--size", "0x576", "a", "b"}, "--size: '0x576'"},
        {{"--format", "bgr24", "--size", "720x", "a", "b"}, "--size: '720x'"},
        {{"--format", "bgr24", "--size", "720*576", "a", "b"}, "--size: '720*576'"},
        {{"--format", "bgr24", "--size", "16385x16", "a", "b"}, "--size: '16385x16'"},
        {{"--format", "rgb", "a", "b"}, "--format: 'rgb'"},
        {{"--frames", "-3", "a", "b"}, "--frames: '-3'"},
        {{"--bogus", "a", "b"}, "unknown option '--bogus'"},
        {{"-x", "a", "b"}, "unknown option '-x'"},
        {{"a", "b", "--mc"}, "option --mc needs a value"},
        {{"--off=1", "a", "b"}, "option --off takes no value"},
        {{"--stats", "", "a", "b"}, "--stats needs a file name"},
        {{"--stats", "-", "a", "-"}, "both write to standard output"},
        {{"--mode", "best", "a", "b"}, "--mode: 'best'"},
        {{"--cpu", "mmx", "a", "b"}, "--cpu: 'mmx' is not c, sse2 or avx2"},
        {{"--noise", "1,2", "--mode", "hq", "a", "b"}, "--noise: '1,2'"},
        {{"--noise", "100.5", "--mode", "hq", "a", "b"}, "--noise: '100.5'"},
        {{"--noise", "-2", "--mode", "hq", "a", "b"}, "--noise: '-2'"},
        {{"--noise", "1e1", "--mode", "hq", "a", "b"}, "--noise: '1e1'"},
        {{"--noise", "5", "--mode", "plugin", "a", "b"}, "--noise applies to --mode hq and hq-live only"},
        {{"--fields", "no", "--mode", "plugin", "a", "b"}, "--fields applies to --mode hq and hq-live only"},
        {{"--fields", "top", "--mode", "hq", "a", "b"}, "--fields: 'top'"},
        {{"--mode", "hq-live", "--mc", "yuv", "a", "b"}, "applies to --mode plugin only"},
        {{"--mode", "hq", "--demo", "a", "b"}, "applies to --mode plugin only"},
    };
    // Every case must fail, and its error must contain the reason. A fresh Options and error
    // string per case keep earlier cases from leaking in.
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Options o;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, o, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The help text is checked against the same option table as the manual page, plus fixed strings
// for options and formats that only the command line has.
TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = HelpText();
    // Every row of the option table that the command line takes, with its default.
    for (size_t i = 0; i < core::OptionCount(); ++i) {
        const core::OptionRow& row = core::OptionTable()[i];
        // Rows with a null cliName are settings the command line does not take, so the help need
        // not show them.
        if (row.cliName != nullptr) EXPECT_NE(help.find(std::string("--") + row.cliName), std::string::npos) << row.name;
    }
    EXPECT_NE(help.find("--mode MODE"), std::string::npos);
    EXPECT_NE(help.find("(default hq)"), std::string::npos);
    EXPECT_NE(help.find("--threshold Y[,U,V]"), std::string::npos);
    EXPECT_NE(help.find("(default y)"), std::string::npos);  // --mc as a fresh settings file has it
    // Each string must appear verbatim, including the argument placeholders and the chroma layout
    // names.
    for (const char* option : {"--cpu c|sse2|avx2", "--stats FILE.csv",
                               "--size WIDTHxHEIGHT", "--format", "yuyv422", "bgr24", "--frames N", "--bench", "--quiet",
                               "--help", "--version", "4:2:0", "4:4:4"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// The manual page is written by hand; every option the program takes must be in it.
TEST(CommandLine, ManualPageNamesEveryOption) {
    // ORV_MAN_PAGE is a path macro defined outside this file. A missing page fails the test here
    // rather than reporting every option absent.
    std::ifstream file(ORV_MAN_PAGE);
    ASSERT_TRUE(file) << ORV_MAN_PAGE;
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // roff writes a dash as "\-".
    auto named = [&page](const std::string& option) {
        // For example, "--size" becomes "\-\-size", which must follow a .B, .BI or .BR macro and a
        // space.
        std::string roff;
        for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        return page.find(".B " + roff) != std::string::npos || page.find(".BI " + roff) != std::string::npos ||
               page.find(".BR " + roff) != std::string::npos;
    };
    for (size_t i = 0; i < core::OptionCount(); ++i) {
        const core::OptionRow& row = core::OptionTable()[i];
        if (row.cliName != nullptr) EXPECT_TRUE(named(std::string("--") + row.cliName)) << row.cliName;
    }
    // These options are checked by name in addition to the table rows.
    for (const char* option : {"--size", "--format", "--stats", "--frames", "--bench", "--cpu", "--version"}) {
        EXPECT_TRUE(named(option)) << option;
    }
}

}  // namespace
}  // namespace cli
