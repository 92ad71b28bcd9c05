/*
 * Builds the Xing/Info header frame that opens an MPEG Layer III stream. info_tag_reserve puts a
 * placeholder of the final size into the bitstream, info_tag_add_frame samples the running bitrate
 * sum while encoding, and enc_get_info_frame renders the finished frame from those samples and the
 * bit writer's music length and CRC. enc_put_album_gain can later patch one word of a rendered
 * frame. Placeholder and finished frame derive size and offsets from the same configuration, so it
 * has to stay unchanged between the two.
 */
#include "metadata/info_frame.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/params.h"
#include "encoder/messages.h"
#include "encoder/state.h"
#include "metadata/crc16.h"

namespace {

constexpr int kExtensionOffset = 116;  // quality indicator, relative to the tag id
constexpr int kTagBytes = 156;         // tag id through the tag CRC

// Bitrate table row of the output rate: MPEG-2.5 has its own row.
int bitrate_row(const EncoderConfig& c) { return c.out_rate < 16000 ? 2 : (c.version == 1 ? 1 : 0); }

int frame_kbps(const EncoderConfig& c, int index) {
    int kbps = enc_bitrate_table_entry(bitrate_row(c), index);
    return kbps > 0 ? kbps : 0;
}

int64_t frame_bytes_at(const EncoderConfig& c, int64_t kbps) {
    if (c.out_rate <= 0 || kbps <= 0) return 0;
    // The division truncates and adds no padding slot: 128 kbps at 44100 Hz with version 1 is 2 *
    // 128 * 72000 / 44100 = 417 bytes.
    return (static_cast<int64_t>(c.version) + 1) * kbps * 72000 / c.out_rate;
}

// The tag frame is a silent frame at a fixed bitrate. CBR streams keep their own bitrate where
// its frames hold the tag; where they are too small, the tag frame takes the lowest bitrate of
// the stream's row that holds it (decoders follow a bitrate change), so the stream keeps its
// exact length. Free-format frames must all have one size, so there the stream's rate stays.
int tag_kbps(const EncoderConfig& c) {
    if (c.vbr_mode == 0) {
        if (c.free_format || frame_bytes_at(c, c.average_bitrate) >= c.side_info_bytes + kTagBytes)
            return c.average_bitrate;
        // With side_info_bytes 36 the tag needs 192 bytes; at 44100 Hz 56 kbps gives 182 and 64
        // kbps gives 208, so 64 is taken.
        for (int i = 1; i < 15; i++) {
            const int kbps = frame_kbps(c, i);
            if (frame_bytes_at(c, kbps) >= c.side_info_bytes + kTagBytes) return kbps;
        }
        // No rate of the row is large enough; info_tag_reserve then finds the frame too small and
        // switches the tag off.
        return c.average_bitrate;
    }
    if (c.version == 1) return 128;
    return c.out_rate < 16000 ? 32 : 64;
}

// "Xing" tells readers to take the frame count: a VBR stream's, or a CBR stream whose tag frame
// has another bitrate than its audio (a length estimated from the first frame would be wrong).
bool xing_id(const EncoderConfig& c) { return c.vbr_mode != 0 || tag_kbps(c) != c.average_bitrate; }

int tag_bitrate_index(const EncoderConfig& c, int kbps) {
    if (c.free_format) return 0;
    for (int i = 1; i < 15; i++)
        if (enc_bitrate_table_entry(bitrate_row(c), i) == kbps) return i;
    return 0;
}

int64_t tag_frame_bytes(const EncoderConfig& c) { return frame_bytes_at(c, tag_kbps(c)); }

// Offset of the tag id: right behind the (zero) side information; a CRC does not move it.
int tag_offset(const EncoderConfig& c) { return c.side_info_bytes - (c.error_protection ? 2 : 0); }

void write_frame_header(const EncoderState* st, unsigned char* f) {
    const EncoderConfig& c = st->cfg;
    const int kbps = tag_kbps(c);
    f[0] = 0xFF;
    // The lowest bit is inverted: 1 means no CRC. Without a CRC, version 1 gives 0xFB, version 0
    // gives 0xF3, and a version 0 rate below 16000 Hz gives 0xE3.
    f[1] = static_cast<unsigned char>(0xE0 | (c.out_rate < 16000 ? 0 : 0x10) | (c.version == 1 ? 0x0A : 0x02) |
                                      (c.error_protection ? 0 : 1));
    // The padding bit (0x02) stays clear, in step with the truncated size from frame_bytes_at.
    f[2] = static_cast<unsigned char>(((tag_bitrate_index(c, kbps) & 0xF) << 4) | ((c.frequency_index & 3) << 2) |
                                      (c.private_extension & 1));
    f[3] = static_cast<unsigned char>(((c.stereo_mode & 3) << 6) | ((st->mode_extension & 3) << 4) |
                                      ((c.copyright_flag & 1) << 3) | ((c.original_flag & 1) << 2) | (c.emphasis & 3));
}

void put_be16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }


