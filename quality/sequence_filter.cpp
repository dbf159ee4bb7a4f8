#include "quality/sequence_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#include "quality/noise_measure.h"
#include "quality/plane_bands.h"
#include "quality/tuning.h"

namespace quality {

namespace {

constexpr double kMeanAbsPerSigma = 1.1283791670955126;  // 2 / sqrt(pi)
constexpr int32_t kAccOrigin = 4;                       // blocks reach 4 pixels before the picture
constexpr int32_t kWeightIndexMax = 16320 / 4;          // an 8x8 block's largest cost, / 4
constexpr int32_t kNoiseSamplesWanted = 256;            // blocks per plane and picture for the noise measure, at least
constexpr int32_t kWindowSum = 64;                      // the overlapping 8x8 tents' sum under every pixel
// The window sum times the largest total weight: at most 64 * 208, within the
// 16 bits of the accumulated weights, the normalisation's bound and the limit
// table's reach.
constexpr int32_t kDenMax = kWindowSum * (16 + kLongestSupport + 2 * kNoisyWeightMax);
static_assert(kDenMax <= 16384, "normalise_row's bound on the accumulated weight");

const uint16_t kTent8[8] = {1, 3, 5, 7, 7, 5, 3, 1};

// The blend's bands: 4 block rows (16 pixel rows) each.
constexpr int32_t kBandBlockRows = kBandRows / 4;
int32_t BlendBands(int32_t blockRows) { return (blockRows + kBandBlockRows - 1) / kBandBlockRows; }
constexpr int32_t kSampledRowsPerBand = 4;  // the noise measure's rows of blocks a job measures

// A luma vector in the half pixels of a plane subsampled by 2^shift. An odd
// luma component falls midway between two of that plane's half pixels, and
// `roundUp` (0 or 1) says which one to take. Always the same one would move
// colour a quarter pixel the same way every frame, which the recursion
// turns into a smear; alternating frame by frame, the shifts cancel while
// every sample stays a sharp one (their mean, the exact position, blurs
// more and measured worse).
inline Vector PlaneVector(Vector v, int32_t shiftX, int32_t shiftY, int32_t roundUp) {
    auto scale = [roundUp](int32_t c, int32_t shift) {
        return static_cast<int16_t>(shift == 0 ? c : (c >> shift) + ((c & 1) ? roundUp : 0));
    };
    return Vector{scale(v.x2, shiftX), scale(v.y2, shiftY)};
}

}  // namespace

void SequenceFilter::Start(const PictureGeometry& geometry, Form form, const double (&fixedSigma)[3]) {
    StartWith(ActiveQualityDsp(), geometry, form, fixedSigma);
}

void SequenceFilter::StartWith(const QualityDsp& dsp, const PictureGeometry& geometry, Form form,
                               const double (&fixedSigma)[3]) {
    dsp_ = &dsp;
    geometry_ = geometry;
    form_ = form;
    lookAhead_ = form == Form::kLookAhead ? 2 : 0;
    for (int p = 0; p < 3; ++p) fixedSigma_[p] = fixedSigma[p];
    grid_ = BlockGrid::For(geometry.width, geometry.height);

    auto allocate = [&](Picture& picture, bool halfPel) {
        for (int p = 0; p < geometry_.planes; ++p) {
            picture.planes[p].Allocate(geometry_.PlaneWidth(p), geometry_.PlaneHeight(p), halfPel);
        }
    };
    // Look-ahead pictures become references; the previous output always is one.
    window_.clear();
    window_.resize(static_cast<size_t>(lookAhead_ + 2));
    for (Picture& picture : window_) allocate(picture, lookAhead_ > 0);
    allocate(previousOutput_, true);
    for (int i = 0; i < kRefs; ++i) {
        fields_[i].Resize(grid_);
        previousFields_[i].Resize(grid_);
        previousFieldsValid_[i] = false;
    }
    if (!searchProgress_.Resize(AnchorRows(grid_))) throw std::bad_alloc();
    for (int p = 0; p < 3; ++p) {
        noise_[p].Reset();
        for (auto& table : weightTable_) table[p].assign(kWeightIndexMax + 1, 0);
        limitTable_[p].assign(kDenMax + 1, 0);
        tableSigma_[p] = -1.0;
    }
    // Blocks 16 pixels apart in a large plane still give hundreds of
    // samples, and 32 apart in a plane of HD size or more four times as
    // many, which is plenty; a small plane takes every 8x8 block, and at
    // least one even where no whole block fits.
    for (int p = 0; p < geometry_.planes; ++p) {
        const int32_t w = geometry_.PlaneWidth(p), h = geometry_.PlaneHeight(p);
        NoiseSampling& at = noiseSampling_[p];
        at.step = (w / 32) * (h / 32) >= 4 * kNoiseSamplesWanted ? 32
                  : (w / 16) * (h / 16) >= kNoiseSamplesWanted ? 16 : 8;
        at.first = at.step >= 16 ? 4 : 0;
        const auto count = [&](int32_t size) {
            int32_t n = 1;
            while (at.first + n * at.step + 8 <= size) ++n;
            return n;
        };
        at.cols = count(w);
        at.rows = count(h);
        // Off the grid the blocks are whole: a plane that large holds them.
        at.gridVotes = at.first % 8 != 0;
        const size_t blocks = static_cast<size_t>(at.cols) * static_cast<size_t>(at.rows);
        temporalEnergies_[p].assign(blocks, BlockEnergy{});
        spatialEnergies_[p].assign(blocks, BlockEnergy{});
        gridVotes_[p].assign(static_cast<size_t>(at.rows), GridVotes{});
    }
    for (int p = 0; p < 3; ++p) {
        const size_t blocks = p < geometry_.planes ? static_cast<size_t>(grid_.Count()) : 0;
        priorSupport_[p].assign(blocks, 16);
        nextSupport_[p].assign(blocks, 16);
    }
    bandSupport_.assign(static_cast<size_t>(BlendBands(grid_.rows)), 0);

    accStride_ = 4 * static_cast<ptrdiff_t>(grid_.cols) + 8;
    const size_t accRows = 4 * static_cast<size_t>(grid_.rows) + 8;
    num_.assign(static_cast<size_t>(accStride_) * accRows, 0);
    den_.assign(static_cast<size_t>(accStride_) * accRows, 0);
    for (int p = 0; p < geometry_.planes; ++p) {
        const int32_t width = geometry_.PlaneWidth(p), height = geometry_.PlaneHeight(p);
        spatialLimits_[p].assign(static_cast<size_t>(height) * static_cast<size_t>((width + 3) / 4), 0);
        blended_[p].Allocate(width, height, false);
    }

    Restart();
}

// Everything a picture of the new sequence could read before writing it;
// the buffers keep their size and their contents are overwritten as pictures
// come in.
void SequenceFilter::Restart() {
    for (int i = 0; i < kRefs; ++i) previousFieldsValid_[i] = false;
    for (int p = 0; p < 3; ++p) {
        noise_[p].Reset();
        refresh_[p].Reset();
        gridWins_[p] = 0;
        offGridWins_[p] = 0;
    }
    gridPictures_ = 0;
    for (int p = 0; p < 3; ++p) {
        std::fill(priorSupport_[p].begin(), priorSupport_[p].end(), uint8_t{16});
        std::fill(nextSupport_[p].begin(), nextSupport_[p].end(), uint8_t{16});
    }
    codingGrid_ = CodingGrid::kNone;
    for (double& c : coarseness_) c = 0.0;
    received_ = 0;
    emitted_ = 0;
    havePrevious_ = false;
    report_ = SequenceReport{};
}

void SequenceFilter::LoadPicture(Picture& picture, const PlanesIn& in) {
    int32_t zero[3] = {}, heights[3] = {};
    PaddedPlane* planes[3] = {};
    for (int p = 0; p < geometry_.planes; ++p) {
        heights[p] = geometry_.PlaneHeight(p);
        planes[p] = &picture.planes[p];
    }
    PlaneBands(geometry_.planes, zero, heights).Run(*jobs_, [&](int32_t p, int32_t y0, int32_t y1) {
        picture.planes[p].LoadRows(in.data[p], in.stride[p], y0, y1);
    });
    FinishPlanes(*jobs_, *dsp_, planes, geometry_.planes);
}

bool SequenceFilter::Push(const PlanesIn& in, const PlanesOut& out) {
    LoadPicture(Slot(received_), in);
    ++received_;
    if (received_ - emitted_ <= lookAhead_) return false;
    FilterTarget(emitted_, out);
    ++emitted_;
    return true;
}

bool SequenceFilter::Drain(const PlanesOut& out) {
    if (emitted_ >= received_) return false;
    FilterTarget(emitted_, out);
    ++emitted_;
    return true;
}

double SequenceFilter::PlaneSigma(int plane) const {
    if (fixedSigma_[plane] > 0.0) return fixedSigma_[plane];
    if (!noise_[plane].Known()) return 0.0;
    // In steps of 1/32 level: finer than matters, coarse enough that the
    // tables made from it are not remade for every picture.
    const double share = plane == 0 ? 1.0 : kChromaLevelShare;
    return std::max(0.25, std::round(noise_[plane].Sigma() * share * 32.0) / 32.0);
}

void SequenceFilter::FilterTarget(int64_t target, const PlanesOut& out) {
    const Picture& picture = Slot(target);
    const int32_t lambda = static_cast<int32_t>(std::lround(kLambdaPerSigma * std::max(2.0, PlaneSigma(0))));
    // 0: the previous output; 1 and 2: the next pictures.
    const Picture* pictures[kRefs] = {havePrevious_ ? &previousOutput_ : nullptr,
                                      target + 1 < received_ ? &Slot(target + 1) : nullptr,
                                      target + 2 < received_ ? &Slot(target + 2) : nullptr};
    for (int i = 0; i < kRefs; ++i) {
        if (pictures[i] == nullptr) continue;
        SearchHints hints;
        hints.goodEnough = static_cast<uint32_t>(kGoodEnough * 64.0 * kMeanAbsPerSigma * PlaneSigma(0) * (i == 0 ? kDenoisedNoiseShare : 1.0));
        if (previousFieldsValid_[i]) hints.previous = &previousFields_[i];
        if (i == 2) {
            hints.scaled = &fields_[1];
            hints.scale = 2;
        }
        SearchField(*dsp_, picture.planes[0], pictures[i]->planes[0], grid_, hints, lambda, fields_[i], *jobs_,
                    searchProgress_);
    }

    // The noise is measured against a noisy neighbour: the picture before
    // (at the vectors towards its output), else the next one. A cut there
    // says nothing about the noise.
    const int nearest = pictures[0] != nullptr ? 0 : (pictures[1] != nullptr ? 1 : -1);
    const bool lumaKnown = fixedSigma_[0] > 0.0 || noise_[0].Known();
    if (nearest >= 0 && !(lumaKnown && IsCut(fields_[nearest]))) {
        MeasureNoise(picture, &Slot(nearest == 0 ? target - 1 : target + 1), &fields_[nearest]);
    } else if (nearest < 0 && !noise_[geometry_.planes - 1].Known()) {
        // A live stream's first picture has no neighbour yet: the picture
        // alone still gives the noise for its spatial pass.
        MeasureNoise(picture, nullptr, nullptr);
    }

    Reference refs[kRefs];
    int32_t refCount = 0;
    bool cut[kRefs] = {};
    for (int i = 0; i < kRefs; ++i) {
        if (pictures[i] == nullptr) continue;
        // Beyond a cut to the next picture lies the other scene as well.
        cut[i] = IsCut(fields_[i]) || (i == 2 && cut[1]);
        if (cut[i]) continue;
        refs[refCount].picture = pictures[i];
        refs[refCount].field = &fields_[i];
        refs[refCount].denoised = i == 0;
        ++refCount;
    }
    report_.sceneCut = pictures[0] != nullptr && cut[0];
    Blend(picture, refs, refCount, out);
    havePrevious_ = true;

    for (int i = 0; i < kRefs; ++i) {
        std::swap(fields_[i], previousFields_[i]);
        previousFieldsValid_[i] = pictures[i] != nullptr;
    }
}

SequenceFilter::CodingGrid SequenceFilter::ShowsCodingGrid() {
    bool shows = false, edgesKept = false;
    for (int p = 0; p < geometry_.planes; ++p) {
        const NoiseSampling& at = noiseSampling_[p];
        if (!at.gridVotes) continue;  // blocks on the grid: its edges fall between them
        for (const GridVotes& votes : gridVotes_[p]) {
            gridWins_[p] += votes.grid;
            offGridWins_[p] += votes.offGrid;
        }
        if (gridWins_[p] == 0 || offGridWins_[p] == 0) continue;
        const double ratio = static_cast<double>(gridWins_[p]) / static_cast<double>(offGridWins_[p]);
        const double show = std::log(ratio);
        shows = shows || std::fabs(show) > kCodingGridShow;
        edgesKept = edgesKept || show > kCodingGridShow;
    }
    // The sums of a long sequence are halved now and then: they stay within
    // 64 bits, and a source that changes is judged on its recent pictures.
    if (++gridPictures_ == 64) {
        gridPictures_ = 32;
        for (int p = 0; p < 3; ++p) {
            gridWins_[p] /= 2;
            offGridWins_[p] /= 2;
        }
    }
    if (!shows || gridPictures_ < kCodingGridPictures) return CodingGrid::kNone;
    return edgesKept ? CodingGrid::kEdgesKept : CodingGrid::kSmoothed;
}

// Every plane in 8x8 blocks of its own pixels: colour noise is often coarse,
// and a subsampled plane's smaller blocks would hold too little of it. The
// blocks straddle the 8-pixel grid, so that the steps between a compressed
// picture's coding blocks count as well.
void SequenceFilter::MeasureSampledRow(int p, int32_t row, const Picture& target, const Picture* noisyNeighbour,
                                       const MotionField* field) {
    const NoiseSampling& at = noiseSampling_[p];
    const PaddedPlane& cur = target.planes[p];
    const int32_t y = at.first + row * at.step;
    if (noisyNeighbour != nullptr && at.gridVotes) {
        GridVotes& votes = gridVotes_[p][static_cast<size_t>(row)];
        votes = GridVotes{};
        for (int32_t col = 0; col < at.cols; ++col) {
            BlockGridVotes(cur.At(0, at.first + col * at.step, y), cur.Stride(), votes.grid, votes.offGrid);
        }
    }
    // A colour plane's noise is sampled at a fixed level too: its coarseness
    // sets how long the plane's memory is.
    if (fixedSigma_[p] > 0.0 && p == 0) return;
    const int32_t sx = p == 0 ? 0 : geometry_.shiftX, sy = p == 0 ? 0 : geometry_.shiftY;
    BlockEnergy* spatial = &spatialEnergies_[p][static_cast<size_t>(row) * static_cast<size_t>(at.cols)];
    BlockEnergy* temporal = &temporalEnergies_[p][static_cast<size_t>(row) * static_cast<size_t>(at.cols)];
    for (int32_t col = 0; col < at.cols; ++col) {
        const int32_t x = at.first + col * at.step;
        const uint8_t* own = cur.At(0, x, y);
        if (BlockIsFlat(own, cur.Stride())) {
            spatial[col] = temporal[col] = kNoSample;
            continue;
        }
        spatial[col] = BlockEnergy{BlockResidualEnergy(*dsp_, own, cur.Stride()), 0.0};
        if (noisyNeighbour == nullptr) continue;
        // At the vector of the luma block centred nearest, to the half
        // pixel: fine texture moving by part of a pixel would leave too
        // much of itself at whole-pixel positions. The interpolation
        // smooths the neighbour's noise, which the energy is scaled back
        // for, so that it reads as two whole pictures' noise.
        const int32_t bx = std::min(grid_.cols - 1, (((x + 4) << sx) + 2) >> 2);
        const int32_t by = std::min(grid_.rows - 1, (((y + 4) << sy) + 2) >> 2);
        const Vector v = PlaneVector(field->vectors[by * grid_.cols + bx], sx, sy, 0);
        uint8_t scratch[64];
        const BlockView match = InterpolatedBlock(*dsp_, noisyNeighbour->planes[p], x, y, v, scratch);
        BlockEnergy e = BlockDifferenceEnergy(*dsp_, own, cur.Stride(), match.data, match.stride);
        const InterpolationNoise through = NoiseThrough(v);
        e.energy = std::max(0.0, e.energy - 64.0 * through.rounding) * 2.0 / (1.0 + through.gain);
        e.steps = std::max(0.0, e.steps - 112.0 * 2.0 * through.rounding) / through.stepsGain;
        temporal[col] = e;
    }
}

void SequenceFilter::MeasureNoise(const Picture& target, const Picture* noisyNeighbour, const MotionField* field) {
    // The sampled rows of every plane, then each plane's two robust
    // variances (a sort each), as jobs. A sampled row is a row of blocks, as
    // long as 8 rows of the other steps' bands: bands of 16 of them left the
    // threads a handful of jobs, and the one that took the last waited for
    // by the other.
    const int32_t zero[3] = {};
    const int32_t rows[3] = {noiseSampling_[0].rows, noiseSampling_[1].rows, noiseSampling_[2].rows};
    PlaneBands(geometry_.planes, zero, rows, kSampledRowsPerBand).Run(*jobs_, [&](int32_t p, int32_t first, int32_t last) {
        for (int32_t row = first; row < last; ++row) MeasureSampledRow(p, row, target, noisyNeighbour, field);
    });
    double spatialVar[3] = {-1.0, -1.0, -1.0}, temporalVar[3] = {}, fineness[3] = {1.0, 1.0, 1.0};
    const int32_t measures = noisyNeighbour != nullptr ? 2 : 1;
    // Every plane's spatial variance, then every plane's temporal one: luma
    // has up to four times chroma's samples, and its two sorts, taken in
    // turn, would fall to one thread's share of the jobs.
    jobs_->ForEach(measures * geometry_.planes, [&](int32_t job) {
        const int p = job % geometry_.planes;
        const bool spatialJob = job < geometry_.planes;
        if (fixedSigma_[p] > 0.0 && (p == 0 || spatialJob)) return;
        if (spatialJob) {
            spatialVar[p] = RobustVariance(spatialEnergies_[p], kResidualDof);
        } else {
            temporalVar[p] = RobustVariance(temporalEnergies_[p], 64.0, &fineness[p]);
        }
    });
    const CodingGrid codingGrid = noisyNeighbour != nullptr ? ShowsCodingGrid() : CodingGrid::kNone;
    const bool coded = codingGrid != CodingGrid::kNone;
    if (noisyNeighbour != nullptr) {
        report_.decoded = coded;
        codingGrid_ = codingGrid;
        // A picture that repeats its neighbour shows no noise to judge by.
        for (int p = 1; p < geometry_.planes; ++p) {
            if (temporalVar[p] > 0.0) coarseness_[p] = std::max(0.0, kWhiteFineness - fineness[p]) / kWhiteFineness;
        }
    }
    for (int p = 0; p < geometry_.planes; ++p) {
        if (fixedSigma_[p] > 0.0 || spatialVar[p] < 0.0) continue;
        const double spatial = std::sqrt(spatialVar[p]);
        if (noisyNeighbour == nullptr) {
            // A single picture: texture reads as noise as well, so this stands
            // in only until a neighbour arrives.
            noise_[p].AddProvisional(spatial);
            continue;
        }
        // A picture that repeats its neighbour (a repeated or dropped frame,
        // a decoder's skipped picture) has no difference along the vectors
        // for most of its blocks: it says nothing of the noise, and a run of
        // them would take the level to nothing. Once the level has been
        // measured against a neighbour, such a picture leaves it as it is; a
        // still clean picture reads zero from the first.
        if (temporalVar[p] == 0.0 && noise_[p].Measured()) continue;
        // The difference of two pictures holds the noise of both.
        const double temporal = std::sqrt(std::max(0.0, temporalVar[p]) / 2.0);
        // Noise shows both against the neighbour and within the picture, and
        // each measure bounds what the other may claim. Against the
        // neighbour, what the picture lacks (a bad match, a cut, a flash) is
        // not noise; noise correlated over a few pixels shows less within a
        // block than against the neighbour, hence the room. Within the
        // picture, texture shows as well as noise, and so does noise an
        // encoder froze from picture to picture, which the neighbour does not
        // see: what the picture shows beyond a texture allowance over the
        // fresh noise counts as frozen noise, up to a bound that the fresh
        // noise sets (a clean picture of fine texture shows no fresh noise).
        // Noise frozen that way is coarse: beside fresh noise as fine as
        // white noise, what the picture shows beyond it is texture (a still
        // picture of sharp detail shows 1.6 times its noise). Decoded video
        // is measured differently: its error is frozen until the encoder
        // refreshes a picture, whose difference then shows all of it.
        const double fresh = std::min(temporal, kCorrelatedNoiseRatio * spatial);
        refresh_[p].Add(fresh);
        double measured;
        if (coded) {
            // Decoded video: the coding error as refreshed pictures show it.
            measured = kCodedNoiseGain * refresh_[p].Sigma();
            if (p > 0 && codingGrid == CodingGrid::kEdgesKept && form_ == Form::kLookAhead) {
                measured *= kKeptEdgesChromaGainLookAhead;
            }
        } else {
            const double beyond = spatial * spatial - kTextureAllowance * kTextureAllowance * fresh * fresh;
            const double frozen =
                fineness[p] >= kWhiteFineness
                    ? 0.0
                    : std::min(std::max(0.0, beyond), kFrozenNoiseRatio * kFrozenNoiseRatio * fresh * fresh);
            // Noise spread over a few pixels (a capture chain's low-pass, an
            // encoder's coarse quantisation of fine detail) is harder to tell
            // from the picture than single-pixel noise, and the filter must
            // be told a higher level to remove it as well.
            const double coarseGain = p == 0 ? kCoarseNoiseGain : kCoarseChromaNoiseGain;
            const double gain = 1.0 + coarseGain * std::max(0.0, kWhiteFineness - fineness[p]) / kWhiteFineness;
            measured = gain * std::sqrt(fresh * fresh + frozen);
        }
        noise_[p].Add(measured);
    }
}

bool SequenceFilter::IsCut(const MotionField& field) const {
    const double sigma = PlaneSigma(0);
    const double limit = 64.0 * (kCutCostFactor * kMeanAbsPerSigma * sigma + kCutCostFloor);
    // A whole cost exceeds the (positive) limit exactly when it exceeds the
    // limit's whole part. Compared as integers the count runs several times
    // faster than through doubles, and it runs on one thread, over every
    // block, once or twice a picture.
    if (!(limit < 4294967295.0)) return false;
    const auto whole = static_cast<uint32_t>(limit);
    int32_t bad = 0;
    for (uint32_t sad : field.sads) bad += sad > whole ? 1 : 0;
    return bad > kCutBlockShare * static_cast<double>(field.sads.size());
}

void SequenceFilter::BuildTables(int plane) {
    const double sigma = PlaneSigma(plane);
    // The tables change with the noise level, which moves little from one
    // picture to the next, and with the spatial window, which changes once
    // at most (when the causal filter finds the video decoded).
    const int32_t radius = SpatialRadius(plane);
    if (sigma == tableSigma_[plane] && radius == tableRadius_[plane]) return;
    tableSigma_[plane] = sigma;
    tableRadius_[plane] = radius;
    for (int denoised = 0; denoised < 2; ++denoised) {
        const double m0 = std::max(0.2, kMeanAbsPerSigma * sigma * (denoised ? kDenoisedNoiseShare : 1.0));
        // The previous output's weight is scaled by its support when used.
        const double weightMax = kNoisyWeightMax;
        std::vector<uint8_t>& weights = weightTable_[denoised][plane];
        int32_t i = 0;
        for (; i <= kWeightIndexMax; ++i) {
            const double mad = i / 16.0;
            const double excess = std::max(0.0, mad - kMatchAllowance * m0);
            const long w = std::lround(weightMax * std::exp(-excess / (kMatchFalloff * m0)));
            weights[static_cast<size_t>(i)] = static_cast<uint8_t>(w);
            if (w == 0) break;  // and so for every larger cost
        }
        for (; i <= kWeightIndexMax; ++i) weights[static_cast<size_t>(i)] = 0;
    }
    // The spatial pass's limit on a patch's sum of absolute differences:
    // strength times the patch's pixels times the mean absolute value of
    // the noise the blend left.
    double strength;
    if (form_ == Form::kLookAhead) {
        strength = plane == 0 ? kNonlocalStrengthLookAhead : kNonlocalStrengthChromaLookAhead;
    } else if (radius == kNonlocalRadiusCausalWide) {
        strength = plane == 0 ? kNonlocalStrengthCausalWide : kNonlocalStrengthChromaCausalWide;
    } else {
        strength = plane == 0 ? kNonlocalStrengthCausal : kNonlocalStrengthChromaCausal;
    }
    const double side = 2.0 * SpatialPatch() + 1.0;
    std::vector<uint16_t>& limits = limitTable_[plane];
    for (int32_t d = 0; d <= kDenMax; ++d) {
        const double pictures = std::max(1.0, d / (16.0 * kWindowSum));
        const double t = strength * side * side * kMeanAbsPerSigma * sigma / std::sqrt(pictures);
        limits[static_cast<size_t>(d)] = static_cast<uint16_t>(std::lround(std::min<double>(kNonlocalLimitMax, t)));
    }
}

int SequenceFilter::SupportMax(int plane) const {
    if (plane == 0 || codingGrid_ != CodingGrid::kNone) return kSupportMax;
    const int longest = form_ == Form::kCausal ? kChromaSupportMaxCausal : kChromaSupportMaxLookAhead;
    const double share = std::min(1.0, coarseness_[plane] / kCoarseSupportShortfall);
    return kSupportMax + static_cast<int>(std::lround((longest - kSupportMax) * share));
}

int32_t SequenceFilter::SpatialRadius(int plane) const {
    if (form_ == Form::kLookAhead) return kNonlocalRadiusLookAhead;
    const int64_t pixels = static_cast<int64_t>(geometry_.width) * geometry_.height;
    if (pixels > kCausalWideWindowPixels) return kNonlocalRadiusCausal;
    return plane == 0 || codingGrid_ != CodingGrid::kNone ? kNonlocalRadiusCausalWide : kNonlocalRadiusCausal;
}

int32_t SequenceFilter::SpatialPatch() const {
    return form_ == Form::kCausal ? kNonlocalPatchCausal : kNonlocalPatchLookAhead;
}

void SequenceFilter::Blend(const Picture& target, const Reference* refs, int32_t refCount, const PlanesOut& out) {
    for (int p = 0; p < geometry_.planes; ++p) {
        BuildTables(p);
        report_.sigma[p] = PlaneSigma(p);
        supportMax_[p] = SupportMax(p);  // once a picture: the blocks read it
        report_.memory[p] = supportMax_[p] / 16.0;
        AccumulateBlocks(p, target.planes[p], refs, refCount);
    }
    // Luma's blocks alone fill bandSupport_.
    const uint64_t support = std::accumulate(bandSupport_.begin(), bandSupport_.end(), uint64_t{0});
    SmoothPlanes(out);
    // The kept planes' half-pixel planes, all at once: no plane's blend
    // reads another plane of the previous output.
    PaddedPlane* kept[3] = {};
    for (int p = 0; p < geometry_.planes; ++p) kept[p] = &previousOutput_.planes[p];
    FinishPlanes(*jobs_, *dsp_, kept, geometry_.planes);
    for (int p = 0; p < 3; ++p) priorSupport_[p].swap(nextSupport_[p]);
    report_.support = static_cast<double>(support) / (16.0 * grid_.Count());
}

uint32_t SequenceFilter::ReferenceWeight(int plane, const PaddedPlane& cur, const Reference& ref, int32_t i, int32_t x,
                                         int32_t y, const uint8_t*& block) const {
    const int denoised = ref.denoised ? 1 : 0;
    uint32_t w = weightTable_[denoised][0][ref.field->sads[static_cast<size_t>(i)] >> 2];
    if (w == 0) return 0;
    const int32_t sx = plane == 0 ? 0 : geometry_.shiftX, sy = plane == 0 ? 0 : geometry_.shiftY;
    const int32_t roundUp = static_cast<int32_t>(emitted_ & 1);
    const PaddedPlane& refPlane = ref.picture->planes[plane];
    block = DisplacedBlock(refPlane, x, y, PlaneVector(ref.field->vectors[static_cast<size_t>(i)], sx, sy, roundUp));
    if (plane != 0) {
        // Colour must match as well, or a block would blend another object's colour.
        const uint32_t sad = dsp_->sad_block(cur.At(0, x, y), cur.Stride(), block, refPlane.Stride(), 8, 8);
        w = std::min<uint32_t>(w, weightTable_[denoised][plane][sad >> 2]);
    }
    // The previous output counts as the pictures it holds (within this
    // plane's memory now: a source found to be decoded shortens it).
    if (ref.denoised) {
        const uint32_t holds = std::min<uint32_t>(priorSupport_[plane][static_cast<size_t>(i)], supportMax_[plane]);
        w = (w * holds + 8) >> 4;
    }
    return w;
}

void SequenceFilter::AccumulateBlocks(int plane, const PaddedPlane& cur, const Reference* refs, int32_t refCount) {
    // A band of block rows adds into the accumulator rows from 4 above its
    // first block row's pixels to 4 below its last one's, overlapping its
    // neighbours only: the even bands run at once, then the odd ones. The
    // sums are of integers, so the order they are added in does not matter.
    // Each row is then finished by the job that added to it last, while its
    // sums are still in that processor's cache: the rows an odd band reaches
    // by that band, the rest of an even band's by it. The planes take turns
    // with one set of accumulators: every plane's bands in one pair of
    // batches, each plane with accumulators of its own, made one thread up
    // to 8.5% slower.
    const int32_t sy = plane == 0 ? 0 : geometry_.shiftY;
    const int32_t blockRows = (grid_.rows + (1 << sy) - 1) >> sy;
    const int32_t bands = BlendBands(blockRows);
    assert(4 * blockRows >= cur.Height());  // the grid reaches past the picture: every row is finished
    for (int32_t parity = 0; parity < 2; ++parity) {
        jobs_->ForEach((bands + 1 - parity) / 2, [&](int32_t job) {
            const int32_t band = 2 * job + parity;
            const int32_t first = band * kBandBlockRows;
            const int32_t last = std::min(first + kBandBlockRows, blockRows);
            const uint64_t support = AccumulateBlockRows(plane, cur, refs, refCount, first, last);
            if (plane == 0) bandSupport_[static_cast<size_t>(band)] = support;
            // Block row k covers pixel rows 4 k - 4 .. 4 k + 3.
            int32_t r0 = 4 * first - 4, r1 = 4 * last;
            if (parity == 0) {
                if (band > 0) r0 += 4;              // shared with the odd band above
                if (band + 1 < bands) r1 -= 4;      // and with the one below
            }
            FinishRows(plane, cur, r0, r1);
        });
    }
}

uint64_t SequenceFilter::AccumulateBlockRows(int plane, const PaddedPlane& cur, const Reference* refs,
                                             int32_t refCount, int32_t first, int32_t last) {
    const int32_t sx = plane == 0 ? 0 : geometry_.shiftX, sy = plane == 0 ? 0 : geometry_.shiftY;
    // Every plane blends 8x8 blocks at a 4-pixel step. A subsampled plane
    // takes its blocks from the luma blocks centred where its own are (every
    // second one along a subsampled direction), with their vectors and
    // weights: colour is smooth enough for the coarser grid, and whole 8x8
    // blocks fill the kernels' registers.
    const int32_t stepX = 1 << sx, stepY = 1 << sy;
    uint64_t support = 0;
    const uint8_t* refBlocks[kRefs];
    ptrdiff_t refStrides[kRefs];
    uint16_t blockWeights[kRefs];
    for (int32_t by = first * stepY; by < last * stepY; by += stepY) {
        const int32_t y = ((4 * by) >> sy) - 4;
        // Every second block of the row, then the others: a block overlaps
        // the one beside it, and adding into memory that the call before
        // has just stored in part stalls the processor until that store
        // lands (the loads cannot be served from it).
        for (int32_t phase = 0; phase < 2; ++phase) {
            for (int32_t bx = phase * stepX; bx < grid_.cols; bx += 2 * stepX) {
                const int32_t i = by * grid_.cols + bx;
                const int32_t x = ((4 * bx) >> sx) - 4;
                int32_t used = 0;
                uint32_t holds = 16;  // the picture's own pixels
                for (int32_t r = 0; r < refCount; ++r) {
                    const uint8_t* block = nullptr;
                    const uint32_t w = ReferenceWeight(plane, cur, refs[r], i, x, y, block);
                    if (w != 0) {
                        refBlocks[used] = block;
                        refStrides[used] = refs[r].picture->planes[plane].Stride();
                        blockWeights[used] = static_cast<uint16_t>(w);
                        ++used;
                    }
                    holds += w;
                }
                // What each block of this output holds, for the next picture's weights.
                nextSupport_[plane][static_cast<size_t>(i)] =
                    static_cast<uint8_t>(std::min<uint32_t>(holds, supportMax_[plane]));
                if (plane == 0) support += holds;
                if (used == 0) continue;
                const ptrdiff_t at = (y + kAccOrigin) * accStride_ + (x + kAccOrigin);
                dsp_->accumulate_refs(refBlocks, refStrides, blockWeights, used, kTent8, kTent8, 8, 8, &num_[at],
                                      &den_[at], accStride_);
            }
        }
    }
    return support;
}

void SequenceFilter::FinishRows(int plane, const PaddedPlane& cur, int32_t r0, int32_t r1) {
    const int32_t y0 = std::max(r0, 0), y1 = std::min(r1, cur.Height());
    if (y0 < y1) {
        NormaliseRows(plane, cur, y0, y1);
        blended_[plane].ExtendSides(y0, y1);
    }
    ClearAccumulatorRows(plane, cur.Width(), cur.Height(), r0, r1);
}

void SequenceFilter::NormaliseRows(int plane, const PaddedPlane& cur, int32_t y0, int32_t y1) {
    // The picture's own pixels weigh 16 under every window, whose sum is the same everywhere.
    const int32_t selfWeight = 16 * kWindowSum;
    PaddedPlane& blended = blended_[plane];
    const std::vector<uint16_t>& limits = limitTable_[plane];
    const int32_t width = blended.Width();
    const int32_t groups = (width + 3) / 4;
    for (int32_t y = y0; y < y1; ++y) {
        const ptrdiff_t at = (y + kAccOrigin) * accStride_ + kAccOrigin;
        // The spatial pass's limits follow from the weight each pixel got.
        uint16_t* rowLimits = &spatialLimits_[plane][static_cast<size_t>(y) * static_cast<size_t>(groups)];
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t x = std::min(4 * g + 2, width - 1);
            rowLimits[g] = limits[static_cast<size_t>(den_[at + x] + selfWeight)];
        }
        dsp_->normalise_row(&num_[at], &den_[at], cur.Row(y), selfWeight, width, blended.Row(y));
    }
}

