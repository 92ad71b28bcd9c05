// Reading one frame's worth of samples and converting every format to left-justified 32-bit.
#include <cstdint>
#include <cstring>

#include "frontend/input_internal.h"
#include "frontend/flac_input.h"
#include "frontend/mpeg_input.h"
#include "frontend/pcm_input.h"

namespace {

// IEEE single in [-1, 1) scaled to 32 bits; out-of-range values saturate, NaN is silence.
int32_t float_to_sample(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    // NaN is the only value unequal to itself. It must be caught here because it would pass both
    // range tests below and reach an undefined integer cast.
    if (x != x) return 0;
    if (x >= 1.0f) return INT32_MAX;
    if (x <= -1.0f) return INT32_MIN;
    float scaled = x * 2147483648.0f;
    scaled = x >= 0.0f ? scaled + 0.5f : scaled - 0.5f;
    // The cast cannot overflow: the largest float below 1.0 scales to 2147483520, and adding 0.5
    // does not carry it to 2^31.
    return int32_t(scaled);
}

// IEEE double, by the same rule; the rounding can reach 2^31 just below 1.0, which saturates too.
int32_t double_to_sample(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (x != x) return 0;
    if (x >= 1.0) return INT32_MAX;
    if (x <= -1.0) return INT32_MIN;
    double scaled = x * 2147483648.0;
    scaled = x >= 0.0 ? scaled + 0.5 : scaled - 0.5;
    if (scaled >= 2147483647.0) return INT32_MAX;
    // Just above -1.0 the rounded value can drop below -2147483648, but by no more than 0.5, and
    // truncation toward zero brings it back to INT32_MIN.
    return int32_t(scaled);
}

// Stores the 32-bit forms into either destination, de-interleaving; channel 1 is zero for mono.
void store_frame(const int32_t* src, int n, int channels, int32_t (*dest32)[INPUT_FRAME_MAX],
                 int16_t (*dest16)[INPUT_FRAME_MAX]) {
    for (int i = 0; i < n; ++i) {
        int32_t l = src[i * channels];
        int32_t r = channels == 2 ? src[i * channels + 1] : 0;
        // dest32 wins when both destinations are given. The 16-bit form keeps the upper half
        // without rounding, so 0x1234FFFF becomes 0x1234.
        if (dest32) {
            dest32[0][i] = l;
            dest32[1][i] = r;
        } else {
            dest16[0][i] = int16_t(l >> 16);
            dest16[1][i] = int16_t(r >> 16);
        }
    }
}

int read_mpeg_frame(InputSource* in, int32_t (*dest32)[INPUT_FRAME_MAX], int16_t (*dest16)[INPUT_FRAME_MAX]) {
    // Clearing the scratch first makes a channel the decoder does not write come out as silence,
    // since both channels are copied below.
    std::memset(in->mpeg_scratch, 0, sizeof in->mpeg_scratch);
    int n = decode_mpeg_frame(in, in->mpeg_scratch);
    if (n < 0) return -1;
    if (n > INPUT_FRAME_MAX) {
        INPUT_MESSAGE(in, "Error: decoded frame of %d samples is larger than supported\n", n);
        return -1;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) {
            int16_t v = in->mpeg_scratch[c][i];
            if (dest32)
                dest32[c][i] = int32_t(v) * 65536;
            else
                dest16[c][i] = v;
        }
    return n;
}

}  // namespace

// Reads up to count interleaved samples and returns how many arrived whole; bytes of a cut last
// sample are only counted in unpack_partial_bytes. order_flag means big-endian for wider samples
// but unsigned for 8-bit ones. byte_scratch must have room for count * bytes_per_sample bytes.
int unpack_samples(InputSource* in, int count, int bytes_per_sample, int order_flag, int32_t* dest, FILE* stream) {
    in->unpack_partial_bytes = 0;
    if (count <= 0) return 0;
    unsigned char* raw = in->byte_scratch;
    size_t got = std::fread(raw, 1, size_t(count) * size_t(bytes_per_sample), stream);
    int n = int(got / size_t(bytes_per_sample));
    in->unpack_partial_bytes = int(got % size_t(bytes_per_sample));
    // The common 16-bit forms get loops of their own; the general loop decides per sample.
    if (bytes_per_sample == 2) {
        // The bytes are joined as unsigned and moved to the top half: big-endian 12 34 (hex)
        // becomes 0x12340000. Shifting a negative signed value is avoided this way.
        if (order_flag)
            for (int i = 0; i < n; ++i) dest[i] = int32_t((uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1]) << 16);
        else
            for (int i = 0; i < n; ++i) dest[i] = int32_t((uint32_t(raw[2 * i + 1]) << 8 | raw[2 * i]) << 16);
        return n;
    }
    for (int i = 0; i < n; ++i) {
        const unsigned char* b = raw + size_t(i) * size_t(bytes_per_sample);
        if (bytes_per_sample == 8) {  // only IEEE doubles come this wide
            uint64_t d = 0;
            // Builds the double from its most significant byte down, so the result does not depend
            // on the byte order of the host.
            for (int k = 0; k < 8; ++k) d |= uint64_t(b[order_flag ? k : 7 - k]) << (8 * (7 - k));
            dest[i] = double_to_sample(d);
            continue;
        }
        uint32_t v;
        switch (bytes_per_sample) {
            case 1:
                // Flipping the top bit turns unsigned into signed, and the constant fills the next
                // lower byte: 0x80 becomes 0x007F0000 and 0xFF becomes 0x7F7F0000. Signed bytes
                // only move to the top.
                v = order_flag ? (uint32_t(b[0] ^ 0x80u) << 24) | 0x007F0000u : uint32_t(b[0]) << 24;
                break;
            case 2:
                v = order_flag ? (uint32_t(b[0]) << 8 | b[1]) << 16 : (uint32_t(b[1]) << 8 | b[0]) << 16;
                break;
            case 3:
                // Three bytes land in the upper 24 bits and the lowest byte stays zero: big-endian
                // 01 02 03 becomes 0x01020300.
                v = order_flag ? (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]) << 8
                               : (uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]) << 8;
                break;
            default:
                v = order_flag ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                               : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
                break;
        }
        // Four-byte floats share the byte assembly with integers, and only here are the bits
        // interpreted as a float.
        dest[i] = (in->float_samples && bytes_per_sample == 4) ? float_to_sample(v) : int32_t(v);
    }
    return n;
}