// Entry i is the share of the stream, in 256ths, reached after i percent of its frames. Outside
// free format toc_count must be above 0, or j would become -1; enc_get_info_frame checks that.
void build_seek_table(const EncoderState* st, unsigned char toc[100]) {
    const InfoTagState& it = st->info_tag;
    toc[0] = 0;
    if (st->cfg.free_format) {
        for (int i = 1; i < 100; i++) toc[i] = static_cast<unsigned char>(i * 255 / 100);
        return;
    }
    const int n = it.toc_count;
    const float sum = static_cast<float>(it.toc_sum);
    for (int i = 1; i < 100; i++) {
        int j = static_cast<int>(std::floor(static_cast<float>(i) / 100.0f * static_cast<float>(n)));
        if (j > n - 1) j = n - 1;
        // Stored sums 128, 256, 384, 512 with a total of 512: entry 50 picks j = 2 and becomes 384
        // * 256 / 512 = 192.
        double v = sum > 0.0f ? static_cast<double>(static_cast<float>(it.VbrFrames[j])) * 256.0 / sum : 0.0;
        if (!(v > 0.0)) v = 0.0;
        // The last stored sum can equal the total, which gives 256 and does not fit a byte.
        if (v > 255.0) v = 255.0;
        toc[i] = static_cast<unsigned char>(v);
    }
}

// Packs a gain in tenths of dB: name code 1 and originator code 3 on top, then a sign bit (0x200)
// and a nine-bit magnitude limited to 510. -65 (-6.5 dB) becomes 0x2E00 | 0x41 = 0x2E41.
uint16_t radio_gain_word(int g) {
    if (g > 510) return 0x2DFE;
    if (g < -510) return 0x2FFE;
    return static_cast<uint16_t>(g >= 0 ? 0x2C00 | g : 0x2E00 | -g);
}

// The album word: the radio word's layout with name code 2 (audiophile).
uint16_t album_gain_word(int g) { return static_cast<uint16_t>(radio_gain_word(g) + 0x2000); }

int method_code(int vbr_mode) {
    switch (vbr_mode) {
        case 0: return 1;
        case 3: return 2;
        case 2: return 3;
        case 4: return 4;
        case 1: return 5;
        default: return 0;
    }
}

int stereo_code(const EncoderConfig& c) {
    switch (c.stereo_mode) {
        case 3: return 0;
        case 0: return 1;
        case 2: return 2;
        case 1: return c.force_ms ? 4 : 3;
        default: return 7;
    }
}

// Bits 0-1 hold noise shaping, 2-4 the stereo code, 5 the unusual flag, 6-7 the input rate class.
// 44100 Hz, joint stereo without force_ms, noise_shaping 1 and nothing unusual give 0x40 | 0x0C |
// 1 = 0x4D.
int misc_byte(const EncoderConfig& c) {
    const int rate_code = c.in_rate <= 32000 ? 0 : (c.in_rate == 48000 ? 2 : (c.in_rate > 48000 ? 3 : 1));
    const bool unusual = c.short_blocks == 2 || c.short_blocks == 3 ||
                         (c.lowpass_freq == -1 && c.highpass_freq == -1) ||
                         (c.disable_reservoir && c.average_bitrate < 320) || c.no_ath || c.ath_only ||
                         c.ath_type == 0 || c.in_rate <= 32000;
    return (rate_code << 6) | (unusual ? 0x20 : 0) | (stereo_code(c) << 2) | (c.noise_shaping & 3);
}

