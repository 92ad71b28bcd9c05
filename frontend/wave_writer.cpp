// The decode-mode output: a canonical 44-byte WAVE header and interleaved 16-bit PCM.
#include <cstring>

#include "frontend/decode_mode.h"
#include "frontend/frontend.h"

namespace {

// Stores byte by byte, so the header comes out little-endian whatever the byte order of the host.
void put_le16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put_le32(unsigned char* p, uint32_t v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, v >> 16);
}

}  // namespace

// Returns 0, or -1 when the 44 bytes could not be written. The sizes are taken from data_bytes as
// given, so the caller has to know the length or pass a placeholder.
int write_wave_header(FILE* out, uint32_t data_bytes, int sample_rate, int channels, int bits_per_sample) {
    uint32_t bytes_per_sample = (uint32_t(bits_per_sample) + 7) / 8;
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    // 36 is the header without its first 8 bytes. An unknown length of 0xFFFFFFFF wraps to 35.
    put_le32(h + 4, data_bytes + 36u);  // modulo 2^32
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, uint32_t(channels));
    put_le32(h + 24, uint32_t(sample_rate));
    put_le32(h + 28, uint32_t(sample_rate) * uint32_t(channels) * bytes_per_sample);
    put_le16(h + 32, uint32_t(channels) * bytes_per_sample);
    put_le16(h + 34, uint32_t(bits_per_sample));
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_bytes);
    if (std::fwrite(h, 1, sizeof h, out) != sizeof h || std::ferror(out)) return -1;
    return 0;
}

// Interleaves the two per-channel arrays and returns the bytes written, not the samples. Both
// counts are clamped first, because block holds exactly 1152 samples of two channels (4608 bytes).
size_t write_pcm16(const FrontEndOptions* options, FILE* out, const int16_t samples[2][1152], int count, int channels) {
    if (count <= 0 || channels < 1) return 0;
    if (count > 1152) count = 1152;
    if (channels > 2) channels = 2;
    // Swapping applies to headerless output only; the data of a RIFF file must stay little-endian.
    const bool big_endian = options->no_wave_header && options->swap_bytes;
    unsigned char block[2 * 1152 * 2];
    size_t k = 0;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) {
            uint16_t v = static_cast<uint16_t>(samples[c][i]);
            unsigned char lo = static_cast<unsigned char>(v & 0xFF), hi = static_cast<unsigned char>(v >> 8);
            block[k++] = big_endian ? hi : lo;
            block[k++] = big_endian ? lo : hi;
        }
    size_t written = std::fwrite(block, 1, k, out);
    // A failed flush lost the block as surely as a short write.
    if (options->flush_output && std::fflush(out) != 0) return 0;
    return written;
}
