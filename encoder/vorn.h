/* VORN encoder library: the public interface.
 * Callable from C. The handle is opaque to callers; every function takes it first.
 * Return codes: -1 rejected value / output area too small, -2 allocation failure,
 * -3 invalid handle or unresolved state, -6 ReplayGain analysis failure. */
#ifndef VORN_H
#define VORN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EncoderParams EncoderParams;
typedef void (*ReportCallback)(const char* format, va_list args);

/* Order of use: enc_init, setters, enc_init_params, any number of enc_encode_buffer_int, then
 * enc_encode_flush (end of stream), enc_encode_flush_nogap + enc_init_bitstream (next file of a
 * gapless sequence) or enc_encode_flush_album + enc_init_bitstream (next file of an album),
 * finally enc_close. */
EncoderParams* enc_init(void);
int enc_init_params(EncoderParams* handle);
/* Takes nsamples signed 32-bit samples per channel (right may be null with one input channel)
 * and returns the bytes written to out. out_size 0 means no limit. Nothing is ever written
 * beyond out_size: -1 says the output area was too small, which is fatal for the stream (part of
 * the input may have been taken in), so size out with enc_get_max_samples_for_bytes. With more
 * than one thread (enc_set_threads) the bytes of a frame come out up to three frames after its
 * samples went in; the flushes return the rest, so the stream is the same. */
int enc_encode_buffer_int(EncoderParams* handle, const int32_t* left, const int32_t* right, int nsamples,
                          unsigned char* out, int out_size);
/* Encodes the look-ahead with end padding and returns the last bytes; a second call returns 0. */
int enc_encode_flush(EncoderParams* handle, unsigned char* out, int out_size);
/* Ends a file of a gapless sequence: the buffered samples carry over into the next file. */
int enc_encode_flush_nogap(EncoderParams* handle, unsigned char* out, int out_size);
/* Album: each file its own stream (own Info frame, the reservoir empty at its start, it decodes
 * alone, exact delay and padding), while the encoder's view of the signal runs on across files.
 * End every file with enc_encode_flush_album, giving the next file's first samples (at most
 * enc_get_album_lookahead of them are used; fewer are followed by silence; none for the last
 * file): they fill the end padding instead of zeros and are not counted in this file's loudness.
 * The next enc_init_bitstream then primes the new stream with the previous files' last samples
 * instead of silence; the caller feeds the next file from its first sample as usual. */
int enc_encode_flush_album(EncoderParams* handle, const int32_t* next_left, const int32_t* next_right, int nsamples, unsigned char* out, int out_size);
int enc_get_album_lookahead(const EncoderParams* handle); /* samples per channel; 0 before enc_init_params */
/* ReplayGain of every stream finished on this handle, as one loudness histogram: tenths of dB,
 * 0 without ReplayGain analysis or before a stream has been finished. */
int enc_get_album_gain(const EncoderParams* handle);
double enc_get_album_gain_db(const EncoderParams* handle); /* dB in 0.01 dB steps; NaN when there is none */
/* Largest sample of the current stream / of every stream of the handle, 1.0 = full scale. */
float enc_get_track_peak(const EncoderParams* handle);
float enc_get_album_peak(const EncoderParams* handle);
/* Samples a player drops from the start (encoder delay and the decoder's 529) and from the end of
 * the untrimmed decoded output, and the stream's sample count: exact after the flush, before it
 * what the announced sample count will give. 1 when known, else 0 (and zeros): no resolved state,
 * a file of a gapless sequence (nogap total above 1), or no announced count and no Info frame
 * to settle it. */
int enc_get_gapless_figures(const EncoderParams* handle, uint32_t* start_drop, uint32_t* end_drop, uint64_t* length);
/* Starts the next stream on a resolved encoder: 0, or -3. */
int enc_init_bitstream(EncoderParams* handle);
/* Gives dst, a handle from enc_init that is not resolved yet, every setting of src: the
 * parameters, the report callbacks, the SIMD permissions and the ID3 tag (copied, not shared).
 * For several encoders with the settings of one. 0, -2 when memory runs out (the tag is then
 * empty), -3 for an invalid handle or a resolved dst. */
int enc_copy_settings(EncoderParams* dst, const EncoderParams* src);
/* Releases the handle: 0, or -3 when its state was never resolved. */
int enc_close(EncoderParams* handle);

