// Every vector form of the line rounding and the Huffman pair sums gives exactly what the scalar
// form gives, on random and edge inputs: zeros, the largest values the quantizer allows,
// subnormals, and lengths that leave every possible tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/cpu_features.h"
#include "encoder/vorn.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/quantize.h"
#include "quantize/simd_kernels.h"
#include "quantize/vbr.h"

namespace {

struct LinesPath {
    const char* name;
    QuantizeLinesKernel lines;
    const PairSumKernels* sums;
    HuffmanChooser chooser;
};

std::vector<LinesPath> vector_paths() {
    std::vector<LinesPath> p;
#ifdef VORN_HAVE_X86_KERNELS
    if (cpu_has_avx2()) p.push_back({"AVX2", quantize_lines_avx2, &pair_sums_avx2, pick_huffman_table_avx2});
    if (cpu_has_avx512f()) p.push_back({"AVX-512", quantize_lines_avx2, &pair_sums_avx512, pick_huffman_table_avx512});
#endif
    return p;
}

// The quantizer's power tables are built by the first resolution.
void build_tables() {
    EncoderParams* h = enc_init();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(enc_init_params(h), 0);
    enc_close(h);
}

TEST(SimdKernels, LineRoundingEqualsTheScalarForm) {
    build_tables();
    const auto paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> p34(576);
    std::vector<int32_t> want(576), got(576);
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = trial < 600 ? trial % 40 : 576 - int(rng() % 64);
        // Steps from fine to coarse; the largest values reach QUANT_MAX + a fraction, the most
        // the quantizer lets through.
        const int gain = int(rng() % 257);
        const float istep = quant_step[gain];
        const int kind = trial % 5;
        for (int i = 0; i < 576; ++i) {
            float y;
            if (kind == 0) y = 0.0f;
            else if (kind == 1) y = unit(rng) * 8206.99f;                      // the whole range
            else if (kind == 2) y = float(int(rng() % 8207)) + (rng() % 2 ? 0.4999f : 0.5f);  // near rounding edges
            else if (kind == 3) y = unit(rng) * 3.0f;                          // the 0/1/2 region
            else y = 8206.0f + unit(rng) * 0.99f;                              // the top
            p34[i] = y / istep;
            if (kind == 0 && i % 3 == 1) p34[i] = 1e-41f;  // subnormal
        }
        quantize_lines_baseline(p34.data(), want.data(), istep, n);
        for (const LinesPath& p : paths) {
            std::fill(got.begin(), got.end(), -7);
            p.lines(p34.data(), got.data(), istep, n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << p.name << " line " << i << " of " << n;
            for (int i = n; i < 576; ++i) ASSERT_EQ(got[i], -7) << p.name << " wrote past " << n;
        }
    }
}

TEST(SimdKernels, PairSumsAndChoosersEqualTheScalarForms) {
    const auto paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(9);
    std::vector<int32_t> v(576);
    // Largest values of the test ranges: every table group, escapes, the largest codable value
    // and one above it.
    const int tops[] = {0, 1, 2, 3, 5, 7, 15, 16, 100, QUANT_MAX, QUANT_MAX + 1};
    for (int trial = 0; trial < 6000; ++trial) {
        const int top = tops[trial % 11];
        for (int32_t& x : v) x = top == 0 ? 0 : int32_t(rng() % uint32_t(top + 1)) * (rng() % 4 != 0);
        if (top >= 15 && trial % 2) v[rng() % 576] = top;  // the top value itself somewhere
        const int b = 2 * int(rng() % 288);
        const int e = b + 2 * int(rng() % ((576 - b) / 2 + 1));  // empty ranges too
        const PairSumKernels& ref = pair_sums_baseline;
        const int32_t m = ref.largest(v.data(), b, e);
        int32_t esc_ref = -1;
        const uint32_t esc_sum = ref.sum_escape(pair_len_esc, v.data(), b, e, &esc_ref);
        for (const LinesPath& p : paths) {
            SCOPED_TRACE(testing::Message() << p.name << " range " << b << ".." << e << " top " << top);
            ASSERT_EQ(p.sums->largest(v.data(), b, e), m);
            int32_t esc = -1;
            ASSERT_EQ(p.sums->sum_escape(pair_len_esc, v.data(), b, e, &esc), esc_sum);
            ASSERT_EQ(esc, esc_ref);
            if (m <= 3) {
                ASSERT_EQ(p.sums->sum32(pair_len_5_6, 4, v.data(), b, e), ref.sum32(pair_len_5_6, 4, v.data(), b, e));
            }
            int bits = 3, ref_bits = 3;
            ASSERT_EQ(p.chooser(v.data(), b, e, &bits), pick_huffman_table_reference(v.data(), b, e, &ref_bits));
            ASSERT_EQ(bits, ref_bits);
        }
    }
}

}  // namespace

