// Runs the built orv-denoise on small generated clips, the way scripts use it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/chroma.h"

namespace cli {
namespace {

// Each test runs in its own directory made by mkdtemp under /tmp, and TearDown removes the whole
// directory. Path builds every file name inside it.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern holds the created directory's name
        // afterwards.
        char pattern[] = "/tmp/orv-denoise-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The directory name is single-quoted for the shell. The result of the removal is not checked.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs orv-denoise with `args` (shell words); stdin from `in`, stdout and
    // stderr into files. Returns the exit status, or 128 + signal.
    int Run(const std::string& args, const std::string& in = "/dev/null", const std::string& out = "/dev/null") {
        // args is pasted unquoted, so callers single-quote any paths they pass. stderr always goes
        // to the same file and is overwritten by each Run, so Stderr() shows only the most recent
        // run.
        const std::string cmd = std::string(ORV_DENOISE_PATH) + " " + args + " < '" + in + "' > '" + out + "' 2> '" +
                                Path("stderr") + "'";
        int status = std::system(cmd.c_str());
        // std::system returns a wait status. A signal is mapped to 128 + signal, the way shells
        // report it; otherwise the program's exit code is returned.
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }
    std::string Stderr() const { return Read(Path("stderr")); }

    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream f(path, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir_;
};

// Planar 4:2:2 frames of a moving ramp with fixed-seed noise.
std::vector<std::vector<uint8_t>> NoisyPlanar422(int w, int h, int frames) {
    // The fixed seed makes every call produce the same frames, so outputs can be compared between
    // runs and across tests.
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 6.0);
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < frames; ++f) {
        // Samples are written in planar order: w*h luma, then a w/2 by h U plane, then V. For
        // example, luma at x=10, y=3 in frame 0 is 60 + 20 + 3 = 83 plus noise, and the + f shifts
        // the ramp one pixel per frame.
        std::vector<uint8_t> planar(PlanarFrameBytes(Chroma::k422, w, h));
        size_t i = 0;
        auto put = [&](double v) {
            v += noise(rng);
            // The value is clamped to 0..255 before the cast because converting an out-of-range
            // double to uint8_t is undefined.
            planar[i++] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put(60 + 2.0 * ((x + f) % 64) + y);
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w / 2; ++x) put(128 + (c ? 20 : -20) + x % 8);
        out.push_back(planar);
    }
    return out;
}

std::string Y4m(const std::string& header, const std::vector<std::vector<uint8_t>>& frames) {
    // Each frame gets a bare "FRAME\n" line with no frame parameters.
    std::string s = header + "\n";
    for (const auto& f : frames) s += "FRAME\n" + std::string(f.begin(), f.end());
    return s;
}

std::string Yuyv(int w, int h, const std::vector<std::vector<uint8_t>>& frames) {
    std::string s;
    for (const auto& f : frames) {
        std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 2);
        // The packed form takes 2 bytes per pixel, so w*h*2 per frame.
        PlanarToPacked(Chroma::k422, w, h, f.data(), packed.data());
        s.append(packed.begin(), packed.end());
    }
    return s;
}

