// Output bit buffer, header ring and frame formatting.
#pragma once
#include <cstdint>

struct EncoderState;
struct EncoderConfig;
struct FrameSideInfo;

constexpr int MAX_HEADER_BUF = 256;           // pending header blocks in the ring
constexpr int HEADER_SLOT_BYTES = 40;         // header + CRC + side information, at most 38 used
constexpr int BIT_BUFFER_BYTES = 147456;      // initial size of the output byte buffer
constexpr int BIT_BUFFER_MAX_BYTES = 1 << 27; // tags may grow the buffer up to this size
constexpr int STREAM_BITS_WRAP = 1000000000;  // the stream bit counter restarts above this

struct HeaderSlot {
    int32_t write_timing;  // stream bit position at which this frame's header must start
    int32_t bit_pos;       // write position in `bytes` while the block is being built
    unsigned char bytes[HEADER_SLOT_BYTES];
};

struct BitstreamState {
    unsigned char* out_buffer;  // zero-filled when allocated
    int32_t out_buffer_size;
    int32_t total_bits;         // bits written since initialisation or the last counter wrap
    int32_t byte_index;         // byte being filled; -1 when the buffer is empty
    int32_t bits_free;          // bits still free in that byte; 0 when the buffer is empty
    int32_t ancillary_bit;      // next alternating ancillary bit, carried across frames and files
    int32_t overflowed;         // the writer ran out of buffer: bits were dropped, the stream is lost

    HeaderSlot header[MAX_HEADER_BUF];
    int32_t header_read;        // oldest slot not yet spliced into the stream
    int32_t header_write;       // slot the next frame's header goes into

    // Music accounting of the Info tag: audio bytes handed to the caller and their CRC.
    // Kept here until the Info tag state carries them.
    uint32_t music_length;
    uint16_t music_crc;
};

// ---- output bit buffer ----
int init_bit_buffer(EncoderState* st);  // 0, or -2 when the buffer cannot be allocated
void free_bit_buffer(EncoderState* st);
void put_bits(EncoderState* st, uint32_t value, int nbits);
// Bytes without header insertion (tags, the Info frame placeholder); pending headers move
// behind them. The buffer grows for a large tag. 0, or -1 when the bytes cannot be placed
// (too large) and -2 when the buffer cannot grow; both are reported and nothing is written.
int append_filler_bytes(EncoderState* st, int value, int count);
void drain_into_ancillary(EncoderState* st, int nbits);
int compute_flush_bits(EncoderState* st);
// The same for a stream whose last frame has `last_frame_bits`.
int compute_flush_bits_after(EncoderState* st, int last_frame_bits);
void finish_bitstream(EncoderState* st);
// Bytes moved to dest, 0 when none are buffered, -1 when dest_size is too small (nothing moved)
// or when the buffer once overflowed (bits were dropped; the stream cannot be recovered).
int copy_frame_bytes(EncoderState* st, unsigned char* dest, int dest_size, int count_as_music);
// Drops every finished byte (frames that only served to prime the analysis).
void discard_frame_bytes(EncoderState* st);

// ---- frame header, side information and the frame driver ----
// One frame as its writer reads it. `side` is the encoder's side information, or a copy of it when
// the frame is written while the next one is coded.
struct FrameToWrite {
    FrameSideInfo* side;
    int32_t main_data_begin;  // where the frame's main data begins, as its side information says
    int32_t bitrate_index;
    int32_t padding_bit;
    int32_t mode_extension;
    int32_t reservoir_bits;   // the reservoir the rate loop left: the bits the stream must leave pending
};

int frame_bits(const EncoderState* st);
int max_frame_buffer_bits(const EncoderConfig* cfg, int constraint);
void write_header_bits(EncoderState* st, uint32_t value, int nbits);
void build_side_info(EncoderState* st, int bits_per_frame);
void build_frame_side_info(EncoderState* st, const FrameToWrite* f, int bits_per_frame);
int crc16_step(int byte, int crc);
void compute_header_crc(const EncoderState* st, unsigned char* frame_bytes);
// The current frame: settle_frame, then write_frame.
int format_frame(EncoderState* st);
// What writing the current frame changes in the encoder (table 14 coded as 16, where the next
// frame's main data begins, the reservoir check), done without writing it; describes the frame in
// `f`, reading the encoder's side information.
void settle_frame(EncoderState* st, FrameToWrite* f);
// Writes a settled frame into the bit buffer: header, side information and main data.
void write_frame(EncoderState* st, const FrameToWrite* f);

// Padding decision of one CBR frame: advances `padding_lag` and sets `padding_bit`, which it returns.
int choose_padding_bit(EncoderState* st);

// Main data of one frame (scalefactors and Huffman codes) through put_bits; returns its bits.
int emit_main_data(EncoderState* st);
int emit_frame_main_data(EncoderState* st, const FrameSideInfo* side);


