// CUE sheets: reading and checking a sheet (cue_sheet.cpp), and planning the tracks of its disc
// image — their sample spans, output names and tag values (cue_plan.cpp).
// Failures are returned as a message (UTF-8, no trailing line feed) that names the line or track.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// CD frames per second; INDEX times count in these.
constexpr int CUE_FRAMES_PER_SECOND = 75;
// Bytes read from a sheet at most: real sheets are a few kilobytes.
constexpr long CUE_SHEET_MAX_BYTES = 1 << 20;

struct CueIndex {
    int number;   // 0 … 99
    long frames;  // position in its file, in CD frames
    int file;     // index into CueSheet::files
    int line;
};

// Values that may stand at disc level (before the first TRACK) or at track level.
struct CueFields {
    std::string title, performer, songwriter;
    std::string date, genre, comment;
    std::string replaygain_track_gain, replaygain_track_peak;
    std::string replaygain_album_gain, replaygain_album_peak;
};

struct CueTrack {
    int number = 0;  // 1 … 99, increasing through the sheet
    int line = 0;
    bool audio = false;  // TRACK type AUDIO
    std::vector<CueIndex> indices;  // in sheet order; numbers increase
    CueFields fields;
    std::string isrc;
};

struct CueFile {
    std::string name;  // as the sheet writes it
    std::string path;  // resolved beside the sheet
    int line;
};

struct CueSheet {
    std::string path;
    bool converted_from_1252 = false;  // the sheet was not UTF-8
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
    CueFields disc;
    std::string catalog;
};

// The sheet's text as UTF-8: a byte-order mark is dropped; text that is not UTF-8 is taken as
// Windows-1252 and converted. False (with the message) for a NUL byte or bad UTF-8 after a mark.
bool cue_text_to_utf8(const std::string& bytes, std::string* text, bool* converted, std::string* error);

// Parses a sheet's UTF-8 text. The structure is checked line by line (each fault names its
// line) and the sheet must also pass libcue without a complaint; the two readings must agree.
// FILE entries are resolved against `sheet_dir` (empty: the current directory) and must stay
// inside it; whether they exist is checked by cue_check_files.
bool cue_parse_text(const std::string& text, const std::string& sheet_dir, CueSheet* sheet, std::string* error);

// Reads, converts and parses the sheet at `path`.
bool cue_read_sheet(const char* path, CueSheet* sheet, std::string* error);

// Every FILE opens for reading and is a regular file.
bool cue_check_files(const CueSheet& sheet, std::string* error);

// What the reader found in one FILE.
struct CueFileAudio {
    int rate;
    int channels;
    int64_t samples;
};

// A stretch of one file: `count` samples from sample `start`.
struct CueSpanPiece {
    int file;
    int64_t start;
    int64_t count;
};

// One tag value, named as Vorbis comments name them (TITLE, ARTIST, ALBUMARTIST, ALBUM,
// TRACKNUMBER, TRACKTOTAL, COMPOSER, ISRC, DATE, GENRE, COMMENT, REPLAYGAIN_*, CATALOGNUMBER):
// the neutral form the input readers deliver their tags in.
struct CueTag {
    std::string name;
    std::string value;
};

struct CuePlannedTrack {
    int number = 0;          // the sheet's number; 0 for the hidden track
    int64_t start = 0, end = 0;     // samples on the disc: the files one after another
    std::string file_name;   // "NN - Title.mp3", without a directory
    std::vector<CueTag> tags;
};

struct CuePlan {
    int rate = 0, channels = 0;
    std::vector<int64_t> file_start;  // where each file begins on the disc
    int64_t total = 0;                // samples of all files
    int64_t lead_in = 0;               // samples before track 1's INDEX 01
    std::vector<CuePlannedTrack> tracks;  // the hidden track first, when there is one
};

// CD frames to samples at `rate`; false when the position does not fall on a sample.
bool cue_frames_to_samples(long frames, int rate, int64_t* samples);

