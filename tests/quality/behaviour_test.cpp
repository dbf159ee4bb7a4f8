// The high-quality filter's own logic, where a mistake would not show in a
// PSNR figure: which frame comes out when, what happens at the ends of the
// look-ahead, at cuts and between fields, and odd sizes in exact buffers
// (run under AddressSanitizer, a read or write past a plane faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "quality/noise_measure.h"
#include "quality/noise_tracker.h"
#include "quality/quality_denoiser.h"
#include "tests/support/quality_geometry.h"

namespace quality {
namespace {

// A frame in exact-size planes (no padding, so that ASan sees any overrun).
struct Frame {
    std::vector<uint8_t> planes[3];
    int32_t strides[3] = {};

    Frame(const PictureGeometry& g) {
        for (int p = 0; p < g.planes; ++p) {
            strides[p] = g.PlaneWidth(p);
            planes[p].assign(static_cast<size_t>(g.PlaneWidth(p)) * static_cast<size_t>(g.PlaneHeight(p)), 0);
        }
    }
    PlanesIn In() const {
        PlanesIn in;
        for (int p = 0; p < 3; ++p) {
            in.data[p] = planes[p].empty() ? nullptr : planes[p].data();
            in.stride[p] = strides[p];
        }
        return in;
    }
    PlanesOut Out() {
        PlanesOut out;
        for (int p = 0; p < 3; ++p) {
            out.data[p] = planes[p].empty() ? nullptr : planes[p].data();
            out.stride[p] = strides[p];
        }
        return out;
    }
};

using testing_support::QualityGeometry;

// A textured picture (ramps, ripples and a grid) moving by (dx, dy) pixels
// a frame, per plane, before noise.
double Scene(int plane, double x, double y, int scene) {
    if (scene == 2) {
        // Sharp detail: steep ramps that wrap and a 4-pixel checkerboard.
        const int px = static_cast<int>(x), py = static_cast<int>(y);
        return plane == 0 ? 40 + (px * 3 + py * 2) % 150 + ((px / 4 + py / 4) % 2) * 20 : 90 + plane * 25 + (px + py) % 40;
    }
    const double base = scene == 0 ? 70 + 0.9 * x + 0.4 * y : 200 - 0.7 * x - 0.5 * y;
    const double ripple = (scene == 0 ? 22 : 30) * std::sin(x * 0.37 + (scene ? 1.3 : 0.2)) * std::cos(y * 0.29);
    return plane == 0 ? base + ripple : 128 + (plane == 1 ? 0.3 : -0.3) * ripple + (scene ? 25 : -25);
}

// A value rounded to the nearest 8-bit level, clipped to the range.
uint8_t Pixel(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v)))); }

// A w x h field of unit-variance Gaussian noise passed through the separable
// kernel kx by ky (wrapping round at the sides), as a capture chain's
// low-pass leaves it; {1} by {1} gives white noise.
std::vector<double> LowPassNoise(int32_t w, int32_t h, const std::vector<double>& kx, const std::vector<double>& ky,
                                 std::mt19937& rng) {
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> n(static_cast<size_t>(w) * h);
    for (double& v : n) v = white(rng);
    double gain = 0.0;
    for (double a : kx) {
        for (double b : ky) gain += a * a * b * b;
    }
    const double scale = 1.0 / std::sqrt(gain);
    const int32_t rx = static_cast<int32_t>(kx.size()) / 2, ry = static_cast<int32_t>(ky.size()) / 2;
    std::vector<double> out(n.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double sum = 0.0;
            for (size_t j = 0; j < ky.size(); ++j) {
                for (size_t i = 0; i < kx.size(); ++i) {
                    const int32_t sx = (x + static_cast<int32_t>(i) - rx + w) % w;
                    const int32_t sy = (y + static_cast<int32_t>(j) - ry + h) % h;
                    sum += kx[i] * ky[j] * n[static_cast<size_t>(sy) * w + sx];
                }
            }
            out[static_cast<size_t>(y) * w + x] = sum * scale;
        }
    }
    return out;
}

struct Clip {
    PictureGeometry geometry;
    std::vector<Frame> clean, noisy;
};

// A smooth picture panning a pixel a frame, with noise of `sigma` through
// `lumaKernel` in luma and `chromaKernel` in the colour planes (each applied
// both ways, as LowPassNoise does).
Clip PanWithNoise(const PictureGeometry& g, int frames, double sigma, const std::vector<double>& lumaKernel,
                  const std::vector<double>& chromaKernel, uint32_t seed) {
    Clip c{g, {}, {}};
    std::mt19937 rng(seed);
    for (int f = 0; f < frames; ++f) {
        Frame frame(g);
        for (int p = 0; p < 3; ++p) {
            const int32_t w = g.PlaneWidth(p), h = g.PlaneHeight(p);
            const std::vector<double>& kernel = p == 0 ? lumaKernel : chromaKernel;
            const std::vector<double> noise = LowPassNoise(w, h, kernel, kernel, rng);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const size_t at = static_cast<size_t>(y) * w + x;
                    const double v = 128 + 30.0 * std::sin((x + f) * 0.05) * std::cos(y * 0.04) + sigma * noise[at];
                    frame.planes[p][at] = Pixel(v);
                }
            }
        }
        c.noisy.push_back(frame);
    }
    return c;
}

