// MPEG audio fixtures built from the frame layout of ISO/IEC 11172-3 and 13818-3: Layer I and
// Layer II frames carrying a tone in one subband (or silence), silent Layer III frames, the
// Layer III Info frame with its delay and padding field, and a minimal ID3v2 tag.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wav_writer.h"

namespace vorn_test::mpeg {

// MSB-first bit writer.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ == 0) out_.push_back(0);
            if ((value >> i) & 1u) out_.back() |= uint8_t(0x80u >> used_);
            used_ = (used_ + 1) & 7;
        }
    }

private:
    Bytes& out_;
    int used_ = 0;  // bits used in the last byte
};

struct Format {
    int version = 1;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int layer = 3;
    int rate = 44100;
    int kbps = 128;  // 0: free format
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int channels() const { return mode == 3 ? 1 : 2; }
    bool lsf() const { return version != 1; }
    int samples_per_frame() const { return layer == 1 ? 384 : (layer == 3 && lsf()) ? 576 : 1152; }
};

inline int rate_index(const Format& f) {
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    int row = f.version == 1 ? 0 : f.version == 2 ? 1 : 2;
    for (int i = 0; i < 3; ++i)
        if (rates[row][i] == f.rate) return i;
    return -1;
}

inline int bitrate_index(const Format& f) {
    static const int mpeg1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int lsf_layer1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    static const int lsf_layer23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int* t = !f.lsf() ? mpeg1[f.layer - 1] : f.layer == 1 ? lsf_layer1 : lsf_layer23;
    for (int i = 0; i < 15; ++i)
        if (t[i] == f.kbps) return i;
    return -1;
}

// Frame length in bytes without the padding slot; free format needs it given.
inline int frame_bytes(const Format& f, int free_format_bytes = 0) {
    if (f.kbps == 0) return free_format_bytes;
    if (f.layer == 1) return (12 * f.kbps * 1000 / f.rate) * 4;
    int coefficient = (f.layer == 3 && f.lsf()) ? 72 : 144;
    return coefficient * f.kbps * 1000 / f.rate;
}

inline void put_header(BitWriter& w, const Format& f, int mode_extension = 0) {
    w.put(0x7FF, 11);
    w.put(f.version == 1 ? 3 : f.version == 2 ? 2 : 0, 2);
    w.put(4 - f.layer, 2);
    w.put(1, 1);  // no CRC
    w.put(uint32_t(bitrate_index(f)), 4);
    w.put(uint32_t(rate_index(f)), 2);
    w.put(0, 1);  // padding
    w.put(0, 1);  // private
    w.put(uint32_t(f.mode), 2);
    w.put(uint32_t(mode_extension), 2);
    w.put(0, 4);  // copyright, original, emphasis
}

// Appends zero bytes until the frame that started at `start` is `length` bytes long.
inline void pad_frame(Bytes& b, size_t start, int length) {
    if (b.size() < start + size_t(length)) b.resize(start + size_t(length), 0);
}

// Subband sample n of a tone at the centre of its subband: the sequence A, 0, -A, 0 (period 4 at
// the subband rate, which the synthesis places at (2k + 1) * rate / 128 for subband k).
inline int tone_step(int n, int amplitude) {
    static const int shape[4] = {1, 0, -1, 0};
    return shape[n & 3] * amplitude;
}

// Centre frequency of a subband, where its tone lands.
inline double subband_centre(int subband, int rate) { return (2.0 * subband + 1.0) * rate / 128.0; }

// ---- Layer I ----

// Frames with `allocation` (1..14: allocation + 1 bits per sample) in one subband of every
// channel, all other subbands silent; allocation 0 gives silence.
inline Bytes layer1_frames(const Format& f, int frames, int subband, int allocation, int scalefactor = 8) {
    Bytes b;
    int nch = f.channels();
    int bits = allocation + 1;
    int zero = (1 << (bits - 1)) - 1;
    int amplitude = zero * 3 / 4;
    for (int fr = 0; fr < frames; ++fr) {
        size_t start = b.size();
        BitWriter w(b);
        put_header(w, f);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch) w.put(sb == subband ? uint32_t(allocation) : 0, 4);
        if (allocation > 0)
            for (int ch = 0; ch < nch; ++ch) w.put(uint32_t(scalefactor), 6);
        if (allocation > 0)
            for (int s = 0; s < 12; ++s)
                for (int ch = 0; ch < nch; ++ch) w.put(uint32_t(zero + tone_step(fr * 12 + s, amplitude)), bits);
        pad_frame(b, start, frame_bytes(f));
    }
    return b;
}

