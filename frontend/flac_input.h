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
// Bits per sample of the open stream (STREAMINFO's), 0 without one.
unsigned flac_bits_per_sample(const FlacBridge* bridge);

// Some taggers put an ID3v2 tag in front of "fLaC". The stream stands after the input's first four
// bytes, `first` ("ID3" and the tag's major version): the tag is read within its stated size and the
// file's, "fLaC" must follow, and the stream is opened as open_flac_input does. The tag becomes part
// of in->tags: carried whole when the FLAC stream has no Vorbis comments or pictures, else its
// fields fill only what the Vorbis comments (and its pictures what the PICTURE blocks) leave out.
// 1, or 0 after a message (no FLAC stream behind the tag, a tag past the end, damage).
int open_id3_tagged_flac(InputSource* in, EncoderParams* handle, FILE* stream, const unsigned char first[4],
                         const char* name);
