// Per-frame pipeline: turns one frame of buffered PCM into one Layer III frame.
#pragma once

#include <cstdint>

#include "analysis/psy_model.h"

struct EncoderState;
struct AnalysisWorker;
struct WorkerTeam;

// Psychoacoustic results of one frame, [granule][channel].
struct FramePsyResults {
    MaskingRatio ratio_lr[2][2];
    MaskingRatio ratio_ms[2][2];
    float total_energy[2][4];   // per granule: left, right, mid, side
    float ms_energy_ratio[2];   // side / (mid + side); 0.5 when not computed
    float pe_lr[2][2];
    float pe_ms[2][2];
    int block_type[2][2];
};

// What the analysis of one frame hands to its rate loop: psychoacoustic results, spectra, the
// hearing-threshold gain and the stereo decision. It depends only on the input and on the
// analysis of earlier frames, so later frames can be analysed while the current one is coded.
struct FrameAnalysis {
    FramePsyResults psy;
    float spectrum[2][2][576];  // [granule][channel]
    float ath_adjust_gain;
    int32_t mode_extension;
    float masking_lower_after;  // what the rate loop leaves in quant.masking_lower
};

// Frames analysed ahead of the rate loops, at most.
constexpr int PIPELINE_AHEAD = 2;
constexpr int PIPELINE_SLOTS = PIPELINE_AHEAD + 1;
constexpr int PIPELINE_INPUT_SAMPLES = 1152 + 752;  // one frame and its look-ahead, per channel

// ReplayGain input handed in before a frame, in the pieces the intake made (the analysis sums
// per piece, so the pieces are kept).
constexpr int PIPELINE_GAIN_SAMPLES = PIPELINE_INPUT_SAMPLES;

struct PipelineSlot {
    float samples[2][PIPELINE_INPUT_SAMPLES];
    float gain_samples[2][PIPELINE_GAIN_SAMPLES];
    int16_t gain_pieces[PIPELINE_GAIN_SAMPLES];  // lengths of the pieces, in order
    int32_t gain_piece_count;
    int32_t gain_sample_count;
    int32_t gain_channels;
    int32_t gain_ok;  // 0 when the analysis of a piece failed
    FrameAnalysis analysis;
};

// Frames are numbered in the order they come in; frame n lives in slot n % PIPELINE_SLOTS from
// its submission until its rate loop has run. With a worker the analysis of frame n runs there,
// otherwise on the calling thread at submission; either way the results are consumed in order.
struct PendingFrame;

struct FramePipeline {
    int32_t ahead;              // frames the analysis may run ahead: 0 without a worker
    int64_t submitted;          // frames handed in
    int64_t coded;              // frames through the rate loop and the writer
    PipelineSlot* slots;        // PIPELINE_SLOTS, allocated at resolution
    AnalysisWorker* worker;     // started with the first frame when ahead > 0
    AnalysisWorker* gain_worker;  // ReplayGain on its own worker (gain_thread set); else on `worker`
    WorkerTeam* team;           // the rate loops' helpers (cfg.loop_workers - 1 threads), started with the first frame
    WorkerTeam* psy_team;       // no threads of its own: the ReplayGain worker, the rate loops' helpers and the calling thread join it
    PendingFrame* pending;      // the frame the next one's first parallel loop writes (with ahead > 0)
    int32_t gain_thread;
    EncoderState* owner;
};

// Allocates the slots; `ahead` 0 keeps everything on the calling thread; `gain_thread` gives the
// ReplayGain analysis a worker of its own. Returns 0 or -2.
int pipeline_init(EncoderState* st, int ahead, int gain_thread = 0);
// Stops the worker (after its current job) and frees the slots.
void pipeline_release(EncoderState* st);
// Codes every frame still in the pipeline and runs the ReplayGain input handed in after the last
// frame; returns the bytes stored in out, -1 (no room) or -6 (ReplayGain failed).
int pipeline_drain(EncoderState* st, unsigned char* out, int out_size);
// ReplayGain analysis of intake output, in order with the frames: on the worker before the next
// frame's analysis, or at once without one. Returns 1, or 0 when the analysis failed.
int pipeline_replay_gain(EncoderState* st, const float* left, const float* right, int count, int channels);
// The analysis half of a frame, as the pipeline runs it: the psychoacoustic part and then the
// filterbank part, which may run on another thread once the first has finished.
void analyze_frame(EncoderState* st, const float* const samples[2], FrameAnalysis* a);
// On a worker, `help` is the rate loops' team: between granules the worker takes their waiting
// blocks, since the analysis runs ahead and can afford the delay.
void analyze_frame_psy(EncoderState* st, const float* const samples[2], FrameAnalysis* a, WorkerTeam* help = nullptr);
void analyze_frame_filterbank(EncoderState* st, const float* const samples[2], FrameAnalysis* a);

// samples_ch0/1 point at the start of the intake's frame buffer (576 x granules + 752 valid
// samples per channel; samples_ch1 is ignored for one coded channel). out_size is a real
// remaining capacity. Returns the bytes stored in out, or -1 when they do not fit. With a worker
// the bytes are those of a frame handed in earlier (at most PIPELINE_AHEAD + 1 frames back);
// pipeline_drain delivers the rest.
int encode_frame(EncoderState* st, const float* samples_ch0, const float* samples_ch1, unsigned char* out,
                 int out_size);

// The steps of encode_frame that tests look at on their own.
void prime_filterbank(EncoderState* st, const float* const samples[2]);
void analyze_granules(EncoderState* st, const float* const samples[2], FramePsyResults* results,
                      WorkerTeam* help = nullptr);
void update_ath_scale(EncoderState* st);
void decide_stereo_mode(EncoderState* st, const FramePsyResults* results);
// The mode extension decide_stereo_mode would set.
int stereo_mode_extension(const EncoderState* st, const FramePsyResults* results);
// Smooths the frame's perceptual entropy against its recent history (CBR and ABR only).
void smooth_perceptual_entropy(EncoderState* st, float pe_use[2][2]);
