// Psychoacoustic analysis of one granule, one granule ahead of the transform.
#include "analysis/psy_model.h"

#include <cmath>
#include <cstring>

#include "encoder/state.h"
#include "quantize/omp_workers.h"

// Turns the spectra of a granule into masking thresholds per band, chooses long or short blocks
// and estimates perceptual entropy. psy_analyze_granule drives the work: it hands out the band
// results left by the previous call, looks for attacks, then transforms, spreads masking over
// partitions, applies the floors and folds partitions into bands for the next call. The spread and
// floor steps go through function pointers held in PsyState. Calls must follow the order of the
// granules, because thresholds, loudness, sub-block peaks, attacks and block types are carried
// over in PsyState.
const float spread_tonality_weight[9] = {1.0f, 0.79433f, 0.63096f, 0.63096f, 0.63096f,
                                         0.63096f, 0.63096f, 0.25119f, 0.11749f};
// Largest distance at which combine uses its near rule, by tonality index. With 0 only the
// partition itself is near; with -1 no distance qualifies, not even zero.
const int32_t spread_neighbourhood[9] = {2, 2, 2, 1, 1, 1, 0, 0, -1};
const float spread_boost[10] = {1.7782756f, 1.8463103f, 1.9169511f, 1.9459413f, 1.975374f,
                                1.8325037f, 1.6999466f, 1.4962428f, 1.3169398f, 1.0f};

