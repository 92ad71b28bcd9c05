// The fixed order of work for one frame: priming, padding, psychoacoustics, hearing-threshold
// adjustment, filterbank, stereo decision, entropy smoothing, rate control, formatting, copy-out,
// seek table and statistics.
#include "analysis/frame_encoder.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_worker.h"
#include "analysis/filterbank.h"
#include "analysis/psy_model.h"
#include "bitstream/bitstream.h"
#include "encoder/messages.h"
#include "encoder/state.h"
#include "metadata/replaygain.h"
#include "quantize/omp_workers.h"
#include "quantize/quantize.h"
#include "quantize/rate_loops.h"

namespace {

constexpr int SCRATCH_SAMPLES = 286 + 576 * 3;

}  // namespace

namespace {

// Silence before the stream, then the first samples: the filterbank history then holds the
// analysis of the 576 samples that precede the first granule. The spectra are thrown away.
void prime_history(EncoderState* st, const float* const samples[2], float spectrum[2][2][576]) {
    const EncoderConfig& cfg = st->cfg;
    st->frame_init_done = 1;
    static thread_local float scratch[2][SCRATCH_SAMPLES];
    const int lead = 576 * cfg.gr_per_frame;
    const int total = 286 + 576 * (1 + cfg.gr_per_frame);
    for (int ch = 0; ch < cfg.out_channels; ch++) {
        std::memset(scratch[ch], 0, sizeof scratch[ch]);
        std::memcpy(scratch[ch] + lead, samples[ch], sizeof(float) * static_cast<size_t>(total - lead));
    }
    const int short_blocks[2][2] = {{2, 2}, {2, 2}};
    filterbank_mdct_blocks(st, scratch[0], scratch[1], short_blocks, spectrum);
}

}  // namespace

void prime_filterbank(EncoderState* st, const float* const samples[2]) {
    static thread_local float spectrum[2][2][576];
    for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < st->cfg.out_channels; ch++) st->side_info.granules[gr][ch].block_type = 2;
    prime_history(st, samples, spectrum);
    for (int gr = 0; gr < st->cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < st->cfg.out_channels; ch++)
            std::memcpy(st->side_info.granules[gr][ch].spectrum, spectrum[gr][ch], sizeof spectrum[gr][ch]);
}

void analyze_granules(EncoderState* st, const float* const samples[2], FramePsyResults* r, WorkerTeam* help) {
    const EncoderConfig& cfg = st->cfg;
    std::memset(r, 0, sizeof *r);
    r->ms_energy_ratio[0] = r->ms_energy_ratio[1] = 0.5f;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++) {
        const float* x[2] = {samples[0] + 576 * gr + 304, samples[cfg.out_channels > 1 ? 1 : 0] + 576 * gr + 304};
        int block_type[2] = {0, 0};
        psy_analyze_granule(st, x, gr, r->ratio_lr, r->ratio_ms, r->pe_lr[gr], r->pe_ms[gr], r->total_energy[gr],
                            block_type);
        if (cfg.stereo_mode == 1) {
            float s = r->total_energy[gr][2] + r->total_energy[gr][3];
            r->ms_energy_ratio[gr] = s;
            if (s > 0) r->ms_energy_ratio[gr] = r->total_energy[gr][3] / s;
        }
        for (int ch = 0; ch < cfg.out_channels; ch++) r->block_type[gr][ch] = block_type[ch];
        if (gr + 1 < cfg.gr_per_frame && worker_team_has_work(help)) worker_team_help(help);
    }
}

void update_ath_scale(EncoderState* st) {
    AthState* ath = st->ath;
    const EncoderConfig& cfg = st->cfg;
    if (!ath->adjust_enabled) {
        ath->ath_adjust_gain = 1.0f;
        return;
    }
    float m0 = st->granule_loudness[0][0];
    float m1 = st->granule_loudness[1][0];
    if (cfg.out_channels == 2) {
        m0 += st->granule_loudness[0][1];
        m1 += st->granule_loudness[1][1];
    } else {
        m0 += m0;
        m1 += m1;
    }
    float m = cfg.gr_per_frame == 2 ? (m0 > m1 ? m0 : m1) : m0;
    m = m * 0.5f * ath->adjust_sensitivity;
    if (m > 0.03125f) {
        if (ath->ath_adjust_gain >= 1.0f)
            ath->ath_adjust_gain = 1.0f;
        else if (ath->ath_adjust_cap > ath->ath_adjust_gain)
            ath->ath_adjust_gain = ath->ath_adjust_cap;
        ath->ath_adjust_cap = 1.0f;
    } else {
        const float limit = 31.98f * m + 0.000625f;
        if (ath->ath_adjust_gain >= limit) {
            ath->ath_adjust_gain *= limit * 0.075f + 0.925f;
            if (ath->ath_adjust_gain < limit) ath->ath_adjust_gain = limit;
        } else {
            if (ath->ath_adjust_cap >= limit)
                ath->ath_adjust_gain = limit;
            else if (ath->ath_adjust_cap > ath->ath_adjust_gain)
                ath->ath_adjust_gain = ath->ath_adjust_cap;
        }
        ath->ath_adjust_cap = limit;
    }
}