/* Parameter setters: 0 on success, -1 on an invalid handle or a rejected value. */
int enc_set_sample_count(EncoderParams* handle, uint32_t value);
int enc_set_input_rate(EncoderParams* handle, int value);
int enc_set_output_rate(EncoderParams* handle, int value);
int enc_set_input_channels(EncoderParams* handle, int value);
int enc_set_channel_mode(EncoderParams* handle, int value);
int enc_set_vbr_mode(EncoderParams* handle, int value);
int enc_set_emphasis(EncoderParams* handle, int value);
int enc_set_buffer_constraint(EncoderParams* handle, int value);
int enc_set_write_info_tag(EncoderParams* handle, int value);
int enc_set_decode_only(EncoderParams* handle, int value);
int enc_set_force_ms(EncoderParams* handle, int value);
int enc_set_free_format(EncoderParams* handle, int value);
int enc_set_find_replay_gain(EncoderParams* handle, int value);
int enc_set_copyright_flag(EncoderParams* handle, int value);
int enc_set_original_flag(EncoderParams* handle, int value);
int enc_set_error_protection(EncoderParams* handle, int value);
int enc_set_disable_reservoir(EncoderParams* handle, int value);
int enc_set_vbr_strict_min(EncoderParams* handle, int value);
int enc_set_quality(EncoderParams* handle, int value);
int enc_set_vbr_quality(EncoderParams* handle, int value);
int enc_set_bitrate(EncoderParams* handle, int value);
int enc_set_write_id3_auto(EncoderParams* handle, int value);
int enc_set_noise_shaping_boost(EncoderParams* handle, int value);
int enc_set_preset(EncoderParams* handle, int value);
int enc_set_nogap_total(EncoderParams* handle, int value);
int enc_set_nogap_index(EncoderParams* handle, int value);
int enc_set_quant_compare(EncoderParams* handle, int value);
int enc_set_quant_compare_short(EncoderParams* handle, int value);
int enc_set_experimental_y(EncoderParams* handle, int value);
int enc_set_experimental_z(EncoderParams* handle, int value);
int enc_set_psy_tuning(EncoderParams* handle, int value);
int enc_set_abr_bitrate(EncoderParams* handle, int value);
int enc_set_vbr_min_bitrate(EncoderParams* handle, int value);
int enc_set_vbr_max_bitrate(EncoderParams* handle, int value);
int enc_set_lowpass_freq(EncoderParams* handle, int value);
int enc_set_lowpass_width(EncoderParams* handle, int value);
int enc_set_highpass_freq(EncoderParams* handle, int value);
int enc_set_highpass_width(EncoderParams* handle, int value);
int enc_set_ath_type(EncoderParams* handle, int value);
int enc_set_interchannel_ratio(EncoderParams* handle, float value);
int enc_set_vbr_quality_float(EncoderParams* handle, float value);
int enc_set_scale(EncoderParams* handle, float value);
int enc_set_scale_left(EncoderParams* handle, float value);
int enc_set_scale_right(EncoderParams* handle, float value);
int enc_set_compression_ratio(EncoderParams* handle, float value);
int enc_set_masking_adjust(EncoderParams* handle, float value);
int enc_set_masking_adjust_short(EncoderParams* handle, float value);
int enc_set_ath_curve(EncoderParams* handle, float value);
int enc_set_ath_lower(EncoderParams* handle, float value);
int enc_set_ath_sensitivity(EncoderParams* handle, float value);
int enc_set_short_threshold_lr(EncoderParams* handle, float value);
int enc_set_short_threshold_s(EncoderParams* handle, float value);
int enc_set_ms_fix(EncoderParams* handle, double value); /* 1 on success, 0 on an invalid handle */
int enc_set_simd_permission(EncoderParams* handle, int kind, int value);
/* Threads one encode may use: 1 runs everything on the calling thread; 2 or more also analyse
 * later frames on a worker and spread the quantizer loops; 0 (the default) takes the OpenMP
 * runtime's maximum (OMP_NUM_THREADS), capped at 4. Up to 64; the output bytes are the same for
 * any value. Read by enc_init_params. */
int enc_set_threads(EncoderParams* handle, int value);
int enc_set_report_message(EncoderParams* handle, ReportCallback callback);
int enc_set_report_debug(EncoderParams* handle, ReportCallback callback);
int enc_set_report_error(EncoderParams* handle, ReportCallback callback);

