// Microsoft WAVE header: RIFF chunk walk, "fmt " (PCM, IEEE float, extensible) and "data".
#include <cstdint>

#include "frontend/input_internal.h"
#include "frontend/chunk_tags.h"
#include "frontend/pcm_input.h"

using namespace input_detail;

namespace {
// Stored as 32 bits because format_tag is read through read_u16le into a uint32_t, which keeps the
// comparisons free of sign extension.
constexpr uint32_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint32_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint32_t WAVE_FORMAT_MPEG = 0x0050;
constexpr uint32_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// Bounds the chunk walk: if 20 chunks pass without a "data" chunk, the loop ends and the header is
// refused with -1.
constexpr int WAVE_CHUNKS_MAX = 20;
}  // namespace

// Expects the stream just behind the four-byte RIFF id, since the first thing read is the RIFF
// size. Returns 1 for usable PCM or float, 7 for MPEG audio in a WAVE wrapper, 0 when a readable
// header describes something refused, and -1 when the header is broken, truncated or gives zero
// bits per sample.
int read_wave_header(InputSource* in, EncoderParams* handle, FILE* s) {
    uint32_t riff_size = 0;
    char type[4];
    if (!read_u32le(s, &riff_size) || riff_size == 0) return -1;
    if (!read_id(s, type) || !id_is(type, "WAVE")) return -1;

    bool have_fmt = false;
    bool have_data = false;
    uint32_t format_tag = 0, channels = 0, rate = 0, bits = 0, data_size = 0;
    for (int chunk = 0; chunk < WAVE_CHUNKS_MAX && !have_data; ++chunk) {
        char id[4];
        uint32_t size;
        if (!read_id(s, id) || !read_u32le(s, &size)) return -1;
        // Chunks are padded to an even length. The sum is made in 64 bits so that a size of
        // 0xFFFFFFFF becomes 0x100000000 instead of wrapping to 0.
        uint64_t padded = uint64_t(size) + (size & 1u);
        if (id_is(id, "fmt ")) {
            // The fields below take 16 bytes; a shorter chunk cannot hold them, pad byte or not.
            if (size < 16) return -1;
            uint32_t byte_rate, block_align;
            if (!read_u16le(s, &format_tag) || !read_u16le(s, &channels) || !read_u32le(s, &rate) ||
                !read_u32le(s, &byte_rate) || !read_u16le(s, &block_align) || !read_u16le(s, &bits))
                return -1;
            // Cannot underflow, as size is at least 16 here. A 40-byte chunk leaves 24: the
            // extension fields take 10 and the other 14 are skipped.
            uint64_t rest = padded - 16;
            if (rest >= 10 && format_tag == WAVE_FORMAT_EXTENSIBLE) {
                uint32_t ext_size, valid_bits, channel_mask, sub_format;
                if (!read_u16le(s, &ext_size) || !read_u16le(s, &valid_bits) || !read_u32le(s, &channel_mask) ||
                    !read_u16le(s, &sub_format))
                    return -1;
                // The first two bytes of the sub-format GUID hold the ordinary format code, so the
                // checks further down need no case for the extensible layout.
                format_tag = sub_format;
                rest -= 10;
            }
            if (skip_forward(in, s, rest) != 0) return -1;
            have_fmt = true;
        } else if (id_is(id, "data")) {
            data_size = size;
            // Ends the walk with the stream on the first audio byte, which ftello reports below. A
            // "fmt " chunk placed after the data is therefore not found and the header is refused.
            have_data = true;
        } else if (const int tag = read_tag_chunk(in, s, id, padded, false)) {
            if (tag < 0) return -1;
        } else if (skip_forward(in, s, padded) != 0) {
            return -1;
        }
    }
    if (!have_data || !have_fmt) return -1;
    in->data_offset = ftello(s);
    in->data_bytes = data_size;
    // Tags usually follow the audio data.
    if (data_size != SAMPLE_COUNT_UNKNOWN && in->data_offset >= 0) {
        // With data_offset 44 and 1001 data bytes, the pad byte puts the next chunk at 1046. The
        // RIFF size leaves out its own 8-byte prefix, hence the 8 added to riff_end.
        const int64_t after = in->data_offset + int64_t(data_size) + (data_size & 1u);
        const int64_t riff_end = 8 + int64_t(riff_size);
        if (!read_trailing_tag_chunks(in, s, after, riff_end > after ? riff_end - after : 0, false)) return -1;
    }

    // Decided before the handle is given channels or a rate, so an MPEG stream leaves those
    // settings alone here.
    if (format_tag == WAVE_FORMAT_MPEG || format_tag == WAVE_FORMAT_MPEGLAYER3) return 7;
    if (format_tag != WAVE_FORMAT_PCM && format_tag != WAVE_FORMAT_IEEE_FLOAT) {
        INPUT_MESSAGE(in, "Unsupported data format: 0x%04X\n", unsigned(format_tag));
        return 0;
    }
    if (enc_set_input_channels(handle, int(channels)) == -1) {
        INPUT_MESSAGE(in, "Unsupported number of channels: %d\n", int(channels));
        return 0;
    }
    int64_t used_rate = in->opt->input_rate_override ? in->opt->input_rate_override : int64_t(rate);
    if (!set_input_rate_checked(in, handle, used_rate)) return 0;
    if (bits == 0) {
        INPUT_MESSAGE(in, "Unsupported bits per sample: %d\n", int(bits));
        return -1;
    }
    // Refused here, before any output exists, not at the first read.
    const bool supported = format_tag == WAVE_FORMAT_IEEE_FLOAT ? (bits == 32 || bits == 64)
                                                                : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!supported) {
        INPUT_MESSAGE(in, "Unsupported bits per sample: %d\n", int(bits));
        return 0;
    }
    in->sample_bits = int32_t(bits);
    in->unsigned_8bit = 1;
    in->float_samples = format_tag == WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    uint32_t count = SAMPLE_COUNT_UNKNOWN;
    // Samples per channel: 6000 data bytes of 24-bit stereo are 6000 / (2 * 3) = 1000. An
    // incomplete last group is rounded away.
    if (data_size != SAMPLE_COUNT_UNKNOWN) count = data_size / (channels * ((bits + 7) / 8));
    enc_set_sample_count(handle, count);
    return 1;
}