int stereo_mode_extension(const EncoderState* st, const FramePsyResults* r) {
    const EncoderConfig& cfg = st->cfg;
    if (cfg.force_ms) return 2;
    if (cfg.stereo_mode != 1) return 0;
    float sum_ms = 0.0f, sum_lr = 0.0f;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            sum_ms += r->pe_ms[gr][ch];
            sum_lr += r->pe_lr[gr][ch];
        }
    const int last = cfg.gr_per_frame - 1;
    const bool same_blocks = r->block_type[0][0] == r->block_type[0][1] &&
                             r->block_type[last][0] == r->block_type[last][1];
    // A NaN sum fails the comparison and keeps left/right.
    return static_cast<double>(sum_lr) >= static_cast<double>(sum_ms) && same_blocks ? 2 : 0;
}

void decide_stereo_mode(EncoderState* st, const FramePsyResults* r) {
    st->mode_extension = stereo_mode_extension(st, r);
}

void smooth_perceptual_entropy(EncoderState* st, float pe_use[2][2]) {
    static const float c[9] = {-0.1039435f, -0.1892065f, -0.216236f, -0.155915f, 3.898045e-17f,
                               0.2338725f,  0.50455f,    0.756825f,  0.93549f};
    const EncoderConfig& cfg = st->cfg;
    float* h = st->pe_history;
    std::memmove(h, h + 1, sizeof(float) * 18);
    float sum = 0.0f;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) sum += pe_use[gr][ch];
    h[18] = sum;
    float f = h[9];
    for (int i = 0; i < 9; i++) f += c[i] * (h[i] + h[18 - i]);
    // A history that sums to nothing (or is not finite) says nothing about the frame: keep it.
    if (!(f > 0.0f) || !std::isfinite(f)) return;
    const float g = 3350.0f * static_cast<float>(cfg.gr_per_frame * cfg.out_channels) / f;
    if (!std::isfinite(g)) return;
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) pe_use[gr][ch] *= g;
}

namespace {

void count_statistics(EncoderState* st) {
    const EncoderConfig& cfg = st->cfg;
    int bi = st->bitrate_index;
    if (bi < 0 || bi > 14) bi = 0;
    st->frame_count += 1;
    st->bitrate_mode_histogram[bi][4] += 1;
    st->bitrate_mode_histogram[15][4] += 1;
    if (cfg.out_channels == 2) {
        st->bitrate_mode_histogram[bi][st->mode_extension] += 1;
        st->bitrate_mode_histogram[15][st->mode_extension] += 1;
    }
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            const GranuleCoding& g = st->side_info.granules[gr][ch];
            int t = g.mixed_block_flag ? 4 : g.block_type;
            if (t < 0 || t > 4) t = 0;
            st->bitrate_block_histogram[bi][t] += 1;
            st->bitrate_block_histogram[bi][5] += 1;
            st->bitrate_block_histogram[15][t] += 1;
            st->bitrate_block_histogram[15][5] += 1;
        }
}

}  // namespace

void analyze_frame(EncoderState* st, const float* const samples[2], FrameAnalysis* a) {
    analyze_frame_psy(st, samples, a);
    analyze_frame_filterbank(st, samples, a);
}

void analyze_frame_filterbank(EncoderState* st, const float* const samples[2], FrameAnalysis* a) {
    if (!st->frame_init_done) prime_history(st, samples, a->spectrum);
    filterbank_mdct_blocks(st, samples[0], samples[1], a->psy.block_type, a->spectrum);
}

void analyze_frame_psy(EncoderState* st, const float* const samples[2], FrameAnalysis* a, WorkerTeam* help) {
    const EncoderConfig& cfg = st->cfg;
    analyze_granules(st, samples, &a->psy, help);
    update_ath_scale(st);
    a->ath_adjust_gain = st->ath->ath_adjust_gain;
    a->mode_extension = stereo_mode_extension(st, &a->psy);
    // The next analysis sees the masking lowering that this frame's rate loop leaves, which
    // depends on this frame's analysis alone: its last granule and channel.
    const int gr = cfg.gr_per_frame - 1, ch = cfg.out_channels - 1;
    const float pe = a->mode_extension == 2 ? a->psy.pe_ms[gr][ch] : a->psy.pe_lr[gr][ch];
    a->masking_lower_after = granule_masking_lower(st, a->psy.block_type[gr][ch], pe);
    st->psy->masking_lower = a->masking_lower_after;
}

