// AIFF and AIFF-C header: COMM with its 80-bit extended sample rate, SSND before or after it.
#include <cmath>
#include <cstdint>

#include "frontend/input_internal.h"
#include "frontend/chunk_tags.h"
#include "frontend/pcm_input.h"

using namespace input_detail;

namespace {

// 80-bit IEEE 754 extended: sign, 15-bit exponent, 64-bit mantissa (explicit integer bit).
double extended_to_double(const unsigned char b[10]) {
    // The mask drops the sign bit, which is applied only at the return.
    int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint32_t high = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | uint32_t(b[5]);
    uint32_t low = uint32_t(b[6]) << 24 | uint32_t(b[7]) << 16 | uint32_t(b[8]) << 8 | uint32_t(b[9]);
    double value;
    // The bias is 16383 and the mantissa's top bit counts as 1, so the high word is scaled by
    // exponent - 16383 - 31 and the low word by 32 less. For 44100 the exponent is 16398 and the
    // high word 44100 * 65536; scaling by 2^-16 gives 44100.
    if (exponent == 0 && high == 0 && low == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else
        value = std::ldexp(double(high), exponent - 16414) + std::ldexp(double(low), exponent - 16446);
    return (b[0] & 0x80) ? -value : value;
}

// The integer part of a header rate, refused unless finite and within the accepted range.
int set_aiff_rate(InputSource* in, EncoderParams* handle, double rate) {
    // An override given by the user wins, so the header's rate is then not even range-checked.
    if (in->opt->input_rate_override) return set_input_rate_checked(in, handle, in->opt->input_rate_override);
    double whole = std::trunc(rate);
    // Written as a negated range because comparisons with NaN are false: NaN is refused too. A
    // rate of 0.5 truncates to 0 and is refused.
    if (!(whole >= 1.0 && whole <= double(INPUT_RATE_MAX))) {
        // Converting an out-of-range double to int is undefined, so the figure for the message is
        // clamped first; infinity shows as INT_MAX.
        int shown = 0;  // NaN
        if (whole >= double(INT_MAX))
            shown = INT_MAX;
        else if (whole <= double(INT_MIN))
            shown = INT_MIN;
        else if (whole == whole)
            shown = int(whole);
        INPUT_MESSAGE(in, "Unsupported sample rate: %d\n", shown);
        return 0;
    }
    return set_input_rate_checked(in, handle, int64_t(whole));
}

}  // namespace

// Starts at the form size, with the four-byte id ahead of it already consumed. Returns 1 with the
// stream at the first sample, -1 for a broken header or unknown compression, and 0 for a header
// that was understood but whose format or settings are refused.
int read_aiff_header(InputSource* in, EncoderParams* handle, FILE* s) {
    uint32_t form_size;
    char type[4];
    if (!read_u32be(s, &form_size) || !read_id(s, type)) return -1;
    bool aifc = id_is(type, "AIFC");
    if (!aifc && !id_is(type, "AIFF")) return -1;
    // The form size counts the type just read; anything below 4 would wrap the subtraction below.
    if (form_size < 4) return -1;
    // Plain AIFF has no compression field and keeps this default.
    char compression[4] = {'N', 'O', 'N', 'E'};
    uint64_t remaining = uint64_t(form_size) - 4;

    bool have_comm = false, have_ssnd = false;
    uint32_t channels = 0, frames = 0, sample_size = 0, block_size = 0;
    double rate = 0.0;
    int64_t data_position = -1;
    bool ssnd_before_comm = false;
    // Eight bytes are a chunk's id and size. Each branch checks that the padded chunk fits in
    // remaining - 8 before subtracting, so the unsigned count cannot wrap.
    while (remaining >= 8) {
        char id[4];
        uint32_t size;
        if (!read_id(s, id) || !read_u32be(s, &size)) return -1;
        // Chunks are padded to even length: size 19 occupies 20 bytes. The 64-bit sum keeps
        // 0xFFFFFFFF from wrapping to 0.
        uint64_t padded = uint64_t(size) + (size & 1u);
        if (id_is(id, "COMM")) {
            // The fixed fields take 2 + 4 + 2 + 10 = 18 bytes.
            if (padded < 18 || padded > remaining - 8) return -1;
            unsigned char ext[10];
            if (!read_u16be(s, &channels) || !read_u32be(s, &frames) || !read_u16be(s, &sample_size) ||
                !read_exact(s, ext, sizeof ext))
                return -1;
            rate = extended_to_double(ext);
            uint64_t rest = padded - 18;
            if (aifc) {
                if (rest < 4 || !read_id(s, compression)) return -1;
                rest -= 4;
            }
            if (skip_forward(in, s, rest) != 0) return -1;
            have_comm = true;
            remaining -= padded + 8;
        } else if (id_is(id, "SSND")) {
            if (padded < 8 || padded > remaining - 8) return -1;
            have_ssnd = true;
            uint32_t offset;
            if (!read_u32be(s, &offset) || !read_u32be(s, &block_size)) return -1;
            if (have_comm) {
                // Start of the chunk's data, ahead of the two fields just read. If the position is
                // unknown this is negative and the trailing tags are not looked for.
                const int64_t payload = ftello(s) - 8;
                if (skip_forward(in, s, offset) != 0) return -1;
                // Tag chunks often follow the sound data.
                if (payload >= 0 &&
                    !read_trailing_tag_chunks(in, s, payload + int64_t(padded), int64_t(remaining - (padded + 8)), true))
                    return -1;
                break;  // the stream stands at the first sample
            }
            ssnd_before_comm = true;
            int64_t here = ftello(s);
            // The first sample lies offset bytes past the two fields; -1 marks a stream that
            // cannot tell its position.
            data_position = here >= 0 ? here + int64_t(offset) : -1;
            if (skip_forward(in, s, padded - 8) != 0) return -1;
            remaining -= padded + 8;
        } else {
            if (padded > remaining - 8) return -1;
            const int tag = read_tag_chunk(in, s, id, padded, true);
            // Zero means the tag reader left the chunk alone, so it is skipped here.
            if (tag < 0 || (tag == 0 && skip_forward(in, s, padded) != 0)) return -1;
            remaining -= padded + 8;
        }
    }

    in->float_samples = 0;
    // "sowt" is little-endian and takes the user's swap flag as it stands; the big-endian kinds
    // invert it.
    if (id_is(compression, "sowt")) {
        in->swap_order = in->opt->swap_bytes;
    } else if (id_is(compression, "twos") || id_is(compression, "NONE")) {
        in->swap_order = !in->opt->swap_bytes;
    } else if (id_is(compression, "fl32")) {
        in->swap_order = !in->opt->swap_bytes;
        in->float_samples = 1;
    } else {
        return -1;
    }

    if (!have_comm) return -1;
    // Frames promised without sound data mean a broken file; with zero frames the refusal gets a
    // message instead.
    if (!have_ssnd && frames != 0) return -1;
    if (!have_ssnd) {
        INPUT_MESSAGE(in, "ERROR: input sound data is not PCM\n");
        return 0;
    }
    if (sample_size != 8 && sample_size != 16 && sample_size != 24 && sample_size != 32) {
        INPUT_MESSAGE(in, "ERROR: input sound data is not 8, 16, 24 or 32 bits\n");
        return 0;
    }
    if (in->float_samples && sample_size != 32) {
        INPUT_MESSAGE(in, "Unsupported bits per sample: %d\n", int(sample_size));
        return 0;
    }
    if (channels != 1 && channels != 2) {
        INPUT_MESSAGE(in, "ERROR: input sound data is not mono or stereo\n");
        return 0;
    }
    if (block_size != 0) {
        INPUT_MESSAGE(in, "ERROR: block size of input sound data is not 0 bytes\n");
        return 0;
    }
    if (enc_set_input_channels(handle, int(channels)) == -1) {
        INPUT_MESSAGE(in, "Unsupported number of channels: %d\n", int(channels));
        return 0;
    }
    if (!set_aiff_rate(in, handle, rate)) return 0;
    // A frame holds one sample per channel, so the count is not multiplied by the channels.
    enc_set_sample_count(handle, frames);
    in->sample_bits = int32_t(sample_size);
    // AIFF stores 8-bit samples signed, unlike WAV.
    in->unsigned_8bit = 0;

    // Sound data ahead of COMM: go back to it, which a pipe cannot do.
    if (ssnd_before_comm && (data_position < 0 || fseeko(s, off_t(data_position), SEEK_SET) != 0)) {
        INPUT_MESSAGE(in, "Can't rewind stream to audio data position\n");
        return 0;
    }
    return 1;
}
