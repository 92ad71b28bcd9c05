// A gapless sequence (--nogap): several inputs through one encoder, each file's tail carried
// into the next one's start.
#pragma once
#include "frontend/encode_job.h"

// Checks every input before any output is written (files that cannot be opened, are not audio
// or differ in rate or channel count from the first one are named and skipped), refuses output
// names that two inputs would share or that would overwrite an input, then encodes the rest on
// the job's handle. Outputs go to out_dir (beside each input when it is empty). Returns the exit
// code: 0 when every file was encoded completely, else 1 (each failure named), or the negative
// result of a refused encoder set-up.
int run_gapless(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], int count, const char* out_dir);