// A frame left to the writer: a copy of its side information, since the next frame's rate loop
// overwrites the encoder's.
struct PendingFrame {
    EncoderState* st;
    FrameToWrite frame;
    FrameSideInfo side;
    HeldReports reports;  // what the writer met, reported by the calling thread
};

namespace {

void write_pending(void* context, int) {
    PendingFrame* w = static_cast<PendingFrame*>(context);
    hold_reports(&w->reports);
    write_frame(w->st, &w->frame);
    hold_reports(nullptr);
}

// Runs the pending write if no loop has, and reports what it met.
void finish_pending_write(EncoderState* st) {
    FramePipeline& p = st->pipeline;
    worker_team_settle(p.team);
    if (p.pending) release_reports(st, &p.pending->reports);
}

// Writes the frame just coded, or, with a team, hands it to the next frame's first parallel loop,
// where the first member to be free writes it while the others still search. The frames are
// written in order either way, so the bytes are the same; they come out a frame later.
int write_coded_frame(EncoderState* st, unsigned char* out, int out_size) {
    FramePipeline& p = st->pipeline;
    finish_pending_write(st);
    if (p.pending == nullptr || worker_team_width(p.team) < 2) {
        format_frame(st);
        return copy_frame_bytes(st, out, out_size, 1);
    }
    const int copied = copy_frame_bytes(st, out, out_size, 1);
    PendingFrame* w = p.pending;
    settle_frame(st, &w->frame);
    std::memcpy(&w->side, &st->side_info, sizeof w->side);
    w->frame.side = &w->side;
    w->st = st;
    worker_team_defer(p.team, write_pending, w);
    return copied;
}

// The rate-loop half of a frame: loop, formatting, copy-out, seek table and statistics.
int code_frame(EncoderState* st, FrameAnalysis* a, unsigned char* out, int out_size) {
    const EncoderConfig& cfg = st->cfg;
    choose_padding_bit(st);
    for (int gr = 0; gr < cfg.gr_per_frame; gr++)
        for (int ch = 0; ch < cfg.out_channels; ch++) {
            GranuleCoding& g = st->side_info.granules[gr][ch];
            g.block_type = a->psy.block_type[gr][ch];
            g.mixed_block_flag = 0;
            std::memcpy(g.spectrum, a->spectrum[gr][ch], sizeof g.spectrum);
        }
    st->quant.ath_adjust_gain = a->ath_adjust_gain;
    st->mode_extension = a->mode_extension;

    const bool ms = st->mode_extension == 2;
    float pe_use[2][2];
    std::memcpy(pe_use, ms ? a->psy.pe_ms : a->psy.pe_lr, sizeof pe_use);
    MaskingRatio(&ratio_use)[2][2] = ms ? a->psy.ratio_ms : a->psy.ratio_lr;
    if (cfg.vbr_mode == 0 || cfg.vbr_mode == 3) smooth_perceptual_entropy(st, pe_use);

    switch (cfg.vbr_mode) {
        case 3: abr_loop(st, pe_use, a->psy.ms_energy_ratio, ratio_use); break;
        case 2: first_vbr_loop(st, pe_use, a->psy.ms_energy_ratio, ratio_use); break;
        case 1:
        case 4: second_vbr_loop(st, pe_use, a->psy.ms_energy_ratio, ratio_use); break;
        default: cbr_loop(st, pe_use, a->psy.ms_energy_ratio, ratio_use); break;
    }

    assert(st->quant.masking_lower == a->masking_lower_after);

    const int copied = write_coded_frame(st, out, out_size);
    if (cfg.write_vbr_tag) info_tag_add_frame(st);
    count_statistics(st);
    return copied;
}

// Runs the ReplayGain pieces held in the slot and empties it.
void run_gain_pieces(EncoderState* st, PipelineSlot& slot) {
    int at = 0;
    for (int i = 0; i < slot.gain_piece_count; i++) {
        const int n = slot.gain_pieces[i];
        if (!rg_analyze(st, slot.gain_samples[0] + at, slot.gain_samples[1] + at, n, slot.gain_channels))
            slot.gain_ok = 0;
        at += n;
    }
    slot.gain_piece_count = 0;
    slot.gain_sample_count = 0;
}

// With a second worker, ReplayGain and the filterbank (which needs the frame's block types from the
// psychoacoustic model) run there; the two chains share nothing else.
void gain_job(void* context, int64_t frame) {
    EncoderState* st = static_cast<EncoderState*>(context);
    PipelineSlot& slot = st->pipeline.slots[frame % PIPELINE_SLOTS];
    run_gain_pieces(st, slot);
    analysis_worker_wait(st->pipeline.worker, frame, st->pipeline.team, st->pipeline.psy_team);
    const float* const samples[2] = {slot.samples[0], slot.samples[st->cfg.out_channels > 1 ? 1 : 0]};
    analyze_frame_filterbank(st, samples, &slot.analysis);
}

void analysis_job(void* context, int64_t frame) {
    EncoderState* st = static_cast<EncoderState*>(context);
    PipelineSlot& slot = st->pipeline.slots[frame % PIPELINE_SLOTS];
    const float* const samples[2] = {slot.samples[0], slot.samples[st->cfg.out_channels > 1 ? 1 : 0]};
    // The rate loops are helped only while this frame is not the next they need (run inline, with
    // no worker, there is no loop to help).
    const int64_t coding = std::atomic_ref<int64_t>(st->pipeline.coded).load(std::memory_order_relaxed);
    WorkerTeam* help = st->pipeline.worker && frame > coding ? st->pipeline.team : nullptr;
    if (st->pipeline.gain_worker == nullptr) {
        run_gain_pieces(st, slot);
        if (worker_team_has_work(help)) worker_team_help(help);
        analyze_frame_psy(st, samples, &slot.analysis, help);
        analyze_frame_filterbank(st, samples, &slot.analysis);
    } else {
        analyze_frame_psy(st, samples, &slot.analysis, help);
    }
}

// Codes the oldest frame in the pipeline, waiting for its analysis when it runs on the worker.
int code_next_frame(EncoderState* st, unsigned char* out, int out_size) {
    FramePipeline& p = st->pipeline;
    const int64_t frame = p.coded;
    // Waiting for the analysis, the calling thread helps with it.
    if (p.worker) analysis_worker_wait(p.worker, frame, nullptr, p.psy_team);
    if (p.gain_worker) analysis_worker_wait(p.gain_worker, frame);
    std::atomic_ref<int64_t>(p.coded).store(frame + 1, std::memory_order_relaxed);
    PipelineSlot& slot = p.slots[frame % PIPELINE_SLOTS];
    const int gain_ok = slot.gain_ok;
    slot.gain_ok = 1;
    const int r = code_frame(st, &slot.analysis, out, out_size);
    return gain_ok ? r : -6;
}

}  // namespace

