/*
 * Exercises the host's command-line parser through ParseCommandLine, ApplyToRecord and HelpText.
 * Each accepted argument list is parsed into a fresh Options and checked by its own lambda. Each
 * refused list must make the parser return false and leave an error string containing a given
 * fragment. Another test applies parsed options to a settings record to confirm that only the
 * named fields change. The last test searches the help text for every option spelling.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/cli_options.h"

namespace host {
namespace {

// One accepted command line: the arguments to parse and the checks to run on the resulting
// Options.
struct GoodCase {
    std::vector<std::string> args;
    // Only captureless lambdas convert to this pointer type, so a check can use nothing but the
    // Options it is given.
    void (*check)(const Options&);
};

TEST(CommandLine, AcceptsWhatUsersAndScriptsWrite) {
    const GoodCase cases[] = {
        {{"in.y4m", "out.y4m"},
         [](const Options& o) {
             EXPECT_EQ(o.input, "in.y4m");
             EXPECT_EQ(o.output, "out.y4m");
             EXPECT_EQ(o.kind, StreamKind::Y4m);
             // With only INPUT and OUTPUT given, the optional plane settings stay empty and every
             // flag stays false; -1 is the frame count left when --frames is absent.
             EXPECT_FALSE(o.motionCompensation || o.thresholds || o.autoThreshold || o.off || o.demo);
             EXPECT_EQ(o.maxFrames, -1);
         }},
        {{"--mc", "yuv", "-", "-"},
         [](const Options& o) {
             // PlaneSet lists Y, U, V in that order. The cases below show that letters may come in
             // any order or case ("VU" gives U and V) and that "none" gives an empty set.
             EXPECT_EQ(*o.motionCompensation, (PlaneSet{true, true, true}));
             EXPECT_EQ(o.input, "-");
             EXPECT_EQ(o.output, "-");
         }},
        {{"--mc=y", "a", "b"}, [](const Options& o) { EXPECT_EQ(*o.motionCompensation, (PlaneSet{true, false, false})); }},
        {{"--mc", "none", "a", "b"}, [](const Options& o) { EXPECT_EQ(*o.motionCompensation, PlaneSet{}); }},
        {{"--mc", "VU", "a", "b"}, [](const Options& o) { EXPECT_EQ(*o.motionCompensation, (PlaneSet{false, true, true})); }},
        {{"--auto", "all", "a", "b"}, [](const Options& o) { EXPECT_EQ(*o.autoThreshold, (PlaneSet{true, true, true})); }},
        {{"--threshold", "20,5,0", "a", "b"},
         [](const Options& o) { EXPECT_EQ(*o.thresholds, (std::array<int32_t, 3>{20, 5, 0})); }},
        {{"--threshold=100", "a", "b"},
         [](const Options& o) { EXPECT_EQ(*o.thresholds, (std::array<int32_t, 3>{100, 100, 100})); }},
        {{"--off", "--demo", "--stats", "s.csv", "--frames", "10", "-q", "--bench", "a", "b"},
         [](const Options& o) {
             // Flags and valued options mix freely before the two positional arguments.
             EXPECT_TRUE(o.off && o.demo && o.quiet && o.bench);
             EXPECT_EQ(o.statsPath, "s.csv");
             EXPECT_EQ(o.maxFrames, 10);
         }},
        {{"--size", "720x576", "--format", "yuyv422", "-", "-"},
         [](const Options& o) {
             // The size splits at the x into width 720 and height 576, and a raw format replaces
             // the default Y4m kind.
             EXPECT_EQ(o.kind, StreamKind::Yuyv422);
             EXPECT_EQ(o.width, 720);
             EXPECT_EQ(o.height, 576);
         }},
        // BGR24 has no shared chroma in the file, so an odd width is fine.
        {{"--format=bgr24", "--size=721x1", "a", "b"},
         [](const Options& o) {
             // The same odd width with yuyv422 is refused with "even width" in the next test.
             EXPECT_EQ(o.kind, StreamKind::Bgr24);
             EXPECT_EQ(o.width, 721);
         }},
        {{"--", "-odd-name.y4m", "out"}, [](const Options& o) { EXPECT_EQ(o.input, "-odd-name.y4m"); }},
        {{"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
        {{"--version", "x"}, [](const Options& o) { EXPECT_TRUE(o.version); }},
        {{"--stats", "-", "a", "out"}, [](const Options& o) { EXPECT_EQ(o.statsPath, "-"); }},
        {{"a", "b"},
         [](const Options& o) {
             // Without --mode the mode is plugin, all three noise sigmas are zero and field
             // handling is automatic.
             EXPECT_EQ(o.mode, FilterMode::kPlugin);
             EXPECT_EQ(o.noiseSigma, (std::array<double, 3>{}));
             EXPECT_EQ(o.fields, FieldChoice::kAuto);
         }},
        {{"--mode", "hq", "--noise", "7.5", "--fields=yes", "a", "b"},
         [](const Options& o) {
             // A single --noise value is copied to every plane, so 7.5 becomes {7.5, 7.5, 7.5}; a
             // comma list gives one value per plane, as in 6,0,4.5.
             EXPECT_EQ(o.mode, FilterMode::kQuality);
             EXPECT_EQ(o.noiseSigma, (std::array<double, 3>{7.5, 7.5, 7.5}));
             EXPECT_EQ(o.fields, FieldChoice::kYes);
         }},
        {{"--mode=hq-live", "--off", "--noise", "0.1", "a", "b"},
         [](const Options& o) {
             EXPECT_EQ(o.mode, FilterMode::kQualityLive);
             EXPECT_TRUE(o.off);
             // 0.1 is accepted while 0 is refused, so the noise range is open at zero.
             EXPECT_EQ(o.noiseSigma, (std::array<double, 3>{0.1, 0.1, 0.1}));
         }},
        {{"--mode", "hq", "--noise=6,0,4.5", "a", "b"},
         [](const Options& o) { EXPECT_EQ(o.noiseSigma, (std::array<double, 3>{6.0, 0.0, 4.5})); }},
        {{"--mode", "plugin", "--mc", "yuv", "a", "b"}, [](const Options& o) { EXPECT_EQ(o.mode, FilterMode::kPlugin); }},
    };
    for (const GoodCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // The joined arguments label any failure with the command line that caused it.
        SCOPED_TRACE(joined);
        Options o;
        std::string error;
        // ASSERT returns from the whole test, so a check never runs on a failed parse, but the
        // cases after it are then skipped.
        ASSERT_TRUE(ParseCommandLine(c.args, o, error)) << error;
        c.check(o);
    }
}

TEST(CommandLine, RefusesMistakesWithAReason) {
    const struct {
        std::vector<std::string> args;
        // The reason is only a fragment searched for in the error, so the wording around it may
        // change. The threshold cases show that exactly one or three whole numbers from 0 to 100
        // are allowed. The size cases show that 16385 is too large.
        const char* reason;
    } cases[] = {
        {{}, "expected INPUT and OUTPUT"},
        {{"a"}, "expected INPUT and OUTPUT"},
        {{"a", "b", "c"}, "too many arguments: 'c'"},
        {{"--mc", "yuvx", "a", "b"}, "--mc: 'yuvx'"},
        {{"--mc", "yy", "a", "b"}, "--mc: 'yy'"},
        {{"--mc=", "a", "b"}, "--mc: ''"},
        {{"--auto", "w", "a", "b"}, "--auto: 'w'"},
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
        {{"--noise", "0", "--mode", "hq", "a", "b"}, "--noise: '0'"},
        {{"--noise", "100.5", "--mode", "hq", "a", "b"}, "--noise: '100.5'"},
        {{"--noise", "-2", "--mode", "hq", "a", "b"}, "--noise: '-2'"},
        {{"--noise", "1e1", "--mode", "hq", "a", "b"}, "--noise: '1e1'"},
        {{"--noise", "5,5", "--mode", "hq", "a", "b"}, "--noise: '5,5'"},
        {{"--noise", "5,,5", "--mode", "hq", "a", "b"}, "--noise: '5,,5'"},
        {{"--noise", "5", "a", "b"}, "apply to --mode hq and hq-live only"},
        {{"--fields", "no", "a", "b"}, "apply to --mode hq and hq-live only"},
        {{"--fields", "top", "--mode", "hq", "a", "b"}, "--fields: 'top'"},
        {{"--mode", "hq-live", "--mc", "yuv", "a", "b"}, "apply to --mode plugin only"},
        {{"--mode", "hq", "--demo", "a", "b"}, "apply to --mode plugin only"},
    };
    // EXPECT rather than ASSERT keeps the loop going, so every refusal is checked even after one
    // fails.
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Options o;
        std::string error;
        // Order does not save a mode-dependent option: "--noise 5" alone fails on the mode rule,
        // while "--noise 0 --mode hq" fails on the value. The mode checks therefore run after all
        // arguments are read.
        EXPECT_FALSE(ParseCommandLine(c.args, o, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(CommandLine, OptionsChangeOnlyTheSettingsNamed) {
    // The record is zero-initialised and then given non-zero values, so any field that
    // ApplyToRecord wrongly writes shows up in the comparison.
    settings::SettingsRecord defaults{};
    defaults.ProcEnable = 1;
    defaults.Y_MEEnable = 1;
    defaults.Y_Threshold = defaults.U_Threshold = defaults.V_Threshold = 10;
    defaults.Y_AutoThreshold = defaults.U_AutoThreshold = defaults.V_AutoThreshold = 1;

    Options o;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"a", "b"}, o, error));
    settings::SettingsRecord r = defaults;
    ApplyToRecord(o, r);
    // Options that were not named must leave the record byte-identical.
    EXPECT_EQ(0, std::memcmp(&r, &defaults, sizeof r));

    // The same Options object is parsed into again, so this case also shows the earlier
    // positional-only parse leaves nothing that hides these settings.
    ASSERT_TRUE(ParseCommandLine({"--mc", "uv", "--threshold", "7,8,9", "--auto", "v", "--off", "a", "b"}, o, error));
    r = defaults;
    ApplyToRecord(o, r);
    // --off clears ProcEnable even though the default was 1.
    EXPECT_EQ(r.ProcEnable, 0u);
    // --mc uv clears Y_MEEnable, so the listed planes replace the record's planes rather than
    // being added to them.
    EXPECT_EQ(r.Y_MEEnable, 0u);
    EXPECT_EQ(r.U_MEEnable, 1u);
    EXPECT_EQ(r.V_MEEnable, 1u);
    // Threshold values map in order to Y, U and V.
    EXPECT_EQ(r.Y_Threshold, 7);
    EXPECT_EQ(r.U_Threshold, 8);
    EXPECT_EQ(r.V_Threshold, 9);
    // --auto v likewise switches Y and U off and keeps only V.
    EXPECT_EQ(r.Y_AutoThreshold, 0u);
    EXPECT_EQ(r.U_AutoThreshold, 0u);
    EXPECT_EQ(r.V_AutoThreshold, 1u);
}

TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = HelpText();
    // Placeholders are part of each search string, so the help must show "--mc PLANES" and similar
    // spellings, both raw formats and the 4:2:0 and 4:4:4 layouts.
    for (const char* option : {"--mc PLANES", "--threshold Y,U,V", "--auto PLANES", "--off", "--demo", "--stats FILE.csv",
                               "--size WIDTHxHEIGHT", "--format", "yuyv422", "bgr24", "--frames N", "--bench", "--quiet",
                               "--help", "--version", "4:2:0", "4:4:4"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace host