// Fills the 40 bytes behind the seek table except the album gain at e + 21, the byte at e + 29 and
// the CRC at e + 38. The caller must have zeroed the area, because skipped fields and a short
// version string rely on it.
void write_extension(const EncoderParams* p, const EncoderState* st, unsigned char* e, uint32_t stream_bytes) {
    const EncoderConfig& c = st->cfg;

    int64_t quality = 100 - 10 * static_cast<int64_t>(p->vbr_quality) - p->quality;
    if (quality < 0) quality = 0;
    if (quality > INT32_MAX) quality = INT32_MAX;
    put_be32(e + 0, static_cast<uint32_t>(quality));

    const char* version = enc_get_tag_version();
    for (int i = 0; i < 9 && version && version[i]; i++) e[4 + i] = static_cast<unsigned char>(version[i]);

    e[13] = static_cast<unsigned char>(method_code(c.vbr_mode));

    double lowpass = c.lowpass_freq / 100.0 + 0.5;
    if (!(lowpass > 0.0)) lowpass = 0.0;
    if (lowpass > 255.0) lowpass = 255.0;
    e[14] = static_cast<unsigned char>(lowpass);

    if (c.find_peak) {
        // Fixed point with 23 fraction bits: a peak of 32767 becomes 8388608. The limits come
        // before the cast, since an out-of-range conversion is undefined, and the lower one stops
        // short of INT32_MIN, which std::abs cannot negate.
        double peak = 8388608.0 * st->peak_sample / 32767.0 + 0.5;
        if (!std::isfinite(peak)) peak = 0.0;
        peak = std::trunc(peak);
        if (peak < -2147483647.0) peak = -2147483647.0;
        if (peak > 2147483647.0) peak = 2147483647.0;
        put_be32(e + 15, static_cast<uint32_t>(std::abs(static_cast<int32_t>(peak))));
    }

    // radio_gain is stored by rg_finish, so that has to run before the frame is rendered.
    if (c.find_replay_gain) put_be16(e + 19, radio_gain_word(st->radio_gain));

    int flags = 0x10 | ((c.safe_joint & 1) << 5) | (c.ath_type & 0xF);
    // A nogap_total of -1 leaves both flags clear. In a set of three, index 0 gets 0x40, index 1
    // gets 0xC0 and index 2 gets 0x80.
    if (p->nogap_total != -1) {
        if (p->nogap_index > 0) flags |= 0x80;
        if (p->nogap_index < p->nogap_total - 1) flags |= 0x40;
    }
    e[23] = static_cast<unsigned char>(flags);

    int kbps = c.vbr_mode == 0 ? c.average_bitrate : (c.vbr_mode == 3 ? c.abr_bitrate : frame_kbps(c, c.min_bitrate_index));
    e[24] = static_cast<unsigned char>(clamp_int(kbps, 0, 255));

    const int delay = clamp_int(st->encoder_delay, 0, 4095);
    const int padding = clamp_int(st->end_padding, 0, 4095);
    // Two 12-bit values share three bytes: delay 576 (0x240) and padding 1200 (0x4B0) are stored
    // as 24 04 B0.
    e[25] = static_cast<unsigned char>(delay >> 4);
    e[26] = static_cast<unsigned char>(((delay << 4) & 0xF0) | (padding >> 8));
    e[27] = static_cast<unsigned char>(padding & 0xFF);

    e[28] = static_cast<unsigned char>(misc_byte(c));
    put_be16(e + 30, static_cast<uint32_t>(c.preset & 0x7FF));
    put_be32(e + 32, stream_bytes);
    put_be16(e + 36, st->bs.music_crc);
}

}  // namespace

int info_tag_reserve(EncoderParams* handle) {
    if (!handle || !handle->state) return -1;
    EncoderState* st = handle->state;
    EncoderConfig& c = st->cfg;
    InfoTagState& it = st->info_tag;
    if (!c.write_vbr_tag) return 0;

    const int64_t size = tag_frame_bytes(c);
    // An unsuitable size is no error: the stream goes on without a tag, and the cleared flag makes
    // enc_get_info_frame return 0.
    if (size < c.side_info_bytes + kTagBytes || size > INFO_TAG_MAX_FRAME) {
        c.write_vbr_tag = 0;
        return 0;
    }
    it.tag_frame_size = static_cast<int32_t>(size);
    it.toc_interval = 1;
    it.toc_count = 0;
    it.tag_frame_count = 0;
    it.toc_sum = 0;
    it.toc_seen = 0;
    st->bs.music_length = 0;
    st->bs.music_crc = 0;

    if (!it.VbrFrames) {
        it.VbrFrames = static_cast<int64_t*>(std::calloc(INFO_TOC_CAPACITY, sizeof(int64_t)));
        if (!it.VbrFrames) {
            it.toc_capacity = 0;
            report_error(st, "Error: can't allocate VbrFrames buffer\n");
            c.write_vbr_tag = 0;
            return -1;
        }
    }
    it.toc_capacity = INFO_TOC_CAPACITY;

    // The placeholder: the header of the final frame followed by zeros. Without it in the stream
    // the finished frame would land on audio, so a failed placement switches the tag off.
    unsigned char header[4];
    write_frame_header(st, header);
    int placed = 0;
    for (unsigned char b : header) placed |= append_filler_bytes(st, b, 1);
    placed |= append_filler_bytes(st, 0, it.tag_frame_size - 4);
    if (placed != 0) {
        c.write_vbr_tag = 0;
        return -1;
    }
    return 0;
}

