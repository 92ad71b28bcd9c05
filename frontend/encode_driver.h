// Program entry and the encode driver: the run order from the arguments to the exit code, and
// the per-file path every kind of run drives with its own job record.
#pragma once
#include "encoder/vorn.h"
#include "frontend/encode_job.h"
#include "frontend/output_file.h"

// Process entry after the arguments are UTF-8: console, one encoder handle, the run.
int process_entry(int argc, char** argv);

// The whole front-end run on a fresh handle; returns the exit code.
int run_frontend(EncoderParams* handle, int argc, char** argv);

// Same-name check, the input (its kind decided by the job's settings), then the same-file
// check; the job's input is open on true (messages printed on false).
bool open_job_input(EncodeJob* job, const char* input, const char* output);
// Opens the output of the job; false after "Can't init outfile".
bool open_job_output(EncodeJob* job, OutputFile* out, const char* output);

// One input to one output on the job's handle, from opening to the finished file, as a single
// run does it (decode mode included). Returns the exit code of that run.
int encode_single(EncodeJob* job, const char* input, const char* output);

// Encodes the job's open input into out: 0 on success, 1 on failure.
int encode_file(EncodeJob* job, OutputFile* out, int more_files_follow);

// Writes the ID3v2 tag of size bytes again at the start of a regular output, now with the settled
// gapless figures: 0 (also for a pipe), -1 on failure (message printed).
int rewrite_id3v2_tag(EncodeJob* job, OutputFile* out, size_t size);

// The printed gain line ("ReplayGain: -1.9dB"), with the warning when the header cannot hold it.
void print_gain_line(const char* label, int tenths);

// Writes the finished VBR/Info frame at offset: its size, 0 when there is none, -1 on failure.
int rewrite_info_frame(EncodeJob* job, OutputFile* out, long offset);

// Completes the output when result is 0, else removes it; a failure to complete is a write
// error (printed unless already reported). Returns the result. When only the input was damaged,
// the output is completed all the same (finished with what came before) and the run still fails.
int finish_output(OutputFile* out, int result, bool decoding, bool damaged_input);