int pipeline_init(EncoderState* st, int ahead, int gain_thread) {
    FramePipeline& p = st->pipeline;
    p.gain_thread = ahead > 0 && gain_thread ? 1 : 0;
    p.ahead = ahead < 0 ? 0 : ahead > PIPELINE_AHEAD ? PIPELINE_AHEAD : ahead;
    p.submitted = p.coded = 0;
    p.owner = st;
    if (p.slots == nullptr) p.slots = static_cast<PipelineSlot*>(std::calloc(PIPELINE_SLOTS, sizeof(PipelineSlot)));
    if (p.slots == nullptr) return -2;
    if (p.ahead > 0 && p.pending == nullptr) p.pending = static_cast<PendingFrame*>(std::calloc(1, sizeof(PendingFrame)));
    for (int i = 0; i < PIPELINE_SLOTS; i++) p.slots[i].gain_ok = 1;
    return 0;
}

void pipeline_release(EncoderState* st) {
    FramePipeline& p = st->pipeline;
    // The second worker's jobs wait for the analysis worker's: it goes first, and the jobs look at
    // both pointers, so they are cleared only when both have ended.
    analysis_worker_stop(p.gain_worker);
    analysis_worker_stop(p.worker);
    p.gain_worker = nullptr;
    p.worker = nullptr;
    // The rate loops' helpers look at the psychoacoustic team: they end first.
    worker_team_stop(p.team);
    p.team = nullptr;
    if (st->psy) st->psy->channel_team = nullptr;
    worker_team_stop(p.psy_team);
    p.psy_team = nullptr;
    std::free(p.slots);
    p.slots = nullptr;
    std::free(p.pending);
    p.pending = nullptr;
}