/* Parameter getters: 0 on an invalid handle (enc_get_channel_mode: 4). */
uint32_t enc_get_sample_count(const EncoderParams* handle);
int enc_get_input_channels(const EncoderParams* handle);
int enc_get_input_rate(const EncoderParams* handle);
int enc_get_output_rate(const EncoderParams* handle);
int enc_get_write_info_tag(const EncoderParams* handle);
int enc_get_decode_only(const EncoderParams* handle);
int enc_get_quality(const EncoderParams* handle);
int enc_get_channel_mode(const EncoderParams* handle);
int enc_get_force_ms(const EncoderParams* handle);
int enc_get_free_format(const EncoderParams* handle);
int enc_get_find_replay_gain(const EncoderParams* handle);
int enc_get_peak_analysis(const EncoderParams* handle);
int enc_get_bitrate(const EncoderParams* handle);
int enc_get_quant_compare(const EncoderParams* handle);
int enc_get_quant_compare_short(const EncoderParams* handle);
int enc_get_psy_tuning(const EncoderParams* handle);
int enc_get_vbr_mode(const EncoderParams* handle);
int enc_get_vbr_quality(const EncoderParams* handle);
int enc_get_abr_bitrate(const EncoderParams* handle);
int enc_get_vbr_min_bitrate(const EncoderParams* handle);
int enc_get_vbr_max_bitrate(const EncoderParams* handle);
float enc_get_scale(const EncoderParams* handle);
float enc_get_compression_ratio(const EncoderParams* handle);
float enc_get_masking_adjust(const EncoderParams* handle);
float enc_get_masking_adjust_short(const EncoderParams* handle);
float enc_get_ath_curve(const EncoderParams* handle);
float enc_get_ath_lower(const EncoderParams* handle);
float enc_get_ath_sensitivity(const EncoderParams* handle);
float enc_get_interchannel_ratio(const EncoderParams* handle);
float enc_get_ms_fix(const EncoderParams* handle);
float enc_get_short_threshold_lr(const EncoderParams* handle);
float enc_get_short_threshold_s(const EncoderParams* handle);
float enc_get_vbr_quality_float(const EncoderParams* handle);
int enc_get_threads(const EncoderParams* handle);

/* Getters on the resolved state: 0 before enc_init_params. */
int enc_get_mpeg_version(const EncoderParams* handle);
int enc_get_frame_samples(const EncoderParams* handle);
int enc_get_encoder_delay(const EncoderParams* handle);
int enc_get_frame_count(const EncoderParams* handle);
int enc_get_radio_gain(const EncoderParams* handle);
/* ReplayGain of the stream in dB (0.01 dB steps) after the flush; NaN when none was analysed. */
double enc_get_track_gain(const EncoderParams* handle);
int enc_get_clip_gain_change(const EncoderParams* handle);
int enc_get_total_frames(const EncoderParams* handle);
float enc_get_clip_scale(const EncoderParams* handle);
int enc_get_max_samples_for_bytes(const EncoderParams* handle, int bytes); /* -1 before enc_init_params */

/* Statistics for the console histogram; nothing happens on an invalid handle or state. */
void enc_get_bitrate_histogram(const EncoderParams* handle, int* out); /* 14 ints */
void enc_get_bitrate_kbps(const EncoderParams* handle, int* out); /* 14 ints */
void enc_get_bitrate_mode_histogram(const EncoderParams* handle, int* out); /* 14 x 4 ints */
void enc_get_stereo_mode_totals(const EncoderParams* handle, int* out); /* 4 ints */
void enc_get_block_type_totals(const EncoderParams* handle, int* out); /* 6 ints */

/* Bitrate table entry for row 0 (MPEG-2), 1 (MPEG-1), 2 (MPEG-2.5) and index 0..15; -1 otherwise. */
int enc_bitrate_table_entry(int row, int index);

/* The finished VBR/Info frame, to be written over the placeholder at the start of the stream.
 * Returns its size; nothing is written when size is smaller. 0 when there is no frame
 * (no resolved state, tag off, nothing encoded) or buffer is null. */
size_t enc_get_info_frame(EncoderParams* handle, unsigned char* buffer, size_t size);
/* Puts the album gain (enc_get_album_gain) into an Info frame this handle built earlier, in the
 * two bytes after the radio gain word, and renews the frame's CRC: 0 (frame unchanged without
 * ReplayGain analysis), -1 when buffer does not hold such a frame, -3 for an unresolved handle. */
