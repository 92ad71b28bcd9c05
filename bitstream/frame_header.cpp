// Frame header, CRC-16 and Layer III side information, built into the header ring, and the
// frame-level driver that writes one formatted frame into the bit buffer.
#include <cassert>
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/messages.h"
#include "encoder/state.h"

namespace {

// Works out frame lengths and turns one coded frame into stream bits. format_frame drives it:
// settle_frame copies the frame's values into a FrameToWrite and then moves main_data_begin on for
// the next frame, and write_frame emits drains, header and main data from that copy. The header
// and side information are packed field by field into the current slot of the ring in st->bs,
// while the main data goes out through emit_frame_main_data. At the end write_frame compares the
// bit buffer's account of the frame with the reservoir size noted in the copy.
int bitrate_kbps(const EncoderConfig& cfg, int bitrate_index) {
    if (bitrate_index == 0) return cfg.average_bitrate;  // free format
    return enc_bitrate_table_entry(cfg.version, bitrate_index);
}

// 8 x whole bytes of a frame without padding at this bitrate.
int unpadded_frame_bits(const EncoderConfig& cfg, int kbps) {
    if (cfg.out_rate <= 0 || kbps <= 0) return 0;
    // The division drops the fraction of a byte: version 1 at 128 kbps and 44100 Hz gives 144000 *
    // 128 / 44100 = 417 bytes, or 3336 bits. The padding bit makes up for the loss over several
    // frames.
    const long long bytes = (cfg.version + 1) * 72000LL * kbps / cfg.out_rate;
    return static_cast<int>(8 * bytes);
}

}  // namespace

namespace {

int frame_bits_at(const EncoderConfig& cfg, int bitrate_index, int padding_bit) {
    const int kbps = bitrate_kbps(cfg, bitrate_index);
    assert(kbps > 0);
    return unpadded_frame_bits(cfg, kbps) + 8 * padding_bit;
}

}  // namespace

int frame_bits(const EncoderState* st) { return frame_bits_at(st->cfg, st->bitrate_index, st->padding_bit); }

int max_frame_buffer_bits(const EncoderConfig* cfg, int constraint) {
    const int largest = 7680 * (cfg->version + 1);
    if (cfg->average_bitrate > 320) {
        if (constraint == 1) return unpadded_frame_bits(*cfg, cfg->average_bitrate);
        return largest;
    }
    // Constraint 1 takes the frame length at the table's highest rate for this output: for version
    // 1 at 44100 Hz that is 320 kbps, 1044 bytes, 8352 bits. Rates below 16000 Hz stop at index 8.
    if (constraint == 1)
        return unpadded_frame_bits(*cfg, enc_bitrate_table_entry(cfg->version, cfg->out_rate >= 16000 ? 14 : 8));
    if (constraint == 2) return largest;
    return 11520;  // a 320 kbps frame at 32 kHz
}

// Spreads the truncated byte fractions over the frames with a running remainder, so it must run
// once per frame. With out_rate 44100 and padding_fraction 42300, a lag of 0 drops to -42300,
// wraps to 1800 and pads this frame.
int choose_padding_bit(EncoderState* st) {
    st->padding_lag -= st->padding_fraction;
    st->padding_bit = 0;
    if (st->padding_lag < 0) {
        st->padding_lag += st->cfg.out_rate;
        st->padding_bit = 1;
    }
    return st->padding_bit;
}

