// Encoder creation and release, the sample intake, the flushes and the per-stream reset.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/frame_encoder.h"
#include "bitstream/bitstream.h"
#include "encoder/album.h"
#include "encoder/intake.h"
#include "encoder/log2_table.h"
#include "encoder/params.h"
#include "encoder/messages.h"
#include "encoder/state.h"

namespace {

// Tells convert_and_mix which sample type lies behind the void pointers that intake receives.
enum class SampleFormat { Int16, Int32, Float, Double };

void default_report(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
    std::fflush(stderr);
}


// The tag is set by set_defaults and cleared by enc_close.
bool valid(const EncoderParams* h) { return h != nullptr && h->id_tag == ENCODER_ID_TAG; }

// Gate for calls that need resolved parameters: enc_init leaves the initialised counter at zero,
// so a fresh handle yields null here and its callers answer -3.
EncoderState* resolved_state(EncoderParams* h) {
    if (!valid(h)) return nullptr;
    EncoderState* st = h->state;
    if (st == nullptr || st->id_tag != ENCODER_ID_TAG || st->initialised <= 0) return nullptr;
    return st;
}

// A public out_size of 0 means "no limit"; inside, a real remaining capacity travels.
int public_capacity(const unsigned char* out, int out_size) {
    // A null buffer counts as no room whatever size comes with it, and so does a negative size;
    // neither may turn into "no limit".
    if (out == nullptr || out_size < 0) return 0;
    return out_size == 0 ? INT_MAX : out_size;
}

// Keeps a null buffer null, so that later copy-outs still see "no buffer" instead of a small bogus
// address.
unsigned char* advance(unsigned char* out, int n) { return out == nullptr ? nullptr : out + n; }

// Expects a zeroed record: fields not listed here keep the 0 that calloc gave them. A sample_count
// of 0xFFFFFFFF stands for an unknown length, for which enc_get_total_frames answers 0.
void set_defaults(EncoderParams* h) {
    h->id_tag = ENCODER_ID_TAG;
    h->sample_count = 0xFFFFFFFFu;
    h->input_channels = 2;
    h->input_rate = 44100;
    h->output_rate = 0;
    h->scale = 1.0f;
    h->scale_left = 1.0f;
    h->scale_right = 1.0f;
    h->write_info_tag = 1;
    h->quality = -1;
    h->channel_mode = 4;
    h->write_id3_auto = 1;
    h->subblock_gain = -1;
    h->original_flag = 1;
    h->buffer_constraint = 2;
    h->quant_compare = -1;
    h->quant_compare_short = -1;
    h->vbr_quality = 4;
    h->abr_bitrate = 128;
    h->lowpass_width = -1;
    h->highpass_width = -1;
    h->ath_type = -1;
    h->ath_curve = -1.0f;
    h->ath_adjust_type = -1;
    h->short_blocks = -1;
    h->temporal_masking = -1;
    h->interchannel_ratio = -1.0f;
    h->ms_fix = -1.0f;
    h->short_threshold_lr = -1.0f;
    h->short_threshold_s = -1.0f;
    h->report_message = default_report;
    h->report_debug = default_report;
    h->report_error = default_report;
    h->asm_mmx = 1;
    h->asm_3dnow = 1;
    h->asm_sse = 1;
}

// Frees the state and everything it owns; the record itself stays.
void release_state(EncoderParams* h) {
    // Also cleans up after a half-built enc_init: a null state returns at once, and the buffers
    // that were not allocated are null, which free accepts.
    EncoderState* st = h->state;
    if (st == nullptr) return;
    st->id_tag = 0;
    st->initialised = 0;
    pipeline_release(st);  // first: the worker may still be analysing
    resampler_release(st);
    free_bit_buffer(st);
    std::free(st->quant.early_granules);
    info_tag_release(st);
    id3_release(st);
    psy_release(st);
    std::free(st->ath);
    std::free(st->replay_gain);
    std::free(st->in_buffer[0]);
    std::free(st->in_buffer[1]);
    std::free(st);
    h->state = nullptr;
}

// Each output channel is a weighted sum of both inputs. The stride counts samples, not bytes.
// in_buffer must already hold n floats per channel, which intake ensures through grow_in_buffer.
template <typename T>
void mix_samples(EncoderState* st, const T* l, const T* r, int n, int stride, float f) {
    const float (&m)[2][2] = st->cfg.mix_matrix;
    // The format's scale is folded into the matrix once, so the loop needs just four products per
    // sample pair. With the weights 1, 0, 0, 1 and f = 1/65536, a 32-bit left sample of 65536000
    // becomes 1000.
    const float m00 = f * m[0][0], m01 = f * m[0][1], m10 = f * m[1][0], m11 = f * m[1][1];
    float* out0 = st->in_buffer[0];
    float* out1 = st->in_buffer[1];
    for (int i = 0; i < n; i++) {
        // Double input is rounded to single precision before it is scaled.
        const float xl = static_cast<float>(l[static_cast<size_t>(i) * stride]);
        const float xr = static_cast<float>(r[static_cast<size_t>(i) * stride]);
        out0[i] = xl * m00 + xr * m01;
        out1[i] = xl * m10 + xr * m11;
    }
}

// Both pointers must really point to the type that fmt names; the casts cannot check it.
void convert_and_mix(EncoderState* st, const void* l, const void* r, int n, SampleFormat fmt, int stride, float f) {
    switch (fmt) {
        case SampleFormat::Int16:
            mix_samples(st, static_cast<const int16_t*>(l), static_cast<const int16_t*>(r), n, stride, f);
            break;
        case SampleFormat::Int32:
            mix_samples(st, static_cast<const int32_t*>(l), static_cast<const int32_t*>(r), n, stride, f);
            break;
        case SampleFormat::Float:
            mix_samples(st, static_cast<const float*>(l), static_cast<const float*>(r), n, stride, f);
            break;
        case SampleFormat::Double:
            mix_samples(st, static_cast<const double*>(l), static_cast<const double*>(r), n, stride, f);
            break;
    }
}

// Makes both channel buffers hold at least nsamples. Old contents are discarded, not copied, which
// is fine because intake refills the buffers from their start on every call. Returns 0, or -2 when
// memory runs out.
int grow_in_buffer(EncoderState* st, int nsamples) {
    if (st->in_buffer[0] != nullptr && st->in_buffer_capacity >= nsamples) return 0;
    std::free(st->in_buffer[0]);
    std::free(st->in_buffer[1]);
    st->in_buffer[0] = static_cast<float*>(std::calloc(static_cast<size_t>(nsamples), sizeof(float)));
    st->in_buffer[1] = static_cast<float*>(std::calloc(static_cast<size_t>(nsamples), sizeof(float)));
    if (st->in_buffer[0] == nullptr || st->in_buffer[1] == nullptr) {
        std::free(st->in_buffer[0]);
        std::free(st->in_buffer[1]);
        // Null pointers and zero capacity make the next call allocate afresh and keep
        // release_state from freeing the same block twice.
        st->in_buffer[0] = st->in_buffer[1] = nullptr;
        st->in_buffer_capacity = 0;
        report_error(st, "Error: can't allocate in_buffer buffer\n");
        return -2;
    }
    st->in_buffer_capacity = nsamples;
    return 0;
}

// Drops the frame just handed to the frame encoder from the front of the frame buffer.
void consume_frame(EncoderState* st, int frame) {
    st->frame_buffer_fill -= frame;
    st->samples_to_encode -= frame;
    // The samples after the frame are the start of the next one. With a 576-sample frame at least
    // 752 remain, so source and destination overlap and memmove is required.
    const int keep = st->frame_buffer_fill;
    for (int ch = 0; ch < st->cfg.out_channels; ch++)
        std::memmove(st->frame_buffer[ch], st->frame_buffer[ch] + frame, static_cast<size_t>(keep) * sizeof(float));
}

// The intake proper. capacity is the real room at out (0 = none).
int intake(EncoderParams* h, const void* left, const void* right, int nsamples, SampleFormat fmt, float f,
           unsigned char* out, int capacity) {
    // Converts the whole call into in_buffer, then moves it in portions of at most one frame into
    // frame_buffer, encoding whenever enough has gathered. Returns the bytes written, 0 for no
    // samples or a missing channel, -3 for an unresolved handle, or another negative code.
    EncoderState* st = resolved_state(h);
    if (st == nullptr) return -3;
    if (nsamples <= 0) return 0;

    if (int r = grow_in_buffer(st, nsamples); r < 0) return r;

    // Mono input ignores the right pointer and feeds the left samples to both matrix inputs, so
    // mixing needs no separate mono path.
    if (st->cfg.in_channels == 1) {
        if (left == nullptr) return 0;
        right = left;
    } else if (left == nullptr || right == nullptr) {
        return 0;
    }
    // src below walks through this converted copy, so the caller's buffers are not read again
    // during the loop.
    convert_and_mix(st, left, right, nsamples, fmt, 1, f);

    // Bytes placed at stream start (tags, the Info placeholder) go out first, uncounted.
    int written = copy_frame_bytes(st, out, capacity, 0);
    if (written < 0) return -1;

    const int frame = 576 * st->cfg.gr_per_frame;
    // A frame is encoded only once 752 samples beyond it are present: 1904 for a 1152-sample
    // frame, 1328 for a 576-sample one.
    const int needed = frame + 752;
    const int channels = st->cfg.out_channels;
    const bool resample = needs_resampling(st);
    const float* src[2] = {st->in_buffer[0], st->in_buffer[1]};
    int remaining = nsamples;

    while (remaining > 0) {
        const int fill = st->frame_buffer_fill;
        int room = FRAME_BUFFER_SAMPLES - fill;
        // Taking at most one frame per pass keeps the fill below needed after each pass: it starts
        // below, grows by no more than a frame, and loses a frame once needed is reached. One
        // encode_frame per pass is therefore enough.
        int want = frame < room ? frame : room;
        int consumed = 0, produced = 0;
        if (!resample) {
            consumed = produced = remaining < want ? remaining : want;
            for (int ch = 0; ch < channels; ch++)
                std::memcpy(st->frame_buffer[ch] + fill, src[ch], static_cast<size_t>(produced) * sizeof(float));
        } else {
            // Both channels get the same input count and room. The counts used afterwards are
            // those of the last channel, so the channels must advance in step.
            for (int ch = 0; ch < channels; ch++) {
                produced = resample_channel(st, st->frame_buffer[ch] + fill, want, src[ch], remaining, &consumed, ch);
                if (produced < 0) return produced;  // the filter bank could not be allocated
            }
            if (consumed <= 0 && produced <= 0) break;  // the converter cannot move: nothing more to do
        }

        // The next file's samples taken as end padding belong to that file's loudness.
        if (st->cfg.find_replay_gain && !st->cfg.peak_analysis && produced > 0 && !st->album.post_roll) {
            // The analysis sees the samples after mixing and rate conversion, at the position
            // where they were just placed and before the fill count moves on.
            if (!pipeline_replay_gain(st, st->frame_buffer[0] + fill, st->frame_buffer[1] + fill, produced, channels))
                return -6;
        }
        if (produced > 0) {
            const float* const at[2] = {st->frame_buffer[0] + fill, st->frame_buffer[1] + fill};
            album_take_samples(st, at, produced);
        }

        src[0] += consumed;
        if (channels == 2) src[1] += consumed;
        remaining -= consumed;
        st->frame_buffer_fill += produced;
        // A flush leaves the counter at 0, so the first samples of the next stream restart it at
        // 1728, the same value enc_init gives the first stream.
        if (st->samples_to_encode < 1) st->samples_to_encode = INTAKE_START_SAMPLES;
        st->samples_to_encode += produced;

        if (st->frame_buffer_fill >= needed) {
            // The frame encoder gets the room left after the bytes already written by this call.
            const int r = encode_frame(st, st->frame_buffer[0], st->frame_buffer[1], advance(out, written),
                                       capacity - written);
            // The frame has been encoded even when its bytes did not fit, so it leaves the
            // buffer either way; otherwise the next call would overrun the frame buffer.
            consume_frame(st, frame);
            if (r < 0) return r;
            written += r;
        }
    }
    return written;
}

}  // namespace