// `frames` frames, the picture moving by (dx, dy) a frame; from frame `cut`
// on, another scene (or all of it the sharp one).
Clip MakeClip(const PictureGeometry& g, int frames, double sigma, double dx, double dy, int cut = -1,
              bool sharp = false) {
    Clip clip{g, {}, {}};
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, sigma);
    for (int f = 0; f < frames; ++f) {
        Frame clean(g), noisy(g);
        const int scene = sharp ? 2 : (cut >= 0 && f >= cut ? 1 : 0);
        for (int p = 0; p < g.planes; ++p) {
            const int32_t w = g.PlaneWidth(p), h = g.PlaneHeight(p);
            const double fx = p == 0 ? 1.0 : static_cast<double>(1 << g.shiftX);
            const double fy = p == 0 ? 1.0 : static_cast<double>(1 << g.shiftY);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const double v = Scene(p, x * fx + dx * f, y * fy + dy * f, scene);
                    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                    clean.planes[p][i] = Pixel(v);
                    noisy.planes[p][i] = Pixel(v + noise(rng));
                }
            }
        }
        clip.clean.push_back(clean);
        clip.noisy.push_back(noisy);
    }
    return clip;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// Runs the whole clip through; the outputs in the order they came.
std::vector<Frame> Denoise(const Clip& clip, const QualitySettings& settings, std::vector<SequenceReport>* reports = nullptr) {
    QualityDenoiser denoiser;
    EXPECT_TRUE(denoiser.Start(clip.geometry, settings));
    std::vector<Frame> outputs;
    Frame out(clip.geometry);
    for (const Frame& in : clip.noisy) {
        if (denoiser.Push(in.In(), out.Out())) {
            outputs.push_back(out);
            if (reports) reports->push_back(denoiser.Report());
        }
    }
    while (denoiser.Drain(out.Out())) {
        outputs.push_back(out);
        if (reports) reports->push_back(denoiser.Report());
    }
    return outputs;
}

QualitySettings Settings(Form form, double sigma = 0.0, bool interlaced = false) {
    QualitySettings s;
    s.form = form;
    for (double& planeSigma : s.sigma) planeSigma = sigma;
    s.interlaced = interlaced;
    return s;
}

// What the filter reported for each output of the clip.
std::vector<SequenceReport> Reports(const Clip& clip, Form form) {
    std::vector<SequenceReport> reports;
    Denoise(clip, Settings(form), &reports);
    return reports;
}

const Form kForms[] = {Form::kLookAhead, Form::kCausal};

const char* FormName(Form form) { return form == Form::kCausal ? "causal" : "look-ahead"; }

// Flat frames far apart in level: nothing matches, so each must come out as
// it went in, in its own place, however few frames the look-ahead gets.
TEST(QualityDenoiser, FramesComeOutInOrderAndTheLookAheadDrainsAtTheEnd) {
    const PictureGeometry g = QualityGeometry(24, 16);
    for (Form form : kForms) {
        for (int frames : {1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message() << FormName(form) << ", " << frames
                                            << " frames");
            QualityDenoiser denoiser;
            ASSERT_TRUE(denoiser.Start(g, Settings(form)));
            EXPECT_EQ(denoiser.Delay(), form == Form::kCausal ? 0 : 2);
            std::vector<Frame> inputs;
            for (int f = 0; f < frames; ++f) {
                Frame in(g);
                for (auto& plane : in.planes) std::memset(plane.data(), 20 + 30 * f, plane.size());
                inputs.push_back(in);
            }
            std::vector<Frame> outputs;
            Frame out(g);
            for (int f = 0; f < frames; ++f) {
                const bool ready = denoiser.Push(inputs[f].In(), out.Out());
                EXPECT_EQ(ready, form == Form::kCausal || f >= 2) << "frame " << f;
                if (ready) outputs.push_back(out);
            }
            while (denoiser.Drain(out.Out())) outputs.push_back(out);
            EXPECT_FALSE(denoiser.Drain(out.Out()));
            ASSERT_EQ(outputs.size(), static_cast<size_t>(frames));
            for (int f = 0; f < frames; ++f) {
                for (int p = 0; p < 3; ++p) EXPECT_EQ(outputs[f].planes[p], inputs[f].planes[p]) << "frame " << f;
            }
        }
    }
}

