// Choice of the |x|^(3/4) kernel from the processor features found at parameter resolution.
#include <atomic>

#include "analysis/fft.h"
#include "analysis/masking_spread.h"
#include "analysis/psy_model.h"
#include "encoder/state.h"
#include "metadata/replaygain.h"
#include "quantize/pow34.h"
#include "quantize/vbr.h"

namespace {

// Shared by every encoder of the process: the name of the path chosen last.
std::atomic<const char*> chosen_path_name{"unknown"};
// Paths later selections may use; tests and benchmarks narrow it to compare the paths.
std::atomic<CpuFeatures> path_limit{~CpuFeatures{0}};

}  // namespace

void select_power_3_4_kernel(EncoderState* st) {
    // Later matches override earlier ones, so the most capable permitted path wins.
    Power34Kernel kernel = pow34_baseline;
    QuantizeLinesKernel lines = quantize_lines_baseline;
    HuffmanChooser chooser = pick_huffman_table;
    StepFinder find = find_step;
    RealFftKernel fft = real_fft;
    const char* name = "baseline";
    RgFilterKernel gain_filter = rg_filter_scalar;
    FilterbankGranuleKernel granule = filterbank_granule_baseline;
#ifdef VORN_HAVE_X86_KERNELS
    const CpuFeatures f = st->cpu_features & path_limit.load(std::memory_order_acquire);
    if (f & CPU_SSE) {
        kernel = pow34_sse2;
        fft = real_fft_sse2;
        gain_filter = rg_filter_sse2;
        name = "SSE2 baseline";
    }
    if (f & CPU_AVX2) {
        kernel = pow34_avx2;
        fft = real_fft_avx2;
        lines = quantize_lines_avx2;
        chooser = pick_huffman_table_avx2;
        find = find_step_avx2;
        gain_filter = rg_filter_avx2;
        granule = filterbank_granule_avx2;
        name = "AVX2";
    }
    if (f & CPU_AVX512F) {
        kernel = pow34_avx512;
        fft = real_fft_avx512;
        chooser = pick_huffman_table_avx512;
        name = "AVX-512";
    }
#endif
    st->quant.power_3_4_kernel = kernel;
    st->quant.quantize_lines_kernel = lines;
    st->huffman.huffman_chooser = chooser;
    st->quant.find_step_kernel = find;
    st->real_fft_kernel = fft;
    if (st->replay_gain) st->replay_gain->filter = gain_filter;
    st->filterbank.granule_kernel = granule;
    chosen_path_name.store(name, std::memory_order_release);
}

void select_masking_spread_kernel(EncoderState* st) {
    MaskingSpreadKernel spread = masking_spread_baseline;
    MaskingFloorsKernel floors = masking_floors_baseline;
#ifdef VORN_HAVE_X86_KERNELS
    const CpuFeatures f = st->cpu_features & path_limit.load(std::memory_order_acquire);
    // The SSE2 spread, without gathers, measured no faster than the scalar one: the scalar
    // chains of neighbouring partitions already overlap in the processor.
    if (f & CPU_SSE) floors = masking_floors_sse2;
    if (f & CPU_AVX2) {
        spread = masking_spread_avx2;
        floors = masking_floors_avx2;
    }
    if (f & CPU_AVX512F) {
        spread = masking_spread_avx512;
        floors = masking_floors_avx512;
    }
#endif
    st->psy->spread_kernel = spread;
    st->psy->floors_kernel = floors;
}

void simd_limit_paths(CpuFeatures allowed) { path_limit.store(allowed, std::memory_order_release); }

const char* simd_path_name() { return chosen_path_name.load(std::memory_order_acquire); }
