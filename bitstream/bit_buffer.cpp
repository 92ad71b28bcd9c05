// The output byte buffer: bit packing with header splicing, filler bytes, ancillary fill,
// flushing and the copy of finished bytes to the caller.
#include <cassert>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/messages.h"
#include "encoder/state.h"
#include "metadata/crc16.h"


int init_bit_buffer(EncoderState* st) {
    BitstreamState& bs = st->bs;
    bs.header_read = 0;
    bs.header_write = 0;
    bs.header[0].write_timing = 0;
    if (bs.out_buffer && bs.out_buffer_size >= BIT_BUFFER_BYTES) {
        std::memset(bs.out_buffer, 0, static_cast<size_t>(bs.out_buffer_size));
    } else {
        std::free(bs.out_buffer);
        bs.out_buffer = static_cast<unsigned char*>(std::calloc(BIT_BUFFER_BYTES, 1));
        bs.out_buffer_size = bs.out_buffer ? BIT_BUFFER_BYTES : 0;
    }
    bs.total_bits = 0;
    bs.byte_index = -1;
    bs.bits_free = 0;
    bs.overflowed = 0;
    // ancillary_bit is left alone: it starts at 0 with the zeroed state and is never reset.
    return bs.out_buffer ? 0 : -2;
}

void free_bit_buffer(EncoderState* st) {
    std::free(st->bs.out_buffer);
    st->bs.out_buffer = nullptr;
    st->bs.out_buffer_size = 0;
    st->bs.byte_index = -1;
    st->bs.bits_free = 0;
}

namespace {

inline uint32_t low_bits(uint32_t value, int nbits) {
    return nbits >= 32 ? value : value & ((1u << nbits) - 1u);
}

// Appends the low nbits bits of value (already masked), most significant first. A new byte is
// begun only when a bit follows; with splice_headers the header block due at that bit position
// goes in first. Works on local copies of the position so the byte stores do not force the
// compiler to reload it.
template <bool splice_headers>
inline bool pack_bits(EncoderState* st, uint32_t value, int nbits) {
    BitstreamState& bs = st->bs;
    unsigned char* const buf = bs.out_buffer;
    int index = bs.byte_index;
    int bits_free = bs.bits_free;
    int total = bs.total_bits;
    bool ok = true;
    while (nbits > 0) {
        if (bits_free == 0) {
            int next = index + 1;
            const HeaderSlot* due = nullptr;
            if (splice_headers && bs.header_read != bs.header_write &&
                bs.header[bs.header_read].write_timing == total)
                due = &bs.header[bs.header_read];
            const int sib = due ? st->cfg.side_info_bytes : 0;
            // The callers copy every frame out as soon as it is formatted, so the buffer cannot
            // fill up in normal use; if it ever does, the bits are dropped, never written past it.
            if (next + sib >= bs.out_buffer_size) {
                if (!bs.overflowed)
                    report_error(st, "Error: bitstream buffer overflow; the output stream is lost\n");
                bs.overflowed = 1;
                ok = false;
                break;
            }
            if (due) {
                std::memcpy(buf + next, due->bytes, static_cast<size_t>(sib));
                next += sib;
                total += 8 * sib;
                bs.header_read = (bs.header_read + 1) % MAX_HEADER_BUF;
            }
            index = next;
            bits_free = 8;
            buf[index] = 0;
        }
        const int k = nbits < bits_free ? nbits : bits_free;
        nbits -= k;
        bits_free -= k;
        buf[index] |= static_cast<unsigned char>((value >> nbits) << bits_free);
        total += k;
    }
    bs.byte_index = index;
    bs.bits_free = bits_free;
    bs.total_bits = total;
    return ok;
}

}  // namespace

void put_bits(EncoderState* st, uint32_t value, int nbits) {
    assert(nbits >= 0 && nbits <= 32);
    if (nbits <= 0) return;
    if (nbits > 32) nbits = 32;
    const uint32_t v = low_bits(value, nbits);
    BitstreamState& bs = st->bs;
    const int bits_free = bs.bits_free;
    const int index = bs.byte_index;
    // Whole words when no header block falls due inside these bits: a header goes in where a new
    // byte is begun at its bit position, and the new bytes begin at total + bits_free + 8 k.
    const int begin_at = bs.total_bits + bits_free;
    const bool header_inside = bs.header_read != bs.header_write &&
                               bs.header[bs.header_read].write_timing >= begin_at &&
                               bs.header[bs.header_read].write_timing < bs.total_bits + nbits;
    const int used = bits_free > 0 ? 8 - bits_free : 0;  // bits of the open byte already written
    const int start = bits_free > 0 ? index : index + 1;
    if (header_inside || bits_free >= 8 || start < 0 || start + 5 > bs.out_buffer_size) {
        pack_bits<true>(st, v, nbits);
        return;
    }
    // The open byte's bits and the new ones, left-aligned in a 64-bit word, stored big-endian.
    const int width = used + nbits;  // at most 7 + 32
    const uint64_t prior = used > 0 ? uint64_t(bs.out_buffer[start] >> bits_free) : 0;
    const uint64_t word = ((prior << nbits) | v) << (64 - width);
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(word >> (56 - 8 * k));
    const int count = (width + 7) / 8;
    std::memcpy(bs.out_buffer + start, bytes, static_cast<size_t>(count));
    bs.byte_index = start + count - 1;
    bs.bits_free = (8 - width % 8) % 8;
    bs.total_bits += nbits;
}