void SequenceFilter::ClearAccumulatorRows(int plane, int32_t width, int32_t height, int32_t r0, int32_t r1) {
    // The normalisation cleared the picture's own area; blocks reach past
    // it, and what they added there must go too: beside the picture's rows,
    // and whole rows above or below it. Only as far as this plane's blocks
    // reach: the accumulators are sized for luma, and a subsampled plane's
    // blocks cover half of them or less.
    const int32_t sx = plane == 0 ? 0 : geometry_.shiftX;
    const int32_t blockCols = (grid_.cols + (1 << sx) - 1) >> sx;
    // Block j covers pixels 4 j - 4 .. 4 j + 3: accumulator cells 4 j .. 4 j + 7.
    const ptrdiff_t reachCols = 4 * static_cast<ptrdiff_t>(blockCols) + 4;
    assert(reachCols <= accStride_ && reachCols >= kAccOrigin + width);
    assert(r0 >= -kAccOrigin && r0 <= r1);
    assert(static_cast<size_t>(r1 + kAccOrigin) * static_cast<size_t>(accStride_) <= den_.size());
    for (int32_t y = r0; y < r1; ++y) {
        const ptrdiff_t at = (y + kAccOrigin) * accStride_;
        if (y < 0 || y >= height) {
            std::fill_n(&num_[at], reachCols, 0);
            std::fill_n(&den_[at], reachCols, uint16_t{0});
        } else {
            std::fill_n(&num_[at], kAccOrigin, 0);
            std::fill_n(&den_[at], kAccOrigin, uint16_t{0});
            std::fill_n(&num_[at + kAccOrigin + width], reachCols - kAccOrigin - width, 0);
            std::fill_n(&den_[at + kAccOrigin + width], reachCols - kAccOrigin - width, uint16_t{0});
        }
    }
}