// Appends to the slot at header_write, most significant bit first. Bits are ORed in, so the slot
// must have been cleared beforehand. A field that would overrun the slot is dropped whole.
void write_header_bits(EncoderState* st, uint32_t value, int nbits) {
    HeaderSlot& slot = st->bs.header[st->bs.header_write];
    assert(nbits >= 0 && nbits <= 32 && slot.bit_pos + nbits <= 8 * HEADER_SLOT_BYTES);
    if (nbits <= 0 || slot.bit_pos + nbits > 8 * HEADER_SLOT_BYTES) return;
    // A shift by 32 is undefined for a 32-bit value, so a full-width field skips the mask.
    if (nbits < 32) value &= (1u << nbits) - 1u;
    while (nbits > 0) {
        const int used = slot.bit_pos & 7;
        const int room = 8 - used;
        const int k = nbits < room ? nbits : room;
        nbits -= k;
        // Bits of value written in an earlier round are shifted above bit 7 and lost in the cast.
        // For 0xFFF in 12 bits at position 0, the first round stores 0xFF and the second 0xF0.
        slot.bytes[slot.bit_pos >> 3] |= static_cast<unsigned char>((value >> nbits) << (room - k));
        slot.bit_pos += k;
    }
}

// Feeds one byte, high bit first, into a CRC with polynomial 0x8005. Bits above 16 pile up in c
// during the loop, but the test looks at bit 16 alone and the final mask removes them.
int crc16_step(int byte, int crc) {
    uint32_t v = static_cast<uint32_t>(byte & 0xFF) << 8;
    uint32_t c = static_cast<uint32_t>(crc) & 0xFFFFu;
    for (int i = 0; i < 8; i++) {
        v <<= 1;
        c <<= 1;
        if ((c ^ v) & 0x10000u) c ^= 0x8005u;
    }
    return static_cast<int>(c & 0xFFFFu);
}

// Covers bytes 2 and 3 of the header and the side information from byte 6 on. Bytes 4 and 5 hold
// the CRC itself and are left out, so the other fields must be final before this runs.
void compute_header_crc(const EncoderState* st, unsigned char* frame_bytes) {
    int crc = 0xFFFF;
    crc = crc16_step(frame_bytes[2], crc);
    crc = crc16_step(frame_bytes[3], crc);
    for (int i = 6; i < st->cfg.side_info_bytes; i++) crc = crc16_step(frame_bytes[i], crc);
    frame_bytes[4] = static_cast<unsigned char>(crc >> 8);
    frame_bytes[5] = static_cast<unsigned char>(crc & 0xFF);
}

namespace {

// A field value that does not fit its width would shift every later field.
inline void put_field(EncoderState* st, int value, int nbits) {
    assert(value >= 0 && value < (1 << nbits));
    write_header_bits(st, static_cast<uint32_t>(value), nbits);
}

// The replacement is stored in the granule, so main data coded from it afterwards uses the table
// number the header carries.
inline void put_table_select(EncoderState* st, GranuleCoding& gc, int region) {
    // Table 14 does not exist in the standard; 16 has the same code words for these values.
    if (gc.table_select[region] == 14) gc.table_select[region] = 16;
    assert(gc.table_select[region] != 4);
    put_field(st, gc.table_select[region], 5);
}

// Both window branches take 22 bits after their flag, so a granule is 59 bits long for MPEG-1 and
// 63 otherwise, whatever its block type.
void put_granule_fields(EncoderState* st, GranuleCoding& gc, bool mpeg1) {
    // This length must equal the scalefactor and Huffman bits that emit_frame_main_data writes,
    // because a decoder finds the next granule by it.
    put_field(st, gc.part2_3_length + gc.part2_bits, 12);
    assert(gc.big_values >= 0 && gc.big_values <= 576);
    // The field counts pairs, while big_values counts spectral lines: 576 lines are stored as 288.
    put_field(st, gc.big_values / 2, 9);
    put_field(st, gc.global_gain, 8);
    put_field(st, gc.scalefac_compress, mpeg1 ? 4 : 9);
    if (gc.block_type != 0) {
        put_field(st, 1, 1);
        put_field(st, gc.block_type, 2);
        put_field(st, gc.mixed_block_flag, 1);
        put_table_select(st, gc, 0);
        put_table_select(st, gc, 1);
        for (int w = 0; w < 3; w++) put_field(st, gc.subblock_gain[w], 3);
    } else {
        put_field(st, 0, 1);
        for (int r = 0; r < 3; r++) put_table_select(st, gc, r);
        put_field(st, gc.region0_count, 4);
        put_field(st, gc.region1_count, 3);
    }
    if (mpeg1) put_field(st, gc.preflag, 1);
    put_field(st, gc.scalefac_scale, 1);
    put_field(st, gc.count1table_select, 1);
}

}  // namespace

