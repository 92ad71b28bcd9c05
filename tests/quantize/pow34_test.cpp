// The |x|^(3/4) kernels against each other and the choice among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/cpu_features.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "encoder/vorn.h"
#include "quantize/pow34.h"

namespace {

// Distance in units of the last place between two non-negative floats.
int ulp_distance(float a, float b) {
    // Reading the bits as integers makes neighbouring non-negative floats differ by exactly 1, so
    // the subtraction counts representable steps. Negative inputs would break this, since their
    // bit patterns are ordered the other way.
    int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return std::abs(ia - ib);
}

// `available` says whether the running processor can execute the kernel. Callers check it before
// the call, because an unsupported instruction would end the test program.
struct KernelCase {
    const char* name;
    Power34Kernel kernel;
    bool available;
};

// Without the x86 kernels in the build the list is empty and loops over it do nothing. A kernel
// the processor cannot run stays listed, marked unavailable.
std::vector<KernelCase> vector_kernels() {
    std::vector<KernelCase> k;
#ifdef VORN_HAVE_X86_KERNELS
    k.push_back({"SSE2", pow34_sse2, true});
    k.push_back({"AVX2", pow34_avx2, cpu_has_avx2() != 0});
    k.push_back({"AVX-512", pow34_avx512, cpu_has_avx512f() != 0});
#endif
    return k;
}

// Spectra of every length from 1 to 19 and a whole granule, in three magnitude ranges: near 0
// (down to subnormals), ordinary spectral values, and values whose power is near QUANT_MAX.
std::vector<std::vector<float>> test_spectra() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Exponents of ten: normal floats end near 1.2e-38, so draws below about -38 give subnormals.
    std::uniform_real_distribution<float> expo(-45.0f, -10.0f);
    // The 3/4 power of this value is 8206 again. Varying it by 1% moves the power by about 0.75%,
    // so the range covers roughly 8144 to 8268.
    const float near_max = std::pow(8206.0f, 4.0f / 3.0f);
    std::vector<std::vector<float>> all;
    std::vector<int> lengths;
    // Short lengths leave remainders after blocks of 4, 8 or 16 floats, for example 19 = 16 + 3,
    // so the handling of leftover lines is exercised too.
    for (int n = 1; n <= 19; n++) lengths.push_back(n);
    lengths.push_back(576);
    for (int n : lengths)
        for (int range = 0; range < 3; range++) {
            std::vector<float> x(n);
            for (float& v : x) {
                const float s = unit(rng);
                if (range == 0)
                    v = std::copysign(std::pow(10.0f, expo(rng)), s);
                else if (range == 1)
                    v = s;
                else
                    v = std::copysign(near_max * (1.0f + 0.01f * s), s);
            }
            // Both signed zeros are planted after the random fill; the length check keeps x[2]
            // inside the vector.
            if (range == 0 && n > 2) x[1] = 0.0f, x[2] = -0.0f;
            // The last line differs strongly from its neighbours: its power is only about 862,
            // against about 8206 for them.
            if (range == 2) x[n - 1] = 8206.0f;
            all.push_back(x);
        }
    return all;
}

// Every kernel gives the baseline's values, maximum and sum bit for bit, and the values are
// |x|^(3/4) to single precision (away from the subnormal products of the smallest values).
void check_against_baseline(Power34Kernel kernel) {
    for (const auto& x : test_spectra()) {
        const int n = static_cast<int>(x.size());
        SCOPED_TRACE(n);
        // One sentinel past the end: a kernel writes exactly `count` lines.
        std::vector<float> ref(n + 1, -7.0f), got(n + 1, -7.0f);
        float ref_max = 0.0f, got_max = 0.0f;
        const float ref_sum = pow34_baseline(x.data(), ref.data(), n, &ref_max);
        const float got_sum = kernel(x.data(), got.data(), n, &got_max);
        EXPECT_EQ(got[n], -7.0f);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(ulp_distance(got[i], ref[i]), 0) << "line " << i << " x " << x[i] << " got " << got[i]
                                                       << " baseline " << ref[i];
            // a * sqrt(a) is a^(3/2), and its root is a^(3/4); for a = 16 that is sqrt(16 * 4) =
            // 8.
            const double exact = std::sqrt(std::fabs(double(x[i])) * std::sqrt(std::fabs(double(x[i]))));
            // A power of 1e-18 belongs to |x| = 1e-24, where the product |x| * sqrt(|x|) is 1e-36,
            // still a normal float.
            if (exact > 1e-18) {
                EXPECT_NEAR(ref[i], exact, exact * 3e-7);
            }
        }
        EXPECT_EQ(ulp_distance(got_max, ref_max), 0);
        // Float addition depends on its order, so a kernel that groups the additions differently
        // from the baseline would generally fail here.
        EXPECT_EQ(ulp_distance(got_sum, ref_sum), 0);
    }
}