namespace {

// Symmetric 21-tap high-pass at a quarter of the sample rate (centre tap 1).
const float HIGHPASS[10] = {-1.730326e-17f, -0.01703172f, -1.349528e-17f, 0.0418072f, -6.73278e-17f,
                            -0.0876324f,    -3.0835e-17f, 0.1863476f,     -1.104424e-16f, -0.627638f};
const float PE_LONG_WEIGHT[21] = {6.8f,  5.8f,  5.8f,  6.4f,  6.5f,  9.9f,  12.1f,
                                  14.4f, 15.0f, 18.9f, 21.6f, 26.9f, 34.2f, 40.2f,
                                  46.8f, 56.5f, 60.7f, 73.9f, 85.7f, 93.4f, 126.1f};
const float PE_SHORT_WEIGHT[12] = {11.8f, 13.6f, 17.2f, 32.0f, 46.5f, 51.3f,
                                   57.5f, 67.1f, 71.5f, 84.6f, 97.6f, 130.0f};
constexpr float SQRT_HALF = 0.70710677f;

inline float fmin2(float a, float b) { return a < b ? a : b; }
inline float fmax2(float a, float b) { return a > b ? a : b; }

// Joins two masks by their ratio and distance. Near example: 4 and 2 give r = 2, v about 4.8,
// index 4, so 6 * 1.975374 = 11.85. Far apart, the same pair gives the plain sum 6, while 100 and
// 2 have r = 50 and give just 100.
inline float combine(float m1, float m2, int dist, int d) {
    if (m1 < 0.0f) m1 = 0.0f;
    if (m2 < 0.0f) m2 = 0.0f;
    // These two returns also keep lo above zero for the division below.
    if (m1 <= 0.0f) return m2;
    if (m2 <= 0.0f) return m1;
    const float hi = m1 > m2 ? m1 : m2;
    const float lo = m1 > m2 ? m2 : m1;
    const float r = hi / lo;
    const int ad = dist < 0 ? -dist : dist;
    if (ad <= d) {
        if (r >= 3.6517413f) return m1 + m2;
        const double v = static_cast<double>(quick_log2(r)) * 4.816479930623698;
        // The negated test sends NaN to 0 along with values at or below zero, since casting NaN to
        // int is undefined.
        const int i = !(v > 0.0) ? 0 : v >= 9.0 ? 9 : static_cast<int>(v);
        return (m1 + m2) * spread_boost[i];
    }
    if (r < 31.622776f) return m1 + m2;
    return hi;
}

// Energy, peak and mean line energy of each partition, line by line in order.
inline void partition_sums(const PartitionLayout* L, const float* E, float* eb, float* mx, float* av) {
    // The line index j runs on from one partition to the next, so line_counts must not add up to
    // more than the lines in E. A partition without lines gets zeros.
    for (int b = 0, j = 0; b < L->part_count; b++) {
        float s = 0.0f, m = 0.0f;
        for (int l = 0; l < L->line_counts[b]; l++, j++) {
            s += E[j];
            if (E[j] > m) m = E[j];
        }
        eb[b] = s;
        mx[b] = m;
        av[b] = s * L->inv_line_counts[b];
    }
}

// One analysis channel's long block: energies, loudness, masking spread, pre-echo limit, floors.
// It touches only channel c's rows of the scratch and the history, so channels may run side by side.
void long_block_channel(EncoderState* st, int c, int gr, float mask_lower) {
    PsyState* ps = st->psy;
    PsyScratch* scr = &ps->scratch;
    const PartitionLayout* L = &ps->consts.long_layout;
    float E[513];
    float mx[PSY_PARTITIONS_MAX], ecb[PSY_PARTITIONS_MAX], avg_mask[PSY_PARTITIONS_MAX];
    if (c < 2) {
        for (int i = 0; i <= 512; i++)
            E[i] = scr->long_re[c][i] * scr->long_re[c][i] + scr->long_im[c][i] * scr->long_im[c][i];
    } else {
        // The transform is linear, so mid (2) and side (3) come from the left and right spectra
        // without transforms of their own. SQRT_HALF preserves the energy: real parts 3 and 1 give
        // 8 and 2, which add up to 9 + 1.
        const float sign = c == 2 ? 1.0f : -1.0f;
        for (int i = 0; i <= 512; i++) {
            const float re = (scr->long_re[0][i] + sign * scr->long_re[1][i]) * SQRT_HALF;
            const float im = (scr->long_im[0][i] + sign * scr->long_im[1][i]) * SQRT_HALF;
            E[i] = re * re + im * im;
        }
    }
    float total = 0.0f;
    for (int i = 11; i <= 512; i++) total += E[i];
    ps->total_energy_saved[c] = total;
    if (c < 2) {
        // The saved loudness is handed out before it is replaced, which makes the reported value
        // one granule late, in step with the band results.
        st->granule_loudness[gr][c] = ps->loudness_saved[c];
        float loud = 0.0f;
        for (int i = 0; i < 512; i++) loud += st->ath->loudness_weight[i] * E[i];
        ps->loudness_saved[c] = 8.974871343596633e-12f * loud;
    }

    ps->spread_kernel(L, E, scr->eb[c], mx, ecb, avg_mask);
    // Pre-echo: the threshold may not jump far above what the previous blocks allowed.
    const int p = ps->prev_block_type[c % 2];
    float* thr = scr->thr[c];
    for (int b = 0; b < L->part_count; b++) {
        const float prev = ps->part_thr_prev[c][b];
        const float prev2 = ps->part_thr_prev2[c][b];
        float t;
        if (p == 2) {
            const float l1 = 2.0f * prev;
            // A zero history would force the threshold to zero, so a share of the partition's
            // energy takes its place as the limit.
            t = l1 > 0.0f ? fmin2(ecb[b], l1) : fmin2(ecb[b], 0.3f * scr->eb[c][b]);
        } else {
            float l1 = 2.0f * prev;
            float l2 = 16.0f * prev2;
            // A missing history value becomes ecb[b] and so sets no limit.
            if (!(l1 > 0.0f)) l1 = ecb[b];
            if (!(l2 > 0.0f)) l2 = ecb[b];
            // With ecb 100, prev 40 and prev2 2, the limits are 80 and 32: type 0 gives 32, the
            // other types here give 80.
            t = p == 0 ? fmin2(ecb[b], fmin2(l1, l2)) : fmin2(ecb[b], l1);
        }
        // prev moves to the older slot before its own is overwritten. The history takes the
        // unlimited ecb[b], not t, so one limited block does not hold down the ones after it.
        ps->part_thr_prev2[c][b] = prev;
        ps->part_thr_prev[c][b] = ecb[b];
        thr[b] = t;
    }
    ps->floors_kernel(L, scr->eb[c], mx, avg_mask, mask_lower, thr);
}

// Shared by both work items and only read by them. It lives on the stack of psy_analyze_granule,
// so the items must be done before that function goes on.
struct LongAnalysis {
    EncoderState* st;
    int gr;
    int n_psy;
    float mask_lower;
};

// Item i: analysis channels i and i + 2 (left with mid, right with side).
void long_block_pair(void* context, int i) {
    const LongAnalysis* la = static_cast<const LongAnalysis*>(context);
    // With four analysis channels item 0 does 0 and 2, and item 1 does 1 and 3. Both items read
    // the left and right spectra for mid and side, so those must be complete before the items
    // start.
    for (int c = i; c < la->n_psy; c += 2) long_block_channel(la->st, c, la->gr, la->mask_lower);
}

}  // namespace

