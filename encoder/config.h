// Resolved, read-only configuration of one encoder, filled once by enc_init_params.
#pragma once
#include <cstdint>

struct EncoderConfig {
    int32_t version;            // 1 MPEG-1, 0 MPEG-2/2.5
    int32_t frequency_index;    // 2-bit header sample-rate index
    int32_t side_info_bytes;    // header + CRC + side information per frame

    int32_t noise_shaping;
    int32_t subblock_gain;
    int32_t huffman_search;
    int32_t amplify_mode;
    int32_t shaping_stop_mode;
    int32_t search_refinement;

    int32_t lowpass_freq;       // Hz; -1 or 0 = none
    int32_t highpass_freq;

    int32_t in_rate;
    int32_t out_rate;
    int32_t in_channels;
    int32_t out_channels;
    int32_t gr_per_frame;       // 2 above 24000 Hz output, else 1

    int32_t force_ms;
    int32_t quant_compare;
    int32_t quant_compare_short;
    int32_t temporal_masking;
    int32_t safe_joint;

    int32_t preset;
    int32_t vbr_mode;           // 0 CBR, 1 VBR (second quantizer), 2 VBR (first), 3 ABR, 4 VBR default
    int32_t abr_bitrate;
    int32_t min_bitrate_index;
    int32_t max_bitrate_index;
    int32_t average_bitrate;    // CBR bitrate in kbps (also the free-format bitrate)
    int32_t vbr_strict_min;

    int32_t find_replay_gain;
    int32_t find_peak;
    int32_t peak_analysis;
    int32_t analysis_output;

    int32_t disable_reservoir;
    int32_t max_frame_buffer_bits;

    int32_t free_format;
    int32_t write_vbr_tag;
    int32_t error_protection;
    int32_t copyright_flag;
    int32_t original_flag;
    int32_t private_extension;
    int32_t emphasis;

    int32_t stereo_mode;        // 0 stereo, 1 joint, 2 dual channel, 3 mono
    int32_t short_blocks;       // 0 allowed, 1 coupled, 2 dispensed, 3 forced

    float interchannel_ratio;
    float ms_fix;

    float ath_level_db;
    float ath_level_factor;
    float ath_curve;
    int32_t ath_type;
    int32_t ath_only;
    int32_t ath_short;
    int32_t no_ath;
    float ath_fixed_level;

    float tune_alto;
    float tune_bass;
    float tune_treble;
    float tune_sfb21;

    float compression_ratio;

    float lowpass_pass_edge;    // fractions of the Nyquist frequency
    float lowpass_stop_edge;
    float highpass_stop_edge;
    float highpass_pass_edge;

    int32_t threads;            // threads of this encode, 1 .. THREADS_MAX
    int32_t loop_workers;       // workers of the parallel quantizer loops, 1 .. 4

    float mix_matrix[2][2];
    float psy_floor;
};
