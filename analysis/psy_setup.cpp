// Set-up of the psychoacoustic model: partitions, spreading, windows, floors and history.
#include "analysis/psy_setup.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/psy_model.h"
#include "encoder/params.h"
#include "encoder/state.h"

namespace {

// Turns the sample rate and scalefactor band edges into the tables the masking analysis works
// from, and builds the starting history. For each layout, init_partitions groups FFT lines into
// partitions and maps bands onto them, partition_bark_values places those partitions on the Bark
// scale, and init_spreading packs the masking contributions between them. They must run in that
// order, since each reads what the previous one left. init_psy_model drives this for the long and
// short layouts, derives a third from the long one, and attaches the result to the encoder state;
// psy_release undoes it.
constexpr double PI = 3.14159265358979323846;

// Lower frequency and first line of each partition, and the partition of every FFT line.
struct PartitionMap {
    int first_line[PSY_PARTITIONS_MAX];
    double low_freq[PSY_PARTITIONS_MAX];
    int part_of_line[FFT_MAX_SIZE / 2 + 1];
};

// Walks the line counts with a running first line j, so the counts must already be final. d is the
// line spacing in Hz, which makes low_freq the frequency of the partition's first line.
void map_partitions(const PartitionLayout* layout, double d, int fft_size, PartitionMap* map) {
    int j = 0;
    for (int i = 0; i < layout->part_count; i++) {
        map->first_line[i] = j;
        map->low_freq[i] = d * j;
        for (int l = 0; l < layout->line_counts[i]; l++) map->part_of_line[j + l] = i;
        j += layout->line_counts[i];
    }
    for (; j <= fft_size / 2; j++) map->part_of_line[j] = layout->part_count - 1;
}

// Spreading of masking energy over a distance of x Bark (maskee minus masker).
double spreading_function(double x) {
    // Maskers below the maskee (x >= 0) and above it get different scales, so the curve is
    // asymmetric: about -21 dB at x = 1 but -17 dB at x = -1, before the final division.
    const double t = x >= 0.0 ? 3.0 * x : 1.5 * x;
    double p = 0.0;
    // A dip of up to 8 dB, deepest at t = 1.5 (x = 0.5) and back to zero at both ends of the
    // interval, so the curve has no jump there.
    if (t >= 0.5 && t <= 2.5) {
        const double a = t - 0.5;
        p = 8.0 * (a * a - 2.0 * a);
    }
    const double u = t + 0.474;
    const double y = 15.811389 + 7.5 * u - 17.5 * std::sqrt(1.0 + u * u);
    // The hard zero keeps spreading rows short: init_spreading stores just the span between the
    // first and last nonzero masker.
    if (y <= -60.0) return 0.0;
    // 0.2302585093 is ln(10)/10, so this converts decibels to a linear energy factor.
    return std::exp((p + y) * 0.2302585093) / 0.6609193;
}

// Masking cap for the mask-to-energy exponent x (dB above -8), after the floor clamps.
float mask_cap(double x, int out_rate, float psy_floor, int line_count) {
    // Exponents above 6 jump to 30, a cap of 10^2.2, about 158 per line. Below 44000 Hz every
    // partition gets that cap whatever x was. At higher rates psy_floor bounds x from below: x =
    // -20 with a floor of 4 becomes -4, or about 0.063 per line.
    if (x > 6.0) x = 30.0;
    if (out_rate >= 44000) {
        if (x < -psy_floor) x = -psy_floor;
    } else {
        x = 30.0;
    }
    return static_cast<float>(std::pow(10.0, (x - 8.0) / 10.0) * line_count);
}

// Smallest threshold energy over a partition's lines, line j lying at j * rate / fft_size Hz.
float partition_ath(const EncoderConfig* cfg, int first, int count, int fft_size) {
    double m = 0.0;
    for (int j = first; j < first + count; j++) {
        const float f = static_cast<float>(j * static_cast<double>(cfg->out_rate) / fft_size);
        // Each line's threshold is scaled by the line count before taking the minimum, so the
        // result stands for the whole partition: 0 dB over 4 lines gives 4 * 0.01 = 0.04.
        const double a = count * std::pow(10.0, 0.1 * (hearing_threshold_db(cfg, f) - 20.0));
        if (j == first || a < m) m = a;
    }
    return static_cast<float>(m);
}

// The lowering of sk dB applies fully at partition 0 and tapers linearly to sk / n at the last
// one. With sk = -7.4 and n = 64, partition 0 gets 10^-0.74 = 0.18 and partition 32 gets 0.43.
// Slots past the end get the neutral factor 1.
void set_lowering(PartitionLayout* layout, float sk) {
    const int n = layout->part_count;
    for (int b = 0; b < PSY_PARTITIONS_MAX; b++) {
        if (b < n) {
            const float share = static_cast<float>(n - b) / static_cast<float>(n);
            layout->partition_lowering[b] = std::pow(10.0f, 0.1f * sk * share);
        } else {
            layout->partition_lowering[b] = 1.0f;
        }
    }
}

// Also works on a half-built state: calloc leaves the spread pointers null until they are
// allocated, and free accepts null. Each layout must own a separate spread array, or it would be
// freed twice.
void release(PsyState* ps) {
    if (!ps) return;
    std::free(ps->consts.long_layout.spread);
    std::free(ps->consts.short_layout.spread);
    std::free(ps->consts.long_to_short_layout.spread);
    std::free(ps);
}

}  // namespace

