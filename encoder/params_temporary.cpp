// temporary: replaced when the encoder handle and its accessors land. Only what the input
// readers and their tests call.
#include <cstdlib>

#include "encoder/params.h"
#include "encoder/state.h"

namespace {
// Marks a handle as resolved; the real resolution owns a full state.
EncoderState* resolved_marker() {
    // Allocated on the first call and shared by every handle, so a write through one handle's
    // state is seen through them all. calloc zeroes it, so initialised stays 0 and the checks in
    // report.cpp treat such a state as not resolved.
    static EncoderState* marker = static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)));
    return marker;
}
bool valid(const EncoderParams* h) { return h && h->id_tag == ENCODER_ID_TAG; }
}  // namespace

EncoderParams* enc_init(void) {
    // calloc zeroes each field not set below, so state is null and enc_get_frame_samples returns 0
    // until enc_init_params has run.
    auto* h = static_cast<EncoderParams*>(std::calloc(1, sizeof(EncoderParams)));
    if (!h) return nullptr;
    h->id_tag = ENCODER_ID_TAG;
    h->sample_count = 0xFFFFFFFFu;
    h->input_channels = 2;
    h->input_rate = 44100;
    h->library_owned = 1;
    return h;
}

int enc_init_params(EncoderParams* h) {
    if (!valid(h)) return -3;
    h->state = resolved_marker();
    return 0;
}

int enc_close(EncoderParams* h) {
    if (!valid(h)) return -3;
    h->id_tag = 0;
    // The state isn't freed with the record, since the marker is shared with other handles.
    std::free(h);
    return 0;
}

int enc_set_sample_count(EncoderParams* h, uint32_t v) {
    if (!valid(h)) return -1;
    h->sample_count = v;
    return 0;
}
int enc_set_input_rate(EncoderParams* h, int v) {
    // A rate outside 1..1000000 is refused and the stored rate stays as it was.
    if (!valid(h) || v <= 0 || v > 1000000) return -1;
    h->input_rate = v;
    return 0;
}
int enc_set_input_channels(EncoderParams* h, int v) {
    if (!valid(h) || v < 1 || v > 2) return -1;
    h->input_channels = v;
    return 0;
}
uint32_t enc_get_sample_count(const EncoderParams* h) { return valid(h) ? h->sample_count : 0; }
int enc_get_input_channels(const EncoderParams* h) { return valid(h) ? h->input_channels : 0; }
int enc_get_input_rate(const EncoderParams* h) { return valid(h) ? h->input_rate : 0; }
int enc_get_frame_samples(const EncoderParams* h) {
    if (!valid(h) || !h->state) return 0;
    // Picks the frame length from the input rate, not the output rate: 44100 gives 1152, 22050
    // gives 576.
    return h->input_rate >= 32000 ? 1152 : 576;
}