uint64_t Fnv1a(const std::string& bytes) {
    // 64-bit FNV-1a: each byte is xored in, then the hash is multiplied by the FNV prime, wrapping
    // modulo 2^64.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The frames of a 4:2:2 run, as 4:2:2 planar YUV4MPEG2 frames without their FRAME lines.
std::vector<std::string> FramesOf(const std::string& y4m, size_t frameBytes) {
    std::vector<std::string> frames;
    // The search skips the header line. Every frame line is then taken to be exactly "FRAME\n",
    // which holds for the streams these tests write and read back.
    size_t at = y4m.find('\n') + 1;
    while (at < y4m.size()) {
        at += 6;  // "FRAME\n"
        // A short last frame yields whatever bytes remain, since substr stops at the end of the
        // string.
        frames.push_back(y4m.substr(at, frameBytes));
        at += frameBytes;
    }
    return frames;
}

constexpr int kW = 48, kH = 32, kFrames = 6;
// 48*32*2 = 3072 bytes per packed YUYV frame.
constexpr size_t kPacked = static_cast<size_t>(kW) * kH * 2;

TEST_F(EndToEnd, RawFramesFromStdinToStdoutMatchTheSameClipAsY4m) {
    const auto frames = NoisyPlanar422(kW, kH, kFrames);
    Write(Path("in.yuyv"), Yuyv(kW, kH, frames));
    Write(Path("in.y4m"), Y4m("YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C422", frames));

    // The raw clip goes through stdin and stdout.
    ASSERT_EQ(Run("--mode plugin --size 48x32 --format yuyv422 - -", Path("in.yuyv"), Path("out.yuyv")), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");  // not a terminal: no progress line
    const std::string raw = Read(Path("out.yuyv"));
    ASSERT_EQ(raw.size(), kPacked * kFrames);
    EXPECT_NE(raw, Read(Path("in.yuyv")));  // the noise was filtered

    // The same frames as a Y4M file must give the same pictures, and the header is copied
    // unchanged: Y4m(header, {}) is just the header line.
    ASSERT_EQ(Run("--mode plugin '" + Path("in.y4m") + "' -", "/dev/null", Path("out.y4m")), 0) << Stderr();
    EXPECT_EQ(Read(Path("out.y4m")), Y4m("YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C422", {}) + [&] {
        // The filtered raw frames, back in planar 4:2:2 with FRAME lines.
        std::string s;
        for (int f = 0; f < kFrames; ++f) {
            std::vector<uint8_t> planar(PlanarFrameBytes(Chroma::k422, kW, kH));
            // Each packed output frame starts at f * kPacked and is converted back to planar for
            // the comparison.
            PackedToPlanar(Chroma::k422, kW, kH, reinterpret_cast<const uint8_t*>(raw.data()) + f * kPacked,
                           planar.data());
            s += "FRAME\n" + std::string(planar.begin(), planar.end());
        }
        return s;
    }());
}

TEST_F(EndToEnd, SettingsAndSplitViewReachTheFilter) {
    const auto frames = NoisyPlanar422(kW, kH, kFrames);
    const std::string in = Yuyv(kW, kH, frames);
    Write(Path("in.yuyv"), in);
    const std::string raw = "--mode plugin --size 48x32 --format yuyv422 - -";

    ASSERT_EQ(Run(raw + " --off", Path("in.yuyv"), Path("off")), 0) << Stderr();
    // With --off the packed stream comes back byte for byte.
    EXPECT_EQ(Read(Path("off")), in);

    ASSERT_EQ(Run(raw + " --mc yuv --threshold 30,30,30 --auto none", Path("in.yuyv"), Path("a")), 0) << Stderr();
    ASSERT_EQ(Run(raw + " --mc none --threshold 30,30,30 --auto none", Path("in.yuyv"), Path("b")), 0) << Stderr();
    // Setting --mc must change the output; otherwise the option would not be reaching the filter.
    EXPECT_NE(Read(Path("a")), Read(Path("b")));

    // Split view: below the two marker rows (15 and 16) every frame is the input.
    ASSERT_EQ(Run(raw + " --demo", Path("in.yuyv"), Path("demo")), 0) << Stderr();
    const std::string demo = Read(Path("demo"));
    ASSERT_EQ(demo.size(), in.size());
    // One packed row is 48 * 2 = 96 bytes. Rows 17 to 31 (15 rows from byte 17*96) must equal the
    // input, and rows 0 to 14 must differ; frame 0 is not checked.
    const size_t row = kW * 2;
    for (int f = 1; f < kFrames; ++f) {
        EXPECT_EQ(demo.substr(f * kPacked + 17 * row, 15 * row), in.substr(f * kPacked + 17 * row, 15 * row));
        EXPECT_NE(demo.substr(f * kPacked, 15 * row), in.substr(f * kPacked, 15 * row));
    }
}

TEST_F(EndToEnd, StatsHaveARowPerFrameAndPlane) {
    Write(Path("in.y4m"), Y4m("YUV4MPEG2 W48 H32 C422", NoisyPlanar422(kW, kH, kFrames)));
    // --mc yu leaves V without motion compensation, and the output is thrown away into /dev/null.
    ASSERT_EQ(Run("--mode plugin --mc yu --stats '" + Path("s.csv") + "' '" + Path("in.y4m") + "' /dev/null"), 0) << Stderr();
    std::istringstream csv(Read(Path("s.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,plane,snr_db,frame_snr_db,threshold,noise_level,scene_change");
    int rows = 0;
    while (std::getline(csv, line)) {
        // Row n, counted from 0, is frame n/3 + 1 and plane "YUV"[n % 3]; for example, row 4 is
        // frame 2, plane U.
        const int frame = rows / 3 + 1;
        const char plane = "YUV"[rows % 3];
        SCOPED_TRACE(line);
        // rfind from position 0 returning 0 means the line starts with that prefix.
        EXPECT_EQ(line.rfind(std::to_string(frame) + "," + plane + ",", 0), 0u);
        // V has no motion compensation, so it is not analysed.
        EXPECT_EQ(line.find(",,") != std::string::npos, plane == 'V');
        ++rows;
    }
    EXPECT_EQ(rows, 3 * kFrames);
}

TEST_F(EndToEnd, OtherLayoutsComeBackInTheirOwnForm) {
    // Unfiltered 4:2:0 comes back exactly; BGR24 passes untouched with processing off and keeps its size with it on.
    std::string y420 = "YUV4MPEG2 W48 H31 C420jpeg\n";
    std::mt19937 rng(5);
    for (int f = 0; f < 3; ++f) {
        y420 += "FRAME\n";
        for (size_t i = 0; i < PlanarFrameBytes(Chroma::k420, 48, 31); ++i) y420.push_back(static_cast<char>(rng()));
    }
    Write(Path("in.y4m"), y420);
    ASSERT_EQ(Run("--mode plugin --off - -", Path("in.y4m"), Path("out.y4m")), 0) << Stderr();
    EXPECT_EQ(Read(Path("out.y4m")), y420);
    ASSERT_EQ(Run("--mode plugin - -", Path("in.y4m"), Path("out.y4m")), 0) << Stderr();
    EXPECT_EQ(Read(Path("out.y4m")).size(), y420.size());

    // Two 41x16 BGR24 frames at 3 bytes per pixel.
    std::string bgr(static_cast<size_t>(41) * 16 * 3 * 2, '\0');
    for (char& c : bgr) c = static_cast<char>(rng());
    Write(Path("in.bgr"), bgr);
    ASSERT_EQ(Run("--mode plugin --off --size 41x16 --format bgr24 - -", Path("in.bgr"), Path("out.bgr")), 0) << Stderr();
    EXPECT_EQ(Read(Path("out.bgr")), bgr);
    ASSERT_EQ(Run("--mode plugin --size 41x16 --format bgr24 - -", Path("in.bgr"), Path("out.bgr")), 0) << Stderr();
    EXPECT_EQ(Read(Path("out.bgr")).size(), bgr.size());
    // 41 = 5 * 8 + 1, so one column is left outside the filter's 8-pixel groups and the program
    // reports it.
    EXPECT_NE(Stderr().find("note: width 41 is not a multiple of 8: the rightmost 1 columns"), std::string::npos);
}

// The plug-in's filter is fixed to the bit: 40 frames (enough for the
// motion-compensated filter to start) give the bytes they always gave, in
// the packed and in the planar path, however the stream is marked.
TEST_F(EndToEnd, ThePluginFilterIsUnchanged) {
    // 96x64 4:2:2 frames are also converted through the packed form into 4:2:0 planar, so the two
    // inputs carry the same luma.
    const auto frames = NoisyPlanar422(96, 64, 40);
    Write(Path("in422.y4m"), Y4m("YUV4MPEG2 W96 H64 F25:1 It A1:1 C422", frames));
    std::vector<std::vector<uint8_t>> frames420;
    for (const auto& f : frames) {
        std::vector<uint8_t> packed(96 * 64 * 2), planar(PlanarFrameBytes(Chroma::k420, 96, 64));
        PlanarToPacked(Chroma::k422, 96, 64, f.data(), packed.data());
        PackedToPlanar(Chroma::k420, 96, 64, packed.data(), planar.data());
        frames420.push_back(planar);
    }
    Write(Path("in420.y4m"), Y4m("YUV4MPEG2 W96 H64 F25:1 Ip A1:1 C420jpeg", frames420));
    const struct {
        const char* input;
        const char* options;
        uint64_t digest;  // of the whole output, as the filter has always made it
    } runs[] = {
        {"in422.y4m", "--mode plugin", 0x9f62ddd201a423f6ull},
        {"in422.y4m", "--mode plugin --mc yuv --threshold 20 --auto none", 0x4aa7d48585d91637ull},
        {"in420.y4m", "--mode plugin --mc yuv", 0x60c99ef49e7e487dull},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.input) + " " + run.options);
        const std::string in = "'" + Path(run.input) + "' ";
        // The options are pasted before the quoted input and output paths.
        ASSERT_EQ(Run(std::string(run.options) + " " + in + "'" + Path("plugin") + "'"), 0) << Stderr();
        const std::string out = Read(Path("plugin"));
        // On a mismatch the new digest is printed in hex.
        EXPECT_EQ(Fnv1a(out), run.digest) << std::hex << "0x" << Fnv1a(out) << " instead";
        // The plain references give the same bytes as the fast forms.
        ASSERT_EQ(Run(std::string(run.options) + " --cpu c " + in + "'" + Path("scalar") + "'"), 0) << Stderr();
        EXPECT_EQ(Read(Path("scalar")), out);
    }
}

TEST_F(EndToEnd, HighQualityModesKeepEveryFrameInEveryLayout) {
    constexpr int kCount = 9;
    const auto frames = NoisyPlanar422(kW, kH, kCount);
    // 16 + 8 + 8 bytes per pixel row: 48*32 + 2*24*32 = 3072 bytes per planar frame.
    const size_t planarBytes = PlanarFrameBytes(Chroma::k422, kW, kH);
    Write(Path("in.y4m"), Y4m("YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C422", frames));
    // it.y4m has the same frames under an "It" (top field first) header, and in.y4m is marked
    // progressive with "Ip".
    Write(Path("it.y4m"), Y4m("YUV4MPEG2 W48 H32 F25:1 It A1:1 C422", frames));
    Write(Path("in.yuyv"), Yuyv(kW, kH, frames));
    for (const char* mode : {"hq", "hq-live"}) {
        SCOPED_TRACE(mode);
        const std::string m = std::string("--mode ") + mode + " ";
        ASSERT_EQ(Run(m + "'" + Path("in.y4m") + "' '" + Path("out.y4m") + "'"), 0) << Stderr();
        const std::vector<std::string> out = FramesOf(Read(Path("out.y4m")), planarBytes);
        ASSERT_EQ(out.size(), static_cast<size_t>(kCount));  // the look-ahead's last frames too
        // Filtered, but for the live form's first frame: nothing to measure the noise against yet.
        for (int f = std::string(mode) == "hq-live" ? 1 : 0; f < kCount; ++f) {
            EXPECT_TRUE(out[f] != std::string(frames[f].begin(), frames[f].end())) << "frame " << f;
        }

        // Raw packed frames give the same pictures as the planar stream.
        ASSERT_EQ(Run(m + "--size 48x32 --format yuyv422 - -", Path("in.yuyv"), Path("out.yuyv")), 0) << Stderr();
        // The raw run reads stdin and writes stdout.
        const std::string raw = Read(Path("out.yuyv"));
        ASSERT_EQ(raw.size(), kPacked * kCount);
        for (int f = 0; f < kCount; ++f) {
            std::vector<uint8_t> planar(planarBytes);
            PackedToPlanar(Chroma::k422, kW, kH, reinterpret_cast<const uint8_t*>(raw.data()) + f * kPacked,
                           planar.data());
            EXPECT_TRUE(std::string(planar.begin(), planar.end()) == out[f]) << "frame " << f;
        }

        // Fields: as the header says, or as forced.
        ASSERT_EQ(Run(m + "'" + Path("it.y4m") + "' '" + Path("fields.y4m") + "'"), 0) << Stderr();
        ASSERT_EQ(Run(m + "--fields no '" + Path("it.y4m") + "' '" + Path("whole.y4m") + "'"), 0) << Stderr();
        ASSERT_EQ(Run(m + "--fields yes '" + Path("in.y4m") + "' '" + Path("forced.y4m") + "'"), 0) << Stderr();
        const std::vector<std::string> fields = FramesOf(Read(Path("fields.y4m")), planarBytes);
        EXPECT_TRUE(fields != out);
        EXPECT_TRUE(FramesOf(Read(Path("whole.y4m")), planarBytes) == out);
        EXPECT_TRUE(FramesOf(Read(Path("forced.y4m")), planarBytes) == fields);

        // A frame limit still lets the held frames out; the statistics follow the frames written.
        ASSERT_EQ(Run(m + "--frames 5 --stats '" + Path("s.csv") + "' '" + Path("in.y4m") + "' '" + Path("five.y4m") + "'"),
                  0)
            << Stderr();
        EXPECT_EQ(FramesOf(Read(Path("five.y4m")), planarBytes).size(), 5u);
        const std::string csv = Read(Path("s.csv"));
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 5);
        EXPECT_NE(csv.find("\n5,Y,"), std::string::npos);
    }
}

TEST_F(EndToEnd, BadInputStopsWithOneLineAndKeepsWholeFrames) {
    const auto frames = NoisyPlanar422(kW, kH, 3);
    const std::string whole = Y4m("YUV4MPEG2 W48 H32 C422", frames);
    Write(Path("cut.y4m"), whole.substr(0, whole.size() - 100));
    // Data errors exit with 1, while the bad-option case at the end exits with 2.
    EXPECT_EQ(Run("- -", Path("cut.y4m"), Path("out.y4m")), 1);
    EXPECT_EQ(Stderr(), "orv-denoise: standard input: frame 3 is truncated (" +
                            std::to_string(frames[2].size() - 100) + " of " + std::to_string(frames[2].size()) +
                            " bytes); it was not written\n");
    // The output keeps the first two frames: the whole stream minus frame 3's "FRAME\n" (6 bytes)
    // and its samples.
    const size_t twoFrames = whole.size() - (6 + frames[2].size());
    EXPECT_EQ(Read(Path("out.y4m")).size(), twoFrames);

    Write(Path("text.y4m"), "hello\n");
    // A file that is not a YUV4MPEG2 stream is refused before any output file is created.
    EXPECT_EQ(Run("'" + Path("text.y4m") + "' '" + Path("none.y4m") + "'"), 1);
    EXPECT_NE(Stderr().find("not a YUV4MPEG2 stream"), std::string::npos) << Stderr();
    EXPECT_FALSE(Exists(Path("none.y4m")));

    // Frames narrower than the filter's 8-pixel groups are refused, with no
    // output left behind and no note about columns passing through.
    Write(Path("tiny"), std::string(6 * 4 * 2 * 2, 'x'));
    EXPECT_EQ(Run("--mode plugin --size 6x4 --format yuyv422 '" + Path("tiny") + "' '" + Path("tiny.out") + "'"), 1);
    const std::string refusal = Stderr();
    EXPECT_EQ(refusal.rfind("orv-denoise: the denoiser refused 6x4 frames", 0), 0u) << refusal;
    // Exactly one newline means the refusal is a single line.
    EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << refusal;
    EXPECT_FALSE(Exists(Path("tiny.out")));

    // Naming the same file as input and output is refused, and the test checks that the input
    // keeps its size.
    EXPECT_EQ(Run("'" + Path("cut.y4m") + "' '" + Path("cut.y4m") + "'"), 1);
    EXPECT_NE(Stderr().find("same file"), std::string::npos);
    EXPECT_EQ(Read(Path("cut.y4m")).size(), whole.size() - 100);

    // The usage error names the option and its value and points to --help.
    EXPECT_EQ(Run("--mode plugin --mc q - -"), 2);
    EXPECT_EQ(Stderr(), "orv-denoise: --mc: 'q' is not a set of planes (e.g. yuv, y, uv, none) (see orv-denoise --help)\n");
}

}  // namespace
}  // namespace cli
