// temporary: replaced when the resampler lands. Nearest-sample conversion without history,
// enough to move samples through the intake at another rate.
#include "encoder/interfaces_temporary.h"
#include "encoder/state.h"

int resample_channel(EncoderState* st, float* out, int wanted, const float* in, int available, int* consumed,
                     int) {
    const double r = static_cast<double>(st->cfg.in_rate) / st->cfg.out_rate;
    int produced = 0;
    while (produced < wanted && static_cast<int>(produced * r) < available) {
        out[produced] = in[static_cast<int>(produced * r)];
        produced++;
    }
    int used = static_cast<int>(produced * r + 0.5);
    *consumed = used > available ? available : used;
    return produced;
}

void resampler_release(EncoderState*) {}
