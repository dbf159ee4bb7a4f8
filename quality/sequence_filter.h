#pragma once
// The high-quality filter of one sequence of pictures (a progressive
// stream, or one field of an interlaced one): each picture is blended with
// motion-compensated neighbours over overlapping blocks, weighted by how
// well each block matches against the measured noise, and then smoothed
// spatially where the neighbours could not help. The neighbours are the
// previous output, which carries everything blended before it, and in the
// look-ahead form the next two noisy pictures as well.
#include <cstdint>
#include <vector>

#include "base/job_runner.h"
#include "quality/block_search.h"
#include "quality/noise_measure.h"
#include "quality/noise_tracker.h"
#include "quality/padded_plane.h"
#include "quality/quality_dsp.h"

namespace quality {

enum class Form {
    kLookAhead,  // the previous output and the next two pictures; outputs lag the inputs by two
    kCausal,     // the previous output only; every picture comes out at once
};

// Where one picture's planes are; planes 1 and 2 are absent for grey input.
struct PlanesIn {
    const uint8_t* data[3] = {};
    ptrdiff_t stride[3] = {};
};
struct PlanesOut {
    uint8_t* data[3] = {};
    ptrdiff_t stride[3] = {};
};

struct PictureGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t planes = 3;   // 1 for grey
    int32_t shiftX = 1;   // chroma subsampling, as log2 of the factor
    int32_t shiftY = 0;
    // Chroma sizes when they are not the rounded-up quotients (a field of
    // interlaced 4:2:0 has its own); -1: the quotients.
    int32_t chromaWidth = -1;
    int32_t chromaHeight = -1;
    int32_t PlaneWidth(int p) const {
        if (p == 0) return width;
        return chromaWidth >= 0 ? chromaWidth : (width + (1 << shiftX) - 1) >> shiftX;
    }
    int32_t PlaneHeight(int p) const {
        if (p == 0) return height;
        return chromaHeight >= 0 ? chromaHeight : (height + (1 << shiftY) - 1) >> shiftY;
    }
};

// What the last picture that came out measured.
struct SequenceReport {
    double sigma[3] = {};     // noise level in force, per plane
    bool sceneCut = false;    // no match with the picture before it
    bool decoded = false;     // the pictures show an encoder's coding grid
    double support = 0.0;     // mean number of pictures' worth blended into a luma pixel
    double memory[3] = {};    // the most pictures' worth the previous output may count for, per plane
};

class SequenceFilter {
public:
    // Allocates everything for pictures of `geometry` (sides >= 1). A
    // positive `fixedSigma[p]` sets the noise level of plane p instead of
    // measuring it.
    void Start(const PictureGeometry& geometry, Form form, const double (&fixedSigma)[3]);
    // The same with an explicit kernel table, which must outlive the filter;
    // Start() uses ActiveQualityDsp(). Tests run the scalar and the SIMD
    // tables side by side through it.
    void StartWith(const QualityDsp& dsp, const PictureGeometry& geometry, Form form,
                   const double (&fixedSigma)[3]);

    // A fresh sequence of pictures of the same geometry, as Start would
    // begin it, allocating nothing.
    void Restart();

    // Takes one picture. Writes a finished one to `out` and returns true
    // when one is ready (at once in the causal form, two pictures later in
    // the look-ahead form).
    bool Push(const PlanesIn& in, const PlanesOut& out);
    // After the last picture: writes the next one still held and returns
    // true, or returns false when none is left.
    bool Drain(const PlanesOut& out);

    // The runner the picture's work is split onto (base::Serial() until
    // told); it must outlive the filter. The output is the same on any.
    void UseJobs(base::JobRunner& jobs) { jobs_ = &jobs; }

    const SequenceReport& Report() const { return report_; }
    int32_t Delay() const { return lookAhead_; }

private:
    struct Picture {
        PaddedPlane planes[3];
    };
    // One reference of the picture being filtered.
    struct Reference {
        const Picture* picture = nullptr;
        const MotionField* field = nullptr;
        bool denoised = false;  // the previous output rather than a noisy picture
    };

