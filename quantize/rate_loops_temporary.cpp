// temporary: replaced when the rate-control loops land. Codes every granule as silence.
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/rate_loops.h"
#include "quantize/reservoir.h"

namespace {
// Opens the reservoir, charges it for each granule and settles the stuffing, taking nothing from
// the perceptual inputs of the loops. The order matters: reservoir_frame_end credits the mean_bits
// obtained at the start and derives the drain from what remains after the reservoir_adjust calls.
void code_silence(EncoderState* st) {
    int mean_bits = 0;
    reservoir_frame_begin(st, &mean_bits);
    for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < st->cfg.out_channels; ch++) {
            GranuleCoding* gc = &st->side_info.granules[gr][ch];
            init_granule_coding(st, gc);
            std::memset(gc->quantized, 0, sizeof gc->quantized);
            reservoir_adjust(st, gc);
        }
    reservoir_frame_end(st, mean_bits);
}
}  // namespace

void abr_loop(EncoderState* st, float[2][2], const float[2], MaskingRatio[2][2]) { code_silence(st); }
void first_vbr_loop(EncoderState* st, float[2][2], const float[2], MaskingRatio[2][2]) { code_silence(st); }
