/*
 * Measures loudness for ReplayGain. rg_analyze runs samples through two recursive filters, sums
 * the squares over 50 ms windows and counts each completed window's level in a histogram;
 * rg_title_gain turns that histogram into a gain, adds it to the album histogram and clears the
 * per-stream state. The order is rg_init once, rg_analyze as samples arrive and rg_finish at each
 * stream's end; another rg_init would wipe the album data too. The front of each filter buffer
 * carries history, so filtering continues across calls and windows.
 */
#include "metadata/replaygain.h"

#include <cmath>
#include <cstring>

#include "encoder/state.h"

namespace {

// The order must match the rows of the coefficient tables: rg_analyze uses the position found here
// as their row index.
constexpr int kRates[RG_RATE_COUNT] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// x and y point at the first sample of the segment; x[-10..-1] and y[-10..-1] hold the history.
void yule_filter(const float* x, float* y, int n, const float* c) {
    for (int i = 0; i < n; i++) {
        const float* xo = x + (i - RG_ORDER);
        const float* yo = y + (i - RG_ORDER);
        float acc = 0.0f;
        // Coefficients run from the oldest sample to the newest: c[0] weights x[i - 10], c[10] the
        // current sample, and c[11] to c[20] the outputs y[i - 10] to y[i - 1].
        for (int j = 0; j <= RG_ORDER; j++) acc += c[j] * xo[j];
        for (int j = 0; j < RG_ORDER; j++) acc -= c[RG_ORDER + 1 + j] * yo[j];
        y[i] = acc;
    }
}

// Needs two earlier samples of both x and y. The vector kernels repeat this order of operations,
// so regrouping the terms would change the rounding and break their bit-exact match.
void butter_filter(const float* x, float* y, int n, const float* c) {
    for (int i = 0; i < n; i++) {
        float acc = c[0] * x[i - 2];
        acc -= c[1] * y[i - 2];
        acc += c[2] * x[i - 1];
        acc -= c[3] * y[i - 1];
        acc += c[4] * x[i];
        y[i] = acc;
    }
}


}  // namespace

void rg_filter_scalar(const float* const x[2], float* const stage[2], float* const out[2], int n,
                      const float* yule, const float* butter, float sum[2]) {
    for (int ch = 0; ch < 2; ch++) {
        yule_filter(x[ch], stage[ch], n, yule);
        butter_filter(stage[ch], out[ch], n, butter);
        float s = sum[ch];
        for (int i = 0; i < n; i++) s += out[ch][i] * out[ch][i];
        sum[ch] = s;
    }
}

namespace {

// Only the history slots in front need zeroing: the filters write the rest of these two buffers
// before reading it.
void clear_filter_state(ReplayGainState* rg) {
    std::memset(rg->input_history, 0, sizeof rg->input_history);
    for (int ch = 0; ch < 2; ch++) {
        std::memset(rg->stage_buffer[ch], 0, RG_ORDER * sizeof(float));
        std::memset(rg->output_buffer[ch], 0, RG_ORDER * sizeof(float));
    }
    rg->sum_left = 0.0;
    rg->sum_right = 0.0;
    rg->window_pos = 0;
}

// The completed window's level, 0.01 dB per bin; silence and anything non-finite below 0 go to bin 0.
int window_bin(const ReplayGainState* rg) {
    // Mean square over both channels; 1e-37 keeps log10 away from zero. Filtered samples of
    // constant size 100 give 10000, so v = 4000, that is 40 dB.
    double mean = (rg->sum_left + rg->sum_right) / rg->window_length * 0.5 + 1e-37;
    double v = 1000.0 * std::log10(mean);
    if (!(v > 0.0)) return 0;
    if (v >= RG_HISTOGRAM_BINS - 1) return RG_HISTOGRAM_BINS - 1;
    return static_cast<int>(v);
}

}  // namespace

int rg_rate_index(int rate) {
    for (int i = 0; i < RG_RATE_COUNT; i++)
        if (kRates[i] == rate) return i;
    return -1;
}