// The limits are truncated to whole hertz: for 44100 Hz output they are 44077 and 44122, and input
// rates from one to the other pass through unconverted.
bool needs_resampling(const EncoderState* st) {
    const int out_rate = st->cfg.out_rate;
    const int lo = static_cast<int>(static_cast<float>(out_rate) * 0.9995f);
    const int hi = static_cast<int>(static_cast<float>(out_rate) * 1.0005f);
    return st->cfg.in_rate < lo || st->cfg.in_rate > hi;
}

extern "C" {

// Returns a handle with defaults and a zeroed state, or null when any allocation fails. The
// parameters still have to be resolved before samples are accepted.
EncoderParams* enc_init(void) {
    init_log2_table();
    EncoderParams* h = static_cast<EncoderParams*>(std::calloc(1, sizeof(EncoderParams)));
    if (h == nullptr) return nullptr;
    set_defaults(h);

    EncoderState* st = static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)));
    h->state = st;
    if (st != nullptr) {
        st->cfg.min_bitrate_index = 1;
        st->cfg.max_bitrate_index = 13;
        st->quant.gain_search_start[0] = st->quant.gain_search_start[1] = 180;
        st->quant.gain_search_step[0] = st->quant.gain_search_step[1] = 4;
        st->quant.masking_lower = 1.0f;
        st->samples_to_encode = INTAKE_START_SAMPLES;
        // The buffer counts as already holding 528 samples; since the state comes from calloc,
        // they are silence.
        st->frame_buffer_fill = INTAKE_START_FILL;
        st->encoder_delay = ENCODER_DELAY;
        st->end_padding = 0;
        st->radio_gain = 0;
        st->track_gain = RG_NO_WINDOW;
        st->clip_gain_change = 0;
        st->clip_scale = -1.0f;
        st->ath = static_cast<AthState*>(std::calloc(1, sizeof(AthState)));
        st->replay_gain = static_cast<ReplayGainState*>(std::calloc(1, sizeof(ReplayGainState)));
    }
    // One exit covers every failed allocation, because release_state copes with a missing state as
    // well as with missing members.
    if (st == nullptr || st->ath == nullptr || st->replay_gain == nullptr) {
        release_state(h);
        std::free(h);
        return nullptr;
    }
    h->library_owned = 1;
    return h;
}