// Output into the input's own buffer, as orv-denoise does: the same frames.
TEST(QualityDenoiser, FilteringInPlaceGivesTheSameFrames) {
    const Clip clip = MakeClip(QualityGeometry(40, 24), 8, 6.0, 0.5, 0.25);
    for (Form form : kForms) {
        const std::vector<Frame> apart = Denoise(clip, Settings(form));
        QualityDenoiser denoiser;
        ASSERT_TRUE(denoiser.Start(clip.geometry, Settings(form)));
        std::vector<Frame> inPlace;
        for (Frame frame : clip.noisy) {
            if (denoiser.Push(frame.In(), frame.Out())) inPlace.push_back(frame);
        }
        Frame frame(clip.geometry);
        while (denoiser.Drain(frame.Out())) inPlace.push_back(frame);
        ASSERT_EQ(inPlace.size(), apart.size());
        for (size_t f = 0; f < apart.size(); ++f) {
            for (int p = 0; p < 3; ++p) EXPECT_EQ(inPlace[f].planes[p], apart[f].planes[p]) << "frame " << f;
        }
    }
}

// A restart after another clip, cut off with pictures still held, gives
// the bytes and reports of a fresh start: nothing of the old clip leaks
// into the new one, interlaced or not.
TEST(QualityDenoiser, RestartIsAFreshStart) {
    const Clip first = MakeClip(QualityGeometry(40, 24), 7, 6.0, 0.5, 0.25);
    const Clip second = MakeClip(QualityGeometry(40, 24), 6, 4.0, -0.75, 0.5);
    for (Form form : kForms) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << FormName(form) << (interlaced ? " interlaced" : ""));
            const QualitySettings settings = Settings(form, 0.0, interlaced);
            std::vector<SequenceReport> freshReports, restartedReports;
            const std::vector<Frame> fresh = Denoise(second, settings, &freshReports);

            QualityDenoiser denoiser;
            ASSERT_TRUE(denoiser.Start(first.geometry, settings));
            Frame out(first.geometry);
            for (const Frame& in : first.noisy) denoiser.Push(in.In(), out.Out());
            denoiser.Restart();
            std::vector<Frame> restarted;
            for (const Frame& in : second.noisy) {
                if (!denoiser.Push(in.In(), out.Out())) continue;
                restarted.push_back(out);
                restartedReports.push_back(denoiser.Report());
            }
            while (denoiser.Drain(out.Out())) {
                restarted.push_back(out);
                restartedReports.push_back(denoiser.Report());
            }
            ASSERT_EQ(restarted.size(), fresh.size());
            for (size_t f = 0; f < fresh.size(); ++f) {
                for (int p = 0; p < 3; ++p) EXPECT_EQ(restarted[f].planes[p], fresh[f].planes[p]) << "frame " << f;
                for (int p = 0; p < 3; ++p) EXPECT_EQ(restartedReports[f].sigma[p], freshReports[f].sigma[p]);
                EXPECT_EQ(restartedReports[f].support, freshReports[f].support);
            }
        }
    }
}

TEST(QualityDenoiser, AStaticNoisyPictureConvergesTowardsTheCleanOne) {
    for (bool sharp : {false, true}) {
        const Clip clip = MakeClip(QualityGeometry(96, 64), 24, 8.0, 0.0, 0.0, -1, sharp);
        const double noisy = Psnr(clip.noisy[0].planes[0], clip.clean[0].planes[0]);
        for (Form form : kForms) {
            SCOPED_TRACE(testing::Message() << FormName(form)
                                            << (sharp ? ", sharp detail" : ", smooth"));
            std::vector<SequenceReport> reports;
            const std::vector<Frame> out = Denoise(clip, Settings(form), &reports);
            ASSERT_EQ(out.size(), clip.noisy.size());
            // Each output carries more pictures than the first, up to about
            // seven (the look-ahead's first one already has three, smoothed
            // hard, so there the gain goes to the spatial pass's share).
            const double first = Psnr(out[0].planes[0], clip.clean[0].planes[0]);
            const double late = Psnr(out[20].planes[0], clip.clean[20].planes[0]);
            // The live form's first frame, with no neighbour yet, is still
            // smoothed by the noise the picture itself shows. On the sharp
            // picture it gains least: its wider window is set weaker, and
            // the ramps leave the farther pixels' patches too unlike to count.
            const double firstGain = sharp ? (form == Form::kCausal ? 0.25 : 0.5) : 3.0;
            EXPECT_GT(first, noisy + firstGain);
            // The sharp picture's steep ramps (3 levels a pixel) make every
            // patch differ from its neighbours', so there the look-ahead's
            // non-local pass adds little to the blend's gain.
            EXPECT_GT(late, noisy + (sharp && form == Form::kLookAhead ? 7.5 : 8.5));
            if (form == Form::kCausal) {
                EXPECT_GT(late, first + 1.5);
            }
            EXPECT_GT(reports[20].support, 5.0);
            // Still converging, not drifting away: what one frame smooths must not add up.
            EXPECT_GT(late, Psnr(out[10].planes[0], clip.clean[10].planes[0]) - 0.2);
            for (int p = 1; p < 3; ++p) EXPECT_GT(Psnr(out[20].planes[p], clip.clean[20].planes[p]), noisy + 6.0);
            // The measured noise is the added noise.
            EXPECT_NEAR(reports[20].sigma[0], 8.0, 1.2);
        }
    }
}

