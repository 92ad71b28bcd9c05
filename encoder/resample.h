// Sample-rate conversion of the intake: a polyphase windowed-sinc interpolator.
#pragma once
#include <cstdint>

struct EncoderState;

constexpr int RESAMPLE_MAX_PHASES = 320;                        // B is capped here
constexpr int RESAMPLE_MAX_FILTERS = 2 * RESAMPLE_MAX_PHASES + 1;  // 641
constexpr int RESAMPLE_MAX_TAPS = 33;                            // L + 1 with L = 32

// What the two rates imply; fixed for a resolved handle.
struct ResampleGeometry {
    int gcd;       // g: gcd(input rate, output rate mod input rate)
    int phases;    // B: phases per half input step, at most RESAMPLE_MAX_PHASES
    int order;     // L: 32 for an integer ratio, else 31; each filter has L + 1 taps
    float cutoff;  // fc: the lower Nyquist frequency relative to the input's
    double ratio;  // r: input rate / output rate
};

// Allocated on the first resampled intake, released by enc_close. The tables are fixed arrays
// inside this one allocation (2B + 1 rows of L + 1 taps are used).
struct ResamplerState {
    int32_t resample_ready;  // 1 once the filter bank has been built
    ResampleGeometry geometry;
    // Per channel: how far the next unconsumed input sample lies past the time of the next
    // output, in units of 1 / output rate of an input sample. An exact integer, so that rounding
    // never depends on how the caller cuts its chunks.
    int64_t resample_time[2];
    float resample_history[2][RESAMPLE_MAX_TAPS];  // the last L + 1 consumed input samples
    int32_t input_taken;  // input samples consumed on channel 0, counted up to RESAMPLE_MAX_TAPS
    float resample_filters[RESAMPLE_MAX_FILTERS][RESAMPLE_MAX_TAPS];
};

ResampleGeometry resample_geometry(int in_rate, int out_rate);

// Converts one channel of st->cfg.in_rate into st->cfg.out_rate: writes at most wanted samples
// to out from up to available samples of in, and sets *consumed to the input samples used.
// Returns the samples produced, or -2 when the filter bank could not be allocated. Output that
// needs input beyond the chunk waits for the next call; both channels advance alike.
int resample_channel(EncoderState* st, float* out, int wanted, const float* in, int available, int* consumed,
                     int channel);

// Input samples consumed so far, up to RESAMPLE_MAX_TAPS (0 before the first resampled intake).
int resampler_input_taken(const EncoderState* st);

// Frees the filter bank and histories (enc_close).
void resampler_release(EncoderState* st);