int rg_init(EncoderState* st, int rate) {
    ReplayGainState* rg = st ? st->replay_gain : nullptr;
    if (!rg) return 0;
    int index = rg_rate_index(rate);
    if (index < 0) return 0;
    clear_filter_state(rg);
    rg->rate_index = index;
    // 50 ms rounded up: 11025 Hz gives 11044 / 20 = 552 samples.
    rg->window_length = (rate + 19) / 20;
    std::memset(rg->level_histogram, 0, sizeof rg->level_histogram);
    std::memset(rg->album_histogram, 0, sizeof rg->album_histogram);
    return 1;
}

int rg_analyze(EncoderState* st, const float* left, const float* right, int count, int channels) {
    if (count == 0) return 1;
    ReplayGainState* rg = st ? st->replay_gain : nullptr;
    if (!rg || count < 0) return 0;
    if (channels == 1)
        right = left;
    else if (channels != 2)
        return 0;
    if (!left || !right) return 0;
    if (rg->rate_index < 0 || rg->rate_index >= RG_RATE_COUNT || rg->window_length <= RG_ORDER ||
        rg->window_length > RG_MAX_WINDOW || rg->window_pos < 0 || rg->window_pos >= rg->window_length)
        return 0;

    const float* in[2] = {left, right};
    const float* yule = RG_YULE_COEFFS[rg->rate_index];
    const float* butter = RG_BUTTER_COEFFS[rg->rate_index];
    const RgFilterKernel filter = rg->filter ? rg->filter : rg_filter_scalar;
    const int head = count < RG_ORDER ? count : RG_ORDER;
    // Placed right behind the old history, so the taps of the first ten samples read one
    // continuous run.
    for (int ch = 0; ch < 2; ch++) std::memcpy(rg->input_history[ch] + RG_ORDER, in[ch], head * sizeof(float));

    int pos = 0;
    while (pos < count) {
        int seg = count - pos;
        // A segment ends at the window's end or at sample 10, where x switches from the history
        // copy to the caller's buffer. With a 2400-sample window at position 2304, 1152 samples
        // split into 10, 86 and 1056.
        if (seg > rg->window_length - rg->window_pos) seg = rg->window_length - rg->window_pos;
        // The first samples need the previous call's input as x[n-10] .. x[n-1].
        const bool from_history = pos < RG_ORDER;
        if (from_history && seg > RG_ORDER - pos) seg = RG_ORDER - pos;
        const float* x[2];
        float* stage[2];
        float* out[2];
        for (int ch = 0; ch < 2; ch++) {
            x[ch] = from_history ? rg->input_history[ch] + RG_ORDER + pos : in[ch] + pos;
            stage[ch] = rg->stage_buffer[ch] + RG_ORDER + rg->window_pos;
            out[ch] = rg->output_buffer[ch] + RG_ORDER + rg->window_pos;
        }
        float sq[2] = {0.0f, 0.0f};
        filter(x, stage, out, seg, yule, butter, sq);
        rg->sum_left += sq[0];
        rg->sum_right += sq[1];
        pos += seg;
        rg->window_pos += seg;
        if (rg->window_pos == rg->window_length) {
            rg->level_histogram[window_bin(rg)] += 1;
            rg->sum_left = 0.0;
            rg->sum_right = 0.0;
            // The window's last ten outputs become the history of the next one; they start at
            // window_length because outputs begin at slot 10.
            for (int ch = 0; ch < 2; ch++) {
                std::memmove(rg->stage_buffer[ch], rg->stage_buffer[ch] + rg->window_length, RG_ORDER * sizeof(float));
                std::memmove(rg->output_buffer[ch], rg->output_buffer[ch] + rg->window_length, RG_ORDER * sizeof(float));
            }
            rg->window_pos = 0;
        }
    }

    // The history's second half holds this call's first samples, so one shift covers short calls.
    for (int ch = 0; ch < 2; ch++) {
        if (count < RG_ORDER)
            std::memmove(rg->input_history[ch], rg->input_history[ch] + count, RG_ORDER * sizeof(float));
        else
            std::memcpy(rg->input_history[ch], in[ch] + count - RG_ORDER, RG_ORDER * sizeof(float));
    }
    return 1;
}