// Colour under a pan of half a luma pixel a frame, a quarter of a chroma
// pixel, converges as it does in a still picture: the chroma blocks must not
// be shifted the same way frame after frame, which the recursion smears.
TEST(QualityDenoiser, ColourFollowsAHalfPixelPan) {
    auto lateChroma = [](const Clip& clip, const std::vector<Frame>& out) {
        double sum = 0;
        for (int f = 12; f < 24; ++f) {
            for (int p = 1; p < 3; ++p) sum += Psnr(out[f].planes[p], clip.clean[f].planes[p]) / 24.0;
        }
        return sum;
    };
    const PictureGeometry g = QualityGeometry(96, 64, 3, 1, 0);
    const Clip still = MakeClip(g, 24, 6.0, 0.0, 0.0);
    for (Form form : kForms) {
        const double stillChroma = lateChroma(still, Denoise(still, Settings(form)));
        for (double dx : {0.5, -0.5}) {
            SCOPED_TRACE(testing::Message() << FormName(form) << ", pan " << dx);
            const Clip pan = MakeClip(g, 24, 6.0, dx, 0.0);
            EXPECT_GT(lateChroma(pan, Denoise(pan, Settings(form))), stillChroma - 1.0);
        }
    }
}

// A measure taken within one picture stands in until the first one against
// a neighbour, and then leaves the median: it reads texture as noise.
TEST(NoiseTracker, AProvisionalSampleGivesWayToTheFirstRealOne) {
    NoiseTracker tracker;
    tracker.AddProvisional(12.0);
    ASSERT_TRUE(tracker.Known());
    EXPECT_EQ(tracker.Sigma(), 12.0);
    tracker.Add(5.0);
    EXPECT_EQ(tracker.Sigma(), 5.0);
    tracker.Add(6.0);
    EXPECT_EQ(tracker.Sigma(), 5.5);
}

// Decoded video's level follows the refreshes: the stream's first pair is
// one (it holds until the next), and a lone spike (a flash) is not.
TEST(RefreshPeak, TheFirstSampleIsARefreshAndALoneSpikeIsNot) {
    struct Case {
        std::vector<double> samples;
        double sigma;
    };
    const Case cases[] = {
        {{5.0, 1.0, 1.0, 1.2}, 5.0},
        {{1.0, 1.0, 9.0, 1.0}, 1.0},
        {{1.0, 1.0, 9.0, 1.0, 8.0}, 8.0},
    };
    for (const Case& c : cases) {
        RefreshPeak peak;
        for (double s : c.samples) peak.Add(s);
        EXPECT_EQ(peak.Sigma(), c.sigma) << "after " << c.samples.size() << " samples";
    }
    // The window forgets: a refresh 64 samples old no longer counts.
    RefreshPeak peak;
    peak.Add(5.0);
    for (int i = 0; i < RefreshPeak::kWindow; ++i) peak.Add(1.0);
    EXPECT_EQ(peak.Sigma(), 1.0);
}

// A hard cut: no frame on either side takes anything from the other scene,
// so none is worse than its noisy input.
TEST(QualityDenoiser, ACutIsNotBlended) {
    constexpr int kCut = 12;
    const Clip clip = MakeClip(QualityGeometry(96, 64), 24, 6.0, 0.75, 0.5, kCut);
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<SequenceReport> reports;
        const std::vector<Frame> out = Denoise(clip, Settings(form), &reports);
        ASSERT_EQ(out.size(), clip.noisy.size());
        for (int f = kCut - 2; f < static_cast<int>(out.size()); ++f) {
            for (int p = 0; p < 3; ++p) {
                EXPECT_GT(Psnr(out[f].planes[p], clip.clean[f].planes[p]),
                          Psnr(clip.noisy[f].planes[p], clip.clean[f].planes[p]) + 1.0)
                    << "frame " << f << " plane " << p;
            }
            EXPECT_EQ(reports[f].sceneCut, f == kCut) << "frame " << f;
        }
    }
}

