// One encode job: everything the front end keeps while one input becomes one output. A single
// run, a gapless sequence and a batch each drive the same per-file path with their own records,
// so several jobs can run on threads of one process, each with its own encoder handle.
#pragma once
#include <atomic>
#include <cstdint>

#include "encoder/vorn.h"
#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/pcm_input.h"

constexpr int JOB_OUTPUT_BUFFER_BYTES = 147456;
constexpr int JOB_PATH_BYTES = FRONTEND_PATH_CHARS + 1;

struct EncodeJob {
    FrontEndOptions options;  // the job's copy of the parsed settings
    EncoderParams* handle;    // the job's encoder; not owned by the record
    InputSource input;
    ProgressDisplay display;  // banner, progress table and histogram of a single run
    char input_name[JOB_PATH_BYTES];
    char output_name[JOB_PATH_BYTES];
    // Published for a display on another thread: samples per channel taken in so far, and
    // the total the input announces (0 when unknown).
    std::atomic<int64_t> samples_done;
    std::atomic<int64_t> samples_total;
    std::atomic<int32_t> input_rate;
    std::atomic<int64_t> samples_encoded;  // over every file encoded since encode_job_init  // of the open input, 0 before it is known
    // Album: this file's stream ends with the next file's first samples instead of silence.
    int32_t album_member;
    const int32_t* album_next[2];
    int32_t album_next_count;
    int64_t tag_bytes;  // the ID3v2 tag encode_file wrote: the Info frame follows it
    unsigned char* kept_tag;  // album: the file's final ID3v2 tag as written (malloc'd), for later changes
    size_t kept_tag_size;
    double track_peak;  // largest sample of the file as encoded (after the scale), 1.0 = full scale
    int32_t samples[2][INPUT_FRAME_MAX];
    unsigned char mp3[JOB_OUTPUT_BUFFER_BYTES];
    unsigned char info_frame[JOB_OUTPUT_BUFFER_BYTES];
};

// Sets a job up with its own copy of the settings, on the given handle. Nothing is opened.
void encode_job_init(EncodeJob* job, const FrontEndOptions* settings, EncoderParams* handle);
// Closes whatever input the job still has open.
void encode_job_release(EncodeJob* job);