int pipeline_drain(EncoderState* st, unsigned char* out, int out_size) {
    FramePipeline& p = st->pipeline;
    int written = 0;
    while (p.coded < p.submitted) {
        const int r = code_next_frame(st, out ? out + written : out, out_size - written);
        if (r < 0) return r;
        written += r;
    }
    if (p.team != nullptr) {
        finish_pending_write(st);
        const int r = copy_frame_bytes(st, out ? out + written : out, out_size - written, 1);
        if (r < 0) return r;
        written += r;
    }
    // The worker is idle now: the input after the last frame is analysed here.
    if (p.slots) {
        PipelineSlot& next = p.slots[p.submitted % PIPELINE_SLOTS];
        run_gain_pieces(st, next);
        if (!next.gain_ok) {
            next.gain_ok = 1;
            return -6;
        }
    }
    return written;
}

int pipeline_replay_gain(EncoderState* st, const float* left, const float* right, int count, int channels) {
    FramePipeline& p = st->pipeline;
    if (p.worker == nullptr || p.slots == nullptr) return rg_analyze(st, left, right, count, channels);
    PipelineSlot& slot = p.slots[p.submitted % PIPELINE_SLOTS];
    if (count < 0 || slot.gain_sample_count + count > PIPELINE_GAIN_SAMPLES ||
        slot.gain_piece_count >= PIPELINE_GAIN_SAMPLES) {
        // More than a frame's worth before the next frame: wait for the worker and run it all here.
        if (p.submitted > 0) analysis_worker_wait(p.worker, p.submitted - 1);
        if (p.submitted > 0 && p.gain_worker) analysis_worker_wait(p.gain_worker, p.submitted - 1);
        run_gain_pieces(st, slot);
        const int ok = slot.gain_ok && rg_analyze(st, left, right, count, channels);
        slot.gain_ok = 1;
        return ok;
    }
    const int at = slot.gain_sample_count;
    std::memcpy(slot.gain_samples[0] + at, left, sizeof(float) * static_cast<size_t>(count));
    if (channels > 1) std::memcpy(slot.gain_samples[1] + at, right, sizeof(float) * static_cast<size_t>(count));
    slot.gain_channels = channels;
    slot.gain_pieces[slot.gain_piece_count++] = static_cast<int16_t>(count);
    slot.gain_sample_count = at + count;
    return 1;
}

int encode_frame(EncoderState* st, const float* samples_ch0, const float* samples_ch1, unsigned char* out,
                 int out_size) {
    const EncoderConfig& cfg = st->cfg;
    FramePipeline& p = st->pipeline;
    if (p.slots == nullptr && pipeline_init(st, 0) != 0) return -2;
    if (p.ahead > 0 && p.worker == nullptr) {
        // The ReplayGain worker first: the analysis worker's jobs look at whether it exists.
        if (p.gain_thread) p.gain_worker = analysis_worker_start(gain_job, st);
        p.worker = analysis_worker_start(analysis_job, st);
        if (p.worker == nullptr) {
            // No thread to be had: the same work, in line.
            analysis_worker_stop(p.gain_worker);
            p.gain_worker = nullptr;
            p.ahead = 0;
        }
        // The rate loops' team: its own helpers, and the analysis and ReplayGain workers as guests
        // while they wait for their next frame.
        if (p.team == nullptr) p.team = worker_team_start(cfg.loop_workers);
        analysis_worker_serve(p.worker, p.team);
        analysis_worker_serve(p.gain_worker, p.team);
        // The analysis worker shares each granule's long-block analysis of the channels with the
        // ReplayGain worker, which mostly waits for that analysis, with the rate loops' helpers and
        // with the calling thread, whichever waits.
        if (p.gain_worker && p.psy_team == nullptr) {
            p.psy_team = worker_team_start(1);
            worker_team_add_guest(p.psy_team);  // the ReplayGain worker
            worker_team_add_guest(p.psy_team);  // the calling thread, while it waits for an analysis
            worker_team_link(p.team, p.psy_team);
        }
        if (st->psy) st->psy->channel_team = p.psy_team;
    }

    const int64_t frame = p.submitted;
    PipelineSlot& slot = p.slots[frame % PIPELINE_SLOTS];
    const int n = 576 * cfg.gr_per_frame + 752;
    std::memcpy(slot.samples[0], samples_ch0, sizeof(float) * static_cast<size_t>(n));
    if (cfg.out_channels > 1) std::memcpy(slot.samples[1], samples_ch1, sizeof(float) * static_cast<size_t>(n));
    p.submitted = frame + 1;
    if (p.gain_worker) analysis_worker_post(p.gain_worker, frame);
    if (p.worker)
        analysis_worker_post(p.worker, frame);
    else
        analysis_job(st, frame);

    int written = 0;
    while (p.submitted - p.coded > p.ahead) {
        const int r = code_next_frame(st, out ? out + written : out, out_size - written);
        if (r < 0) return r;
        written += r;
    }
    return written;
}
