// Quality levels and presets: tuned parameter sets chosen by VBR level or target bitrate.
#pragma once

struct EncoderParams;

// Preset dispatch. overwrite != 0 replaces parameters (enc_set_preset); overwrite == 0 fills in
// only parameters that still hold their not-set value (parameter resolution). Returns the
// dispatch result (the preset number applied, or n when nothing applies).
int run_preset(EncoderParams* handle, int n, int overwrite);
// VBR preset of level 0..9, interpolated towards level + 1 by the fractional VBR quality.
void set_vbr_level_preset(EncoderParams* handle, int level, int overwrite);
// Average-bitrate preset for kbps (row nearest to it); switches to ABR and returns kbps.
int set_abr_rate_preset(EncoderParams* handle, int kbps, int overwrite);
// Quantizer search effort from the quality level, into the resolved configuration.
void apply_quality_level(EncoderParams* handle);
