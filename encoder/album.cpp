// Album streams (signal history, the next file's head, the warm-up of a new stream), the album
// loudness figures and the gapless figures players read from the ID3v2 tag.
#include "encoder/album.h"

#include <cmath>
#include <cstring>

#include "analysis/frame_encoder.h"
#include "bitstream/bitstream.h"
#include "encoder/intake.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "metadata/replaygain.h"
#include "quantize/simd_kernels.h"

namespace {

const EncoderState* resolved(const EncoderParams* h) {
    if (h == nullptr || h->id_tag != ENCODER_ID_TAG) return nullptr;
    const EncoderState* st = h->state;
    if (st == nullptr || st->id_tag != ENCODER_ID_TAG || st->initialised <= 0) return nullptr;
    return st;
}

// Granules of analysis run before a new stream: enough for the filterbank and the model's
// history (thresholds of two granules back, the attack sub-blocks) to be those of the signal.
constexpr int WARM_UP_SAMPLES = 4 * 576;

// Sample i of the warm-up source: the signal before the stream's first sample, then the head.
float warm_up_sample(const AlbumState& a, int ch, int i, int lead) {
    if (i < lead) {
        const int back = lead - i;
        if (back > a.history_fill) return 0.0f;  // the album began less than that before
        return a.history[ch][(a.history_pos - back + ALBUM_HISTORY) % ALBUM_HISTORY];
    }
    const int j = i - lead;
    return j < a.head_fill ? a.head[ch][j] : 0.0f;
}

}  // namespace

void album_take_samples(EncoderState* st, const float* const at[2], int count) {
    AlbumState& a = st->album;
    const int channels = st->cfg.out_channels;
    if (count <= 0) return;
    if (a.post_roll) {
        const int n = count < ALBUM_HEAD - a.head_fill ? count : ALBUM_HEAD - a.head_fill;
        for (int ch = 0; ch < channels && n > 0; ch++)
            std::memcpy(a.head[ch] + a.head_fill, at[ch], sizeof(float) * static_cast<size_t>(n));
        if (n > 0) a.head_fill += n;
        return;
    }
    if (a.in_flush) return;  // the end padding is not the stream's signal

    float peak = a.stream_peak;
    for (int ch = 0; ch < channels; ch++) peak = peak_magnitude_kernel(at[ch], count, peak);
    a.stream_peak = peak;
    if (peak > a.album_peak) a.album_peak = peak;

    int i = count > ALBUM_HISTORY ? count - ALBUM_HISTORY : 0;
    while (i < count) {
        int n = count - i;
        if (n > ALBUM_HISTORY - a.history_pos) n = ALBUM_HISTORY - a.history_pos;
        for (int ch = 0; ch < channels; ch++)
            std::memcpy(a.history[ch] + a.history_pos, at[ch] + i, sizeof(float) * static_cast<size_t>(n));
        a.history_pos = (a.history_pos + n) % ALBUM_HISTORY;
        i += n;
    }
    a.history_fill = a.history_fill + count < ALBUM_HISTORY ? a.history_fill + count : ALBUM_HISTORY;
}

void album_warm_up(EncoderState* st) {
    AlbumState& a = st->album;
    if (!a.warm_up_armed) return;
    a.warm_up_armed = 0;
    const int frame = 576 * st->cfg.gr_per_frame;
    const int needed = frame + 752;
    const int frames = WARM_UP_SAMPLES / frame;
    const int lead = frames * frame + INTAKE_START_FILL;
    const int channels = st->cfg.out_channels;

    // The frames see the signal as a continuous encoding would: the previous files' samples,
    // then the look-ahead into this file. Their bits never leave the encoder.
    unsigned char scratch[4 * 2881 + 4096];
    st->frame_buffer_fill = 0;
    int pos = 0;
    for (int f = 0; f < frames; f++) {
        while (st->frame_buffer_fill < needed) {
            for (int ch = 0; ch < channels; ch++)
                st->frame_buffer[ch][st->frame_buffer_fill] = warm_up_sample(a, ch, pos, lead);
            st->frame_buffer_fill++;
            pos++;
        }
        encode_frame(st, st->frame_buffer[0], st->frame_buffer[1], scratch, sizeof scratch);
        st->frame_buffer_fill -= frame;
        for (int ch = 0; ch < channels; ch++)
            std::memmove(st->frame_buffer[ch], st->frame_buffer[ch] + frame,
                         sizeof(float) * static_cast<size_t>(st->frame_buffer_fill));
    }
    pipeline_drain(st, scratch, sizeof scratch);
    finish_bitstream(st);
    discard_frame_bytes(st);

    // A stream starts with 528 samples in front of its first one: here the previous file's last.
    st->frame_buffer_fill = INTAKE_START_FILL;
    st->encoder_delay = ENCODER_DELAY;
    if (a.converter_saved && st->resampler != nullptr) {
        for (int ch = 0; ch < 2; ch++) {
            st->resampler->resample_time[ch] = a.converter_time[ch];
            std::memcpy(st->resampler->resample_history[ch], a.converter_history[ch], sizeof a.converter_history[ch]);
        }
        st->resampler->input_taken = RESAMPLE_MAX_TAPS;
        st->encoder_delay = ENCODER_DELAY + a.owed_outputs;
    }
    a.converter_saved = 0;
    st->samples_to_encode = INTAKE_START_SAMPLES;
    a.head_fill = 0;
}