// Fills just the partition and band mapping fields. Spreading, lowering and caps stay untouched,
// which init_psy_model relies on when it remaps a copied layout. Band entries from nbands upward
// keep their old contents.
void init_partitions(PartitionLayout* layout, float sfreq, int fft_size, int mdct_size, int nbands,
                     const int32_t* band_edges) {
    const double d = static_cast<double>(sfreq) / fft_size;
    const int top = fft_size / 2;

    // Partitions of about 0.34 Bark; every line from 0 to N/2 belongs to one.
    int j = 0;
    int count = 0;
    for (int i = 0; i < PSY_PARTITIONS_MAX; i++) {
        const float b1 = freq_to_bark(static_cast<float>(d * j));
        int j2 = j;
        while (j2 <= top && freq_to_bark(static_cast<float>(d * j2)) - b1 < 0.34f) j2++;
        // The last slot takes whatever is left, so no line stays outside a partition.
        if (i == PSY_PARTITIONS_MAX - 1) j2 = top + 1;
        // While j <= top a partition has at least one line, because the distance from its first
        // line to itself is 0. The counts therefore add up to top + 1.
        layout->line_counts[i] = j2 - j;
        layout->inv_line_counts[i] = j2 > j ? 1.0f / static_cast<float>(j2 - j) : 0.0f;
        j = j2;
        count = i + 1;
        if (j > top) break;
    }
    for (int i = count; i < PSY_PARTITIONS_MAX; i++) {
        layout->line_counts[i] = 0;
        layout->inv_line_counts[i] = 0.0f;
    }
    layout->part_count = count;
    layout->nbands = nbands;

    PartitionMap map;
    map_partitions(layout, d, fft_size, &map);

    for (int i = 0; i < PSY_PARTITIONS_MAX; i++) {
        if (i < count) {
            const double centre = d * (map.first_line[i] + layout->line_counts[i] / 2);
            layout->part_demask[i] = static_cast<float>(stereo_demask(freq_to_bark(static_cast<float>(centre))));
        } else {
            layout->part_demask[i] = 1.0f;
        }
    }

    // FFT lines per MDCT line: 1024 / 1152 = 0.89 for long blocks, 256 / 384 = 0.67 for short
    // ones, and 1024 / 384 = 2.67 when long partitions serve the short bands.
    const double q = static_cast<double>(fft_size) / (2.0 * mdct_size);
    const double band_hz = static_cast<double>(sfreq) / (2.0 * mdct_size);
    for (int s = 0; s < nbands; s++) {
        const int e0 = band_edges[s], e1 = band_edges[s + 1];
        int i1 = static_cast<int>(std::floor(0.5 + q * (e0 - 0.5)));
        int i2 = static_cast<int>(std::floor(0.5 + q * (e1 - 0.5)));
        // Edge 0 can round below zero: with q = 2.67 it gives floor(0.5 - 1.33) = -1. The clamps
        // keep both indices inside part_of_line.
        if (i1 < 0) i1 = 0;
        if (i1 > top) i1 = top;
        if (i2 < 0) i2 = 0;
        if (i2 > top) i2 = top;
        const int last = map.part_of_line[i2];
        layout->band_last_part[s] = last;
        layout->band_mid_part[s] = (map.part_of_line[i1] + last) / 2;
        const double lo = map.low_freq[last];
        // The last partition has no successor, so its upper end is the top FFT line. If it holds
        // that line alone, hi equals lo and the weight stays 1 instead of dividing by zero.
        const double hi = last + 1 < count ? map.low_freq[last + 1] : d * top;
        double w = 1.0;
        if (hi > lo) {
            w = (e1 * band_hz - lo) / (hi - lo);
            if (w < 0.0) w = 0.0;
            if (w > 1.0) w = 1.0;
        }
        layout->band_edge_weight[s] = static_cast<float>(w);
        layout->band_demask[s] = static_cast<float>(stereo_demask(freq_to_bark(static_cast<float>(e0 * band_hz))));
    }
}

