// Internal state owned by an encoder handle. Each subsystem keeps its records in its own header;
// this record only composes them.
#pragma once
#include <cstddef>
#include <cstdarg>
#include <cstdint>

#include "analysis/cpu_features.h"
#include "analysis/fft.h"
#include "analysis/filterbank.h"
#include "analysis/frame_encoder.h"
#include "analysis/psy_model.h"
#include "analysis/psy_setup.h"
#include "bitstream/bitstream.h"
#include "encoder/album.h"
#include "encoder/config.h"
#include "encoder/resample.h"
#include "metadata/id3_tag.h"
#include "metadata/info_frame.h"
#include "metadata/replaygain.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/quantize.h"
#include "quantize/reservoir.h"

#include "encoder/vorn.h"

constexpr uint32_t ENCODER_ID_TAG = 0xFFF88E3Bu;
constexpr int FRAME_BUFFER_SAMPLES = 3984;

struct EncoderState {
    uint32_t id_tag;
    int32_t initialised;
    EncoderConfig cfg;

    // ---- bitstream writer ----
    BitstreamState bs;

    // ---- scalefactor bands and side information ----
    SfbBounds sfb_bounds;
    FrameSideInfo side_info;

    // ---- resampler (allocated on first use) ----
    ResamplerState* resampler;

    // ---- intake ----
    float* in_buffer[2];               // converted and mixed input of one intake call
    int32_t in_buffer_capacity;        // floats per channel in each in_buffer array
    float frame_buffer[2][FRAME_BUFFER_SAMPLES];  // per output channel, with the look-ahead
    int32_t frame_buffer_fill;         // samples per channel held in frame_buffer
    int32_t samples_to_encode;         // drives the end padding of the flush
    AlbumState album;                  // signal history and next file's head across streams

    // ---- per-stream counters and statistics ----
    int32_t frame_count;
    int32_t bitrate_index;
    int32_t padding_bit;       // header fields of the frame being encoded
    int32_t mode_extension;    // 0 left/right, 2 mid/side
    int32_t encoder_delay;
    int32_t end_padding;
    int32_t bitrate_mode_histogram[16][5];   // bitrate index x stereo mode (+ row total); row 15 = totals
    int32_t bitrate_block_histogram[16][6];  // bitrate index x block type (+ mixed, total); row 15 = totals

    // ---- values settled at resolution and used by the frame pipeline ----
    float polyphase_gain[32];
    float pe_history[19];
    int32_t padding_fraction;
    int32_t padding_lag;
    float masking_adjust;
    float masking_adjust_short;
    int32_t top_band_masking;
    int32_t substep_mode;

    // ---- frame pipeline ----
    FramePipeline pipeline;
    int32_t frame_init_done;
    float granule_loudness[2][2];    // written by the psychoacoustic model

    // ---- quantizer and reservoir ----
    QuantizerState quant;
    ReservoirState resv;
    HuffmanState huffman;  // table chooser and region split (build_region_split)

    // ---- stream metadata ----
    ReplayGainState* replay_gain;
    int32_t radio_gain;          // tenths of dB
    float track_gain;            // dB in 0.01 dB steps, RG_NO_WINDOW when no window completed
    float peak_sample;
    int32_t clip_gain_change;    // tenths of dB
    float clip_scale;
    Id3TagData id3;
    InfoTagState info_tag;

    // ---- psychoacoustics ----
    AthState* ath;
    PsyState* psy;
    FilterbankState filterbank;

    // ---- processor features and the chosen |x|^(3/4) kernel ----
    CpuFeatures cpu_features;
    RealFftKernel real_fft_kernel;  // the psychoacoustic model's transform (null: real_fft)

    void* analysis_record;  // always null here

    ReportCallback report_message;
    ReportCallback report_debug;
    ReportCallback report_error;
};
