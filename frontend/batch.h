// Batch encoding (--batch): every readable file below the named files and directories, each
// encoded as a single run of the same options would encode it, several at once.
#pragma once
#include "encoder/vorn.h"
#include "frontend/encode_job.h"

// Plans the files (walking directories, naming outputs beside the inputs or mirrored below
// out_dir, refusing names two inputs would share, skipping outputs that are newer with
// --skip-existing), encodes them on options->jobs threads, each job on its own copy of the
// settings handle, and prints a summary. Returns 0 when every file was encoded or skipped,
// else 1.
int run_batch(EncoderParams* settings_handle, const FrontEndOptions* options, const char (*names)[JOB_PATH_BYTES],
              int count, const char* out_dir);

// True for the names a batch takes from a directory: the extensions of the audio VORN reads.
bool batch_takes_name(const char* name);
