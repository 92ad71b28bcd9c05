// Configuration reports: the short banner after resolution and the detailed internals report.
// Everything goes through the handle's message callback, so the caller decides where it lands.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

#include "analysis/cpu_features.h"
#include "encoder/intake.h"
#include "encoder/params.h"
#include "encoder/messages.h"
#include "encoder/state.h"

// Name of the |x|^(3/4) kernel chosen last in this process ("unknown" before any choice).
const char* simd_path_name();

namespace {

// Gate for both public reports. It returns the state only if handle and state both carry the tag
// and initialised is positive; otherwise the reports return without printing anything. The order
// of the tests matters, as each pointer is checked before it is read.
const EncoderState* resolved(const EncoderParams* h) {
    if (h == nullptr || h->id_tag != ENCODER_ID_TAG) return nullptr;
    const EncoderState* st = h->state;
    if (st == nullptr || st->id_tag != ENCODER_ID_TAG || st->initialised <= 0) return nullptr;
    return st;
}


// The parallel loops never use more workers than this, whatever the runtime offers.
constexpr int WORKER_CAP = 4;

// Prints one line with the caller's label in front. Which text appears is settled at build time by
// VORN_HAVE_OPENMP.
void print_openmp_line(const EncoderState* st, const char* what) {
#ifdef VORN_HAVE_OPENMP
    const int t = omp_get_max_threads();
    // Limits the runtime's figure to 1..WORKER_CAP: 8 threads print a cap of 4, 2 print 2, and
    // anything below 1 prints 1.
    const int cap = t < 1 ? 1 : (t < WORKER_CAP ? t : WORKER_CAP);
    report_message(st, "%s OpenMP: enabled (OpenMP max %d, VORN cap %d)\n", what, t, cap);
#else
    report_message(st, "%s OpenMP: disabled (built without OpenMP)\n", what);
#endif
}

// Builds a comma-separated list of the features flagged in the state, in table order, and prints
// it after the kernel name.
void print_cpu_block(const EncoderState* st) {
    static const struct {
        CpuFeatures bit;
        const char* name;
    } names[] = {{CPU_MMX, "MMX"},   {CPU_3DNOW, "3DNow!"}, {CPU_SSE, "SSE"},
                 {CPU_SSE2, "SSE2"}, {CPU_AVX2, "AVX2"},   {CPU_AVX512F, "AVX512F"}};
    // With every feature present the list takes 37 characters plus the terminator. strcat does no
    // bounds check, so names added to the table must still fit in 64 bytes.
    char list[64] = "";
    for (const auto& n : names) {
        if (!(st->cpu_features & n.bit)) continue;
        if (list[0] != '\0') std::strcat(list, ", ");
        std::strcat(list, n.name);
    }
    // With no feature flagged the whole block is left out, including the baseline and path lines.
    if (list[0] == '\0') return;
    report_message(st, "SIMD baseline: x64 (SSE2 required)\n");
    report_message(st, "SIMD path in use: %s\n", simd_path_name());
    report_message(st, "CPU features: %s\n", list);
}

// Derives the version from the output rate alone. The three half rates are MPEG-2, the three
// quarter rates 2.5, and every other value, listed nowhere here, is reported as 1.
const char* mpeg_version_name(int out_rate) {
    switch (out_rate) {
        case 16000: case 22050: case 24000: return "2";
        case 8000: case 11025: case 12000: return "2.5";
        default: return "1";
    }
}

// Mode 4 means not set, which a resolved configuration shouldn't hold, hence the error wording.
const char* stereo_mode_name(int mode) {
    switch (mode) {
        case 0: return "stereo";
        case 1: return "joint stereo";
        case 2: return "dual channel";
        case 3: return "mono";
        case 4: return "not set (error)";
        default: return "unknown (error)";
    }
}

// An unresolved policy of -1 ends up as "?".
const char* short_blocks_name(int mode) {
    switch (mode) {
        case 0: return "allowed";
        case 1: return "channel coupled";
        case 2: return "dispensed";
        case 3: return "forced";
        default: return "?";
    }
}

// The masking factor of a band region as the quantizer sets it up: 10^(0.1 v), single precision.
double region_factor_db(float v) {
    // Going to a factor and back returns v apart from float rounding: -0.5 becomes about 0.891 and
    // then about -0.5 dB again. The detour makes the report show the rounded factor's value rather
    // than the plain setting.
    const float factor = std::pow(10.0f, 0.1f * v);
    return 10.0 * std::log10(static_cast<double>(factor));
}

}  // namespace

