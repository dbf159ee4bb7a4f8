#pragma once
#include <cstdint>
// The constants that shape the high-quality filter, in one place because
// they were tuned together (on photographic pans and zooms at noise levels
// 5 and 10, with clips apart from the benchmark's).
namespace quality {

// The weight of a matched block: weightMax * exp(-max(0, mad - kMatchAllowance
// * m0) / (kMatchFalloff * m0)), with mad the block's mean absolute
// difference and m0 the one pure noise gives: 2 sigma / sqrt(pi) between two
// noisy pictures, less against the cleaner previous output.
constexpr double kMatchAllowance = 1.0;
constexpr double kMatchFalloff = 0.35;
constexpr double kDenoisedNoiseShare = 0.80;  // m0 against the previous output, relative

// A perfect match's weight against the picture's own 16: a noisy picture
// counts as one more; the previous output as the total weight its block
// held (so still areas keep converging), up to kSupportMax.
constexpr int kNoisyWeightMax = 16;
constexpr int kSupportMax = 96;
// Colour noise of analog captures is coarse and blotchy: the spatial pass
// leaves most of it, and only a longer memory takes it out. A colour plane
// whose noise steps from pixel to pixel less than white noise does (its
// fineness below kWhiteFineness) may hold more pictures, up to the caps
// below once it falls short by kCoarseSupportShortfall of that or more
// (analog chroma falls short by about three quarters). At 150 frames of the
// analog clips this gained 0.35-0.93 dB of chroma in the look-ahead filter
// and 0.5-0.7 dB in the causal one. White noise keeps kSupportMax: there
// the longer memory cost up to 0.39 dB of colour on a photograph with a
// cut. So does decoded video: its coding error is frozen from picture to
// picture, and a longer memory kept it (0.6-1.0 dB lost on H.264). The
// causal filter, with no later picture to hold it to the present, lags
// behind change with a longer memory: at 160 a clip of fine blinds lost
// 0.25 dB.
constexpr int kChromaSupportMaxLookAhead = 160;
constexpr int kChromaSupportMaxCausal = 128;
constexpr double kCoarseSupportShortfall = 0.5;
constexpr int kLongestSupport = kChromaSupportMaxLookAhead;
static_assert(kLongestSupport >= kSupportMax && kLongestSupport >= kChromaSupportMaxCausal, "the longest memory");

// The spatial pass (non-local): each pixel's window of (2 radius + 1)^2
// pixels, compared by patches of (2 patch + 1)^2; a pixel's weight falls
// linearly from the limit to nothing as its patch's sum of absolute
// differences grows, the limit being strength times the patch's pixels
// times the mean absolute value of the noise the blend left (2 / sqrt(pi)
// sigma / sqrt(pictures blended)). Patches tell a real likeness from noise
// far better than single pixels, so noise correlated over a few pixels
// (analog captures) and coded noise, which a pixel's neighbours share, is
// averaged away as well. The look-ahead filter, for files, compares 5x5
// patches over a 7x7 window; the causal one, for live video, 3x3 patches
// over a 3x3 window, at 1.8 times the cost of the two 3x3 smoothing passes
// it replaces there (0.2-0.7 dB better in luma on captured and coded noise).
// A pixel's few patch pixels tell an edge of 20 levels from noise poorly, so
// the causal strength stays low: at 4 a static picture of fine 20-level
// steps lost 4 dB.
constexpr int kNonlocalRadiusLookAhead = 3;
constexpr int kNonlocalPatchLookAhead = 2;
constexpr double kNonlocalStrengthLookAhead = 2.2;
constexpr double kNonlocalStrengthChromaLookAhead = 1.5;
constexpr int kNonlocalRadiusCausal = 1;
constexpr int kNonlocalPatchCausal = 1;
constexpr double kNonlocalStrengthCausal = 2.5;
constexpr double kNonlocalStrengthChromaCausal = 3.0;
// The causal filter's luma looks over a 5x5 window instead, at a lower
// strength, in pictures of up to kCausalWideWindowPixels: smooth areas
// (sky, clouds, walls) keep noise that a 3x3 window cannot average away.
// On 150-frame pans over photographs with captured and coded noise luma
// gained up to 1.0 dB (most on clouds and analog noise) and lost 0.03 at most; on
// white noise 0.16-0.77 dB. At 720x576 the filter takes a third more
// instructions, and runs at 0.76-0.90 of its former frame rate (100-135
// frames a second of one processor), still twice what live video needs;
// at 1920x1080 two processors would fall from 54 to 43 frames a second,
// short of live video's 50: larger pictures keep the 3x3 window.
// Colour takes the wider window only in decoded video, whose colour error
// is coarse (a chroma block spans 16 luma pixels in 4:2:0) and frozen from
// picture to picture, so the blend leaves it: there it gained up to 0.8 dB
// on smooth content and lost up to 0.3 on fine colour, for a few per cent
// more instructions. On white and analog colour noise it lost up to 0.25
// dB on blinds and fine colour.
constexpr int kNonlocalRadiusCausalWide = 2;
constexpr double kNonlocalStrengthCausalWide = 2.0;
constexpr double kNonlocalStrengthChromaCausalWide = 2.0;
constexpr int64_t kCausalWideWindowPixels = 1280 * 720;

// The search's cost per half pixel of distance from the neighbours' median
// vector, per level of noise: it keeps noise from pulling the vectors of
// flat areas apart without holding back real motion (a penalty on the
// length itself cost 1 dB on zooms).
constexpr double kLambdaPerSigma = 0.5;

// A block whose predicted vector already matches this well, relative to
// what pure noise gives, skips the whole-pixel walk (the half-pixel ring
// still runs): most of a picture's blocks, at a cost of 0.05 dB.
constexpr double kGoodEnough = 0.85;

// A reference is across a cut when more than this share of its blocks
// match worse than kCutCostFactor times pure noise (plus kCutCostFloor
// levels per pixel, for clean video).
constexpr double kCutBlockShare = 0.3;
constexpr double kCutCostFactor = 4.0;
constexpr double kCutCostFloor = 8.0;

// The noise measured against a neighbour counts up to this many times what
// the picture shows within itself (spatially correlated noise shows less
// there; a bad match more). What the picture shows within itself beyond
// kTextureAllowance times that fresh noise counts as noise an encoder froze
// from picture to picture, up to kFrozenNoiseRatio times the fresh noise.
constexpr double kCorrelatedNoiseRatio = 2.5;
constexpr double kTextureAllowance = 1.6;
constexpr double kFrozenNoiseRatio = 3.0;

// The level reported for noise coarser than single pixels: raised by up to
// kCoarseNoiseGain as its pixel-to-pixel steps (relative to white noise's)
// fall below kWhiteFineness. White noise measures 0.97 over clean areas and
// down to 0.8 where fine texture moves by fractions of a pixel, so coarser
// noise is told only below that, and only noise that coarse counts what the
// picture shows beyond kTextureAllowance as frozen. Colour noise takes the
// larger raise: a capture chain blurs it over many more pixels than luma
// noise, and blotches that size are removed only by a spatial pass told a
// level well above their own. On pans over photographs with colour noise
// through a 5x5 box or a 9-pixel horizontal low-pass, chroma gained up to
// 0.47 dB over the luma's raise and lost nowhere more than 0.1, in both
// filters, at slow and fast pans alike. Luma keeps the smaller one: more
// there helped slow pans but blurred moving detail, 1 dB at fast pans.
constexpr double kCoarseNoiseGain = 0.5;
constexpr double kCoarseChromaNoiseGain = 1.0;

// The measured chroma level the filter is given, relative to the noise: its
// colour tables and spatial strength were tuned with a chroma measure that
// read white noise this much low, and the true level smooths colour more
// than pays (0.1 dB on white noise at levels 5 and 10).
constexpr double kChromaLevelShare = 0.95;
constexpr double kWhiteFineness = 0.85;

// Decoded video: the steps across the 8-pixel coding grid's columns win
// their comparisons with the steps beside them more often, or less often,
// than they lose them, by more than this (as the log of the ratio; noisy
// pictures never coded measure within 0.025, a synthetic picture with
// edges every 16 pixels moving 2 a frame 0.044, MPEG-2 and H.264 at
// broadcast rates 0.16 to 0.64 in some plane), judged once
// kCodingGridPictures pictures are summed.
// There the level is kCodedNoiseGain times the coding error as the pictures
// the encoder refreshed show it against their neighbours (RefreshPeak): the
// error (ringing, block steps, noise frozen for several pictures) is mostly
// inherited from picture to picture, so most differences show only the
// small fresh part of it. On six clips of MPEG-2 and H.264 the best fixed
// level lay at 0.8 to 1.8 times that peak (lower for hq-live, higher for
// hq), and the fresh noise's median at 1.2 to 3 times less than it.
constexpr double kCodingGridShow = 0.08;
constexpr int kCodingGridPictures = 4;
constexpr double kCodedNoiseGain = 1.2;
// Where the decoder left the blocks' edges unfiltered (the steps across the
// grid are the larger ones: MPEG-2 shows 0.7 to 1.0 as the log of the
// ratio, H.264, which filters them, -0.03 to -0.3), the look-ahead filter's
// chroma is told this much more. Its colour error there is coarse (a chroma
// block covers 16 luma pixels across in 4:2:0) and mostly inherited from
// picture to picture, so the blend leaves much of it, and its chroma
// spatial pass, set for white noise that the blend removes, is weak: on
// slow MPEG-2 pans over photographs chroma's best fixed level lay at 1.0 to
// 1.6 times the measured one, mostly above 1.4 (on H.264, 0.95 to 1.45,
// too spread to raise). The causal filter's chroma pass is twice as strong
// and takes no more (1.2 already cost up to 0.8 dB there).
constexpr double kKeptEdgesChromaGainLookAhead = 1.4;

}  // namespace quality
