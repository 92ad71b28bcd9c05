// An album (--album): every file its own stream that a player trims to exactly its samples, the
// files joining without a seam, and the album's ReplayGain in every file.
#pragma once
#include "frontend/encode_job.h"

// Checks every input first (readable, one rate and channel count; a refusal names the file and
// nothing is written), then encodes the files in order on the job's handle. Outputs go to
// out_dir (beside each input when it is empty) and are completed only at the end, once the Info
// frame of each one carries the album gain. Returns the exit code: 0, or 1 with the failing file
// named, or the negative result of a refused encoder set-up.
int run_album(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], int count, const char* out_dir);
// True when the file opens as audio VORN reads (nothing is printed).
bool album_input_readable(EncodeJob* job, const char* name);
// The same with the outputs named by the caller.
int run_album_files(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], const char (*outputs)[JOB_PATH_BYTES],
                    int count);