void partition_energies(const PartitionLayout* L, const float* E, float* eb, float* mx, float* av) {
    partition_sums(L, E, eb, mx, av);
}

// Partition energies, peaks and spread masking (before any floor); avg_mask is the tonality
// correction applied to each partition's mask.
void masking_spread_baseline(const PartitionLayout* L, const float* E, float* eb, float* mx, float* ecb,
                             float* avg_mask) {
    const int n = L->part_count;
    float av[PSY_PARTITIONS_MAX] = {};
    int32_t ix[PSY_PARTITIONS_MAX];
    partition_sums(L, E, eb, mx, av);
    partition_tonality(L, av, mx, ix);

    for (int b = 0; b < n; b++) {
        const int first = L->spread_range[b][0], last = L->spread_range[b][1];
        // A partition without maskers gets no spread mask, but its correction is still set,
        // because the floors multiply by it.
        if (first > last) {
            ecb[b] = 0.0f;
            avg_mask[b] = 0.5f;
            continue;
        }
        const float* row = L->spread + L->spread_offset[b];
        // The neighbourhood depends on the masked partition's own tonality, while each weight
        // below depends on the masker's.
        const int d = spread_neighbourhood[ix[b]];
        float e = row[0] * eb[first] * spread_tonality_weight[ix[first]];
        int sum = ix[first];
        // combine is not associative, so maskers must be taken in ascending order to reproduce the
        // same result.
        for (int kk = first + 1; kk <= last; kk++) {
            const float y = row[kk - first] * eb[kk] * spread_tonality_weight[ix[kk]];
            e = combine(e, y, kk - b, d);
            sum += ix[kk];
        }
        const int count = last - first + 1;
        // Indices lie in 0 to 8, and so does this quotient: if all are 8 with count 3, it is 49 /
        // 6 = 8, the last table entry.
        const float avg = spread_tonality_weight[(1 + 2 * sum) / (2 * count)] * 0.5f;
        ecb[b] = e * avg;
        avg_mask[b] = avg;
    }
}

// Cap by the partition's peak, masking lowering, and never above the partition's energy.
void masking_floors_baseline(const PartitionLayout* L, float* eb, const float* mx, const float* avg_mask,
                             float mask_lower, float* thr) {
    const int n = L->part_count;
    for (int b = 0; b < n; b++) {
        float t = fmin2(thr[b], mx[b] * L->partition_mask_cap[b] * avg_mask[b]);
        const float ml = L->partition_lowering[b] * mask_lower;
        // Raising comes before the energy cap and lowering after it. With t 8 and energy 10, ml =
        // 2 gives 16, capped to 10; with t 30, ml = 0.5 gives 10, then 5, where lowering first
        // would have left 10.
        if (ml > 1.0f) t *= ml;
        t = fmin2(t, eb[b]);
        if (ml < 1.0f) t *= ml;
        thr[b] = t;
    }
    for (int b = n; b < PSY_PARTITIONS_MAX; b++) eb[b] = thr[b] = 0.0f;
}

namespace {

// Geometric blend of a and b: interp(1, 100, 0.5) is 100 * 0.1 = 10. A larger r moves the result
// towards a, and b at or below zero gives 0 instead of a division by zero.
inline float interp(float a, float b, float r) { return b > 0.0f ? b * std::pow(a / b, r) : 0.0f; }

inline float band_entropy(float t, float e, float weight, float q) {
    // A band adds nothing unless its energy exceeds the scaled threshold. The first test also
    // rejects zero and NaN before the division.
    if (!(t > 0.0f) || !(e > t * q)) return 0.0f;
    if (e > 1e10f * t * q) return weight * 23.02585092994046f;
    return weight * quick_log2(e / (t * q)) * 0.30102999566398114f;
}

}  // namespace