// Lays the tracks out on the files (one CueFileAudio per FILE, in order): boundaries at INDEX 01,
// the INDEX 00 gap with the track before, the last track to the end of the last file. Refuses
// files that differ in rate or channels, indices past the end of their file or going backwards,
// and boundaries off the sample grid. The hidden track is not planned here.
bool cue_plan_tracks(const CueSheet& sheet, const std::vector<CueFileAudio>& audio, bool windows_names,
                     CuePlan* plan, std::string* error);

// Puts the audio before track 1's INDEX 01 first as track 00, "Hidden track" (when the caller
// found it is not digital silence). Nothing happens when there is no such audio.
void cue_plan_add_hidden_track(const CueSheet& sheet, bool windows_names, CuePlan* plan);

// The pieces of files that hold disc samples [start, end).
std::vector<CueSpanPiece> cue_span_pieces(const CuePlan& plan, int64_t start, int64_t end);

// "NN - Title.mp3" ("NN - Track NN.mp3" without a title); "/" becomes "-", and with
// `windows_names` also \ : * ? " < > | and control characters. The name stays within 255 bytes.
std::string cue_track_file_name(int number, const std::string& title, bool windows_names);

// The tag values of a track, sheet values only, in a fixed order.
std::vector<CueTag> cue_track_tags(const CueSheet& sheet, int track_index, bool hidden);

// One audio file at a time, as the program's input readers deliver it.
struct CueSampleSource {
    void* context;
    // 0, or -1 with the reason in `error`.
    int (*open)(void* context, int file, std::string* error);
    // Up to `max` samples per channel, never more (mono: right is zeros), 0 at the end, negative
    // on a read error.
    int (*read)(void* context, int32_t* left, int32_t* right, int max);
    void (*close)(void* context);
};

// The files of a plan read as one line of samples.
struct CueDiscReader {
    const CuePlan* plan = nullptr;
    const CueSheet* sheet = nullptr;
    CueSampleSource source{};
    int file = -1;          // the open file, -1 for none
    int64_t file_pos = 0;   // samples delivered from it
    int64_t disc_pos = 0;   // the next sample on the disc line
};

void cue_disc_open(CueDiscReader* reader, const CueSheet* sheet, const CuePlan* plan, CueSampleSource source);
// Up to `max` samples per channel from the disc line, never more than a file holds and never
// across a file boundary in one call; 0 at the end of the disc; -1 with the message when a file
// cannot be opened, fails to read, or ends before the length it was planned with.
int cue_disc_read(CueDiscReader* reader, int32_t* left, int32_t* right, int max, std::string* error);
// Moves to disc sample `pos` (reading forward; from the file's start again when going back).
int cue_disc_seek(CueDiscReader* reader, int64_t pos, std::string* error);
void cue_disc_close(CueDiscReader* reader);

// Whether the `count` samples from `pos` are all zero; -1 with the message on a read error.
int cue_disc_span_silent(CueDiscReader* reader, int64_t pos, int64_t count, std::string* error);

// ---- the program's input readers under a sheet (cue_input.cpp) ----
struct FrontEndOptions;
struct CueFileReader;
struct TagSet;

// Opens every FILE with the input readers and takes its rate, channels and length (the part of a
// WAVE file's data chunk that is really there), and, when `tags` is given, the tags it carries
// that hold for every track: its album's fields and pictures, not the ones of one recording
// (TITLE, TRACKNUMBER, ISRC, REPLAYGAIN_TRACK_*, MUSICBRAINZ_TRACKID, LYRICS, ...). The caller
// releases them with tag_set_release. -1 with the message (naming the line) when
// one cannot be read or has no known length.
int cue_probe_files(const CueSheet& sheet, const FrontEndOptions& settings, std::vector<CueFileAudio>* audio,
                    std::vector<TagSet>* tags, std::string* error);

// A reader of the sheet's files with the run's settings (each file's kind from its name unless
// one was forced), for a CueDiscReader. Null when memory runs out.
CueFileReader* cue_file_reader_new(const CueSheet* sheet, const FrontEndOptions* settings);
void cue_file_reader_free(CueFileReader* reader);
CueSampleSource cue_file_source(CueFileReader* reader);