namespace {

// The default VBR quantizer's band noise on every path against the scalar form, bit for bit:
// band widths 1 .. 40 and whole granules, steps 0 .. 255, spectra of zeros, subnormals, ordinary
// values and values whose power reaches QUANT_MAX.
TEST(SimdKernels, BandNoiseAtStepEqualsTheScalarForm) {
    build_tables();
    std::vector<float (*)(const float*, const float*, int, int)> kernels;
#ifdef VORN_HAVE_X86_KERNELS
    if (cpu_has_avx2()) kernels.push_back(band_noise_at_step_avx2);
#endif
    if (kernels.empty()) GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(576), p34(576);
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = trial % 3 == 0 ? 576 : 1 + int(rng() % 40);
        const int kind = trial % 4;
        for (int i = 0; i < 576; ++i) {
            float v = kind == 0 ? 0.0f : kind == 1 ? unit(rng) * 1e-39f : kind == 2 ? unit(rng) : unit(rng) * 1.5e5f;
            x[i] = v;
            p34[i] = std::sqrt(std::fabs(v) * std::sqrt(std::fabs(v)));
        }
        const int sf = int(rng() % 256);
        const float want = band_noise_at_step(x.data(), p34.data(), n, sf);
        for (auto k : kernels) {
            const float got = k(x.data(), p34.data(), n, sf);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "n " << n << " sf " << sf << ": " << got << " vs " << want;
        }
    }
}

}  // namespace

#if defined(__x86_64__) || defined(_M_X64)
// The noise sums, the band amplification and the peak level, bit for bit, in every coding zone and for every
// tail length; the values include zeros, subnormals, negative zeros and the largest lines.
TEST(SimdKernels, LineNoiseAndBandScalingEqualTheScalarForms) {
    build_tables();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(576), a(576), b(576);
    std::vector<int32_t> q(576);
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = trial < 300 ? trial % 30 : 2 * int(rng() % 289);
        const int kind = trial % 4;
        for (int i = 0; i < 576; ++i) {
            x[i] = kind == 0 ? 0.0f : kind == 1 ? unit(rng) * 1e-39f : unit(rng) * (kind == 2 ? 1.0f : 32767.0f);
            if (i % 7 == 3) x[i] = -0.0f;
            q[i] = kind == 3 ? int(rng() % 8207) : int(rng() % 3);
        }
        const float step = dequant_step[rng() % DEQUANT_STEP_SIZE];
        for (int zone = 0; zone < 3; ++zone) {
            const float want = line_noise_baseline(x.data(), q.data(), n, step, zone);
            const float got = line_noise_sse2(x.data(), q.data(), n, step, zone);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "zone " << zone << " n " << n;
        }
        for (int i = 0; i < 576; ++i) a[i] = b[i] = std::fabs(x[i]) * 8.0f;
        const float factor = trial % 2 ? 1.2968396f : 1.6817929f;
        const float peak = trial % 3 == 0 ? 0.0f : std::fabs(unit(rng)) * 4000.0f;
        const float want = scale_lines_baseline(a.data(), n, factor, peak);
        const float got = scale_lines_sse2(b.data(), n, factor, peak);
        ASSERT_EQ(want, got) << "n " << n;
        ASSERT_EQ(std::memcmp(a.data(), b.data(), 576 * sizeof(float)), 0) << "n " << n;
        ASSERT_EQ(peak_magnitude_baseline(x.data(), n, peak), peak_magnitude_sse2(x.data(), n, peak)) << "n " << n;
    }
}
#endif