// ---- Layer II ----

// A run of subbands sharing one row of the allocation table: `nbal` allocation bits and the number
// of quantization levels for each allocation index (0 = not allocated).
struct AllocationRow {
    int subbands;
    int nbal;
    int levels[16];
};

struct AllocationTable {
    const AllocationRow* rows;
    int row_count;
    int sblimit() const {
        int n = 0;
        for (int i = 0; i < row_count; ++i) n += rows[i].subbands;
        return n;
    }
    const AllocationRow& row_of(int subband) const {
        int i = 0;
        while (subband >= rows[i].subbands) subband -= rows[i++].subbands;
        return rows[i];
    }
};

// The bit-allocation tables of ISO/IEC 11172-3 (B.2a-d) and of 13818-3 for the low sampling rates.
inline const AllocationRow ALLOC_A_ROWS[] = {
    {3, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {8, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {12, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {4, 2, {0, 3, 5, 65535}},
};
inline const AllocationRow ALLOC_B_ROWS[] = {
    {3, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {8, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {12, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {7, 2, {0, 3, 5, 65535}},
};
inline const AllocationRow ALLOC_C_ROWS[] = {
    {2, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {6, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
};
inline const AllocationRow ALLOC_D_ROWS[] = {
    {2, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {10, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
};
inline const AllocationRow ALLOC_LSF_ROWS[] = {
    {4, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {7, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
    {19, 2, {0, 3, 5, 9}},
};
inline const AllocationTable ALLOC_A{ALLOC_A_ROWS, 4};  // sblimit 27
inline const AllocationTable ALLOC_B{ALLOC_B_ROWS, 4};  // sblimit 30
inline const AllocationTable ALLOC_C{ALLOC_C_ROWS, 2};  // sblimit 8
inline const AllocationTable ALLOC_D{ALLOC_D_ROWS, 2};  // sblimit 12
inline const AllocationTable ALLOC_LSF{ALLOC_LSF_ROWS, 3};  // sblimit 30

// The table a Layer II frame uses, chosen by sampling rate and bitrate per channel.
inline const AllocationTable& layer2_table(const Format& f) {
    if (f.lsf()) return ALLOC_LSF;
    int per_channel = f.kbps / f.channels();
    if (f.kbps != 0 && per_channel <= 48) return f.rate == 32000 ? ALLOC_D : ALLOC_C;
    if (f.rate == 48000 || (f.kbps != 0 && per_channel <= 80)) return ALLOC_A;
    return ALLOC_B;
}

// 3, 5 and 9 levels send three samples in one codeword.
inline bool grouped(int levels) { return levels == 3 || levels == 5 || levels == 9; }
inline int codeword_bits(int levels) {
    if (levels == 3) return 5;
    if (levels == 5) return 7;
    if (levels == 9) return 10;
    int bits = 0;
    while ((1 << bits) - 1 < levels) ++bits;
    return bits;
}

// Frames with allocation index `allocation` in one subband of every channel (0: silence).
inline Bytes layer2_frames(const Format& f, int frames, int subband, int allocation, int scalefactor = 8) {
    const AllocationTable& table = layer2_table(f);
    const int sblimit = table.sblimit();
    const int nch = f.channels();
    const int levels = allocation > 0 ? table.row_of(subband).levels[allocation] : 0;
    const int zero = (levels - 1) / 2;
    const int amplitude = levels > 3 ? zero * 3 / 4 : 1;
    Bytes b;
    for (int fr = 0; fr < frames; ++fr) {
        size_t start = b.size();
        BitWriter w(b);
        put_header(w, f);
        for (int sb = 0; sb < sblimit; ++sb)
            for (int ch = 0; ch < nch; ++ch) w.put(sb == subband ? uint32_t(allocation) : 0, table.row_of(sb).nbal);
        if (allocation > 0) {
            for (int ch = 0; ch < nch; ++ch) w.put(2, 2);  // scfsi 2: one scalefactor for the frame
            for (int ch = 0; ch < nch; ++ch) w.put(uint32_t(scalefactor), 6);
            for (int gr = 0; gr < 12; ++gr)
                for (int ch = 0; ch < nch; ++ch) {
                    int n = fr * 36 + gr * 3;
                    int c[3];
                    for (int k = 0; k < 3; ++k) c[k] = zero + tone_step(n + k, amplitude);
                    if (grouped(levels)) {
                        w.put(uint32_t(c[0] + levels * c[1] + levels * levels * c[2]), codeword_bits(levels));
                    } else {
                        for (int k = 0; k < 3; ++k) w.put(uint32_t(c[k]), codeword_bits(levels));
                    }
                }
        }
        pad_frame(b, start, frame_bytes(f));
    }
    return b;
}

// ---- Layer III ----

inline int side_info_bytes(const Format& f) {
    if (!f.lsf()) return f.channels() == 1 ? 17 : 32;
    return f.channels() == 1 ? 9 : 17;
}

// Frames with zero side information: every granule codes silence.
inline Bytes layer3_silence(const Format& f, int frames, int free_format_bytes = 0) {
    Bytes b;
    for (int fr = 0; fr < frames; ++fr) {
        size_t start = b.size();
        BitWriter w(b);
        put_header(w, f);
        pad_frame(b, start, frame_bytes(f, free_format_bytes));
    }
    return b;
}

// An Info frame announcing `frames` audio frames and the given encoder delay and padding (each
// -1 leaves the field 0, as a stream without that information).
inline Bytes layer3_info_frame(const Format& f, uint32_t frames, uint32_t stream_bytes, int delay, int padding) {
    Bytes b = layer3_silence(f, 1);
    const size_t t = size_t(4 + side_info_bytes(f));
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    std::memcpy(&b[t], "Info", 4);
    put32(t + 4, 0x0F);
    put32(t + 8, frames);
    put32(t + 12, stream_bytes);
    std::memcpy(&b[t + 120], "VORNtest ", 9);
    if (delay >= 0 || padding >= 0) {
        uint32_t d = uint32_t(delay < 0 ? 0 : delay) & 0xFFF, p = uint32_t(padding < 0 ? 0 : padding) & 0xFFF;
        b[t + 141] = uint8_t(d >> 4);
        b[t + 142] = uint8_t(((d & 0xF) << 4) | (p >> 8));
        b[t + 143] = uint8_t(p & 0xFF);
    }
    return b;
}

// Info frame followed by `frames` silent frames.
inline Bytes layer3_stream(const Format& f, int frames, int delay, int padding) {
    Bytes audio = layer3_silence(f, frames);
    Bytes b = layer3_info_frame(f, uint32_t(frames), uint32_t(audio.size() + size_t(frame_bytes(f))), delay, padding);
    append(b, audio);
    return b;
}

// ---- ID3v2 ----

// An ID3v2.3 tag with one TIT2 frame and some padding.
inline Bytes id3v2_tag(const std::string& title, int padding = 16) {
    Bytes frame;
    put_id(frame, "TIT2");
    put_be(frame, title.size() + 1, 4);
    put_be(frame, 0, 2);
    frame.push_back(0);  // ISO-8859-1
    frame.insert(frame.end(), title.begin(), title.end());
    uint32_t size = uint32_t(frame.size()) + uint32_t(padding);
    Bytes b = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) b.push_back(uint8_t((size >> shift) & 0x7F));
    append(b, frame);
    b.resize(b.size() + size_t(padding), 0);
    return b;
}

// ---- analysis of decoded PCM ----

// Power of one frequency in a channel of interleaved samples (Goertzel), normalised per sample.
inline double tone_power(const std::vector<int16_t>& pcm, int channels, int channel, double freq, int rate) {
    double w = 2.0 * M_PI * freq / rate, c = 2.0 * std::cos(w), s1 = 0, s2 = 0;
    size_t n = pcm.size() / size_t(channels);
    for (size_t i = 0; i < n; ++i) {
        double s0 = pcm[i * size_t(channels) + size_t(channel)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    return n ? p / double(n) / double(n) : 0.0;
}

}  // namespace vorn_test::mpeg