int enc_put_album_gain(EncoderParams* handle, unsigned char* frame, size_t size);

/* Version strings (constant text) and the configuration reports. The reports need resolved
 * parameters and write through the message callback; they do nothing before enc_init_params. */
const char* enc_get_build_word(void);      /* "64bits" */
const char* enc_get_short_version(void);   /* "3.101 (beta 3)" */
const char* enc_get_tag_version(void);     /* "VORN3.101b" */
const char* enc_get_long_version(void);    /* "3.101 (beta 3, May  8 2026)" */
const char* enc_get_project_address(void);
void enc_print_config(const EncoderParams* handle);
void enc_print_internals(const EncoderParams* handle);

/* ID3 tags. One tag description per handle, written as an ID3v2 tag (2.3, or 2.4 in UTF-8 mode)
 * before the audio and a 128-byte ID3v1.1 tag after it. With write_id3_auto (the default) the
 * library places both into the stream itself; the writers also hand out the bytes.
 * Every function does nothing (returns 0) on an invalid handle. Texts are NUL-terminated; the
 * simple setters take Latin-1 text and ignore an empty or null one. UTF-16 texts begin with a
 * byte-order mark (either order). Results: 0 success, -1 bad argument, -3 UTF-16 text without
 * byte-order mark, -7 a TXXX/WXXX/COMM value without "=", -254 out of memory, -255 a frame id
 * the setters do not support. */
void id3_reset(EncoderParams* handle);          /* empty tag with the encoder-settings frame */
void id3_force_v2(EncoderParams* handle);       /* always write an ID3v2 tag */
void id3_v2_utf8(EncoderParams* handle);        /* ID3v2.4, new text frames in UTF-8 */
void id3_only_v1(EncoderParams* handle);
void id3_only_v2(EncoderParams* handle);
void id3_pad_v1_spaces(EncoderParams* handle);  /* ID3v1 fields padded with spaces, not NUL */
void id3_pad_v2_default(EncoderParams* handle); /* 128 bytes of ID3v2 padding */
void id3_set_pad_size(EncoderParams* handle, size_t size);
int id3_set_title(EncoderParams* handle, const char* text);
int id3_set_artist(EncoderParams* handle, const char* text);
int id3_set_album(EncoderParams* handle, const char* text);
int id3_set_comment(EncoderParams* handle, const char* text);
int id3_set_comment_ucs2(EncoderParams* handle, const char16_t* description, const char16_t* text);
int id3_set_year(EncoderParams* handle, const char* text);   /* above 9999 the ID3v1 year is 9999 */
int id3_set_track(EncoderParams* handle, const char* text);  /* -1 outside 1..255 ("5/12" is fine) */
int id3_set_genre(EncoderParams* handle, const char* text);  /* number or name; -1 for an unknown number */
int id3_set_picture(EncoderParams* handle, const void* data, size_t size); /* JPEG, PNG or GIF; null removes */
int id3_set_field(EncoderParams* handle, const char* text);  /* "ID=value" */
int id3_set_field_ucs2(EncoderParams* handle, const char16_t* text);
int id3_set_frame(EncoderParams* handle, const char* id, const char* value);       /* Latin-1 */
int id3_set_frame_utf8(EncoderParams* handle, const char* id, const char* value);  /* ID3v2.4 */
int id3_set_frame_ucs2(EncoderParams* handle, const char* id, const char16_t* value);
/* All 148 genres (number, name), sorted by name. */
void id3_list_genres(void (*callback)(int number, const char* name, void* user), void* user);
/* The tag size; with a smaller size nothing is written and the size needed is returned (so no
 * buffer and size 0 asks for it); 0 when no tag is wanted or the buffer is null. */
size_t id3_render_v1(EncoderParams* handle, unsigned char* buffer, size_t size);
size_t id3_render_v2(EncoderParams* handle, unsigned char* buffer, size_t size);
/* The ID3v2 tag carries the gapless figures (enc_get_gapless_figures) in a COMM frame described
 * "iTunSMPB" whenever they are known. Rendered before the end of the stream they are the expected
 * ones; render the tag again after the flush (it keeps its size) and write it over the first one
 * together with the Info frame. */

#ifdef __cplusplus
}
#endif

#endif
