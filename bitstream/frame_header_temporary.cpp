// temporary: replaced when the frame header writer lands.
#include "encoder/state.h"

// Computes the frame length in bits from a local bitrate table, using average_bitrate for indices
// outside 1 to 14, truncating to whole bytes before adding padding.
int frame_bits(const EncoderState* st) {
    static const int kbps[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    };
    const int v = st->cfg.version ? 1 : 0;
    const int i = st->bitrate_index;
    const int rate = i > 0 && i < 15 ? kbps[v][i] : st->cfg.average_bitrate;
    return 8 * ((v + 1) * 72000 * rate / st->cfg.out_rate + st->padding_bit);
}
