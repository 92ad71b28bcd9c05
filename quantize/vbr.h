// The default variable-bitrate quantizer: for every scalefactor entry it finds the coarsest step
// that keeps the entry's noise within its allowed distortion, derives gain and scalefactors from
// those steps, and gives the frame the lowest bitrate that holds the result. Only when the bits do
// not fit the frame's limits does it fall back to a bit-driven search per granule.
#pragma once
#include "quantize/granule.h"

struct EncoderState;
struct MaskingRatio;
struct SfSearch;

// Turns wanted steps into global gain, scalefactors and their flags (fit_long / fit_short).
using StepAllocator = void (*)(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES],
                               int vmax);
// Coarsest acceptable step of one entry (find_step / guess_step).
using StepFinder = int (*)(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min);

// One per granule and channel of a frame.
struct SfSearch {
    StepAllocator allocate;
    StepFinder find;
    const float* power_3_4;   // the granule's |x|^(3/4), read-only
    EncoderState* state;
    GranuleCoding* granule;
    int min_gain_long;        // largest per-entry lowest step of the granule
    int min_gain_short[3];    // the same per short window (entry index modulo 3)
};

// Largest scalefactor per entry.
extern const int range_long[22];
extern const int range_long_lsf_pre[22];  // MPEG-2 with pre-emphasis
extern const int range_short[SFB_ENTRIES];

// ---- frame level ----
// Per-frame bit bounds, frame capacities and reservoir pad; runs init_granule_coding on every
// granule (once per frame).
void second_vbr_prepare(EncoderState* st, float pe[2][2], int capacity[15], int limit[15], int max_bits[2][2],
                        int* pad);
// Every granule and channel side by side: its allowed distortion and |x|^(3/4) (max_bits set to 0
// where there is nothing to quantize), then its quantization. Returns the bits the frame uses;
// *silent is 1 when the frame is silent for the ear.
int vbr_frame_encode(EncoderState* st, const MaskingRatio ratio[2][2], float power_3_4[2][2][576],
                     float allowed[2][2][SFB_ENTRIES], int max_bits[2][2], int* silent);
// Bitrate index for `used` bits: the lowest that holds them (from 1 for a silent frame unless the
// minimum is strict), or with pad > 0 the highest whose unused bits fit into pad and into the
// reservoir limit of that lowest index (limit[], from frame_capacity_table).
int choose_bitrate_index(const EncoderState* st, const int capacity[15], const int limit[15], int used, int silent,
                         int pad);
// Reports an impossible state through the error callback, flushes every output stream and ends the
// process with exit code -1 (status 255 on POSIX).
[[noreturn]] void vbr_internal_error(EncoderState* st, const char* format, ...);

// ---- band step search ----
int band_step_search(SfSearch* item, const float allowed[SFB_ENTRIES], int steps[SFB_ENTRIES],
                     int min_steps[SFB_ENTRIES]);
int lowest_step(float m);
int find_step(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min);
#if defined(__x86_64__) || defined(_M_X64)
// The same search with the AVX2 noise kernel (installed with the AVX2 and AVX-512 paths).
int find_step_avx2(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min);
#endif
int guess_step(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min);
float band_noise_at_step(const float* spectrum, const float* power_3_4, int n, int sf);
// Lowers |x|^(3/4) values that no step can code to the largest codable one (in place).
void clip_uncodable_lines(GranuleCoding* gc, float power_3_4[576]);

// ---- allocation ----
void fit_long(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax);
void fit_short(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax);
void set_subblock_gains(SfSearch* item, int d[SFB_ENTRIES]);
void store_scalefactors(SfSearch* item, const int min_steps[SFB_ENTRIES], int d[SFB_ENTRIES], const int* range);
void quantize_from_steps(SfSearch* item);

// ---- bit fitting ----
void fit_bits(SfSearch* item, const int steps[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int target);
int try_steps(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int vmax);
int steps_depth(const int steps[SFB_ENTRIES]);
int flatten_steps(const int steps[SFB_ENTRIES], int dm, int k, int p, int out[SFB_ENTRIES]);
void cut_steps(const int in[SFB_ENTRIES], int out[SFB_ENTRIES], int c);
void search_gain_max(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int target);
int try_gain_delta(SfSearch* item, const int d[SFB_ENTRIES], const int min_steps[SFB_ENTRIES], int delta);
