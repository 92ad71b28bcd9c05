// Scalefactor transmission: length classes, MPEG-2 partitions, and the final reductions
// (zero bands, scalefac_scale, preflag, scfsi) after a granule's last quantization.
#pragma once
#include <cstdint>

struct EncoderState;
struct GranuleCoding;
struct FrameSideInfo;

// Bit widths of the two MPEG-1 scalefactor classes for scalefac_compress 0..15.
extern const int32_t scalefac_slen1[16];
extern const int32_t scalefac_slen2[16];

// 0 when the granule's scalefactors can be transmitted (scalefac_compress, part2_bits and for
// MPEG-2 slen and lsf_partition are then set), nonzero when some value is too large.
int scalefactor_bits(EncoderState* st, GranuleCoding* gc);
int mpeg1_scalefactor_bits(GranuleCoding* gc);
int mpeg2_scalefactor_bits(GranuleCoding* gc);
// After the final quantization of granule gr, channel ch; granule 0 before granule 1.
void finalize_scalefactors(EncoderState* st, int gr, int ch);
// Shares MPEG-1 granule 1 scalefactor groups with granule 0 where they agree.
void scfsi_decision(int ch, FrameSideInfo* side_info);