// The target must not have been resolved yet; the source may be in either condition. Returns -3
// for unusable handles and -2 when the ID3 tag could not be copied, in which case the plain
// settings have already been replaced.
int enc_copy_settings(EncoderParams* dst, const EncoderParams* src) {
    if (!valid(dst) || !valid(src) || dst == src || dst->state == nullptr || src->state == nullptr) return -3;
    if (dst->state->initialised > 0) return -3;
    // The struct assignment overwrites these two. Without restoring them both handles would point
    // to the source's state, and closing both would free it twice.
    EncoderState* const state = dst->state;
    const int32_t owned = dst->library_owned;
    *dst = *src;
    dst->state = state;
    dst->library_owned = owned;
    return id3_copy_tag(&state->id3, &src->state->id3) == 0 ? 0 : -2;
}

// A null handle is accepted and gives 0. With a valid handle the memory is released even when the
// result is -3, so the handle must not be used afterwards whatever is returned.
int enc_close(EncoderParams* h) {
    if (!valid(h)) return 0;
    h->id_tag = 0;
    // Worked out before release_state, which clears the state's tag and the pointer tested here.
    const int result = (h->state == nullptr || h->state->id_tag != ENCODER_ID_TAG) ? -3 : 0;
    release_state(h);
    // The record itself is freed only if enc_init allocated it.
    if (h->library_owned) {
        h->library_owned = 0;
        std::free(h);
    }
    return result;
}

