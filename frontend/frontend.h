// Front-end settings shared by the driver, the option parser, the input readers and the console.
#pragma once
#include <cstdint>

enum InputKind : int32_t {
    INPUT_UNKNOWN = 0,
    INPUT_RAW = 1,
    INPUT_WAVE = 2,
    INPUT_AIFF = 3,
    INPUT_MP1 = 4,
    INPUT_MP2 = 5,
    INPUT_MP3 = 6,
    INPUT_MPEG_ANY = 7,
    INPUT_OGG = 8,
    INPUT_FLAC = 9,
};

// Text buffers of the front end hold this many characters plus a terminating NUL.
constexpr int FRONTEND_PATH_CHARS = 1024;
// Files a gapless sequence may name.
constexpr int NOGAP_CAPACITY = 200;
// Names a batch may list (files or directories): as many as the merged words can hold.
constexpr int BATCH_NAME_CAPACITY = 512;

struct FrontEndOptions {
    int32_t input_kind;
    int32_t raw_bits;
    int32_t raw_signed;
    int32_t raw_big_endian;
    int32_t swap_bytes;
    int32_t swap_channels;
    int32_t input_rate_override;
    int32_t ignore_length;
    int32_t flush_output;
    int32_t verbosity;
    int32_t show_histogram;
    float display_interval;
    int32_t mp3_delay;
    int32_t mp3_delay_set;
    int32_t no_wave_header;
    int32_t no_tag_copy;  // write only the command line's tags, none carried from the input
    int32_t replaygain_tags;  // also write the ReplayGain analysis as TXXX frames
    int32_t bitrate_asked;  // kbps given with -b, 0 when none: compared with the bitrate used
    int32_t max_bitrate_asked;  // the same for -B and --vbr-max
    int32_t album_mode;  // the listed files are encoded as one album
    int32_t cue_mode;  // the input is a CUE sheet whose tracks are encoded as an album
    int32_t out_dir_given;  // --out-dir named where outputs go: it is made when missing
    // Settings of a batch run (--batch, --jobs, --skip-existing); a job ignores them.
    int32_t batch_mode;
    int32_t jobs;  // files encoded at once; 0 = one per online processor
    int32_t skip_existing;
};

// Zero the record, then store its load-time defaults. The parser fills one record per run;
// every encode job works on its own copy.
void frontend_options_defaults(FrontEndOptions* o);
