// Internal helpers of the sample intake shared with the rest of the library.
#pragma once

struct EncoderState;

// Samples in the frame buffer before the first frame: the buffer starts with this much silence.
constexpr int INTAKE_START_FILL = 528;
// Initial (and restart) value of the samples-to-encode counter.
constexpr int INTAKE_START_SAMPLES = 1728;
constexpr int ENCODER_DELAY = 576;
// Samples a Layer III decoder's synthesis adds in front of the signal.
constexpr int DECODER_DELAY = 529;

// True when the input rate lies outside 0.05 % of the output rate, so the intake resamples.
bool needs_resampling(const EncoderState* st);