// For example, -2147483648 enters the mixing matrix as -32768. Returns what intake returns.
int enc_encode_buffer_int(EncoderParams* h, const int32_t* left, const int32_t* right, int nsamples,
                          unsigned char* out, int out_size) {
    // Full-scale 32-bit input maps to the 16-bit range the encoder works in.
    return intake(h, left, right, nsamples, SampleFormat::Int32, 1.0f / 65536.0f, out,
                  public_capacity(out, out_size));
}

}  // extern "C"

namespace {

// The end of a stream: the end padding, filled with the next file's samples (album) while
// they last and then with silence, the last bytes and the ReplayGain result.
int flush_stream(EncoderParams* h, bool album, const int32_t* next_left, const int32_t* next_right, int next_count,
                 unsigned char* out, int out_size) {
    // Works out how many frames are still owed, feeds samples through intake until that many have
    // been submitted, then drains the pipeline and closes the bitstream. Returns the bytes written
    // or a negative code.
    EncoderState* st = resolved_state(h);
    if (st == nullptr) return -3;
    // The counter is 0 after a flush, so a second flush with no new samples in between writes
    // nothing.
    if (st->samples_to_encode < 1) return 0;

    const int capacity = public_capacity(out, out_size);
    const int frame = 576 * st->cfg.gr_per_frame;
    const int needed = frame + 752;

    // The counter starts at 1728 and drops by a frame for each one encoded, so this leaves the
    // unencoded samples plus 576. After 44100 samples at equal rates with 1152-sample frames, 38
    // frames are gone, the counter is 2052 and remaining is 900.
    int remaining = st->samples_to_encode - 1152;
    // Input samples needed per output sample; it stays 1 when no conversion takes place.
    double x = 1.0;
    if (needs_resampling(st)) {
        x = static_cast<double>(st->cfg.in_rate) / st->cfg.out_rate;
        // The converter holds back the last 16 input samples until input after them arrives. An
        // input no longer than that produced nothing: it owes only its own samples, none if empty.
        const int taken = resampler_input_taken(st);
        if (album && st->resampler != nullptr) {
            // The converter goes on into the next file: this file owes exactly the outputs that
            // lie before the boundary, and the next stream resumes from this very state.
            AlbumState& a = st->album;
            const ResamplerState& rs = *st->resampler;
            const int64_t t = rs.resample_time[0];
            const int64_t in_rate = st->cfg.in_rate;
            // Division rounded up: with t = 100000 and an input rate of 48000 the file owes 3
            // outputs, the last for the started step. A time at or before zero owes none.
            a.owed_outputs = t > 0 ? static_cast<int32_t>((t + in_rate - 1) / in_rate) : 0;
            for (int ch = 0; ch < 2; ch++) {
                a.converter_time[ch] = rs.resample_time[ch];
                std::memcpy(a.converter_history[ch], rs.resample_history[ch], sizeof a.converter_history[ch]);
            }
            a.converter_saved = 1;
            remaining += a.owed_outputs;
        } else if (taken <= 16) {
            // Going from 48000 to 44100 Hz, 10 input samples owe 9.19 outputs, rounded up to 10 so
            // that the tail is not cut.
            remaining += static_cast<int>(std::ceil(taken / x));
        } else {
            // The 16 samples held back are converted to output samples: at 88200 to 44100 Hz they
            // add 8.
            remaining = static_cast<int>(16.0 / x + remaining);
        }
    }
    int pad = frame - (remaining % frame);
    // The padding completes the last frame and is kept between 576 and frame + 575. With 900
    // samples remaining, 252 would complete a 1152-sample frame but is too short, so it becomes
    // 1404 and two frames are left.
    if (pad < 576) pad += frame;
    st->end_padding = pad;
    int frames_left = (remaining + pad) / frame;

    // Stereo input needs both channels of the next file. If one is missing, or the count is
    // negative, the padding is silence only.
    if (st->cfg.in_channels == 2 && next_right == nullptr) next_count = 0;
    if (next_left == nullptr || next_count < 0) next_count = 0;
    static const int16_t zeros[1152] = {};
    int written = 0;
    int last = 0;
    int idle_passes = 0;
    int next_used = 0;
    st->album.in_flush = 1;
    st->album.head_fill = 0;
    while (frames_left > 0 && last >= 0) {
        // Progress is measured by frames submitted, not by bytes returned, because a submitted
        // frame's bytes may come out later, at the latest in pipeline_drain.
        const int64_t frames_before = st->pipeline.submitted;
        // Input needed to fill the buffer up to one encodable frame, held between 1 and the 1152
        // zeros available. With 852 samples buffered, 1904 needed and equal rates, it asks for
        // 1052.
        double want = (needed - st->frame_buffer_fill) * x;
        int n = want < 1.0 ? 1 : want > 1152.0 ? 1152 : static_cast<int>(want);
        if (next_used < next_count) {
            if (n > next_count - next_used) n = next_count - next_used;
            st->album.post_roll = 1;
            last = intake(h, next_left + next_used, next_right ? next_right + next_used : nullptr, n,
                          SampleFormat::Int32, 1.0f / 65536.0f, advance(out, written), capacity - written);
            st->album.post_roll = 0;
            next_used += n;
        } else {
            // Zeros are the same at any scale, so the 16-bit path serves whatever format the
            // stream used.
            last = intake(h, zeros, zeros, n, SampleFormat::Int16, 1.0f, advance(out, written), capacity - written);
        }
        if (last > 0) written += last;
        const int advanced = static_cast<int>(st->pipeline.submitted - frames_before);
        frames_left -= advanced;
        // A converter that keeps swallowing zeros without producing a frame must not hang us.
        idle_passes = advanced > 0 ? 0 : idle_passes + 1;
        if (idle_passes > 64) break;
    }
    st->album.in_flush = 0;
    // Cleared before the error check, so a failed flush also leaves the stream ended and the next
    // intake restarts the counter.
    st->samples_to_encode = 0;
    if (last < 0) return last;
    // Collects the frames still in the pipeline. It has to come before finish_bitstream, so that
    // the last frames are in the stream when it is closed.
    last = pipeline_drain(st, advance(out, written), capacity - written);
    if (last < 0) return last;
    written += last;
    st->album.stream_flushed = 1;

    finish_bitstream(st);
    int r = copy_frame_bytes(st, advance(out, written), capacity - written, 1);
    // Runs before r is checked, so the gain results are stored even when the last bytes did not
    // fit.
    rg_finish(st);
    if (r < 0) return r;
    written += r;

    // The ID3v1 tag belongs at the very end of a file, so it is placed after the last audio bytes
    // have been copied out.
    if (h->write_id3_auto) {
        id3_stream_v1(h);
        r = copy_frame_bytes(st, advance(out, written), capacity - written, 0);
        if (r < 0) return r;
        written += r;
    }
    return written;
}

}  // namespace

