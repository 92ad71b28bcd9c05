// temporary: replaced when the bitstream writer lands.
// Just enough of the bit buffer for the Info frame's placeholder: bytes go into one static buffer.
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "metadata/crc16.h"

void compute_header_crc(const EncoderState* st, unsigned char* frame_bytes);

namespace {
unsigned char g_bytes[147456];
// Number of bytes waiting in g_bytes. Appending raises it; init_bit_buffer and a successful
// copy_frame_bytes set it back to 0.
int g_fill = 0;

// Feeds one byte, top bit first. Each shift brings the next bit of both values to bit 16, where
// they are compared; higher bits left in crc do no harm, since the return masks them off.
int crc16_step(int byte, int crc) {
    int v = byte << 8;
    for (int i = 0; i < 8; i++) {
        v <<= 1;
        crc <<= 1;
        if ((crc ^ v) & 0x10000) crc ^= 0x8005;
    }
    return crc & 0xFFFF;
}
}  // namespace

int init_bit_buffer(EncoderState*) {
    g_fill = 0;
    return 0;
}

void append_filler_bytes(EncoderState*, int value, int count) {
    for (int i = 0; i < count && g_fill < static_cast<int>(sizeof g_bytes); i++) g_bytes[g_fill++] = static_cast<unsigned char>(value);
}

// Returns 0 when nothing is waiting and -1 when dest is too small; in that case the bytes stay
// buffered for another attempt.
int copy_frame_bytes(EncoderState* st, unsigned char* dest, int dest_size, int count_as_music) {
    const int n = g_fill;
    if (n <= 0) return 0;
    if (n > dest_size) return -1;
    std::memcpy(dest, g_bytes, static_cast<size_t>(n));
    g_fill = 0;
    if (count_as_music) {
        st->info_tag.music_crc = tag_crc16(st->info_tag.music_crc, dest, static_cast<size_t>(n));
        st->info_tag.music_length += static_cast<uint32_t>(n);
    }
    return n;
}

// Covers bytes 2 and 3 and then 6 up to side_info_bytes, leaving out bytes 4 and 5, where the
// result goes high byte first.
void compute_header_crc(const EncoderState* st, unsigned char* frame_bytes) {
    int crc = 0xFFFF;
    crc = crc16_step(frame_bytes[2], crc);
    crc = crc16_step(frame_bytes[3], crc);
    for (int i = 6; i < st->cfg.side_info_bytes; i++) crc = crc16_step(frame_bytes[i], crc);
    frame_bytes[4] = static_cast<unsigned char>(crc >> 8);
    frame_bytes[5] = static_cast<unsigned char>(crc);
}
