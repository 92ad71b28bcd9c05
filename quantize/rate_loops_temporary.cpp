// temporary: replaced when the rate-control loops land. Codes every granule as silence.
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/rate_loops.h"

namespace {
void code_silence(EncoderState* st) {
    for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < st->cfg.out_channels; ch++) {
            GranuleCoding* gc = &st->side_info.granules[gr][ch];
            init_granule_coding(st, gc);
            std::memset(gc->quantized, 0, sizeof gc->quantized);
        }
    st->side_info.main_data_begin = 0;
    st->side_info.resv_drain_pre = 0;
    st->side_info.resv_drain_post = frame_bits(st) - 8 * st->cfg.side_info_bytes;
}
}  // namespace

void cbr_loop(EncoderState* st, float[2][2], const float[2], MaskingRatio[2][2]) { code_silence(st); }
void abr_loop(EncoderState* st, float[2][2], const float[2], MaskingRatio[2][2]) { code_silence(st); }
void first_vbr_loop(EncoderState* st, float[2][2], const float[2], MaskingRatio[2][2]) { code_silence(st); }
void second_vbr_loop(EncoderState* st, float[2][2], const float[2], MaskingRatio[2][2]) { code_silence(st); }