void build_frame_side_info(EncoderState* st, const FrameToWrite* f, int bits_per_frame) {
    const EncoderConfig& cfg = st->cfg;
    BitstreamState& bs = st->bs;
    FrameSideInfo& si = *f->side;
    HeaderSlot& slot = bs.header[bs.header_write];
    assert(cfg.side_info_bytes > 0 && cfg.side_info_bytes <= HEADER_SLOT_BYTES);
    // Slots are reused round the ring, and write_header_bits can set bits but not clear them.
    slot.bit_pos = 0;
    std::memset(slot.bytes, 0, static_cast<size_t>(cfg.side_info_bytes));

    // The twelfth sync bit is cleared for output rates below 16000 Hz, which marks MPEG 2.5.
    put_field(st, cfg.out_rate >= 16000 ? 0xFFF : 0xFFE, 12);
    put_field(st, cfg.version, 1);
    put_field(st, 1, 2);  // Layer III
    // The protection bit is inverted: 0 announces that a CRC follows.
    put_field(st, cfg.error_protection ? 0 : 1, 1);
    put_field(st, f->bitrate_index, 4);
    put_field(st, cfg.frequency_index, 2);
    put_field(st, f->padding_bit, 1);
    put_field(st, cfg.private_extension, 1);
    put_field(st, cfg.stereo_mode, 2);
    put_field(st, f->mode_extension, 2);
    put_field(st, cfg.copyright_flag, 1);
    put_field(st, cfg.original_flag, 1);
    put_field(st, cfg.emphasis, 2);
    if (cfg.error_protection) put_field(st, 0, 16);  // filled in below

    const int nch = cfg.out_channels;
    if (cfg.version == 1) {
        // Nine bits let main data start up to 511 bytes back; the 8-bit field in the other branch
        // allows 255.
        put_field(st, f->main_data_begin, 9);
        put_field(st, si.private_bits, nch == 2 ? 3 : 5);
        for (int ch = 0; ch < nch; ch++)
            for (int band = 0; band < 4; band++) put_field(st, si.scfsi[ch][band], 1);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < nch; ch++) put_granule_fields(st, si.granules[gr][ch], true);
    } else {
        put_field(st, f->main_data_begin, 8);
        put_field(st, si.private_bits, nch);
        for (int ch = 0; ch < nch; ch++) put_granule_fields(st, si.granules[0][ch], false);
    }
    // For example, MPEG-1 stereo without CRC gives 32 header bits, 9 + 3 + 8 shared bits and 4 *
    // 59 granule bits: 288 bits, so side_info_bytes must be 36.
    assert(slot.bit_pos == 8 * cfg.side_info_bytes);

    if (cfg.error_protection) compute_header_crc(st, slot.bytes);

    const int old = bs.header_write;
    bs.header_write = (old + 1) % MAX_HEADER_BUF;
    // Headers sit exactly one frame length apart in the stream, however much main data each frame
    // has, so the next slot's position is known as soon as this one is filled.
    bs.header[bs.header_write].write_timing = bs.header[old].write_timing + bits_per_frame;
    if (bs.header_write == bs.header_read)
        report_error(st, "Error: MAX_HEADER_BUF too small in bitstream \n");
}

// Builds from the live state without settling the frame, so main_data_begin must still be this
// frame's value.
void build_side_info(EncoderState* st, int bits_per_frame) {
    FrameToWrite f{&st->side_info, st->side_info.main_data_begin, st->bitrate_index, st->padding_bit,
                   st->mode_extension, st->resv.ResvSize};
    build_frame_side_info(st, &f, bits_per_frame);
}