int append_filler_bytes(EncoderState* st, int value, int count) {
    if (count <= 0) return 0;
    BitstreamState& bs = st->bs;
    // The bytes occupy indices up to byte_index + count, whether or not a byte is open.
    const long long need = static_cast<long long>(bs.byte_index) + 1 + count;
    if (need > BIT_BUFFER_MAX_BYTES || static_cast<long long>(bs.total_bits) + 8LL * count > INT_MAX - (1 << 20)) {
        report_error(st, "Error: %d tag bytes do not fit into the bitstream buffer; the tag is left out\n", count);
        return -1;
    }
    if (need > bs.out_buffer_size) {
        // Grow in whole buffer sizes so a frame still fits behind the tag.
        long long grown = (need / BIT_BUFFER_BYTES + 1) * static_cast<long long>(BIT_BUFFER_BYTES);
        if (grown > BIT_BUFFER_MAX_BYTES) grown = BIT_BUFFER_MAX_BYTES;
        auto* p = static_cast<unsigned char*>(std::realloc(bs.out_buffer, static_cast<size_t>(grown)));
        if (!p) {
            report_error(st, "Error: can't allocate %lld bytes for the bitstream buffer; the tag is left out\n", grown);
            return -2;
        }
        std::memset(p + bs.out_buffer_size, 0, static_cast<size_t>(grown - bs.out_buffer_size));
        bs.out_buffer = p;
        bs.out_buffer_size = static_cast<int32_t>(grown);
    }
    const uint32_t byte = static_cast<uint32_t>(value) & 0xFFu;
    for (int i = 0; i < count; i++)
        if (!pack_bits<false>(st, byte, 8)) return -1;
    // Every pending header moves behind the inserted bytes.
    for (int i = 0; i < MAX_HEADER_BUF; i++) bs.header[i].write_timing += 8 * count;
    return 0;
}

void drain_into_ancillary(EncoderState* st, int nbits) {
    if (nbits <= 0) return;
    static const char marker[] = "VORN";
    for (int i = 0; i < 4 && nbits >= 8; i++) {
        put_bits(st, static_cast<unsigned char>(marker[i]), 8);
        nbits -= 8;
    }
    if (nbits >= 32) {
        for (const char* v = enc_get_short_version(); *v && nbits >= 8; v++) {
            put_bits(st, static_cast<unsigned char>(*v), 8);
            nbits -= 8;
        }
    }
    // The rest alternates 0101... (continuing across frames), or stays constant without a
    // reservoir. Written in runs of up to 32 bits; the bits are the same as one at a time.
    BitstreamState& bs = st->bs;
    const bool alternate = !st->cfg.disable_reservoir;
    while (nbits > 0) {
        const int k = nbits < 32 ? nbits : 32;
        uint32_t run;
        if (alternate)
            run = (bs.ancillary_bit ? 0xAAAAAAAAu : 0x55555555u) >> (32 - k);
        else
            run = bs.ancillary_bit ? low_bits(0xFFFFFFFFu, k) : 0u;
        put_bits(st, run, k);
        if (alternate && (k & 1)) bs.ancillary_bit ^= 1;
        nbits -= k;
    }
}

int compute_flush_bits(EncoderState* st) { return compute_flush_bits_after(st, frame_bits(st)); }

int compute_flush_bits_after(EncoderState* st, int last_frame_bits) {
    BitstreamState& bs = st->bs;
    // Nothing pending and the stream stands at the next frame boundary: every frame is complete
    // (also when no frame has been formatted yet, where the ring holds no frame to measure).
    if (bs.header_read == bs.header_write && bs.header[bs.header_write].write_timing == bs.total_bits)
        return 0;
    int last = bs.header_write - 1;
    if (last == -1) last = MAX_HEADER_BUF - 1;
    int f = bs.header[last].write_timing - bs.total_bits;
    if (f >= 0) {
        int pending = 1 + last - bs.header_read;
        if (last < bs.header_read) pending += MAX_HEADER_BUF;
        f -= pending * 8 * st->cfg.side_info_bytes;
    }
    f += last_frame_bits;
    if (f < 0) report_error(st, "strange error flushing buffer ... \n");
    return f;
}

void finish_bitstream(EncoderState* st) {
    const int f = compute_flush_bits(st);
    if (f < 0) return;
    drain_into_ancillary(st, f);
    st->resv.ResvSize = 0;
    for (int32_t& bits : st->resv.recent_main_bits) bits = 0;
    st->side_info.main_data_begin = 0;
}

int copy_frame_bytes(EncoderState* st, unsigned char* dest, int dest_size, int count_as_music) {
    BitstreamState& bs = st->bs;
    if (bs.overflowed) return -1;  // bits were dropped: nothing valid can be handed out
    const int n = bs.byte_index + 1;
    if (n <= 0) return 0;
    if (n > dest_size || !dest) return -1;
    std::memcpy(dest, bs.out_buffer, static_cast<size_t>(n));
    bs.byte_index = -1;
    bs.bits_free = 0;
    if (count_as_music) {
        bs.music_crc = tag_crc16(bs.music_crc, dest, static_cast<size_t>(n));
        bs.music_length += static_cast<uint32_t>(n);
    }
    return n;
}

void discard_frame_bytes(EncoderState* st) {
    st->bs.byte_index = -1;
    st->bs.bits_free = 0;
}
