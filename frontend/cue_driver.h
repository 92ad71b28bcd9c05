// vorn --cue SHEET: the tracks of a disc image as the files of an album.
#pragma once
#include "frontend/encode_job.h"

// Checks the sheet against its files, then encodes every track into out_dir (beside the sheet
// when it is empty). Nothing is written when the check fails; a failure later removes every
// output of the run. Returns the exit code.
int run_cue(EncodeJob* job, const char* sheet_path, const char* out_dir);

// The same for a sheet already read (a batch reads its sheets before the jobs start).
struct CueSheet;
int run_cue_sheet(EncodeJob* job, const CueSheet& sheet, const char* out_dir);
