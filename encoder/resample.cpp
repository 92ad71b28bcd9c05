// Polyphase windowed-sinc sample-rate conversion: a bank of Blackman-windowed sinc filters, one
// per fractional phase, each normalised to unit gain with its cutoff at the lower Nyquist
// frequency. Each channel keeps the tail of its input and its time offset, so chunks of any size
// give the same output.
#include "encoder/resample.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "encoder/messages.h"
#include "encoder/state.h"

namespace {


int euclid_gcd(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// floor(a / b) for b > 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) q--;
    return q;
}

void build_filter_bank(ResamplerState* rs, const ResampleGeometry& g) {
    const int B = g.phases;
    const int L = g.order;
    const float fc = g.cutoff;
    const float fc_pi = static_cast<float>(fc * M_PI);
    for (int j = 0; j <= 2 * B; j++) {
        float* f = rs->resample_filters[j];
        const float o = static_cast<float>(j - B) / static_cast<float>(2 * B);
        float sum = 0.0f;
        for (int k = 0; k <= L; k++) {
            float x = (static_cast<float>(k) - o) / static_cast<float>(L);
            if (x < 0.0f) x = 0.0f;
            if (x > 1.0f) x = 1.0f;
            const float y = x - 0.5f;
            float tap;
            if (std::fabs(y) < 1e-9f) {
                tap = fc;
            } else {
                const double xd = x;
                const float w = static_cast<float>(0.42 - 0.5 * std::cos(2.0 * M_PI * xd) + 0.08 * std::cos(4.0 * M_PI * xd));
                tap = static_cast<float>(w * std::sin(static_cast<double>(fc_pi) * L * y) / (L * M_PI * y));
            }
            f[k] = tap;
            sum += tap;
        }
        for (int k = 0; k <= L; k++) f[k] /= sum;
    }
}

ResamplerState* ready_resampler(EncoderState* st) {
    if (st->resampler != nullptr && st->resampler->resample_ready) return st->resampler;
    if (st->resampler == nullptr) {
        st->resampler = static_cast<ResamplerState*>(std::calloc(1, sizeof(ResamplerState)));
        if (st->resampler == nullptr) {
            report_error(st, "Error: can't allocate resampler buffers\n");
            return nullptr;
        }
    }
    ResamplerState* rs = st->resampler;
    rs->geometry = resample_geometry(st->cfg.in_rate, st->cfg.out_rate);
    // Histories and offsets start at zero (calloc); the bank is computed once.
    build_filter_bank(rs, rs->geometry);
    rs->resample_ready = 1;
    return rs;
}

// The per-sample work: one dot product of the L + 1 taps, summed in tap order.
inline float dot(const float* taps, const float* x, int n) {
    float acc = 0.0f;
    for (int k = 0; k < n; k++) acc += taps[k] * x[k];
    return acc;
}

}  // namespace

ResampleGeometry resample_geometry(int in_rate, int out_rate) {
    ResampleGeometry g{};
    g.gcd = in_rate == 0 ? out_rate : euclid_gcd(in_rate, out_rate % in_rate);
    g.phases = g.gcd > 0 ? out_rate / g.gcd : 1;
    if (g.phases > RESAMPLE_MAX_PHASES) g.phases = RESAMPLE_MAX_PHASES;
    if (g.phases < 1) g.phases = 1;
    g.ratio = out_rate > 0 ? static_cast<double>(in_rate) / out_rate : 1.0;
    g.order = std::fabs(g.ratio - std::floor(g.ratio + 0.5)) < 1.0 / 8388608.0 ? 32 : 31;
    const float fc = in_rate > 0 ? static_cast<float>(out_rate) / static_cast<float>(in_rate) : 1.0f;
    g.cutoff = fc < 1.0f ? fc : 1.0f;
    return g;
}

int resample_channel(EncoderState* st, float* out, int wanted, const float* in, int available, int* consumed,
                     int channel) {
    *consumed = 0;
    const int64_t in_rate = st->cfg.in_rate;
    const int64_t out_rate = st->cfg.out_rate;
    if (in_rate <= 0 || out_rate <= 0 || channel < 0 || channel > 1 || wanted <= 0 || available < 0) return 0;
    ResamplerState* rs = ready_resampler(st);
    if (rs == nullptr) return -2;

    const int L = rs->geometry.order;
    const int B = rs->geometry.phases;
    const int taps = L + 1;
    const int half = L / 2;
    const float center = (L % 2) ? 0.5f : 0.0f;
    float* h = rs->resample_history[channel];
    int64_t& t = rs->resample_time[channel];

    // Outputs whose taps reach back before in[0] read from the history followed by the first
    // input samples, laid out contiguously so they too are one dot product.
    float joined[2 * RESAMPLE_MAX_TAPS];
    std::memcpy(joined, h, sizeof(float) * static_cast<size_t>(taps));
    const int head = available < taps ? available : taps;
    if (head > 0) std::memcpy(joined + taps, in, sizeof(float) * static_cast<size_t>(head));

    // Position of output i relative to in[0], in input samples: (i * in_rate - t) / out_rate,
    // split into the integer part j and the exact remainder.
    int64_t j = floor_div(-t, out_rate);
    int64_t rest = -t - j * out_rate;
    int i = 0;
    while (i < wanted) {
        if (j + L - half >= available) break;
        const float d = static_cast<float>(static_cast<double>(rest) / static_cast<double>(out_rate) - center);
        int phase = static_cast<int>(std::floor(d * static_cast<float>(2 * B) + static_cast<float>(B) + 0.5f));
        if (phase < 0) phase = 0;
        if (phase > 2 * B) phase = 2 * B;
        const int64_t first = j - half;
        const float* x = first >= 0 ? in + first : joined + taps + first;
        out[i] = dot(rs->resample_filters[phase], x, taps);
        i++;
        if (i == wanted) break;  // j stays the last index computed
        rest += in_rate;
        j += rest / out_rate;
        rest %= out_rate;
    }

    int64_t used = j + L - half;
    if (used > available) used = available;
    if (used < 0) used = 0;
    const int n = static_cast<int>(used);

    t += used * out_rate - static_cast<int64_t>(i) * in_rate;

    if (n < taps) {
        std::memmove(h, h + n, sizeof(float) * static_cast<size_t>(taps - n));
        std::memcpy(h + taps - n, in, sizeof(float) * static_cast<size_t>(n));
    } else {
        std::memcpy(h, in + n - taps, sizeof(float) * static_cast<size_t>(taps));
    }
    *consumed = n;
    if (channel == 0 && rs->input_taken < RESAMPLE_MAX_TAPS)
        rs->input_taken = n < RESAMPLE_MAX_TAPS - rs->input_taken ? rs->input_taken + n : RESAMPLE_MAX_TAPS;
    return i;
}

int resampler_input_taken(const EncoderState* st) { return st->resampler ? st->resampler->input_taken : 0; }

void resampler_release(EncoderState* st) {
    std::free(st->resampler);
    st->resampler = nullptr;
}