// The copy is taken before main_data_begin is advanced: f keeps the value this frame's header
// needs, while st->side_info moves on to the next frame's.
void settle_frame(EncoderState* st, FrameToWrite* f) {
    FrameSideInfo& si = st->side_info;
    const int sib_bits = 8 * st->cfg.side_info_bytes;
    *f = FrameToWrite{&si, si.main_data_begin, st->bitrate_index, st->padding_bit, st->mode_extension,
                      st->resv.ResvSize};

    // The bits the writer will put down: the granules' lengths as their side information gives
    // them (the main data written is exactly that), and the ancillary drains.
    int main_bits = 0;
    for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < st->cfg.out_channels; ch++) {
            GranuleCoding& gc = si.granules[gr][ch];
            main_bits += gc.part2_3_length + gc.part2_bits;
            // As the side information is written (see put_table_select).
            for (int r = 0; r < (gc.block_type != 0 ? 2 : 3); r++)
                if (gc.table_select[r] == 14) gc.table_select[r] = 16;
        }
    const int b = frame_bits(st);
    // With b = 3344, 288 side information bits, 2800 main bits and no post drain, 3088 bits are
    // used, and the remaining 256 move main_data_begin on by 32 bytes.
    const int bits = sib_bits + main_bits + si.resv_drain_post;

    // Bytes this frame leaves unused are where the next frame's main data begins.
    si.main_data_begin += (b - bits) / 8;

    // The reservoir keeps its own count of the same spare bits. If the two differ, the error is
    // reported and ResvSize takes the value derived from the side information.
    if (8 * si.main_data_begin != st->resv.ResvSize) {
        report_error(st,
                        "bit reservoir error: \n"
                        "l3_side->main_data_begin: %i \n"
                        "Resvoir size:             %i \n"
                        "resv drain (post)         %i \n"
                        "resv drain (pre)          %i \n"
                        "header and sideinfo:      %i \n"
                        "data bits:                %i \n"
                        "total bits:               %i (remainder: %i) \n"
                        "bitsperframe:             %i \n",
                        8 * si.main_data_begin, st->resv.ResvSize, si.resv_drain_post, si.resv_drain_pre,
                        sib_bits, main_bits, bits, bits % 8, b);
        report_error(st, "This is a fatal error.  It has several possible causes:");
        report_error(st, "90%%  A miscompiled build of the encoder (compiler or optimiser fault)");
        report_error(st, " 9%%  Your system is overclocked");
        report_error(st, " 1%%  bug in VORN encoding library");
        st->resv.ResvSize = 8 * si.main_data_begin;
    }
}

// Takes bitrate index, padding, mode extension and main_data_begin from f, not from st, whose
// main_data_begin already belongs to the next frame.
void write_frame(EncoderState* st, const FrameToWrite* f) {
    BitstreamState& bs = st->bs;
    const FrameSideInfo& si = *f->side;
    const int b = frame_bits_at(st->cfg, f->bitrate_index, f->padding_bit);
    // The calls follow stream order: the pre drain goes ahead of this frame's main data, the post
    // drain behind it.
    drain_into_ancillary(st, si.resv_drain_pre);
    build_frame_side_info(st, f, b);
    emit_frame_main_data(st, f->side);
    drain_into_ancillary(st, si.resv_drain_post);

    if (compute_flush_bits_after(st, b) != f->reservoir_bits)
        report_error(st, "Internal buffer inconsistency. flushbits <> ResvSize");

    // Keep the stream bit count far from overflow on long encodes; pending headers keep their
    // distance to the current position.
    if (bs.total_bits > STREAM_BITS_WRAP) {
        // The slots must be shifted before total_bits is zeroed: a header due at 1500 with 1000
        // bits written becomes one due at 500 with none.
        for (int i = 0; i < MAX_HEADER_BUF; i++) bs.header[i].write_timing -= bs.total_bits;
        bs.total_bits = 0;
    }
}

int format_frame(EncoderState* st) {
    FrameToWrite f;
    settle_frame(st, &f);
    write_frame(st, &f);
    return 0;
}