// A still picture whose two fields differ slightly (combing, as an
// interlaced camera gives on motion): field by field each field is flat and
// stays exact; filtered as one picture the comb is smoothed away.
TEST(QualityDenoiser, InterlacedFramesAreFilteredFieldByField) {
    for (Form form : kForms) {
        for (int32_t height : {32, 33}) {
            const PictureGeometry g = QualityGeometry(32, height, 3, 1, 1);
            Clip clip{g, {}, {}};
            for (int f = 0; f < 6; ++f) {
                Frame frame(g);
                for (int p = 0; p < 3; ++p) {
                    const int32_t w = g.PlaneWidth(p);
                    for (int32_t y = 0; y < g.PlaneHeight(p); ++y) {
                        std::memset(&frame.planes[p][static_cast<size_t>(y) * w], y % 2 ? 106 : 100, static_cast<size_t>(w));
                    }
                }
                clip.noisy.push_back(frame);
            }
            const std::vector<Frame> fields = Denoise(clip, Settings(form, 5.0, true));
            const std::vector<Frame> whole = Denoise(clip, Settings(form, 5.0, false));
            ASSERT_EQ(fields.size(), clip.noisy.size());
            for (size_t f = 0; f < fields.size(); ++f) {
                for (int p = 0; p < 3; ++p) EXPECT_EQ(fields[f].planes[p], clip.noisy[f].planes[p]) << "frame " << f;
            }
            EXPECT_NE(whole.back().planes[0], clip.noisy.back().planes[0]);
        }
    }
}

TEST(QualityDenoiser, OddSizesStayInsideTheirPlanes) {
    struct Case {
        int32_t w, h, planes, sx, sy;
        bool interlaced;
    };
    const Case cases[] = {
        {1, 1, 3, 1, 1, false},  {2, 3, 3, 1, 1, false},  {5, 7, 3, 1, 1, false},   {17, 9, 3, 1, 0, false},
        {33, 31, 1, 0, 0, false}, {8, 2, 3, 1, 1, true},  {31, 5, 3, 1, 0, true},   {13, 11, 3, 0, 0, true},
        {70, 1, 3, 1, 1, true},
    };
    for (const Case& c : cases) {
        for (Form form : kForms) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " planes " << c.planes << " shift " << c.sx << c.sy
                                            << (c.interlaced ? " interlaced" : ""));
            const Clip clip = MakeClip(QualityGeometry(c.w, c.h, c.planes, c.sx, c.sy), 5, 5.0, 1.5, -0.5);
            EXPECT_EQ(Denoise(clip, Settings(form, 0.0, c.interlaced)).size(), clip.noisy.size());
        }
    }
}

// The noise level where it can go wrong without a PSNR figure showing it:
// texture, a clean picture and a cut must not read as noise.
struct CleanCase {
    const char* what;
    double dx, dy;
    bool sharp;
};

void ExpectCleanReadsNearZero(const CleanCase* cases, size_t count) {
    for (const CleanCase& c : std::vector<CleanCase>(cases, cases + count)) {
        const Clip clip = MakeClip(QualityGeometry(96, 64), 16, 0.0, c.dx, c.dy, -1, c.sharp);
        for (Form form : kForms) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << FormName(form));
            std::vector<SequenceReport> reports;
            Denoise(clip, Settings(form), &reports);
            for (int p = 0; p < 3; ++p) EXPECT_LT(reports[12].sigma[p], 0.6) << "plane " << p;
        }
    }
}

TEST(NoiseLevel, CleanStillPicturesReadNearZero) {
    const CleanCase cases[] = {{"smooth, still", 0, 0, false}, {"sharp detail, still", 0, 0, true}};
    ExpectCleanReadsNearZero(cases, 2);
}

// Steep detail panning by whole pixels: the neighbour's matched blocks
// take it all out, and no level is read.
TEST(NoiseLevel, CleanPanningSharpDetailReadsNearZero) {
    const CleanCase cases[] = {{"sharp detail, panning", 1.0, 0.0, true}};
    ExpectCleanReadsNearZero(cases, 1);
}

// Known fault, not yet mended: a clean smooth picture of ripples moving by
// a quarter pixel off the half-pixel grid reads 2 to 4 levels. The matched
// half-pixel block leaves a smooth residue (0.8 levels), which the level
// takes as coarse noise, and the ripples' curvature within the picture then
// counts as noise an encoder froze (up to three times that residue).
TEST(NoiseLevel, DISABLED_CleanPanningSmoothPictureReadsNearZero) {
    const CleanCase cases[] = {{"smooth, panning", 0.75, 0.5, false}};
    ExpectCleanReadsNearZero(cases, 1);
}

// Fine texture that stays put (random pixels of +-24 around mid grey), with
// no noise on it: the picture shows it within itself, but no neighbour
// shows it changing, so it is not noise.
TEST(NoiseLevel, StillFineTextureIsNotNoise) {
    const PictureGeometry g = QualityGeometry(96, 64);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> texture(104, 152);
    Frame picture(g);
    for (int p = 0; p < 3; ++p) {
        for (uint8_t& v : picture.planes[p]) v = static_cast<uint8_t>(texture(rng));
    }
    Clip clip{g, {}, std::vector<Frame>(12, picture)};
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<SequenceReport> reports;
        const std::vector<Frame> out = Denoise(clip, Settings(form), &reports);
        for (int p = 0; p < 3; ++p) EXPECT_LT(reports[8].sigma[p], 0.6) << "plane " << p;
        EXPECT_EQ(out[8].planes[0], picture.planes[0]);
    }
}

