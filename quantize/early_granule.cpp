/*
 * Decides whether a granule searched out of turn came out byte for byte as the chain would have
 * made it, and repairs the gain-search memory to match. The early search logs its first two gain
 * searches through a per-thread pointer, while the check repeats the first from the memory the
 * first granule left. Preparation must precede both searches, the check must follow the first
 * granule, and confirmation needs both finished.
 */
#include "quantize/early_granule.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "encoder/state.h"
#include "quantize/omp_workers.h"
#include "quantize/quantize.h"

namespace {

// Per thread, so channels searched side by side fill separate logs and a check's own searches go
// unrecorded.
thread_local GainSearchLog* current_log = nullptr;
std::atomic<bool> refuse_all{false};
std::atomic<long> refused{0};

// Equal records; the early one works in its own half-step row.
bool same_granule(GranuleCoding* early, const GranuleCoding* chain) {
    const int32_t row = early->flag_row;
    early->flag_row = chain->flag_row;
    const bool same = std::memcmp(early, chain, sizeof *early) == 0;
    early->flag_row = row;
    return same;
}

}  // namespace

void gain_search_log_begin(GainSearchLog* log) {
    if (log) log->searches = 0;
    current_log = log;
}

void gain_search_log_before(EncoderState* st, const GranuleCoding* gc, int target_bits, int step,
                            const float power_3_4[576]) {
    GainSearchLog* log = current_log;
    // A count of 1 means one search has ended and the second is about to begin.
    if (log == nullptr || log->searches != 1) return;
    log->before_second = *gc;
    log->target_second = target_bits;
    log->step_second = step;
    std::memcpy(log->power_before_second, power_3_4, sizeof log->power_before_second);
    // The half-step flags live outside the granule record, so copying the record alone could not
    // replay the search.
    std::memcpy(log->flags_before_second, half_step_row(st, gc), sizeof log->flags_before_second);
}

void gain_search_log_after(const GranuleCoding* gc) {
    GainSearchLog* log = current_log;
    if (log == nullptr) return;
    if (log->searches == 0) log->after_first = *gc;
    if (log->searches == 1) log->after_second = *gc;
    log->searches++;
}

EarlyGranule* early_granules(EncoderState* st) {
    if (st->quant.early_granules == nullptr)
        st->quant.early_granules = static_cast<EarlyGranule*>(std::calloc(2, sizeof(EarlyGranule)));
    return st->quant.early_granules;
}

bool early_second_granules(const EncoderState* st) {
    // Without a helper of the team's own the members are the analysis workers, busy with their own
    // jobs much of the time: the extra checks then cost more than the finer split gains.
    return st->cfg.gr_per_frame == 2 && worker_team_size(st->pipeline.team) > 1 &&
           worker_team_width(st->pipeline.team) > 2;
}

void early_item_order(const EncoderState* st, int items[4]) {
    // Split in halves, 0, 3 | 2, 1 gives one member granule 0 of channel 0 and granule 1 of
    // channel 1. Mono must use the other order: its first two items, 0 and 2, are both channel 0.
    static const int two[4] = {0, 3, 2, 1}, more[4] = {0, 2, 1, 3};
    const bool pairs = st->cfg.out_channels == 2 && worker_team_width(st->pipeline.team) == 2;
    for (int i = 0; i < 4; ++i) items[i] = pairs ? two[i] : more[i];
}

// Must run before any search of the round, which would change both the granules and the memory
// copied here.
void early_search_prepare(EncoderState* st, EarlyGranule* early) {
    for (int ch = 0; ch < st->cfg.out_channels; ++ch) {
        early[ch].start = st->side_info.granules[1][ch];
        early[ch].log.searches = 0;
        st->quant.gain_search_start[EARLY_SLOT + ch] = st->quant.gain_search_start[ch];
        st->quant.gain_search_step[EARLY_SLOT + ch] = st->quant.gain_search_step[ch];
    }
}

void early_granule_check_begin(EncoderState* st, EarlyGranule* e, int ch) {
    // Saved because the check's own search moves this slot on, and a refusal has to return to it.
    e->chain_start = st->quant.gain_search_start[ch];
    e->chain_step = st->quant.gain_search_step[ch];
    e->check = e->start;
    e->check.flag_row = ch;
    e->checked = 0;
}

bool early_granule_confirm(EncoderState* st, EarlyGranule* e, int ch) {
    QuantizerState& q = st->quant;
    const int slot = EARLY_SLOT + ch;
    GainSearchLog& log = e->log;
    // Both sides must agree on whether the granule was searched at all; with no search on either,
    // the memory stays as the first granule left it.
    bool same = e->checked ? log.searches > 0 : log.searches == 0;
    // The check left the chain's memory after the granule's first gain search.
    if (same && log.searches > 0) same = same_granule(&e->check, &log.after_first);
    if (same && log.searches > 1 && q.gain_search_step[ch] != log.step_second) {
        // The second search began with another first step: redone with the chain's.
        const int final_start = q.gain_search_start[slot], final_step = q.gain_search_step[slot];
        GranuleCoding& w = e->check;
        w = log.before_second;
        std::memcpy(e->power_3_4, log.power_before_second, sizeof e->power_3_4);
        std::memcpy(half_step_row(st, &w), log.flags_before_second, sizeof log.flags_before_second);
        q.gain_search_start[slot] = q.gain_search_start[ch];
        q.gain_search_step[slot] = q.gain_search_step[ch];
        gain_search(st, &w, log.target_second, slot, e->power_3_4);
        // Both records carry the early row number, so a plain compare will do.
        same = std::memcmp(&w, &log.after_second, sizeof w) == 0;
        q.gain_search_start[slot] = final_start;
        q.gain_search_step[slot] = final_step;
    }
    // Placed after the real checks, so a forced refusal still exercises them.
    if (refuse_all.load(std::memory_order_relaxed)) {
        same = false;
        refused.fetch_add(1, std::memory_order_relaxed);
    }
    if (!same) {
        q.gain_search_start[ch] = e->chain_start;
        q.gain_search_step[ch] = e->chain_step;
        return false;
    }
    // After one search the check's memory is the chain's; after two or more the early one's is.
    if (log.searches > 1) {
        q.gain_search_start[ch] = q.gain_search_start[slot];
        q.gain_search_step[ch] = q.gain_search_step[slot];
    }
    return true;
}

void early_granule_test_refuse(bool refuse) {
    refuse_all.store(refuse);
    refused.store(0);
}

// Includes granules whose check would have failed anyway.
long early_granule_test_refused() { return refused.load(); }
