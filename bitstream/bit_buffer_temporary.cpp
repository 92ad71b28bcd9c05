// temporary: replaced when the output bit buffer lands. A plain bit appender (no header
// splicing) so the main-data writer can be exercised; nothing is flushed or released.
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/interfaces_temporary.h"
#include "encoder/state.h"

namespace {
unsigned char temp_buffer[147456];
int temp_byte_index = -1;
int temp_bits_free = 0;
}  // namespace

int init_bit_buffer(EncoderState*) {
    temp_byte_index = -1;
    temp_bits_free = 0;
    return 0;
}

void put_bits(EncoderState*, uint32_t value, int nbits) {
    if (nbits < 32) value &= (1u << nbits) - 1u;
    while (nbits > 0) {
        if (temp_bits_free == 0) {
            ++temp_byte_index;
            temp_bits_free = 8;
            temp_buffer[temp_byte_index] = 0;
        }
        const int k = nbits < temp_bits_free ? nbits : temp_bits_free;
        nbits -= k;
        temp_bits_free -= k;
        temp_buffer[temp_byte_index] |= static_cast<unsigned char>((value >> nbits) << temp_bits_free);
    }
}

int copy_frame_bytes(EncoderState*, unsigned char* dest, int dest_size, int) {
    const int n = temp_byte_index + 1;
    if (n <= 0) return 0;
    if (n > dest_size) return -1;
    std::memcpy(dest, temp_buffer, static_cast<size_t>(n));
    temp_byte_index = -1;
    temp_bits_free = 0;
    return n;
}

void finish_bitstream(EncoderState*) {}
void bit_buffer_release(EncoderState*) {}