int album_gapless_figures(const EncoderParams* h, uint32_t* start_drop, uint32_t* end_drop, uint64_t* length) {
    // Also while the parameters are being resolved: the tag the library places itself comes then.
    if (h == nullptr || h->id_tag != ENCODER_ID_TAG || h->state == nullptr) return 0;
    const EncoderState* st = h->state;
    if (st->id_tag != ENCODER_ID_TAG || st->cfg.gr_per_frame <= 0) return 0;
    if (h->nogap_total > 1) return 0;  // a file of a gapless sequence does not decode to its own samples
    const int64_t frame = 576 * st->cfg.gr_per_frame;
    const int64_t delay = st->encoder_delay;
    int64_t pad = st->end_padding;
    int64_t n;
    if (st->album.stream_flushed) {
        n = static_cast<int64_t>(st->frame_count) * frame - delay - pad;
        if (n < 0) return 0;
    } else {
        // Before the end: what the flush will settle for the length the caller announced.
        if (h->sample_count == 0xFFFFFFFFu) {
            if (!st->cfg.write_vbr_tag) return 0;  // nothing will correct a guess later
            n = 0;
        } else {
            n = h->sample_count;
            if (needs_resampling(st) && st->cfg.in_rate > 0)
                n = static_cast<int64_t>(static_cast<double>(n) * st->cfg.out_rate / st->cfg.in_rate);
        }
        pad = frame - (delay + n) % frame;
        if (pad < 576) pad += frame;
    }
    *start_drop = static_cast<uint32_t>(delay + DECODER_DELAY);
    *end_drop = static_cast<uint32_t>(pad - DECODER_DELAY);
    *length = static_cast<uint64_t>(n);
    return 1;
}

extern "C" {

int enc_get_album_lookahead(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    if (st == nullptr) return 0;
    // The flush takes the end padding (at most a frame + 575) and the last frame's look-ahead.
    const int frame = 576 * st->cfg.gr_per_frame;
    double n = frame + 575 + 752 + 48 + 16;
    if (needs_resampling(st) && st->cfg.out_rate > 0) n = n * st->cfg.in_rate / st->cfg.out_rate + 2.0;
    return static_cast<int>(n);
}

int enc_get_album_gain(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    if (st == nullptr || !st->cfg.find_replay_gain) return 0;
    return rg_album_gain(st);
}

double enc_get_album_gain_db(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    if (st == nullptr || !st->cfg.find_replay_gain) return NAN;
    const float g = rg_album_gain_db(st);
    if (g == RG_NO_WINDOW) return NAN;
    return std::round(static_cast<double>(g) * 100.0) / 100.0;
}

float enc_get_track_peak(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    return st == nullptr ? 0.0f : st->album.stream_peak / 32768.0f;
}

float enc_get_album_peak(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    return st == nullptr ? 0.0f : st->album.album_peak / 32768.0f;
}

int enc_get_gapless_figures(const EncoderParams* h, uint32_t* start_drop, uint32_t* end_drop, uint64_t* length) {
    uint32_t p = 0, q = 0;
    uint64_t l = 0;
    const int known = album_gapless_figures(h, &p, &q, &l);
    if (start_drop) *start_drop = p;
    if (end_drop) *end_drop = q;
    if (length) *length = l;
    return known;
}

}  // extern "C"
