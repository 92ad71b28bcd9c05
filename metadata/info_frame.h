// The VBR/Info header frame: placeholder at stream start, seek table during encoding,
// the finished frame on request after the flush.
#pragma once
#include <cstddef>
#include <cstdint>

struct EncoderState;
struct EncoderParams;

constexpr int INFO_TOC_CAPACITY = 400;     // sampled seek points kept before the table halves
constexpr int INFO_TAG_MAX_FRAME = 2880;   // larger tag frames are not written

struct InfoTagState {
    int64_t toc_sum;            // kbps summed over every frame so far
    int32_t toc_seen;           // frames since the last stored entry
    int32_t toc_interval;       // frames per stored entry
    int32_t toc_count;          // entries stored in VbrFrames
    int32_t toc_capacity;       // 400 once VbrFrames exists
    int64_t* VbrFrames;         // sampled toc_sum values; allocated once per handle, info_tag_release frees it
    int32_t tag_frame_count;    // frames counted for the tag
    int32_t tag_frame_size;     // bytes of the tag frame
    // The music length and CRC (audio bytes handed to the caller) are counted by the bit writer
    // into bs.music_length and bs.music_crc; each reserve restarts them.
};

// Reserves the placeholder frame in the bitstream. 0, or -1 when the seek table cannot be allocated
// or the placeholder cannot be placed; either failure, and a frame too small or too large for the
// tag, switches the tag off (write_vbr_tag = 0).
int info_tag_reserve(EncoderParams* handle);

// Counts one encoded frame (after its bitrate index is fixed) into the seek table.
void info_tag_add_frame(EncoderState* st);

// Frees the seek table (enc_close).
void info_tag_release(EncoderState* st);