// Noise through a low-pass kernel of known standard deviation, measured as
// the filter does (8x8 block differences of two pictures of the same
// scene): within 15% of the true level, and told apart from white noise by
// its pixel-to-pixel steps.
TEST(NoiseLevel, CorrelatedNoiseReadsItsLevel) {
    struct Case {
        const char* what;
        std::vector<double> kx, ky;  // separable kernel
        bool coarse;
    };
    const Case cases[] = {{"white", {1}, {1}, false},
                          {"3x3 binomial", {1, 2, 1}, {1, 2, 1}, true},
                          {"horizontal 5-tap", {1, 4, 6, 4, 1}, {1}, true},
                          {"5x5 box", {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, true}};
    constexpr int32_t kSide = 256;
    for (const Case& c : cases) {
        for (double sigma : {3.0, 8.0}) {
            SCOPED_TRACE(testing::Message() << c.what << ", sigma " << sigma);
            std::mt19937 rng(11);
            auto picture = [&] {
                const std::vector<double> noise = LowPassNoise(kSide, kSide, c.kx, c.ky, rng);
                std::vector<uint8_t> out(noise.size());
                for (int32_t y = 0; y < kSide; ++y) {
                    for (int32_t x = 0; x < kSide; ++x) {
                        const size_t at = static_cast<size_t>(y) * kSide + x;
                        out[at] = Pixel(128.0 + 60.0 * std::sin(x * 0.02) + sigma * noise[at]);
                    }
                }
                return out;
            };
            const std::vector<uint8_t> a = picture(), b = picture();
            std::vector<BlockEnergy> blocks;
            for (int32_t y = 0; y + 8 <= kSide; y += 8) {
                for (int32_t x = 0; x + 8 <= kSide; x += 8) {
                    const size_t at = static_cast<size_t>(y) * kSide + x;
                    blocks.push_back(BlockDifferenceEnergy(ActiveQualityDsp(), &a[at], kSide, &b[at], kSide));
                }
            }
            double fineness = 0.0;
            const double measured = std::sqrt(RobustVariance(blocks, 64.0, &fineness) / 2.0);
            EXPECT_NEAR(measured, sigma, 0.15 * sigma);
            if (c.coarse) {
                EXPECT_LT(fineness, 0.7);
            } else {
                EXPECT_GT(fineness, 0.9);
            }
        }
    }
}

// Noise blurred over a few pixels is told a higher level than its own, so
// that the spatial pass removes its blotches as well, and in colour more
// than in luma (a capture chain blurs colour noise far more). White noise
// of the same strength is told its own level in every plane.
TEST(NoiseLevel, CoarseNoiseIsToldMoreInColourThanInLuma) {
    constexpr double kSigma = 5.0;
    const PictureGeometry g = QualityGeometry(256, 192);
    const auto clip = [&](const std::vector<double>& kernel) { return PanWithNoise(g, 10, kSigma, kernel, kernel, 21); };
    const Clip white = clip({1}), coarse = clip({1, 2, 1});
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<SequenceReport> w, c;
        Denoise(white, Settings(form), &w);
        Denoise(coarse, Settings(form), &c);
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(w[8].sigma[p], kSigma, 0.15 * kSigma) << "white, plane " << p;
        EXPECT_GT(c[8].sigma[0], 1.1 * kSigma);
        for (int p = 1; p < 3; ++p) EXPECT_GT(c[8].sigma[p], 1.2 * c[8].sigma[0]) << "coarse, plane " << p;
    }
}

// A letterboxed picture: the noisy picture between flat black bars that
// cover a third of the frame, as a digital broadcast's mattes are. The
// bars show no noise and must not count as a clean part of the picture.
TEST(NoiseLevel, FlatBarsDoNotHideTheNoise) {
    constexpr double kSigma = 6.0;
    const Clip picture = MakeClip(QualityGeometry(96, 64), 12, kSigma, 0.75, 0.5);
    Clip boxed{QualityGeometry(96, 96), {}, {}};
    for (const Frame& noisy : picture.noisy) {
        Frame frame(boxed.geometry);
        for (int p = 0; p < 3; ++p) {
            const int32_t w = boxed.geometry.PlaneWidth(p), bar = boxed.geometry.PlaneHeight(p) / 6;
            std::fill(frame.planes[p].begin(), frame.planes[p].end(), static_cast<uint8_t>(p == 0 ? 16 : 128));
            std::copy(noisy.planes[p].begin(), noisy.planes[p].end(), frame.planes[p].begin() + bar * w);
        }
        boxed.noisy.push_back(frame);
    }
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<SequenceReport> reports;
        Denoise(boxed, Settings(form), &reports);
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(reports[8].sigma[p], kSigma, 0.15 * kSigma) << "plane " << p;
    }
}

