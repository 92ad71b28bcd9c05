// Masking spread of the psychoacoustic model per instruction set: partition energies and peaks,
// tonality, and every partition's mask spread over its neighbours by the nonlinear addition.
//
// The vector forms run the chains of several partitions side by side, one partition per lane,
// with the scalar form's operations in each lane; their results are bit for bit those of
// masking_spread_baseline, which the tests hold them to.
#pragma once
#include <cstdint>

struct PartitionLayout;

// Writes eb (energy), mx (peak line) and ecb (spread mask) of partitions 0 .. part_count - 1 and
// avg_mask, the tonality correction applied to each partition's mask.
using MaskingSpreadKernel = void (*)(const PartitionLayout* layout, const float* energy, float* eb,
                                     float* mx, float* ecb, float* avg_mask);
void masking_spread_baseline(const PartitionLayout* layout, const float* energy, float* eb, float* mx,
                             float* ecb, float* avg_mask);

// Floors of the partition thresholds thr (the spread masks after the pre-echo limits): capped by
// the peak line, lowered by the layout's lowering times mask_lower, never above the energy; eb
// and thr are cleared from part_count to 64.
using MaskingFloorsKernel = void (*)(const PartitionLayout* layout, float* eb, const float* mx,
                                     const float* avg_mask, float mask_lower, float* thr);
void masking_floors_baseline(const PartitionLayout* layout, float* eb, const float* mx, const float* avg_mask,
                             float mask_lower, float* thr);

// Tables of the spread, shared by every form (psy_model.cpp).
// Weight of a masker by its tonality index: tonal maskers mask less.
extern const float spread_tonality_weight[9];
// Neighbourhood (in partitions) within which masks add nonlinearly, by tonality index.
extern const int32_t spread_neighbourhood[9];
// Boost of the nonlinear addition by the ratio of the two masks, 16 steps per decade.
extern const float spread_boost[10];
// Energy eb, peak line mx and mean line energy av of each partition, line by line in order.
void partition_energies(const PartitionLayout* layout, const float* energy, float* eb, float* mx, float* av);
// Tonality index of partition b (partition_tonality for one partition), for the vector forms' edges.
int32_t partition_tonality_at(const PartitionLayout* layout, const float* av, const float* mx, int b);

#if defined(__x86_64__) || defined(_M_X64)
void masking_spread_sse2(const PartitionLayout* layout, const float* energy, float* eb, float* mx,
                         float* ecb, float* avg_mask);
void masking_spread_avx2(const PartitionLayout* layout, const float* energy, float* eb, float* mx,
                         float* ecb, float* avg_mask);
void masking_spread_avx512(const PartitionLayout* layout, const float* energy, float* eb, float* mx,
                           float* ecb, float* avg_mask);
void masking_floors_sse2(const PartitionLayout* layout, float* eb, const float* mx, const float* avg_mask,
                         float mask_lower, float* thr);
void masking_floors_avx2(const PartitionLayout* layout, float* eb, const float* mx, const float* avg_mask,
                         float mask_lower, float* thr);
void masking_floors_avx512(const PartitionLayout* layout, float* eb, const float* mx, const float* avg_mask,
                           float mask_lower, float* thr);
#endif

struct EncoderState;
// Installs the most capable spread and floors the state's cpu_features (and the path limit) allow
// into st->psy (simd_dispatch.cpp).
void select_masking_spread_kernel(EncoderState* st);