// Returns the samples per channel, 0 at the end of input and -1 on failure. PCM and FLAC pass
// through unpack_scratch and store_frame, while MPEG input fills the destination from its own
// scratch. A short read is not an error in itself; the next call finds out whether more was due.
int read_frame(InputSource* in, EncoderParams* handle, int32_t (*dest32)[INPUT_FRAME_MAX], int16_t (*dest16)[INPUT_FRAME_MAX]) {
    int channels = enc_get_input_channels(handle);
    int n = enc_get_frame_samples(handle);
    if ((channels != 1 && channels != 2) || n < 1 || n > INPUT_FRAME_MAX || (!dest32 && !dest16)) {
        INPUT_MESSAGE(in, "Error: internal problem!\n");
        return -1;
    }
    int64_t left = -1;  // samples still due from a counted input
    if (in->count_limited) {
        int64_t total = in->sample_total;
        // An MPEG frame arrives whole whatever n is, so samples_read can pass the total. The test
        // keeps left from going negative, which would look like an unlimited input.
        left = in->samples_read < total ? total - in->samples_read : 0;
        if (left < n) n = int(left);
    }

    int kind = in->opt->input_kind;
    int got;
    if (kind >= INPUT_MP1 && kind <= INPUT_MPEG_ANY) {
        got = read_mpeg_frame(in, dest32, dest16);
        if (got < 0) return -1;
    } else if (kind == INPUT_FLAC) {
        got = read_flac_samples(in->flac, in->unpack_scratch, n);
        if (got < 0) return -1;
        store_frame(in->unpack_scratch, got, channels, dest32, dest16);
    } else {
        if (!in->stream) {
            INPUT_MESSAGE(in, "Error: internal problem!\n");
            return -1;
        }
        // Reports the fragment found by an earlier call, after its whole frames were delivered.
        // Clearing the count means it is reported once.
        if (in->stray_bytes) {
            INPUT_MESSAGE(in, "Error reading input file: it ends inside a sample (%d stray byte%s)\n", in->stray_bytes,
                          in->stray_bytes == 1 ? "" : "s");
            in->stray_bytes = 0;
            return -1;
        }
        int bits = in->sample_bits;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && !(bits == 64 && in->float_samples)) {
            INPUT_MESSAGE(in, "Only 8, 16, 24 and 32 bit input files supported \n");
            return -1;
        }
        if (bits > 8 && in->opt->raw_signed == 0) {
            INPUT_MESSAGE(in, "Unsigned input only supported with bitwidth 8\n");
            return -1;
        }
        // The raw byte-order options describe raw PCM only; a WAVE or AIFF header fixes its own order.
        int big_endian = kind == INPUT_RAW ? in->opt->raw_big_endian : 0;
        // For 8-bit data the flag selects unsigned samples, since byte order has no meaning there.
        // For wider data the two settings cancel when both are 1, giving little-endian.
        int order_flag = bits == 8 ? in->unsigned_8bit : (big_endian ^ in->swap_order);
        int wanted = n * channels;
        // Bounds the interleaved count before unpack_samples writes that many values into
        // unpack_scratch.
        if (wanted > INPUT_INTERLEAVED_MAX) {
            INPUT_MESSAGE(in, "Error: unexpected number of samples to read: %d\n", wanted);
            return -1;
        }
        int samples = unpack_samples(in, wanted, bits / 8, order_flag, in->unpack_scratch, in->stream);
        // A failed read also returns a short count, so without this test it would pass for the end
        // of the file.
        if (std::ferror(in->stream)) {
            INPUT_MESSAGE(in, "Error reading input file\n");
            return -1;
        }
        got = samples / channels;
        // Raw PCM has no header to blame: bytes that make no whole frame mean the options do not
        // fit the file, or it was cut. Deliver the whole frames, then report.
        int stray = (samples % channels) * (bits / 8) + in->unpack_partial_bytes;
        if (kind == INPUT_RAW && stray > 0 && samples < wanted) {
            in->stray_bytes = stray;
            // With no whole frame to deliver, the call repeats itself to report at once. It goes
            // one level deep, because stray_bytes is now set and that branch returns.
            if (got == 0) return read_frame(in, handle, dest32, dest16);
        }
        if (got == 0 && left > 0) {
            // The header promised more than the file holds: not a complete result.
            INPUT_MESSAGE(in, "Error: input file ends %lld samples before the length its header states\n",
                          static_cast<long long>(left));
            return -1;
        }
        store_frame(in->unpack_scratch, got, channels, dest32, dest16);
    }
    // Counts what was delivered, not what was asked for, so after a short read left still shows
    // the samples missing.
    if (in->count_limited) in->samples_read += got;
    return got;
}
