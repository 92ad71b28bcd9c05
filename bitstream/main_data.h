// Main data of a frame: scalefactors and Huffman-coded spectra, written through put_bits.
#pragma once

struct EncoderState;
struct GranuleCoding;

// Writes the main data of every granule and channel of the current frame (side_info) and
// returns the bits written. Expects table_select 14 already replaced by 16 (the side-information
// writer does that), though a 14 is coded as table 16 here as well.
int emit_main_data(EncoderState* st);
// Big-values pairs [start, end) of the granule with one table; bits written.
int write_pairs(EncoderState* st, int table, int start, int end, const GranuleCoding* gc);
int write_count1(EncoderState* st, const GranuleCoding* gc);