    // The pictures held: the one before the target (for the noise
    // measurement), the target and the look-ahead, by index modulo the size.
    Picture& Slot(int64_t index) { return window_[static_cast<size_t>(index % static_cast<int64_t>(window_.size()))]; }
    void LoadPicture(Picture& picture, const PlanesIn& in);
    void FilterTarget(int64_t target, const PlanesOut& out);
    // Noise sample of the target against a noisy neighbour at the vectors
    // found, or (both null) within the target alone.
    void MeasureNoise(const Picture& target, const Picture* noisyNeighbour, const MotionField* field);
    // The energies (and the coding grid's votes) of sampled row `row` of
    // plane `plane`, into that row's slots.
    void MeasureSampledRow(int plane, int32_t row, const Picture& target, const Picture* noisyNeighbour,
                           const MotionField* field);
    // What the sequence so far shows of a coding grid of 8-pixel blocks: in
    // any plane sampled off that grid, the steps across the grid's columns
    // (summed over the pictures measured) differ from the others' by more
    // than kCodingGridShow, either way, once kCodingGridPictures are summed.
    // One picture's sums swing with its strongest edges; the sequence's settle.
    // Takes the target's votes from gridVotes_. kEdgesKept when the steps
    // across the grid are the larger ones in a plane that shows it: the
    // decoder left its blocks' edges as they were (no deblocking filter).
    enum class CodingGrid { kNone, kSmoothed, kEdgesKept };
    CodingGrid ShowsCodingGrid();
    bool IsCut(const MotionField& field) const;
    void Blend(const Picture& target, const Reference* refs, int32_t refCount, const PlanesOut& out);
    // The temporal blend of one plane into blended_: every block's
    // references added up and, as each band's rows are complete, the sums
    // divided out and the accumulators left clear for the next plane.
    void AccumulateBlocks(int plane, const PaddedPlane& cur, const Reference* refs, int32_t refCount);
    // Rows [first, last) of the plane's blocks (in steps of its subsampling);
    // for luma also what each block holds (nextSupport_), and returns their sum.
    uint64_t AccumulateBlockRows(int plane, const PaddedPlane& cur, const Reference* refs, int32_t refCount,
                                 int32_t first, int32_t last);
    // The weight of `ref` for block i of `plane` at (x, y), 0 when it is not
    // used, and (when not 0) where its displaced block lies.
    uint32_t ReferenceWeight(int plane, const PaddedPlane& cur, const Reference& ref, int32_t i, int32_t x, int32_t y,
                             const uint8_t*& block) const;
    // Rows [r0, r1) of the accumulators (-4 .. as far as the plane's blocks
    // reach), once nothing adds to them any more: the picture's rows
    // divided out into blended_, and every one left clear.
    void FinishRows(int plane, const PaddedPlane& cur, int32_t r0, int32_t r1);
    void NormaliseRows(int plane, const PaddedPlane& cur, int32_t y0, int32_t y1);
    void ClearAccumulatorRows(int plane, int32_t width, int32_t height, int32_t r0, int32_t r1);
    // The spatial passes of every plane, into `out`, and the blend kept as
    // the next picture's reference.
    void SmoothPlanes(const PlanesOut& out);
    // The most a block of the previous output may count for in `plane`.
    int SupportMax(int plane) const;
    // The spatial pass's window radius for this form and plane (in the
    // causal form by the picture's size, and for colour whether the video
    // was decoded), and its patch radius.
    int32_t SpatialRadius(int plane) const;
    int32_t SpatialPatch() const;
    double PlaneSigma(int plane) const;
    void BuildTables(int plane);

    const QualityDsp* dsp_ = nullptr;
    base::JobRunner* jobs_ = &base::Serial();
    base::RowProgress searchProgress_;  // the anchor search's wavefront
    PictureGeometry geometry_;
    Form form_ = Form::kLookAhead;
    int32_t lookAhead_ = 2;
    double fixedSigma_[3] = {};
    BlockGrid grid_;

    std::vector<Picture> window_;
    int64_t received_ = 0;          // pictures pushed
    int64_t emitted_ = 0;           // pictures written out
    Picture previousOutput_;        // the denoised picture before the target
    bool havePrevious_ = false;     // previousOutput_ holds one (not after a cut)

    // Fields of the picture being filtered (towards the previous output, the
    // next and the one after) and of the picture before it.
    static constexpr int kRefs = 3;
    MotionField fields_[kRefs];
    MotionField previousFields_[kRefs];
    bool previousFieldsValid_[kRefs] = {};

    NoiseTracker noise_[3];
    RefreshPeak refresh_[3];  // the fresh noise's peaks, for decoded video
    int64_t gridWins_[3] = {};  // BlockGridVotes' counts over the sequence
    int64_t offGridWins_[3] = {};
    int32_t gridPictures_ = 0;
    // Where the blocks sampled for the noise lie in each plane: from `first`
    // every `step` pixels each way.
    struct NoiseSampling {
        int32_t first = 0;
        int32_t step = 8;
        int32_t cols = 0;      // sampled blocks across
        int32_t rows = 0;      // and down
        bool gridVotes = false;  // blocks off the 8-pixel grid: the coding grid's votes are taken
    };
    NoiseSampling noiseSampling_[3];
    // Per plane, each sampled block's energies in a slot of its own, so that
    // rows measured on any thread leave them in the same order.
    std::vector<BlockEnergy> temporalEnergies_[3];
    std::vector<BlockEnergy> spatialEnergies_[3];
    // Per plane and sampled row, the coding grid's votes.
    struct GridVotes {
        int64_t grid = 0;
        int64_t offGrid = 0;
    };
    std::vector<GridVotes> gridVotes_[3];
    std::vector<uint8_t> weightTable_[2][3];  // [noisy, denoised reference][plane], by cost per 64 pixels / 4
    std::vector<uint16_t> limitTable_[3];   // the spatial pass's limit by accumulated window weight
    double tableSigma_[3] = {-1.0, -1.0, -1.0};  // the noise level the tables were made for
    int32_t tableRadius_[3] = {};                // and the spatial window's radius
    // The total weight (16 a picture) each block of the previous output and
    // of the one being made holds, per plane, and the sum of luma's by band
    // of block rows (its accumulation bands). A subsampled plane's count
    // sits at the luma block its block is taken from.
    std::vector<uint8_t> priorSupport_[3];
    std::vector<uint8_t> nextSupport_[3];
    std::vector<uint64_t> bandSupport_;
    CodingGrid codingGrid_ = CodingGrid::kNone;  // as last read against a neighbour
    // How far each plane's noise falls short of white noise's fineness, from
    // 0 (white) towards 1, as last measured against a neighbour.
    double coarseness_[3] = {};
    uint32_t supportMax_[3] = {};  // SupportMax of each plane for the picture being blended

    // Accumulators over the blocks' reach (-4 .. 4 cells + 4) of one plane.
    std::vector<int32_t> num_;
    std::vector<uint16_t> den_;
    ptrdiff_t accStride_ = 0;
    PaddedPlane blended_[3];                  // the temporal result of each plane, for the spatial pass
    std::vector<uint16_t> spatialLimits_[3];  // the spatial pass's limit per 4 pixels of each row, by plane

    SequenceReport report_;
};

}  // namespace quality