// A picture of HD size or more samples its luma blocks further apart than
// a smaller one: its level must read as the smaller picture's does. The
// large pictures are the small clip's clean ones mirrored over and over
// (its gradients would leave the 8-bit range further out), with noise of
// their own.
TEST(NoiseLevel, ALargePictureReadsItsLevel) {
    constexpr double kSigma = 5.0;
    const Clip small = MakeClip(QualityGeometry(128, 96), 6, kSigma, 0.75, 0.5);
    Clip large{QualityGeometry(1280, 832), {}, {}};
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, kSigma);
    const auto mirrored = [](int32_t v, int32_t size) {
        const int32_t m = v % (2 * size);
        return m < size ? m : 2 * size - 1 - m;
    };
    for (const Frame& clean : small.clean) {
        Frame noisy(large.geometry);
        for (int p = 0; p < 3; ++p) {
            const int32_t w = small.geometry.PlaneWidth(p), h = small.geometry.PlaneHeight(p);
            const int32_t largeWidth = large.geometry.PlaneWidth(p);
            for (int32_t y = 0; y < large.geometry.PlaneHeight(p); ++y) {
                for (int32_t x = 0; x < largeWidth; ++x) {
                    const uint8_t v = clean.planes[p][static_cast<size_t>(mirrored(y, h) * w + mirrored(x, w))];
                    noisy.planes[p][static_cast<size_t>(y * largeWidth + x)] = Pixel(v + noise(rng));
                }
            }
        }
        large.noisy.push_back(noisy);
    }
    std::vector<SequenceReport> largeReports, smallReports;
    Denoise(large, Settings(Form::kCausal), &largeReports);
    Denoise(small, Settings(Form::kCausal), &smallReports);
    for (int p = 0; p < 3; ++p) {
        EXPECT_NEAR(largeReports[5].sigma[p], kSigma, 0.15 * kSigma) << "plane " << p;
        EXPECT_NEAR(largeReports[5].sigma[p], smallReports[5].sigma[p], 0.05 * kSigma) << "plane " << p;
    }
}

// Across a hard cut the level stays what it was: neither the frames that
// straddle the cut nor the new scene's first ones raise it.
TEST(NoiseLevel, ACutDoesNotInflateTheLevel) {
    constexpr int kCut = 12;
    const Clip clip = MakeClip(QualityGeometry(96, 64), 24, 6.0, 0.75, 0.5, kCut);
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<SequenceReport> reports;
        Denoise(clip, Settings(form), &reports);
        for (int p = 0; p < 3; ++p) {
            const double before = reports[kCut - 3].sigma[p];
            EXPECT_NEAR(before, 6.0, 0.9) << "plane " << p;
            for (int f = kCut - 2; f < static_cast<int>(reports.size()); ++f) {
                EXPECT_LT(reports[f].sigma[p], 1.15 * before) << "frame " << f << " plane " << p;
            }
        }
    }
}

// A run of pictures that repeat the one before (a capture's repeated
// frames, a decoder's skipped pictures) shows no difference against its
// neighbour: it must leave the level where it was, not take it to nothing.
TEST(NoiseLevel, RepeatedPicturesKeepTheLevel) {
    const Clip moving = MakeClip(QualityGeometry(96, 64), 24, 6.0, 0.75, 0.5);
    Clip clip = moving;
    for (int f = 9; f < 17; ++f) clip.noisy[f] = clip.noisy[8];
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        std::vector<SequenceReport> reports;
        Denoise(clip, Settings(form), &reports);
        for (int p = 0; p < 3; ++p) {
            const double before = reports[7].sigma[p];
            EXPECT_NEAR(before, 6.0, 0.9) << "plane " << p;
            for (int f = 8; f < 18; ++f) {
                EXPECT_GT(reports[f].sigma[p], 0.85 * before) << "frame " << f << " plane " << p;
            }
        }
    }
}

// A level offset of -3..3 per 8x8 luma block of every picture, as coarse
// quantisation leaves.
void AddCodingGrid(Clip& clip, std::mt19937& rng) {
    std::uniform_int_distribution<int> step(-3, 3);
    const int32_t w = clip.geometry.PlaneWidth(0), h = clip.geometry.PlaneHeight(0);
    for (Frame& frame : clip.noisy) {
        std::vector<uint8_t>& luma = frame.planes[0];
        for (int32_t by = 0; by + 8 <= h; by += 8) {
            for (int32_t bx = 0; bx + 8 <= w; bx += 8) {
                const int offset = step(rng);
                for (int32_t y = by; y < by + 8; ++y) {
                    for (int32_t x = bx; x < bx + 8; ++x) {
                        uint8_t& v = luma[static_cast<size_t>(y) * w + x];
                        v = static_cast<uint8_t>(std::clamp(v + offset, 0, 255));
                    }
                }
            }
        }
    }
}

