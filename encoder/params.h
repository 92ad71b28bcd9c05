// The parameter record that is also the handle. Callers see it as an opaque type.
#pragma once
#include <cstdint>

#include "encoder/vorn.h"

struct EncoderState;

// Most threads one encode may be given (enc_set_threads).
constexpr int THREADS_MAX = 64;

struct EncoderParams {
    uint32_t id_tag;  // ENCODER_ID_TAG
    uint32_t sample_count;  // total input samples per channel; 0xFFFFFFFF = unknown
    int32_t input_channels;  // channels handed in, 1 or 2
    int32_t input_rate;  // input sample rate
    int32_t output_rate;  // output sample rate; 0 = chosen
    float scale;  // linear gain on both channels
    float scale_left;  // extra gain on channel 0
    float scale_right;  // extra gain on channel 1
    int32_t analysis_output;  // per-frame analysis output requested; when set, the Info tag is not written
    int32_t write_info_tag;  // write the VBR/Info header frame
    int32_t decode_only;  // the front end decodes instead of encoding; the library only stores it
    int32_t quality;  // algorithm quality 0 (best) .. 9 (fastest); -1 = not set
    int32_t channel_mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono, 4 not set
    int32_t force_ms;  // in joint stereo, code every frame as mid/side
    int32_t free_format;  // produce a free-format bitstream
    int32_t find_replay_gain;  // run ReplayGain analysis
    int32_t peak_analysis;  // peak/clipping analysis requested; no accessor sets it
    int32_t write_id3_auto;  // the library itself places the ID3v2 tag at stream start and the ID3v1 tag at flush
    int32_t nogap_total;  // number of files in a gapless sequence
    int32_t nogap_index;  // index of the current file in that sequence
    int32_t shaping_flags;  // noise-shaping flag bits for the quantizer; 0 = chosen by quality
    int32_t noise_shaping;  // noise shaping level; 0 = chosen by quality
    int32_t subblock_gain;  // use subblock gain; -1 = chosen by quality
    int32_t huffman_search;  // Huffman search effort 0 normal, 1 best outside the loop, 2 best inside the loop
    int32_t bitrate;  // constant bitrate; 0 = not set
    float compression_ratio;  // target compression ratio; 0 = not set
    int32_t copyright_flag;  // copyright bit of every frame header
    int32_t original_flag;  // original bit of every frame header
    int32_t private_bit;  // private bit of every frame header; no accessor sets it
    int32_t emphasis;  // emphasis field 0..3
    int32_t error_protection;  // add the CRC-16 after each frame header
    int32_t buffer_constraint;  // frame-size constraint: 0 default, 1 strict ISO, 2 maximum
    int32_t disable_reservoir;  // do not use the bit reservoir
    int32_t quant_compare;  // noise comparison method for long blocks; -1 = not set
    int32_t quant_compare_short;  // noise comparison method for short blocks; -1 = not set
    int32_t experimental_y;  // experimental switch Y: when set, the extra top band is not treated specially
    int32_t experimental_z;  // experimental switch Z; handed to the psychoacoustic model set-up
    int32_t psy_tuning;  // psychoacoustic tuning bit field
    int32_t preset;  // number of the preset last applied
    int32_t vbr_mode;  // 0 CBR, 1 VBR with the second quantizer, 2 VBR with the first quantizer, 3 ABR, 4 VBR default (second quantizer)
    float vbr_quality_frac;  // fractional part of the VBR quality
    int32_t vbr_quality;  // VBR quality, integer part 0..9
    int32_t abr_bitrate;  // ABR target mean bitrate
    int32_t vbr_min_bitrate;  // lowest bitrate VBR/ABR may use; 0 = none
    int32_t vbr_max_bitrate;  // highest bitrate VBR/ABR may use; 0 = none
    int32_t vbr_strict_min;  // constrained VBR: the minimum bitrate is enforced strictly
    int32_t lowpass_freq;  // lowpass cutoff; 0 = automatic, -1 = no lowpass
    int32_t highpass_freq;  // highpass cutoff; 0 = none, -1 = none
    int32_t lowpass_width;  // lowpass transition width; -1 = default
    int32_t highpass_width;  // highpass transition width; -1 = default
    float masking_adjust;  // masking adjustment in dB, long blocks
    float masking_adjust_short;  // masking adjustment in dB, short blocks
    int32_t ath_only;  // use only the hearing threshold as masking
    int32_t ath_short;  // use only the hearing threshold for short blocks
    int32_t no_ath;  // do not use the hearing threshold
    int32_t ath_type;  // hearing threshold formula; -1 = default
    float ath_curve;  // hearing threshold shape; -1 = default
    float ath_lower;  // lowering of the hearing threshold in dB
    int32_t ath_adjust_type;  // adaptive threshold adjustment type; -1 = default
    float ath_sensitivity;  // adaptive threshold sensitivity in dB
    int32_t short_blocks;  // short-block policy 0 allowed, 1 channel coupled, 2 dispensed, 3 forced; -1 = default
    int32_t temporal_masking;  // use the temporal masking effect; -1 = default
    float interchannel_ratio;  // interchannel masking ratio 0..1; -1 = default
    float ms_fix;  // mid/side masking correction factor; -1 = default
    int32_t masking_offset_on;  // add masking_offset to both masking adjustments
    float masking_offset;  // extra masking adjustment in dB
    float short_threshold_lr;  // short-block switching threshold for left/right; -1 = default
    float short_threshold_s;  // short-block switching threshold for the side channel; -1 = default
    ReportCallback report_message;  // ordinary messages
    ReportCallback report_debug;  // debug messages (stored; nothing in the library emits debug messages)
    ReportCallback report_error;  // error messages
    int32_t library_owned;  // set by enc_init; enc_close frees the record only when it is set
    EncoderState* state;  // internal state, owned by the handle
    int32_t asm_mmx;  // permission to use MMX code
    int32_t asm_3dnow;  // permission to use 3DNow! code
    int32_t asm_sse;  // permission to use SSE and all later SIMD code (AVX2, AVX-512)
    int32_t threads;  // threads of one encode (1 = the calling thread only); 0 = the runtime's default
};
