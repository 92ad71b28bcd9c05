// Early second granule: in the average-bitrate and first VBR loops a channel's second granule
// depends on its first only through the gain-search memory (where the last gain search ended and
// its next first step). The second granule's searches can start at once from the memory the frame
// began with, side by side with the first granule, in memory slot EARLY_SLOT + ch and half-step
// row EARLY_SLOT + ch. A gain search nearly always ends at the same gain whatever its start, so
// the result is then what the chain would have given; that is checked exactly, and a granule whose
// check fails is searched again in order. Only the first two gain searches of the granule can see
// the other memory (the third starts from where the second ended, with a step set by the first's
// end), so only those two are checked.
#pragma once
#include <cstdint>

#include "quantize/granule.h"

constexpr int EARLY_SLOT = 2;

// What an early granule's first two gain searches saw and left.
struct GainSearchLog {
    int32_t searches;             // gain searches run so far
    int32_t target_second;        // bits the second one aimed at
    int32_t step_second;          // the first step it began with
    GranuleCoding after_first;
    GranuleCoding before_second;
    GranuleCoding after_second;
    float power_before_second[576];
    int32_t flags_before_second[SFB_ENTRIES];
};

struct EarlyGranule {
    GranuleCoding start;    // the second granule before its searches, as the chain would begin it
    GranuleCoding check;    // the same after its first gain search from the chain's memory
    float power_3_4[576];   // working storage of the check
    int32_t checked;        // the check ran a gain search
    int32_t chain_start;    // the chain's memory after the first granule
    int32_t chain_step;
    GainSearchLog log;
};

// Records the gain searches of the calling thread into `log` (null: stops recording).
void gain_search_log_begin(GainSearchLog* log);
// Called by gain_search: before it begins and after it ends.
void gain_search_log_before(EncoderState* st, const GranuleCoding* gc, int target_bits, int step,
                            const float power_3_4[576]);
void gain_search_log_after(const GranuleCoding* gc);

// The per-channel records (two), allocated with the first use; null when out of memory.
EarlyGranule* early_granules(EncoderState* st);
// Whether the frame's second granules are searched early (two granules and a team to share them).
bool early_second_granules(const EncoderState* st);
// Before the searches: copies each channel's second granule into `start` and starts the early
// memory slots from the channels' memory.
void early_search_prepare(EncoderState* st, EarlyGranule* early);
// The frame's items (granule * 2 + channel) in the order the team's blocks take them: with two
// members each takes one granule of each channel, otherwise the (usually heavier) first channel's
// go first. Only the first 2 x channels are used.
void early_item_order(const EncoderState* st, int items[4]);
// The first granule's chain has ended: keeps the memory it left and readies `check` (a copy of
// `start` in the chain's half-step row); the loop then runs the granule's first gain search on it
// from that memory, as the chain would, and sets `checked`.
void early_granule_check_begin(EncoderState* st, EarlyGranule* e, int ch);
// After both chains: true when the early granule's result is the chain's; then the channel's
// memory is what the chain would have left. False: the memory is the first granule's, and the
// caller searches the second granule again from e->start.
bool early_granule_confirm(EncoderState* st, EarlyGranule* e, int ch);

// Tests: from now on every check fails (refuse true), so each early granule is searched again in
// order; and how many were since the last call of the first.
void early_granule_test_refuse(bool refuse);
long early_granule_test_refused();