float combine_masks(float m1, float m2, int dist, int d) { return combine(m1, m2, dist, d); }

// Index 0 to 8 for how far the peak stands out from the mean line energy around b. With means 1,
// 1, 1, a peak of 2 and 6 lines, v = 20 * (6 - 3) / (3 * 5) = 4; a peak of 1 gives 0.
int32_t partition_tonality_at(const PartitionLayout* layout, const float* av, const float* mx, int b) {
    const int n = layout->part_count;
    int lo = b - 1, hi = b + 1;
    // Edge partitions use two partitions instead of three. With a single partition the clamps
    // below reduce the window to that one.
    if (b == 0) lo = 0, hi = 1;
    if (b == n - 1) lo = n - 2, hi = n - 1;
    if (lo < 0) lo = 0;
    if (hi > n - 1) hi = n - 1;
    float a = 0.0f, m = 0.0f;
    int lines = 0;
    for (int k = lo; k <= hi; k++) {
        a += av[k];
        if (mx[k] > m) m = mx[k];
        lines += layout->line_counts[k];
    }
    int index = 0;
    if (a > 0.0f && lines > 1) {
        const float cnt = static_cast<float>(hi - lo + 1);
        const float v = 20.0f * (cnt * m - a) / (a * static_cast<float>(lines - 1));
        index = !(v > 0.0f) ? 0 : v >= 8.0f ? 8 : static_cast<int>(v);
    }
    return index;
}

void partition_tonality(const PartitionLayout* layout, const float* av, const float* mx,
                        int32_t* ix) {
    const int n = layout->part_count;
    for (int b = 0; b < n; b++) ix[b] = partition_tonality_at(layout, av, mx, b);
    for (int b = n; b < PSY_PARTITIONS_MAX; b++) ix[b] = 0;
}

// Rows 0 to 3 are left, right, mid and side; only the mid and side thresholds change. The left and
// right rows must already hold their final thresholds.
void ms_masking_adjust(const float eb[4][64], float thr[4][64], const float* demask,
                       const float* ath, float ath_factor, float ms_fix, int n) {
    for (int b = 0; b < n; b++) {
        const float eM = eb[2][b], eS = eb[3][b];
        const float tL = thr[0][b], tR = thr[1][b], tM = thr[2][b], tS = thr[3][b];
        float rM = tM, rS = tS;
        // Similar left and right thresholds: mid and side unmask each other.
        if (tL <= 1.58f * tR && tR <= 1.58f * tL) {
            // Can only raise a threshold. With tM 2, tS 5, demask 0.5 and eS 8, the candidate is
            // min(5, 4) = 4, so rM becomes 4.
            rM = fmax2(tM, fmin2(tS, demask[b] * eS));
            rS = fmax2(tS, fmin2(tM, demask[b] * eM));
        }
        if (ms_fix > 0.0f) {
            const float a = ath[b] * ath_factor;
            const float tLR = fmin2(fmax2(tL, a), fmax2(tR, a));
            float mM = fmax2(rM, a);
            float mS = fmax2(rS, a);
            const float sum = mM + mS;
            // If mid and side together exceed 2 * ms_fix * tLR, both shrink by the same factor
            // until their sum equals it: ms_fix 1, tLR 3 and two masks of 6 give f = 0.5 and 3
            // each.
            if (sum > 0.0f && 2.0f * ms_fix * tLR < sum) {
                const float f = 2.0f * ms_fix * tLR / sum;
                mM *= f;
                mS *= f;
            }
            // The floor a may have lifted mM and mS, so the minimum keeps this step from raising a
            // threshold.
            rM = fmin2(mM, rM);
            rS = fmin2(mS, rS);
        }
        thr[2][b] = fmin2(rM, eM);
        thr[3][b] = fmin2(rS, eS);
    }
}