namespace {

// The level the loudest 5 % of the windows exceed, as a gain against the reference level.
float histogram_gain(const uint32_t* histogram) {
    uint64_t total = 0;
    for (int i = 0; i < RG_HISTOGRAM_BINS; i++) total += histogram[i];
    if (total == 0) return RG_NO_WINDOW;
    // Thirty windows give ceil(1.5) = 2, so the scan down from the loudest bin stops at the
    // second-loudest window; if that lies in bin 4000, the gain is 64.82 - 40 = 24.82 dB.
    const double limit = std::ceil(static_cast<double>(total) * (1.0 - 0.95));
    uint64_t running = 0;
    int i = RG_HISTOGRAM_BINS;
    while (i-- > 0) {
        running += histogram[i];
        if (static_cast<double>(running) >= limit) break;
    }
    return 64.82f - static_cast<float>(i) / 100.0f;
}

int gain_tenths(float g) {
    if (std::fabs(g - RG_NO_WINDOW) <= 1e-6f * -RG_NO_WINDOW) return 0;
    return static_cast<int32_t>(std::floor(g * 10.0f + 0.5f));
}

}  // namespace

// Not repeatable: it empties the title histogram, so a second call without new windows returns
// RG_NO_WINDOW.
float rg_title_gain(EncoderState* st) {
    ReplayGainState* rg = st ? st->replay_gain : nullptr;
    if (!rg) return RG_NO_WINDOW;
    const float result = histogram_gain(rg->level_histogram);
    // An album is one histogram over all its files.
    for (int i = 0; i < RG_HISTOGRAM_BINS; i++) rg->album_histogram[i] += rg->level_histogram[i];
    // Also without a completed window, so a partial window never leaks into the next stream.
    std::memset(rg->level_histogram, 0, sizeof rg->level_histogram);
    clear_filter_state(rg);
    return result;
}

// Covers the streams already passed through rg_title_gain; one still being analysed is not
// included.
float rg_album_gain_db(const EncoderState* st) {
    const ReplayGainState* rg = st ? st->replay_gain : nullptr;
    return rg ? histogram_gain(rg->album_histogram) : RG_NO_WINDOW;
}

int rg_album_gain(const EncoderState* st) {
    const ReplayGainState* rg = st ? st->replay_gain : nullptr;
    return rg ? gain_tenths(histogram_gain(rg->album_histogram)) : 0;
}

void rg_finish(EncoderState* st) {
    if (!st) return;
    if (st->cfg.find_replay_gain && st->replay_gain) {
        const float g = rg_title_gain(st);
        st->track_gain = g;
        st->radio_gain = gain_tenths(g);
    }
    if (st->cfg.find_peak) {
        const double peak = st->peak_sample;
        if (!(peak > 0.0) || !std::isfinite(peak)) {
            st->clip_gain_change = 0;
            st->clip_scale = -1.0f;
        } else {
            // Tenths of dB above 32767, rounded up, while the scale is rounded down so that the
            // scaled peak stays in range: a peak of 40000 gives 18 and 0.81. Peaks up to 32767
            // give 0 or less and a scale of -1.
            double change = std::ceil(200.0 * std::log10(peak / 32767.0));
            if (change < -1e6) change = -1e6;
            if (change > 1e6) change = 1e6;
            st->clip_gain_change = static_cast<int32_t>(change);
            if (st->clip_gain_change < 1)
                st->clip_scale = -1.0f;
            else
                st->clip_scale = static_cast<float>(std::floor(32767.0 / peak * 100.0) / 100.0);
        }
    }
}
