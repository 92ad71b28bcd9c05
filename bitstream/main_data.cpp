// Huffman main-data writer. Code words, linbits and signs are gathered into a 64-bit word and
// handed to put_bits 32 bits at a time: the bits are the same, the calls far fewer.
#include "bitstream/main_data.h"

#include <cassert>

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/scalefactors.h"

namespace {

constexpr int scfsi_group_of_band[21] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};

inline uint32_t field(int32_t v) { return v > 0 ? uint32_t(v) : 0u; }

// Bits not yet handed to put_bits, right-aligned; never more than 32 between pushes.
struct BitPacker {
    EncoderState* st;
    uint64_t word;
    int count;
    const FrameSideInfo* side;  // the frame being written (for the shared scalefactor groups)
};

// Appends the low `len` bits of v (0 <= len <= 32).
inline void push(BitPacker& p, uint32_t v, int len) {
    p.word = (p.word << len) | (uint64_t(v) & ((uint64_t(1) << len) - 1));
    p.count += len;
    if (p.count >= 32) {
        p.count -= 32;
        put_bits(p.st, static_cast<uint32_t>(p.word >> p.count), 32);
        p.word &= (uint64_t(1) << p.count) - 1;
    }
}

inline void flush(BitPacker& p) {
    if (p.count > 0) put_bits(p.st, static_cast<uint32_t>(p.word), p.count);
    p.word = 0;
    p.count = 0;
}

// A scalefactor that is negative here (a -1 outside the shared scfsi groups) or wider than its
// field would be written as something else than what the granule was quantized with.
inline bool fits(int32_t v, int width) { return v >= 0 && v < (1 << width); }

int pack_mpeg1_scalefactors(BitPacker& out, const GranuleCoding* gc, int gr, int ch) {
    const int k = gc->scalefac_compress & 15;
    const int slen1 = scalefac_slen1[k], slen2 = scalefac_slen2[k];
    // Granule 1 of a long block leaves out the band groups it shares with granule 0.
    const bool shared = gr == 1 && gc->block_type != 2;
    const int32_t* scfsi = out.side->scfsi[ch];
    int bits = 0;
    for (int e = 0; e < gc->sfb_count && e < SFB_ENTRIES; ++e) {
        if (shared && e < 21 && scfsi[scfsi_group_of_band[e]]) continue;
        const int width = e < gc->slen_split ? slen1 : slen2;
        assert(fits(gc->scalefac[e], width));
        push(out, field(gc->scalefac[e]), width);
        bits += width;
    }
    return bits;
}

int pack_mpeg2_scalefactors(BitPacker& out, const GranuleCoding* gc) {
    int bits = 0, e = 0;
    for (int p = 0; p < 4; ++p) {
        const int width = gc->slen[p];
        const int count = gc->lsf_partition ? gc->lsf_partition[p] : 0;
        for (int k = 0; k < count && e < SFB_ENTRIES; ++k, ++e) {
            assert(fits(gc->scalefac[e], width));
            push(out, field(gc->scalefac[e]), width);
            bits += width;
        }
    }
    return bits;
}

}  // namespace