// Sums partitions into bands and splits the partition at a band's edge, carrying the rest into the
// next band. With eb 4, 10, an edge in partition 1 and w = 0.3, the band gets 4 + 3 = 7 and 7 is
// carried on.
void partitions_to_bands(const PartitionLayout* layout, const float* eb, const float* thr,
                         float* en, float* th) {
    const int n = layout->part_count;
    int b = 0;
    float se = 0.0f, st = 0.0f;
    // Share of partition b - 1 already handed out, for bands that end in the same partition.
    int shared = -1;
    float shared_used = 0.0f;
    for (int s = 0; s < layout->nbands; s++) {
        const int last = layout->band_last_part[s] < n ? layout->band_last_part[s] : n;
        const float w = layout->band_edge_weight[s];
        // Weights count from the start of the partition. After a band that used 0.3 of a partition
        // of 10, one ending at 0.5 takes 0.2 of it, or 2, and the carry drops from 7 to 5.
        if (last == shared) {
            // Narrow bands inside one partition each take their own slice of it.
            const float part = w > shared_used ? w - shared_used : 0.0f;
            en[s] = part * eb[last];
            th[s] = part * thr[last];
            se -= en[s];
            st -= th[s];
            if (se < 0.0f) se = 0.0f;
            if (st < 0.0f) st = 0.0f;
            if (w > shared_used) shared_used = w;
            continue;
        }
        while (b < last) {
            se += eb[b];
            st += thr[b];
            b++;
        }
        // last is clamped to n, so a band reaching past the partitions ends here, before eb[n]
        // could be read. Later bands are cleared.
        if (b >= n) {
            en[s] = se;
            th[s] = st;
            for (int r = s + 1; r < layout->nbands; r++) en[r] = th[r] = 0.0f;
            return;
        }
        en[s] = se + w * eb[b];
        th[s] = st + w * thr[b];
        se = (1.0f - w) * eb[b];
        st = (1.0f - w) * thr[b];
        shared = b;
        shared_used = w;
        b++;
    }
}

// Returns 1 when the channel can stay long. e holds twelve sub-block peaks, the first three being
// the end of the previous call's nine, so peak must be read before the main loop refills it.
int detect_attacks(PsyState* ps, int c, const float* hp, int32_t attack[4], float pulse[3]) {
    float* peak = ps->subblock_peak[c];
    const float threshold = ps->consts.attack_threshold[c];
    float e[12], intensity[12], short_sum[4];
    for (int j = 0; j < 3; j++) {
        e[j] = peak[6 + j];
        // Compares with the peak two sub-blocks earlier, as the main loop does. The stored peaks
        // must be nonzero before the first call; later ones are at least 1 because the search
        // starts there.
        intensity[j] = e[j] / peak[j + 4];
    }
    short_sum[0] = e[0] + e[1] + e[2];
    short_sum[1] = short_sum[2] = short_sum[3] = 0.0f;

    for (int j = 0; j < 9; j++) {
        float p = 1.0f;
        for (int i = 64 * j; i < 64 * j + 64; i++) {
            const float a = std::fabs(hp[i]);
            if (a > p) p = a;
        }
        peak[j] = p;
        e[j + 3] = p;
        short_sum[1 + j / 3] += p;
        const float before = e[j + 1];
        // A rise from 5 to 50 gives 10. A fall counts only beyond tenfold: 50 to 2 gives 50 / 20 =
        // 2.5.
        if (p > before)
            intensity[j + 3] = p / before;
        else if (before > 10.0f * p)
            intensity[j + 3] = before / (10.0f * p);
        else
            intensity[j + 3] = 0.0f;
    }

    // A short window whose energy sits in its first sub-blocks is a pulse: mask it less.
    for (int k = 0; k < 3; k++) {
        const float s = e[3 * k + 3] + e[3 * k + 4] + e[3 * k + 5];
        float f = 1.0f;
        // Peaks 10, 1, 1 have s = 12 and pass both tests, giving 0.25; peaks 5, 5, 1 have s = 11
        // and pass the first only, giving 0.5.
        if (6.0f * e[3 * k + 5] < s) {
            f = 0.5f;
            if (6.0f * e[3 * k + 4] < s) f = 0.25f;
        }
        pulse[k] = f;
    }

    for (int k = 0; k < 4; k++) {
        // Holds 1 to 3 for the first sub-block over the threshold, or 0. Group 0 covers the
        // sub-blocks carried over from the previous call.
        attack[k] = 0;
        for (int j = 0; j < 3; j++)
            if (intensity[3 * k + j] > threshold) {
                attack[k] = j + 1;
                break;
            }
    }

    // Quiet neighbouring windows of similar level do not make an attack.
    for (int i = 1; i < 4; i++) {
        const float u = short_sum[i - 1], v = short_sum[i];
        if (fmax2(u, v) < 40000.0f && u < 1.7f * v && v < 1.7f * u) {
            // Must come before attack[i] is cleared, as it compares against that value.
            if (i == 1 && attack[0] <= attack[1]) attack[0] = 0;
            attack[i] = 0;
        }
    }
    if (attack[0] <= ps->prev_attack[c]) attack[0] = 0;

    int is_long = 1;
    if (ps->prev_attack[c] == 3 || attack[0] || attack[1] || attack[2] || attack[3]) {
        is_long = 0;
        // Of neighbouring attacks the first is kept. Each test sees the clearing before it, so 2,
        // 1, 3 becomes 2, 0, 3.
        if (attack[0] && attack[1]) attack[1] = 0;
        if (attack[1] && attack[2]) attack[2] = 0;
        if (attack[2] && attack[3]) attack[3] = 0;
    }
    return is_long;
}