void SequenceFilter::SmoothPlanes(const PlanesOut& out) {
    // The next picture's reference is the temporal blend, not the smoothed
    // output: fed back, the spatial pass's small losses of detail would add
    // up frame after frame, and still areas would drift from the picture
    // instead of converging on it. Every plane's bands run in one batch: a
    // colour plane's few bands do not run alone.
    const int planes = geometry_.planes;
    int32_t zero[3] = {0, 0, 0}, heights[3] = {0, 0, 0};
    for (int p = 0; p < planes; ++p) {
        heights[p] = blended_[p].Height();
        if (heights[p] == 0) continue;  // a one-row field's subsampled chroma
        // The rows beyond the picture, which bands near its ends read, before any band runs.
        blended_[p].ExtendAbove();
        blended_[p].ExtendBelow();
    }
    const int32_t patch = SpatialPatch();
    int32_t radius[3] = {};
    for (int p = 0; p < planes; ++p) radius[p] = SpatialRadius(p);
    PlaneBands(planes, zero, heights).Run(*jobs_, [&](int32_t p, int32_t y0, int32_t y1) {
        const PaddedPlane& source = blended_[p];
        const int32_t width = source.Width(), groups = (width + 3) / 4;
        dsp_->nonlocal_rows(source.Row(y0), source.Stride(), radius[p], patch,
                            &spatialLimits_[p][static_cast<size_t>(y0) * static_cast<size_t>(groups)], groups, width,
                            y1 - y0, out.data[p] + y0 * out.stride[p], out.stride[p]);
        PaddedPlane& kept = previousOutput_.planes[p];
        for (int32_t y = y0; y < y1; ++y) std::memcpy(kept.Row(y), source.Row(y), static_cast<size_t>(width));
        kept.ExtendSides(y0, y1);
    });
}

}  // namespace quality
