// temporary: replaced when the parameter resolution lands. Settles only the frame geometry,
// the mixing matrix and the stream flags the intake reads, then marks the state initialised.
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/params.h"
#include "encoder/state.h"

namespace {
// Validates the handle's rates and channel count, fills in defaults and copies the result into the
// encoder state. Defaults chosen on the way are written back to the handle first, and the
// configuration is then derived from them. The state counts as initialised only after the bit
// buffer has been set up, so a failed call can be repeated.
bool mpeg_rate(int r) {
    return r == 8000 || r == 11025 || r == 12000 || r == 16000 || r == 22050 || r == 24000 || r == 32000 ||
           r == 44100 || r == 48000;
}
}  // namespace

extern "C" int enc_init_params(EncoderParams* h) {
    if (h == nullptr || h->id_tag != ENCODER_ID_TAG || h->state == nullptr) return -1;
    EncoderState* st = h->state;
    if (st->id_tag == ENCODER_ID_TAG && st->initialised > 0) return -1;
    st->id_tag = ENCODER_ID_TAG;
    st->initialised = 0;
    if (h->input_rate < 1 || (h->input_channels != 1 && h->input_channels != 2) ||
        (h->output_rate != 0 && !mpeg_rate(h->output_rate)))
        return -1;

    EncoderConfig& c = st->cfg;
    st->report_message = h->report_message;
    st->report_debug = h->report_debug;
    st->report_error = h->report_error;
    // Must come before out_channels is derived, because mode 3 is what selects a single output
    // channel.
    if (h->input_channels == 1) h->channel_mode = 3;
    c.in_channels = h->input_channels;
    c.out_channels = h->channel_mode == 3 ? 1 : 2;
    if (h->output_rate == 0) h->output_rate = mpeg_rate(h->input_rate) ? h->input_rate : 44100;
    c.in_rate = h->input_rate;
    c.out_rate = h->output_rate;
    // Agrees with the version test below, as no accepted rate lies between 24000 and 32000.
    c.gr_per_frame = c.out_rate > 24000 ? 2 : 1;
    c.version = c.out_rate >= 32000 ? 1 : 0;
    c.vbr_mode = h->vbr_mode;
    c.free_format = h->free_format;
    if (h->bitrate == 0) h->bitrate = 128;
    c.average_bitrate = h->bitrate;
    c.write_vbr_tag = h->write_info_tag;
    const float s = h->scale;
    std::memset(c.mix_matrix, 0, sizeof c.mix_matrix);
    c.mix_matrix[0][0] = h->scale_left * s;
    c.mix_matrix[1][1] = h->scale_right * s;
    if (c.in_channels == 2 && c.out_channels == 1) {
        // Rows are output channels and columns inputs. Halving makes the mono output an average:
        // with unit scales, two full-scale inputs sum to full scale, not twice that.
        c.mix_matrix[0][0] = h->scale_left * s * 0.5f;
        c.mix_matrix[0][1] = h->scale_right * s * 0.5f;
        c.mix_matrix[1][1] = 0.0f;
    }
    st->frame_count = 0;
    if (init_bit_buffer(st) != 0) return -1;
    st->initialised = 1;
    return 0;
}
