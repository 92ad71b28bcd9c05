// Polyphase analysis filterbank and MDCT: PCM of one frame in, 576 spectral values per granule and
// channel out, mirroring the Layer III decoder of ISO/IEC 11172-3.
#pragma once
#include <cstdint>

struct EncoderState;

// One granule of one channel: polyphase analysis of buffer[0 .. 1055] into the subband slots cur,
// then gains, MDCT by block type and alias reduction into spectrum (see filterbank_mdct_blocks).
// prev holds the previous granule's subband samples. The forms give the same bits.
using FilterbankGranuleKernel = void (*)(const float* buffer, float (*cur)[32], const float (*prev)[32],
                                         const float* gain, int block_type, float* spectrum);
void filterbank_granule_baseline(const float* buffer, float (*cur)[32], const float (*prev)[32], const float* gain,
                                 int block_type, float* spectrum);
#if defined(__x86_64__) || defined(_M_X64)
// The same transforms compiled for AVX2 (no FMA), the window taps eight sums at a time.
void filterbank_granule_avx2(const float* buffer, float (*cur)[32], const float (*prev)[32], const float* gain,
                             int block_type, float* spectrum);
#endif

// Subband samples of the two most recent granules of each channel, [ch][slot][t][k]: time slot t
// (0..17) holds the 32 subbands in natural order k. Which of the two slots is the current granule
// alternates with the granule index (see filterbank_mdct). Zero when the state is created.
struct FilterbankState {
    float subband_history[2][2][18][32];
    FilterbankGranuleKernel granule_kernel;  // chosen with the SIMD kernels; null: the baseline form
};

// Runs filterbank and MDCT for every coded channel (outer) and granule (inner) of the frame.
// samples_ch0/1 point at the start of the frame's buffers, 16-bit scale (full scale 32768); each
// granule gr reads samples 576 gr .. 576 gr + 1055 (the last with weight 0). samples_ch1 is not
// read for one channel.
// Reads cfg.gr_per_frame, cfg.out_channels, polyphase_gain and the block_type of every granule
// record; writes each record's spectrum, normalised so that full scale is 1.0. Long blocks hold
// line k of subband b at 18 b + k, short blocks line k of window w at 18 b + 3 k + w.
void filterbank_mdct(EncoderState* st, const float* samples_ch0, const float* samples_ch1);
// The same with the block types given and the spectra written to spectrum[gr][ch]; touches no
// granule record, so it can run beside the rate loops.
void filterbank_mdct_blocks(EncoderState* st, const float* samples_ch0, const float* samples_ch1,
                            const int block_type[2][2], float spectrum[2][2][576]);

// ---- tables (filterbank_tables.cpp) ----
extern const float* const analysis_window;           // C[0..511], exact
extern const float* const analysis_window_reversed;  // C[511 - r] * 2^-15
extern const float dct32_secants[31];
extern const float mdct_long_window[4][36];          // by block type, times 1/9
extern const float mdct_short_window[12];            // times 1/3
extern const float dct18_pre_twiddle[9][2];
extern const float dct18_post_twiddle[9][2];
extern const float dct6_pre_twiddle[3][2];
extern const float dct6_post_twiddle[3][2];
extern const float dft9_twiddle[3][2];
extern const float alias_cs[8];
extern const float alias_ca[8];