#ifdef VORN_HAVE_X86_KERNELS
TEST(Pow34Kernels, Sse2MatchesTheBaseline) { check_against_baseline(pow34_sse2); }

TEST(Pow34Kernels, Avx2MatchesTheBaseline) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "the processor lacks AVX2; its kernel is not tested";
    check_against_baseline(pow34_avx2);
}

TEST(Pow34Kernels, Avx512MatchesTheBaseline) {
    if (!cpu_has_avx512f()) GTEST_SKIP() << "the processor lacks AVX-512F; its kernel is not tested";
    check_against_baseline(pow34_avx512);
}
#endif

TEST(Pow34Kernels, MaximumIsOnlyRaised) {
    // The magnitudes add up to 1.875, so the returned sum is that of |x|, not of the powers. The
    // largest power is 1.0, which lies between the two starting peaks used below.
    const float x[5] = {0.5f, -0.25f, 1.0f, 0.0f, 0.125f};
    std::vector<Power34Kernel> kernels = {pow34_baseline};
    for (const KernelCase& k : vector_kernels())
        if (k.available) kernels.push_back(k.kernel);
    for (Power34Kernel kernel : kernels) {
        float out[5];
        float peak = 3.0f;
        EXPECT_FLOAT_EQ(kernel(x, out, 5, &peak), 1.875f);
        EXPECT_EQ(peak, 3.0f);
        peak = 0.5f;
        kernel(x, out, 5, &peak);
        EXPECT_EQ(peak, 1.0f);
    }
}

TEST(SimdDispatch, MostCapablePermittedPathWins) {
    struct Case {
        CpuFeatures bits;
        Power34Kernel kernel;
        const char* name;
    };
    std::vector<Case> cases = {{0, pow34_baseline, "baseline"}};
#ifdef VORN_HAVE_X86_KERNELS
    cases.push_back({CPU_SSE | CPU_SSE2, pow34_sse2, "SSE2 baseline"});
    cases.push_back({CPU_SSE | CPU_SSE2 | CPU_AVX2, pow34_avx2, "AVX2"});
    cases.push_back({CPU_SSE | CPU_SSE2 | CPU_AVX2 | CPU_AVX512F, pow34_avx512, "AVX-512"});
    // The AVX-512F bit alone is enough to choose that path; the lower bits need not be set.
    cases.push_back({CPU_AVX512F, pow34_avx512, "AVX-512"});
#endif
    auto st = std::make_unique<EncoderState>();
    for (const Case& c : cases) {
        // The feature bits are written directly and the chosen kernel is compared but not run, so
        // the cases also work on a processor without these instructions.
        st->cpu_features = c.bits;
        select_power_3_4_kernel(st.get());
        EXPECT_EQ(st->quant.power_3_4_kernel, c.kernel) << c.name;
        EXPECT_STREQ(simd_path_name(), c.name);
    }
}

TEST(SimdDispatch, WithoutSimdPermissionTheBaselineIsUsed) {
    for (int allow : {0, 1}) {
        EncoderParams* h = enc_init();
        ASSERT_NE(h, nullptr);
        // The permission is set before enc_init_params, after which the chosen kernel is read from
        // the state.
        ASSERT_GE(enc_set_simd_permission(h, 3, allow), 0);
        ASSERT_EQ(enc_init_params(h), 0);
        if (!allow) {
            EXPECT_EQ(h->state->quant.power_3_4_kernel, pow34_baseline);
            EXPECT_STREQ(simd_path_name(), "baseline");
        } else {
#ifdef VORN_HAVE_X86_KERNELS
            EXPECT_NE(h->state->quant.power_3_4_kernel, pow34_baseline);
            EXPECT_NE(std::string(simd_path_name()), "baseline");
#endif
        }
        enc_close(h);
    }
}

}  // namespace