float perceptual_entropy(const MaskingRatio* ratio, int block_type, float mask_lower) {
    if (block_type == 2) {
        float pe = 309.07f;
        for (int sb = 0; sb < 12; sb++)
            for (int w = 0; w < 3; w++)
                pe += band_entropy(ratio->threshold.short_bands[sb][w], ratio->energy.short_bands[sb][w],
                                   PE_SHORT_WEIGHT[sb], mask_lower);
        return pe;
    }
    float pe = 281.0575f;
    for (int b = 0; b < 21; b++)
        pe += band_entropy(ratio->threshold.long_bands[b], ratio->energy.long_bands[b],
                           PE_LONG_WEIGHT[b], mask_lower);
    return pe;
}

int psy_analyze_granule(EncoderState* st, const float* const x[2], int gr,
                        MaskingRatio ratio_lr[2][2], MaskingRatio ratio_ms[2][2], float pe_lr[2],
                        float pe_ms[2], float energy[4], int block_type[2]) {
    PsyState* ps = st->psy;
    const PsyConstants* k = &ps->consts;
    const EncoderConfig* cfg = &st->cfg;
    const AthState* ath = st->ath;
    PsyScratch* scr = &ps->scratch;
    const RealFftKernel fft = st->real_fft_kernel ? st->real_fft_kernel : real_fft;

    const int nch = cfg->out_channels > 1 ? 2 : 1;
    const bool joint = cfg->stereo_mode == 1 && nch == 2;
    const int n_psy = joint ? 4 : nch;
    const float mask_lower = ps->masking_lower;
    const float ath_factor = cfg->ms_fix > 0.0f ? cfg->ath_level_factor * ath->ath_adjust_gain : 1.0f;

    BandValues last_thr[4];
    // The copy is needed because the band thresholds are overwritten below, while the pre-echo
    // step at the end still compares with the previous granule's windows.
    std::memcpy(last_thr, ps->band_threshold, sizeof last_thr);

    // High-pass for attack detection; hand out what the previous call found.
    for (int ch = 0; ch < nch; ch++) {
        const float* in = x[ch];
        float* hp = scr->hp[ch];
        for (int i = 0; i < 576; i++) {
            float acc = in[407 + i];
            for (int m = 0; m < 10; m++) acc += HIGHPASS[m] * (in[397 + m + i] + in[418 - m + i]);
            hp[i] = acc;
        }
        ratio_lr[gr][ch].threshold = ps->band_threshold[ch];
        ratio_lr[gr][ch].energy = ps->band_energy[ch];
        if (joint) {
            ratio_ms[gr][ch].threshold = ps->band_threshold[ch + 2];
            ratio_ms[gr][ch].energy = ps->band_energy[ch + 2];
        }
    }

    // Attacks.
    int32_t attack[4][4];
    float pulse[4][3];
    int use_long[2] = {1, 1};
    for (int c = 0; c < n_psy; c++) {
        // Left and right are replaced in place by their sum and difference, so channels 0 and 1
        // must have been examined before this point.
        if (c == 2) {
            for (int i = 0; i < 576; i++) {
                const float l = scr->hp[0][i], r = scr->hp[1][i];
                scr->hp[0][i] = l + r;
                scr->hp[1][i] = l - r;
            }
        }
        const int is_long = detect_attacks(ps, c, scr->hp[c % 2], attack[c], pulse[c]);
        // An attack in mid or side switches both coded channels to short blocks.
        if (c < 2)
            use_long[c] = is_long;
        else if (!is_long)
            use_long[0] = use_long[1] = 0;
        energy[c] = ps->total_energy_saved[c];
    }
    if (nch == 1) use_long[1] = use_long[0];

    // Block-switching policy.
    if (cfg->short_blocks == 1 && !(use_long[0] && use_long[1])) use_long[0] = use_long[1] = 0;
    for (int ch = 0; ch < nch; ch++) {
        if (cfg->short_blocks == 2) use_long[ch] = 1;
        if (cfg->short_blocks == 3) use_long[ch] = 0;
    }
    if (nch == 1) use_long[1] = use_long[0];

    // Long-block analysis: both transforms first, then the analysis channels side by side.
    const PartitionLayout* L = &k->long_layout;
    float mx[PSY_PARTITIONS_MAX], avg_mask[PSY_PARTITIONS_MAX];
    float* E = scr->energy;
    // The transforms share fft_work, so they run one after the other, before the workers start.
    for (int c = 0; c < n_psy && c < 2; c++)
        fft(&ps->fft_long, x[c], k->fft_window, scr->long_re[c], scr->long_im[c], scr->fft_work);
    LongAnalysis la{st, gr, n_psy, mask_lower};
    worker_team_run(ps->channel_team, n_psy < 2 ? n_psy : 2, long_block_pair, &la);
    if (joint && use_long[0] && use_long[1])
        ms_masking_adjust(scr->eb, scr->thr, L->part_demask, ath->part_ath_long, ath_factor, cfg->ms_fix,
                          L->part_count);
    for (int c = 0; c < n_psy; c++) {
        partitions_to_bands(L, scr->eb[c], scr->thr[c], ps->band_energy[c].long_bands,
                            ps->band_threshold[c].long_bands);
        float en[PSY_SHORT_BANDS], th[PSY_SHORT_BANDS];
        // Gives each short window an estimate from the long spectrum, so the next granule has
        // usable history even when short analysis is skipped. Channels that need it overwrite
        // these values below.
        partitions_to_bands(&k->long_to_short_layout, scr->eb[c], scr->thr[c], en, th);
        for (int sb = 0; sb < PSY_SHORT_BANDS; sb++)
            for (int w = 0; w < 3; w++) {
                ps->band_energy[c].short_bands[sb][w] = en[sb];
                ps->band_threshold[c].short_bands[sb][w] = th[sb] / 64.0f;
            }
    }

    // Short-block analysis, only for channels that may switch (or when asked to always run).
    bool need[4] = {false, false, false, false};
    for (int c = 0; c < n_psy; c++) need[c] = !(use_long[c % 2] && !k->force_short_calc);
    const bool need_ms = joint && (need[2] || need[3]);
    const PartitionLayout* S = &k->short_layout;
    for (int ch = 0; ch < nch; ch++) {
        // Mid and side need both coded channels' transforms of this granule.
        if (!need[ch] && !need_ms) continue;
        for (int w = 0; w < 3; w++)
            fft(&ps->fft_short, x[ch] + 192 * (w + 1), ps->window_short_full, scr->short_re[ch][w],
                scr->short_im[ch][w], scr->fft_work);
    }
    for (int w = 0; w < 3; w++) {
        for (int c = 0; c < n_psy; c++) {
            if (!need[c]) continue;
            if (c < 2) {
                for (int i = 0; i <= 128; i++)
                    E[i] = scr->short_re[c][w][i] * scr->short_re[c][w][i] +
                           scr->short_im[c][w][i] * scr->short_im[c][w][i];
            } else {
                const float sign = c == 2 ? 1.0f : -1.0f;
                for (int i = 0; i <= 128; i++) {
                    const float re = (scr->short_re[0][w][i] + sign * scr->short_re[1][w][i]) * SQRT_HALF;
                    const float im = (scr->short_im[0][w][i] + sign * scr->short_im[1][w][i]) * SQRT_HALF;
                    E[i] = re * re + im * im;
                }
            }
            // The spread mask goes straight into thr, where the floors then edit it in place; the
            // limit against earlier windows follows later, by band.
            ps->spread_kernel(S, E, scr->eb[c], mx, scr->thr[c], avg_mask);
            ps->floors_kernel(S, scr->eb[c], mx, avg_mask, mask_lower, scr->thr[c]);
        }
        // With both channels short, all four rows have been filled for this window.
        if (joint && !use_long[0] && !use_long[1])
            ms_masking_adjust(scr->eb, scr->thr, S->part_demask, ath->part_ath_short, ath_factor, cfg->ms_fix,
                              S->part_count);
        for (int c = 0; c < n_psy; c++) {
            if (!need[c]) continue;
            float en[PSY_SHORT_BANDS], th[PSY_SHORT_BANDS];
            // eb and thr are reused by the next window, so the bands must be taken from them now.
            partitions_to_bands(S, scr->eb[c], scr->thr[c], en, th);
            for (int sb = 0; sb < PSY_SHORT_BANDS; sb++) {
                ps->band_energy[c].short_bands[sb][w] = en[sb];
                ps->band_threshold[c].short_bands[sb][w] = th[sb];
            }
        }
    }

    // Pre-echo control across the short windows.
    for (int c = 0; c < n_psy; c++) {
        const int32_t* a = attack[c];
        for (int sb = 0; sb < PSY_SHORT_BANDS; sb++) {
            float nw[3];
            for (int w = 0; w < 3; w++) {
                float t = ps->band_threshold[c].short_bands[sb][w] * 0.8f;
                // nw[w - 1] is already limited, so a low threshold carries on into the next
                // window.
                const float prev = w == 0 ? last_thr[c].short_bands[sb][2] : nw[w - 1];
                float t1 = t;
                // With prev 1 and t 100 this gives about 19. If prev is above t the blend is too,
                // and the minimum below discards it.
                if (a[w] >= 2 || a[w + 1] == 1) t1 = interp(prev, t, 0.36f);
                t = fmin2(t1, t);
                float t2 = t;
                if (a[w] == 1) {
                    t2 = interp(prev, t, 0.18f);
                } else if ((w == 0 && ps->prev_attack[c] == 3) || (w > 0 && a[w - 1] == 3)) {
                    // After an attack in the last sub-block of the window before, the reference is
                    // two windows back.
                    const float prev2 = w == 0 ? last_thr[c].short_bands[sb][1]
                                        : w == 1 ? last_thr[c].short_bands[sb][2]
                                                 : nw[0];
                    t2 = interp(prev2, t, 0.18f);
                }
                nw[w] = fmin2(fmin2(t1, t), t2) * pulse[c][w];
            }
            for (int w = 0; w < 3; w++) ps->band_threshold[c].short_bands[sb][w] = nw[w];
        }
    }

    // Block types: a long block before a short one starts it, one after it stops it.
    for (int c = 0; c < n_psy; c++) ps->prev_attack[c] = attack[c][2];
    for (int ch = 0; ch < nch; ch++) {
        const int p = ps->prev_block_type[ch];
        // The stored type is provisional until the following granule is known. For long, short,
        // long, long from state 0 the calls hand out 0, 1, 2, 3: the short granule turns the 0
        // before it into 1, and the long one after it is stored as 3. Another short granule would
        // turn that 3 into 2.
        if (use_long[ch]) {
            block_type[ch] = p;
            ps->prev_block_type[ch] = p == 2 ? 3 : 0;
        } else {
            block_type[ch] = p == 0 ? 1 : p == 3 ? 2 : p;
            ps->prev_block_type[ch] = 2;
        }
    }

    // Perceptual entropy of what is handed out.
    for (int c = 0; c < n_psy; c++) {
        if (c < 2) {
            // Needs the block type settled just above, since it selects between the long and the
            // short bands.
            pe_lr[c] = perceptual_entropy(&ratio_lr[gr][c], block_type[c], mask_lower);
        } else {
            // Mid and side have no type of their own, so one short channel is enough to use the
            // short bands for both.
            const int type = (block_type[0] == 2 || block_type[1] == 2) ? 2 : 0;
            pe_ms[c - 2] = perceptual_entropy(&ratio_ms[gr][c - 2], type, mask_lower);
        }
    }
    return 0;
}