// Needs the same sfreq and fft_size that built the layout. The position is the mean Bark value of
// the first and last lines, while the width reaches half a line beyond both, so neighbouring
// partitions meet without gaps. For partition 0 this passes a slightly negative frequency to
// freq_to_bark.
void partition_bark_values(const PartitionLayout* layout, float sfreq, int fft_size,
                           float bval[64], float bval_width[64]) {
    const double d = static_cast<double>(sfreq) / fft_size;
    int j = 0;
    for (int i = 0; i < PSY_PARTITIONS_MAX; i++) {
        if (i >= layout->part_count) {
            bval[i] = 0.0f;
            bval_width[i] = 0.0f;
            continue;
        }
        const int w = layout->line_counts[i];
        bval[i] = 0.5f * (freq_to_bark(static_cast<float>(d * j)) +
                          freq_to_bark(static_cast<float>(d * (j + w - 1))));
        bval_width[i] = freq_to_bark(static_cast<float>(d * (j + w - 0.5))) -
                        freq_to_bark(static_cast<float>(d * (j - 0.5)));
        j += w;
    }
}

// Rows are maskees i and columns maskers j; norm scales a whole row. Any earlier spread array is
// freed, so the pointer must be null or owned by this layout. On failure spread is null and
// spread_size is 0.
int init_spreading(PartitionLayout* layout, const float* bval, const float* bval_width,
                   const float* norm) {
    const int n = layout->part_count;
    float s3[PSY_PARTITIONS_MAX][PSY_PARTITIONS_MAX];
    int total = 0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            s3[i][j] = static_cast<float>(spreading_function(static_cast<double>(bval[i]) - bval[j]) *
                                          bval_width[j] * norm[i]);
        // An empty row is encoded as first = n, last = 0, so loops from first to last do nothing.
        // The backward search may stop at 1 because last already defaults to 0, which is right
        // when masker 0 is the sole contributor.
        int first = n;
        for (int j = 0; j < n; j++)
            if (s3[i][j] > 0.0f) { first = j; break; }
        int last = 0;
        for (int j = n - 1; j >= 1; j--)
            if (s3[i][j] > 0.0f) { last = j; break; }
        layout->spread_range[i][0] = first;
        layout->spread_range[i][1] = last;
        // Offsets accumulate row lengths: ranges 0..2 and 0..3 start at 0 and 3, for a total of 7
        // values.
        layout->spread_offset[i] = total;
        if (last >= first) total += last - first + 1;
    }
    for (int i = n; i < PSY_PARTITIONS_MAX; i++) {
        layout->spread_range[i][0] = n;
        layout->spread_range[i][1] = 0;
        layout->spread_offset[i] = total;
    }
    std::free(layout->spread);
    layout->spread = static_cast<float*>(std::malloc(sizeof(float) * (total > 0 ? total : 1)));
    layout->spread_size = 0;
    if (!layout->spread) return -1;
    for (int i = 0; i < n; i++) {
        const int first = layout->spread_range[i][0], last = layout->spread_range[i][1];
        for (int j = first; j <= last; j++) layout->spread[layout->spread_offset[i] + j - first] = s3[i][j];
    }
    std::memset(layout->spread_by_masker, 0, sizeof layout->spread_by_masker);
    for (int i = 0; i < n; i++)
        for (int j = layout->spread_range[i][0]; j <= layout->spread_range[i][1]; j++)
            layout->spread_by_masker[j][i] = layout->spread[layout->spread_offset[i] + j - layout->spread_range[i][0]];
    layout->spread_size = total;
    return 0;
}

// A Blackman window for long blocks and the rising half of a Hann window for short ones. Sampling
// at half-integer positions makes both exactly symmetric, so the short half can be mirrored.
void init_fft_windows(PsyConstants* consts) {
    for (int i = 0; i < 1024; i++)
        consts->fft_window[i] = static_cast<float>(0.42 - 0.5 * std::cos(2.0 * PI * (i + 0.5) / 1024.0) +
                                                   0.08 * std::cos(4.0 * PI * (i + 0.5) / 1024.0));
    for (int j = 0; j < 128; j++)
        consts->fft_window_short[j] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * PI * (j + 0.5) / 256.0)));
}

