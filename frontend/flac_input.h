// FLAC input through libFLAC's stream decoder: STREAMINFO for the format and length, Vorbis
// comments and pictures for the tags, and the decoded samples in left-justified 32-bit form.
#pragma once
#include <cstdint>
#include <cstdio>

#include "encoder/vorn.h"
#include "frontend/pcm_input.h"

struct FlacBridge;

// The stream stands just after the "fLaC" signature (the caller has read it). Reads the metadata,
// hands channels, rate and length (or unknown) to the handle, adds the tags to in->tags and sets
// in->flac. 1, or 0 after a message (unsupported or damaged; the caller closes the stream).
int open_flac_input(InputSource* in, EncoderParams* handle, FILE* stream, const char* name);
// Up to n samples per channel (n <= 1152), interleaved, into dest: samples per channel, 0 at the
// end, -1 after a message naming the file and how far it was decoded (a damaged, truncated or
// changed stream, or decoded audio whose MD5 differs from STREAMINFO's).
int read_flac_samples(FlacBridge* bridge, int32_t* dest, int n);
void delete_flac_bridge(FlacBridge* bridge);