extern "C" {

// Prints the short banner. Almost everything comes from the resolved configuration, so it shows
// what will be used rather than what was asked for, and most lines appear only when their
// condition holds.
void enc_print_config(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    if (st == nullptr) return;
    const EncoderConfig& c = st->cfg;
    const double out_rate = c.out_rate;

    report_message(st, "VORN %s %s (%s)\n", enc_get_long_version(), enc_get_build_word(), enc_get_project_address());
    // Kept within 80 columns with the address.
    report_message(st, "Adds: SSE2/AVX2/AVX-512 kernels, constrained VBR (%s)\n", enc_get_project_address());
    if (h->vbr_strict_min) report_message(st, "Mode: constrained VBR (strict minimum enabled)\n");
    print_cpu_block(st);
    // The label tells which stage the line is about: quantization for the VBR modes, Huffman
    // coding for ABR. Constant bitrate, mode 0, prints neither.
    if (c.vbr_mode == 1 || c.vbr_mode == 2 || c.vbr_mode == 4) print_openmp_line(st, "VBR Quantizer");
    if (c.vbr_mode == 3) print_openmp_line(st, "ABR Huffman");
    if (c.in_channels == 2 && c.out_channels == 1)
        report_message(st, "Autoconverting from stereo to mono. Setting encoding to mono mode.\n");
    if (needs_resampling(st))
        report_message(st, "Resampling:  input %g kHz  output %g kHz\n", c.in_rate * 0.001, out_rate * 0.001);
    // Filter edges are stored as fractions of half the output rate. At 44100 Hz an edge of 0.5
    // prints as 0.5 * 0.5 * 44100 = 11025 Hz. A highpass lists its stop edge first and a lowpass
    // its pass edge, so both ranges read from low to high frequency.
    if (c.highpass_pass_edge > 0)
        report_message(st, "Using polyphase highpass filter, transition band: %5.0f Hz - %5.0f Hz\n",
            c.highpass_stop_edge * 0.5 * out_rate, c.highpass_pass_edge * 0.5 * out_rate);
    // One positive edge is enough to report the filter; it counts as disabled only when neither is
    // above 0.
    if (c.lowpass_pass_edge > 0 || c.lowpass_stop_edge > 0)
        report_message(st, "Using polyphase lowpass filter, transition band: %5.0f Hz - %5.0f Hz\n",
            c.lowpass_pass_edge * 0.5 * out_rate, c.lowpass_stop_edge * 0.5 * out_rate);
    else
        report_message(st, "polyphase lowpass filter disabled\n");
    if (c.free_format) {
        report_message(st, "Warning: many decoders cannot handle free format bitstreams\n");
        if (c.average_bitrate > 320)
            report_message(st, "Warning: many decoders cannot handle free format bitrates >320 kbps (see documentation)\n");
    }
}

// Prints the detailed report in three sections: misc, stream format and psychoacoustic. The
// scalings and experimental Y are read from the handle as the caller set them, while the rest
// comes from the resolved state.
void enc_print_internals(const EncoderParams* h) {
    const EncoderState* st = resolved(h);
    if (st == nullptr) return;
    const EncoderConfig& c = st->cfg;

    report_message(st, "\nmisc:\n\n");
    report_message(st, "\tscaling: %g\n", static_cast<double>(h->scale));
    report_message(st, "\tch0 (left) scaling: %g\n", static_cast<double>(h->scale_left));
    report_message(st, "\tch1 (right) scaling: %g\n", static_cast<double>(h->scale_right));
    report_message(st, "\thuffman search: %s\n",
        c.huffman_search == 1 ? "best (outside loop)" : c.huffman_search == 2 ? "best (inside loop, slow)" : "normal");
    report_message(st, "\texperimental Y=%d\n", h->experimental_y);
    report_message(st, "\t...\n");

    report_message(st, "\nstream format:\n\n");
    report_message(st, "\tMPEG-%s Layer 3\n", mpeg_version_name(c.out_rate));
    report_message(st, "\t%d channel - %s\n", c.out_channels, stereo_mode_name(c.stereo_mode));
    // The wording depends on the mode alone: off for constant bitrate, all for every other mode.
    report_message(st, "\tpadding: %s\n", c.vbr_mode == 0 ? "off" : "all");
    const char* ff = c.free_format ? "(free format)" : "";
    switch (c.vbr_mode) {
        // Mode 4 always carries the "(default)" note, so free format isn't mentioned on its line,
        // unlike in modes 0 to 3.
        case 4: report_message(st, "\tvariable bitrate - VBR mtrh %s\n", "(default)"); break;
        case 0: report_message(st, "\tconstant bitrate - CBR %s\n", ff); break;
        case 1: report_message(st, "\tvariable bitrate - VBR mt %s\n", ff); break;
        case 2: report_message(st, "\tvariable bitrate - VBR rh %s\n", ff); break;
        case 3: report_message(st, "\tvariable bitrate - ABR %s\n", ff); break;
        default: report_message(st, "\t ?? oops, some new one ?? \n"); break;
    }
    if (c.write_vbr_tag) report_message(st, "\tusing VORN Tag\n");
    report_message(st, "\t...\n");

    report_message(st, "\npsychoacoustic:\n\n");
    report_message(st, "\tusing short blocks: %s\n", short_blocks_name(c.short_blocks));
    report_message(st, "\tsubblock gain: %d\n", c.subblock_gain);
    // Both masking adjustments are taken from the state, not from the handle fields of the same
    // names.
    report_message(st, "\tadjust masking: %g dB\n", static_cast<double>(st->masking_adjust));
    report_message(st, "\tadjust masking short: %g dB\n", static_cast<double>(st->masking_adjust_short));
    report_message(st, "\tquantization comparison: %d\n", c.quant_compare);
    report_message(st, "\t ^ comparison short blocks: %d\n", c.quant_compare_short);
    report_message(st, "\tnoise shaping: %d\n", c.noise_shaping);
    report_message(st, "\t ^ amplification: %d\n", c.amplify_mode);
    report_message(st, "\t ^ stopping: %d\n", c.shaping_stop_mode);
    // The first flag that is set wins, so no_ath hides ath_only, which in turn hides ath_short.
    report_message(st, "\tATH: %s\n", c.no_ath     ? "not used"
                           : c.ath_only ? "the only masking"
                           : c.ath_short ? "the only masking for short blocks"
                                         : "using");
    report_message(st, "\t ^ type: %d\n", c.ath_type);
    // The type 4 remark is fixed text, printed whatever ath_type is.
    report_message(st, "\t ^ shape: %g%s\n", static_cast<double>(c.ath_curve), " (only for type 4)");
    report_message(st, "\t ^ level adjustement: %g dB\n", static_cast<double>(c.ath_level_db));
    // The threshold record may be absent; this line and the next then print 0 instead of reading
    // through a null pointer.
    report_message(st, "\t ^ adjust type: %d\n", st->ath ? st->ath->adjust_enabled : 0);
    report_message(st, "\t ^ adjust sensitivity power: %f\n", st->ath ? static_cast<double>(st->ath->adjust_sensitivity) : 0.0);
    // Each region's tuning is shown with a fixed offset added, so with all tunings at 0 the line
    // below reads about -0.5, -0.25, -0.025 and 0.5 dB.
    report_message(st, "\texperimental psychoacoustic tunings in use (masking per band region):\n");
    // First band of each region: bass 0-6, alto 7-13, treble 14-20, sfb21.
    report_message(st, "\t   adjust masking bass=%g dB, alto=%g dB, treble=%g dB, sfb21=%g dB\n",
        region_factor_db(c.tune_bass - 0.5f), region_factor_db(c.tune_alto - 0.25f),
        region_factor_db(c.tune_treble - 0.025f), region_factor_db(c.tune_sfb21 + 0.5f));
    report_message(st, "\tusing temporal masking effect: %s\n", c.temporal_masking ? "yes" : "no");
    report_message(st, "\tinterchannel masking ratio: %g\n", static_cast<double>(c.interchannel_ratio));
    report_message(st, "\t...\n");
    report_message(st, "\n");
}

}  // extern "C"