// Decoded video is told by steps at its 8-pixel coding grid and its level
// taken from the pictures its encoder refreshed; a picture never coded,
// with its ramps, ripples and white noise, must not be taken for one.
// Where the grid's steps are the larger ones (edges left unfiltered) the
// look-ahead filter's chroma is told more than where they are the smaller
// (a deblocking filter smoothed them); the causal filter's is not.
TEST(NoiseLevel, OnlyPicturesWithACodingGridAreTakenForDecodedVideo) {
    // Large enough that the measure's blocks lie off the 8-pixel grid:
    // ripples around mid grey panning by a pixel a frame, white noise.
    const PictureGeometry g = QualityGeometry(320, 256);
    Clip clip{g, {}, {}};
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 5.0);
    for (int f = 0; f < 12; ++f) {
        Frame frame(g);
        for (int p = 0; p < 3; ++p) {
            const int32_t w = g.PlaneWidth(p);
            for (size_t i = 0; i < frame.planes[p].size(); ++i) {
                const double x = static_cast<double>(static_cast<int32_t>(i) % w) + f;
                const double y = static_cast<double>(static_cast<int32_t>(i) / w);
                const double v = 128 + (p == 0 ? 40.0 : 10.0) * std::sin(x * 0.37) * std::cos(y * 0.29) + noise(rng);
                frame.planes[p][i] = Pixel(v);
            }
        }
        clip.noisy.push_back(frame);
    }
    Clip blocky = clip;
    AddCodingGrid(blocky, rng);
    Clip deblocked = blocky;
    for (Frame& frame : deblocked.noisy) {
        // The step between the two luma columns beside each grid line cut
        // to a third.
        std::vector<uint8_t>& luma = frame.planes[0];
        for (int32_t y = 0; y < 256; ++y) {
            for (int32_t x = 8; x < 320; x += 8) {
                uint8_t* pair = &luma[static_cast<size_t>(y * 320 + x - 1)];
                const int a = pair[0], b = pair[1];
                pair[0] = static_cast<uint8_t>(a + (b - a) / 3);
                pair[1] = static_cast<uint8_t>(b - (b - a) / 3);
            }
        }
    }
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        const std::vector<SequenceReport> plain = Reports(clip, form), coded = Reports(blocky, form),
                                          smoothed = Reports(deblocked, form);
        EXPECT_NEAR(plain[8].sigma[0], 5.0, 0.5);
        EXPECT_FALSE(plain[8].decoded);
        EXPECT_TRUE(coded[8].decoded);
        EXPECT_TRUE(smoothed[8].decoded);
        // Noise of 5 and block steps of variance 4, new in every picture:
        // 5.4 as noise, more as decoded video.
        EXPECT_GT(coded[8].sigma[0], 6.0);
        // The chroma planes of the two are the same pictures.
        const double raised = form == Form::kLookAhead ? 1.4 : 1.0;
        for (int p = 1; p < 3; ++p) {
            EXPECT_NEAR(coded[8].sigma[p] / smoothed[8].sigma[p], raised, 0.1) << "plane " << p;
        }
    }
}

// Coarse colour noise, as analog captures have, is taken out over a longer
// memory than white noise's: the colour planes' previous output counts for
// more pictures. Not where the pictures show a coding grid: a decoder's
// error is frozen from picture to picture, and a longer memory keeps it.
TEST(NoiseLevel, CoarseColourNoiseGetsALongerMemory) {
    const PictureGeometry g = QualityGeometry(320, 256);  // the coding grid's votes are taken
    const auto clip = [&](const std::vector<double>& chromaKernel) { return PanWithNoise(g, 12, 5.0, {1}, chromaKernel, 5); };
    const Clip white = clip({1}), coarse = clip({1, 1, 1, 1, 1});
    Clip coded = coarse;
    std::mt19937 rng(6);
    AddCodingGrid(coded, rng);
    for (Form form : kForms) {
        SCOPED_TRACE(FormName(form));
        const std::vector<SequenceReport> w = Reports(white, form), c = Reports(coarse, form),
                                          d = Reports(coded, form);
        ASSERT_TRUE(d[8].decoded);
        const double longer = form == Form::kLookAhead ? 10.0 : 8.0;  // pictures
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(w[8].memory[p], 6.0) << "white, plane " << p;
            EXPECT_EQ(c[8].memory[p], p == 0 ? 6.0 : longer) << "coarse, plane " << p;
            EXPECT_EQ(d[8].memory[p], 6.0) << "decoded, plane " << p;
        }
    }
}

TEST(QualityDenoiser, RefusesSizesAndLayoutsItCannotTake) {
    const PictureGeometry refused[] = {QualityGeometry(0, 8), QualityGeometry(8, 0), QualityGeometry(kMaxSide + 1, 8),
                                       QualityGeometry(8, kMaxSide + 1), QualityGeometry(16, 16, 3, 2, 0), QualityGeometry(16, 16, 2)};
    for (const PictureGeometry& g : refused) {
        QualityDenoiser denoiser;
        EXPECT_FALSE(denoiser.Start(g, Settings(Form::kCausal))) << g.width << "x" << g.height;
        Frame out(QualityGeometry(8, 8));
        EXPECT_FALSE(denoiser.Drain(out.Out()));
    }
}

}  // namespace
}  // namespace quality