void info_tag_add_frame(EncoderState* st) {
    if (!st) return;
    InfoTagState& it = st->info_tag;
    it.toc_sum += frame_kbps(st->cfg, st->bitrate_index);
    it.toc_seen += 1;
    if (it.tag_frame_count < INT32_MAX) it.tag_frame_count += 1;
    // Entry k holds the sum after (k + 1) * toc_interval frames; frames in between only add to the
    // sum.
    if (it.toc_seen < it.toc_interval || !it.VbrFrames || it.toc_capacity <= 0) return;
    if (it.toc_count < it.toc_capacity) {
        it.VbrFrames[it.toc_count] = it.toc_sum;
        it.toc_count += 1;
        it.toc_seen = 0;
    }
    // A full table keeps its odd entries, the sums at multiples of the doubled interval: with
    // interval 1, entries 1, 3, 5 (after frames 2, 4, 6) move to 0, 1, 2, and 400 entries become
    // 200.
    if (it.toc_count == it.toc_capacity && it.toc_interval <= INT32_MAX / 2) {
        for (int k = 1; k < it.toc_count; k += 2) it.VbrFrames[k / 2] = it.VbrFrames[k];
        it.toc_interval *= 2;
        it.toc_count /= 2;
    }
}

// Returns the frame size once the frame is written, but also, with the buffer untouched, when size
// is too small, so the caller has to compare the result with size. 0 means there is no frame to
// give.
size_t enc_get_info_frame(EncoderParams* handle, unsigned char* buffer, size_t size) {
    if (!handle || handle->id_tag != ENCODER_ID_TAG) return 0;
    EncoderState* st = handle->state;
    if (!st || st->id_tag != ENCODER_ID_TAG || st->initialised <= 0) return 0;
    const EncoderConfig& c = st->cfg;
    const InfoTagState& it = st->info_tag;
    if (!c.write_vbr_tag || it.toc_count <= 0 || !it.VbrFrames) return 0;

    const int t = tag_offset(c);
    const size_t frame_size = static_cast<size_t>(it.tag_frame_size);
    if (t < 4 || it.tag_frame_size < t + kTagBytes || it.tag_frame_size > INFO_TAG_MAX_FRAME) return 0;
    if (size < frame_size) return frame_size;
    if (!buffer) return 0;

    std::memset(buffer, 0, frame_size);
    write_frame_header(st, buffer);

    unsigned char* tag = buffer + t;
    std::memcpy(tag, xing_id(c) ? "Xing" : "Info", 4);
    put_be32(tag + 4, 0x0F);
    put_be32(tag + 8, static_cast<uint32_t>(it.tag_frame_count));
    const uint32_t stream_bytes = st->bs.music_length + static_cast<uint32_t>(frame_size);
    put_be32(tag + 12, stream_bytes);
    build_seek_table(st, tag + 16);

    // This and the extension come before the tag CRC, which covers the frame from its start up to
    // the CRC's own two bytes: with t = 36, bytes 0 to 189.
    if (c.error_protection) compute_header_crc(st, buffer);

    write_extension(handle, st, tag + kExtensionOffset, stream_bytes);
    put_be16(tag + kTagBytes - 2, tag_crc16(0, buffer, static_cast<size_t>(t + kTagBytes - 2)));
    return frame_size;
}

// Expects a frame rendered under the same configuration, since the tag offset is computed from it.
// -3 reports an unusable handle, -1 a buffer without a tag; with gain analysis off it returns 0
// and leaves the frame unchanged.
int enc_put_album_gain(EncoderParams* handle, unsigned char* frame, size_t size) {
    if (!handle || handle->id_tag != ENCODER_ID_TAG) return -3;
    EncoderState* st = handle->state;
    if (!st || st->id_tag != ENCODER_ID_TAG || st->initialised <= 0) return -3;
    const EncoderConfig& c = st->cfg;
    const int t = tag_offset(c);
    if (!frame || size < static_cast<size_t>(t + kTagBytes) || frame[0] != 0xFF ||
        (std::memcmp(frame + t, "Xing", 4) != 0 && std::memcmp(frame + t, "Info", 4) != 0))
        return -1;
    if (!c.find_replay_gain) return 0;
    put_be16(frame + t + kExtensionOffset + 21, album_gain_word(rg_album_gain(st)));
    // The gain word lies inside the range the tag CRC covers, so the CRC has to be computed again.
    put_be16(frame + t + kTagBytes - 2, tag_crc16(0, frame, static_cast<size_t>(t + kTagBytes - 2)));
    return 0;
}

void info_tag_release(EncoderState* st) {
    if (!st) return;
    std::free(st->info_tag.VbrFrames);
    st->info_tag.VbrFrames = nullptr;
    st->info_tag.toc_capacity = 0;
    st->info_tag.toc_count = 0;
}