namespace {

int pack_pairs(BitPacker& out, int table, int start, int end, const GranuleCoding* gc) {
    if (table == 0 || start >= end) return 0;
    if (table == 14) table = 16;  // record 14 is costed as table 16 with its linbit
    if (table < 0 || table > 31 || table == 4) return 0;
    const HuffmanTable& h = huffman_tables[table];
    const bool escape = table >= 16;
    const int row = escape ? 16 : h.width_or_linbits;
    const int linbits = escape ? h.width_or_linbits : 0;
    const int32_t* q = gc->quantized;
    const float* s = gc->spectrum;
    int bits = 0;
    for (int i = start; i < end && i + 1 < 576; i += 2) {
        // Magnitudes are never negative in a well-formed record; keep a bad one in bounds.
        int x = q[i] > 0 ? q[i] : 0, y = q[i + 1] > 0 ? q[i + 1] : 0;
        uint32_t ext = 0;
        int ext_len = 0;
        int n = 0;
        if (escape) {
            int lx = 0, ly = 0;
            const bool ex = x >= 15, ey = y >= 15;
            if (ex) lx = x - 15, x = 15;
            if (ey) ly = y - 15, y = 15;
            if (ex) ext = uint32_t(lx), ext_len = linbits;
            if (x) ext = (ext << 1) | (s[i] < 0.0f ? 1u : 0u), ++ext_len, ++n;
            if (ey) ext = (ext << linbits) | uint32_t(ly), ext_len += linbits;
            if (y) ext = (ext << 1) | (s[i + 1] < 0.0f ? 1u : 0u), ++ext_len, ++n;
        } else {
            // A value the table cannot hold means a broken record; keep the reads in bounds.
            if (x >= row) x = row - 1;
            if (y >= row) y = row - 1;
            if (x) ext = s[i] < 0.0f ? 1u : 0u, ext_len = 1, ++n;
            if (y) ext = (ext << 1) | (s[i + 1] < 0.0f ? 1u : 0u), ++ext_len, ++n;
        }
        const int idx = x * row + y;
        const int code_len = h.lengths[idx] - n;
        // A code word is at most 19 bits and the rest at most 28: one push when both fit in 32.
        if (code_len + ext_len <= 32) {
            push(out, (uint32_t(h.codes[idx]) << ext_len) | ext, code_len + ext_len);
        } else {
            push(out, h.codes[idx], code_len);
            push(out, ext, ext_len);
        }
        bits += code_len + ext_len;
    }
    return bits;
}

int pack_count1(BitPacker& out, const GranuleCoding* gc) {
    const HuffmanTable& h = huffman_tables[32 + (gc->count1table_select ? 1 : 0)];
    const int32_t* q = gc->quantized;
    const float* s = gc->spectrum;
    int bits = 0;
    for (int i = gc->big_values; i < gc->count1_end && i + 3 < 576; i += 4) {
        int p = 0;
        uint32_t signs = 0;
        for (int k = 0; k < 4; ++k) {
            if (q[i + k] == 0) continue;
            p |= 8 >> k;
            signs = (signs << 1) | (s[i + k] < 0.0f ? 1u : 0u);
        }
        push(out, uint32_t(h.codes[p]) + signs, h.lengths[p]);
        bits += h.lengths[p];
    }
    return bits;
}

int pack_long_regions(BitPacker& out, const GranuleCoding* gc) {
    const int32_t* le = out.st->sfb_bounds.long_edges;
    const int bv = gc->big_values;
    const int i1 = gc->region0_count + 1;
    const int i2 = gc->region0_count + gc->region1_count + 2;
    int r1 = i1 >= 0 && i1 <= 22 ? le[i1] : 576;
    int r2 = i2 >= 0 && i2 <= 22 ? le[i2] : 576;
    if (r1 > bv) r1 = bv;
    if (r2 > bv) r2 = bv;
    int bits = pack_pairs(out, gc->table_select[0], 0, r1, gc);
    bits += pack_pairs(out, gc->table_select[1], r1, r2, gc);
    bits += pack_pairs(out, gc->table_select[2], r2, bv, gc);
    return bits;
}

int pack_short_regions(BitPacker& out, const GranuleCoding* gc) {
    const int bv = gc->big_values;
    int r1 = 3 * out.st->sfb_bounds.short_edges[3];
    if (r1 > bv) r1 = bv;
    int bits = pack_pairs(out, gc->table_select[0], 0, r1, gc);
    bits += pack_pairs(out, gc->table_select[1], r1, bv, gc);
    return bits;
}

}  // namespace

namespace {

// One piece packed on its own and handed over whole.
template <class Pack>
int write_packed(EncoderState* st, Pack pack) {
    BitPacker out{st, 0, 0, &st->side_info};
    const int bits = pack(out);
    flush(out);
    return bits;
}

}  // namespace

int write_pairs(EncoderState* st, int table, int start, int end, const GranuleCoding* gc) {
    return write_packed(st, [&](BitPacker& out) { return pack_pairs(out, table, start, end, gc); });
}

int write_count1(EncoderState* st, const GranuleCoding* gc) {
    return write_packed(st, [&](BitPacker& out) { return pack_count1(out, gc); });
}

int emit_main_data(EncoderState* st) { return emit_frame_main_data(st, &st->side_info); }

int emit_frame_main_data(EncoderState* st, const FrameSideInfo* side) {
    const bool mpeg1 = st->cfg.gr_per_frame == 2;
    int bits = 0;
    for (int gr = 0; gr < st->cfg.gr_per_frame; ++gr) {
        for (int ch = 0; ch < st->cfg.out_channels; ++ch) {
            const GranuleCoding* gc = &side->granules[gr][ch];
            BitPacker out{st, 0, 0, side};
            bits += mpeg1 ? pack_mpeg1_scalefactors(out, gc, gr, ch) : pack_mpeg2_scalefactors(out, gc);
            bits += gc->block_type == 2 ? pack_short_regions(out, gc) : pack_long_regions(out, gc);
            bits += pack_count1(out, gc);
            flush(out);
        }
    }
    return bits;
}