// A state that already has its model is left alone and reported as success. On failure st->psy
// stays null, so the call can be repeated, though hearing-threshold fields and ms_fix may already
// have been written.
int init_psy_model(EncoderParams* params) {
    EncoderState* st = params ? params->state : nullptr;
    if (!st || !st->ath) return -1;
    if (st->psy) return 0;

    PsyState* ps = static_cast<PsyState*>(std::calloc(1, sizeof(PsyState)));
    if (!ps) return -1;
    PsyConstants* k = &ps->consts;
    EncoderConfig* cfg = &st->cfg;
    AthState* ath = st->ath;
    k->force_short_calc = params->experimental_z;
    ps->masking_lower = 1.0f;

    // History: long blocks, huge thresholds and energies, quiet sub-blocks.
    for (int c = 0; c < 4; c++) {
        for (int b = 0; b < PSY_PARTITIONS_MAX; b++) {
            ps->part_thr_prev[c][b] = 1e20f;
            ps->part_thr_prev2[c][b] = 1e20f;
        }
        for (int b = 0; b < 22; b++) {
            ps->band_threshold[c].long_bands[b] = 1e20f;
            ps->band_energy[c].long_bands[b] = 1e20f;
        }
        for (int b = 0; b < 13; b++)
            for (int w = 0; w < 3; w++) {
                ps->band_threshold[c].short_bands[b][w] = 1e20f;
                ps->band_energy[c].short_bands[b][w] = 1e20f;
            }
        for (int j = 0; j < 9; j++) ps->subblock_peak[c][j] = 10.0f;
    }

    const float sfreq = static_cast<float>(cfg->out_rate);
    float bval[64], bval_width[64], norm[64];

    // Long layout.
    PartitionLayout* L = &k->long_layout;
    init_partitions(L, sfreq, 1024, 576, 22, st->sfb_bounds.long_edges);
    partition_bark_values(L, sfreq, 1024, bval, bval_width);
    for (int i = 0; i < 64; i++) norm[i] = 1.0f;
    if (init_spreading(L, bval, bval_width, norm) != 0) {
        release(ps);
        return -1;
    }
    for (int i = 0, j = 0; i < PSY_PARTITIONS_MAX; i++) {
        if (i >= L->part_count) {
            ath->part_ath_long[i] = 0.0f;
            L->partition_mask_cap[i] = 0.0f;
            continue;
        }
        ath->part_ath_long[i] = partition_ath(cfg, j, L->line_counts[i], 1024);
        // Rises from -20 at 0 Bark through 0 at 10 Bark to 6 at 13 Bark; beyond that mask_cap
        // switches to its highest cap.
        const double x = 20.0 * (bval[i] / 10.0 - 1.0);
        L->partition_mask_cap[i] = mask_cap(x, cfg->out_rate, cfg->psy_floor, L->line_counts[i]);
        j += L->line_counts[i];
    }

    // Short layout: the spreading carries the short-block offset per partition.
    PartitionLayout* S = &k->short_layout;
    init_partitions(S, sfreq, 256, 192, 13, st->sfb_bounds.short_edges);
    partition_bark_values(S, sfreq, 256, bval, bval_width);
    for (int i = 0; i < 64; i++) {
        double snr = -8.25;
        // Interpolates from -8.25 dB at 13 Bark to -4.5 dB at 24 Bark, meeting the constant part
        // without a step. The row factor thus grows from about 0.15 to 0.35.
        if (bval[i] >= 13.0f) snr = -8.25 * (24.0 - bval[i]) / 11.0 - 4.5 * (bval[i] - 13.0) / 11.0;
        norm[i] = static_cast<float>(std::pow(10.0, snr / 10.0));
    }
    if (init_spreading(S, bval, bval_width, norm) != 0) {
        release(ps);
        return -1;
    }
    for (int i = 0, j = 0; i < PSY_PARTITIONS_MAX; i++) {
        if (i >= S->part_count) {
            ath->part_ath_short[i] = 0.0f;
            S->partition_mask_cap[i] = 0.0f;
            continue;
        }
        ath->part_ath_short[i] = partition_ath(cfg, j, S->line_counts[i], 256);
        double x = 7.0 * (bval[i] / 12.0 - 1.0);
        // Testing bval rather than x applies just one of the two corrections and keeps both
        // logarithm arguments above 1. For example, 6 Bark gives x = -3.5, which becomes about
        // -15.6.
        if (bval[i] > 12.0f) x = x * (1.0 + std::log(1.0 + x) * 3.1);
        if (bval[i] < 12.0f) x = x * (1.0 + std::log(1.0 - x) * 2.3);
        S->partition_mask_cap[i] = mask_cap(x, cfg->out_rate, cfg->psy_floor, S->line_counts[i]);
        j += S->line_counts[i];
    }

    init_fft_windows(k);
    // A tenfold energy decay over 10 ms, expressed per short window step of 192 samples. At 44100
    // Hz, 10 ms holds 2.3 steps, giving a factor of about 0.37.
    k->temporal_decay = static_cast<float>(std::exp(-std::log(10.0) / (cfg->out_rate * 0.01 / 192.0)));

    // Zero means unset and takes a default here; the negated comparison also catches NaN. Other
    // values, negative ones included, are kept.
    if (!(std::fabs(cfg->ms_fix) > 0.0f)) cfg->ms_fix = cfg->safe_joint ? 1.0f : 3.5f;

    for (int i = 0; i < L->part_count; i++)
        if (L->spread_range[i][1] > L->part_count - 1) L->spread_range[i][1] = L->part_count - 1;

    ath->ath_adjust_gain = 0.01f;
    // The quantizer state holds its own copy of the gain, so both must start equal.
    st->quant.ath_adjust_gain = ath->ath_adjust_gain;
    ath->ath_adjust_cap = 1.0f;

    if (cfg->ath_type != -1) {
        double sum = 0.0;
        for (int i = 0; i < 512; i++) {
            const float f = static_cast<float>((i + 1) * static_cast<double>(cfg->out_rate) / 1024.0);
            ath->loudness_weight[i] = static_cast<float>(1.0 / std::pow(10.0, hearing_threshold_db(cfg, f) / 10.0));
            sum += ath->loudness_weight[i];
        }
        const float inv = static_cast<float>(1.0 / sum);
        for (int i = 0; i < 512; i++) ath->loudness_weight[i] *= inv;
    }

    // A negative parameter selects the default; zero is taken as a real threshold.
    k->attack_threshold[0] = k->attack_threshold[1] = k->attack_threshold[2] =
        params->short_threshold_lr < 0.0f ? 4.4f : params->short_threshold_lr;
    k->attack_threshold[3] = params->short_threshold_s < 0.0f ? 25.0f : params->short_threshold_s;

    // Masking lowering by VBR quality; the fraction moves away from the next level's value.
    static const float K[11] = {-7.4f, -7.4f, -7.4f, -9.5f, -7.4f, -6.1f, -5.5f, -4.7f, -4.7f, -4.7f, -4.7f};
    float sk = -7.4f;
    if (params->vbr_quality >= 4) {
        // Capping q at 9 keeps K[q + 1] inside the table. With quality 4 and fraction 0.5, sk =
        // -7.4 + 0.5 * (-7.4 + 6.1) = -8.05.
        const int q = params->vbr_quality > 9 ? 9 : params->vbr_quality;
        sk = K[q] + params->vbr_quality_frac * (K[q] - K[q + 1]);
    }
    set_lowering(S, sk);
    set_lowering(L, sk);

    // The long partitions once more, mapped onto the short bands; the spreading is its own copy.
    PartitionLayout* LS = &k->long_to_short_layout;
    *LS = *L;
    // Replaces the pointer just copied from the long layout. If the allocation fails it becomes
    // null, so release does not free the long layout's array twice.
    LS->spread = static_cast<float*>(std::malloc(sizeof(float) * (L->spread_size > 0 ? L->spread_size : 1)));
    if (!LS->spread) {
        release(ps);
        return -1;
    }
    std::memcpy(LS->spread, L->spread, sizeof(float) * L->spread_size);
    // The same rate and FFT size reproduce the long partitions, so the copied spreading, caps and
    // lowering still fit; what changes is the band mapping.
    init_partitions(LS, sfreq, 1024, 192, 13, st->sfb_bounds.short_edges);

    fft_plan_init(&ps->fft_long, 1024);
    fft_plan_init(&ps->fft_short, 256);
    for (int n = 0; n < 256; n++)
        ps->window_short_full[n] = k->fft_window_short[n < 128 ? n : 255 - n];

    // Attached after the last step that can fail here, so a non-null psy means the tables are
    // complete.
    st->psy = ps;
    select_masking_spread_kernel(st);
    return 0;
}

// Accepts a null state or one without a model, and clearing the pointer makes a second call
// harmless and lets init_psy_model build afresh.
void psy_release(EncoderState* st) {
    if (!st) return;
    release(st->psy);
    st->psy = nullptr;
}