extern "C" {

int enc_encode_flush(EncoderParams* h, unsigned char* out, int out_size) {
    return flush_stream(h, false, nullptr, nullptr, 0, out, out_size);
}

// Ends one file of an album, padding it with the start of the next; the samples lent here still
// have to be encoded as part of that next file.
int enc_encode_flush_album(EncoderParams* h, const int32_t* next_left, const int32_t* next_right, int nsamples,
                           unsigned char* out, int out_size) {
    const int r = flush_stream(h, true, next_left, next_right, nsamples, out, out_size);
    // A flush with nothing to do also returns 0, so the result alone does not show that a stream
    // was ended; the flag is tested too.
    if (r >= 0 && h->state != nullptr && h->state->album.stream_flushed) h->state->album.warm_up_armed = 1;
    return r;
}

// Writes out what has been encoded so far without any end padding or ID3v1 tag. Samples that do
// not yet make a frame stay in the frame buffer, and their counter is kept, so the next stream
// continues with them.
int enc_encode_flush_nogap(EncoderParams* h, unsigned char* out, int out_size) {
    EncoderState* st = resolved_state(h);
    if (st == nullptr) return -3;
    const int capacity = public_capacity(out, out_size);
    const int coded = pipeline_drain(st, out, capacity);
    if (coded < 0) return coded;
    finish_bitstream(st);
    const int r = copy_frame_bytes(st, advance(out, coded), capacity - coded, 1);
    rg_finish(st);
    return r < 0 ? r : coded + r;
}

// Starts a new stream on a resolved handle by resetting the per-stream counters, histograms and
// peaks. Tag bytes are only placed in the bit buffer here; the next intake call copies them out.
int enc_init_bitstream(EncoderParams* h) {
    EncoderState* st = resolved_state(h);
    if (st == nullptr) return -3;
    // Comes first, while the flags and peak of the previous stream are still in place.
    album_warm_up(st);
    st->album.stream_flushed = 0;
    st->album.stream_peak = 0.0f;
    st->frame_count = 0;
    if (h->write_id3_auto) id3_stream_v2(h);
    std::memset(st->bitrate_mode_histogram, 0, sizeof st->bitrate_mode_histogram);
    std::memset(st->bitrate_block_histogram, 0, sizeof st->bitrate_block_histogram);
    st->peak_sample = 0.0f;
    // Reserved after the ID3v2 tag, so that the tag precedes the placeholder frame in the output.
    if (st->cfg.write_vbr_tag) info_tag_reserve(h);
    return 0;
}

}  // extern "C"
