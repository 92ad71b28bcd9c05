/*
 * Checks the real-input FFT against a direct DFT, its vector kernels against the scalar one, and
 * the choice of kernel for given feature bits. The scalar transform is first held to a
 * double-precision reference within a tolerance, and then becomes the reference that the vector
 * kernels must match bit for bit. Each transform needs a plan initialised for its length and a
 * work buffer from the caller, and returns n / 2 + 1 real and imaginary parts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "analysis/cpu_features.h"
#include "analysis/fft.h"
#include "encoder/state.h"
#include "quantize/pow34.h"
#include "tests/analysis/psy_fixture.h"

// The fast transform must give the energies of the plain DFT of the windowed input.
TEST(PsyFft, EnergiesMatchDirectTransform) {
    for (int n : {256, 1024}) {
        FftPlan plan;
        ASSERT_EQ(fft_plan_init(&plan, n), 0);
        std::vector<float> window(n);
        // A Hann window sampled at half steps, so it is symmetric and its ends are small but not
        // zero.
        for (int i = 0; i < n; i++) window[i] = 0.5f * (1.0f - std::cos(6.2831853f * (i + 0.5f) / n));

        std::vector<std::vector<float>> inputs;
        inputs.push_back(psy_test::noise(n, 30000.0f, 7));
        std::vector<float> tone(n), impulse(n, 0.0f);
        for (int i = 0; i < n; i++) tone[i] = 10000.0f * std::sin(0.3f * i) + 500.0f * std::cos(2.9f * i);
        // A single nonzero sample has the same energy on every line, so an error on any one line
        // stands out.
        impulse[n / 3] = 32767.0f;
        inputs.push_back(tone);
        inputs.push_back(impulse);

        for (const std::vector<float>& x : inputs) {
            std::vector<float> re(n / 2 + 1), im(n / 2 + 1), work(n);
            real_fft(&plan, x.data(), window.data(), re.data(), im.data(), work.data());
            double peak = 0.0;
            std::vector<double> ref(n / 2 + 1);
            for (int k = 0; k <= n / 2; k++) {
                double sr = 0.0, si = 0.0;
                for (int t = 0; t < n; t++) {
                    // Only energies are compared, so the sign chosen for the exponent, which
                    // merely flips the imaginary part, does not affect the result.
                    const double a = -2.0 * M_PI * k * t / n;
                    const double v = static_cast<double>(window[t]) * x[t];
                    sr += v * std::cos(a);
                    si += v * std::sin(a);
                }
                ref[k] = sr * sr + si * si;
                peak = std::fmax(peak, ref[k]);
            }
            for (int k = 0; k <= n / 2; k++) {
                const double e = static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
                // The first term allows relative rounding error. The second, tied to the strongest
                // line, keeps nearly empty lines from failing on rounding noise that the strong
                // ones spread.
                ASSERT_NEAR(e, ref[k], 1e-5 * ref[k] + 1e-9 * peak) << "n " << n << " k " << k;
            }
        }
    }
    FftPlan bad;
    // 1000 is not a power of two, and 2048 is twice the longest length used here. Both must be
    // refused with -1.
    EXPECT_EQ(fft_plan_init(&bad, 1000), -1);
    EXPECT_EQ(fft_plan_init(&bad, 2048), -1);
}

namespace {

struct FftPath {
    const char* name;
    RealFftKernel kernel;
};

std::vector<FftPath> vector_fft_paths() {
    std::vector<FftPath> p;
#ifdef VORN_HAVE_X86_KERNELS
    p.push_back({"SSE2", real_fft_sse2});
    // The wider forms are probed at run time, since calling one on a processor without its
    // instructions would fault.
    if (cpu_has_avx2()) p.push_back({"AVX2", real_fft_avx2});
    if (cpu_has_avx512f()) p.push_back({"AVX-512", real_fft_avx512});
#endif
    return p;
}

// Comparing bits tells -0.0 from 0.0 and lets identical NaNs match, while float equality does the
// opposite in both cases.
uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float from_bits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace

// Every vector form gives the scalar transform's bits, for every length (the short ones go to the
// scalar form) and on inputs that show any change in the order of operations: wide exponent
// ranges, subnormals, signed zeros and values whose sums overflow to infinities and NaNs.
TEST(PsyFft, VectorFormsGiveTheScalarBits) {
    const std::vector<FftPath> paths = vector_fft_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector form on this processor";
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto hann = [](int i, int n) { return 0.5f * (1.0f - std::cos(6.2831853f * (i + 0.5f) / n)); };
    struct Case {
        const char* name;
        // The generators that draw from rng share it by reference, so each call advances it and
        // later trials see new data.
        std::function<float(int)> x;
        std::function<float(int, int)> window;
    };
    // Bit patterns below 0x7F000000 are finite floats under 2^127, and those below 0x00800000 are
    // subnormal or zero. Two samples near 3e38 already add up past the float maximum of about
    // 3.4e38, whereas 1024 samples of 1e33 sum to at most about 1e36 and stay finite.
    const std::vector<Case> cases = {
        {"noise", [&](int) { return 32768.0f * unit(rng); }, hann},
        {"any exponent", [&](int) { return from_bits((rng() & 0x80000000u) | (rng() % 0x7F000000u)); },
         [&](int, int) { return unit(rng); }},
        {"signed zeros", [&](int i) { return i % 3 ? 0.0f : -0.0f; }, [](int i, int) { return i % 2 ? -0.5f : 0.5f; }},
        {"subnormals", [&](int) { return from_bits((rng() & 0x80000000u) | (rng() % 0x00800000u)); }, hann},
        {"subnormal window", [&](int) { return 30000.0f * unit(rng); },
         [&](int, int) { return 1e-40f * unit(rng); }},
        {"huge", [&](int) { return 3e38f * unit(rng); }, [](int, int) { return 1.0f; }},
        {"huge, finite", [&](int) { return 1e33f * unit(rng); }, hann},
    };
    // Covers the nine powers of two from 4 to 1024, giving 3 to 513 lines.
    for (int n = 4; n <= 1024; n *= 2) {
        FftPlan plan;
        ASSERT_EQ(fft_plan_init(&plan, n), 0);
        const int lines = n / 2 + 1;
        for (const Case& c : cases) {
            for (int trial = 0; trial < 3; trial++) {
                std::vector<float> x(n), window(n);
                // The input is drawn once per trial, before any transform runs, so the scalar form
                // and each vector form work on the same samples.
                for (int i = 0; i < n; i++) {
                    x[i] = c.x(i);
                    window[i] = c.window(i, n);
                }
                std::vector<float> want_re(lines), want_im(lines), work(n);
                real_fft(&plan, x.data(), window.data(), want_re.data(), want_im.data(), work.data());
                for (const FftPath& p : paths) {
                    // One line more, to see that nothing is written past the last.
                    std::vector<float> re(lines + 1, 7.0f), im(lines + 1, 7.0f);
                    // The extra element guards the work buffer in the same way: a kernel may use n
                    // floats of it and no more.
                    std::vector<float> scratch(n + 1, 7.0f);
                    p.kernel(&plan, x.data(), window.data(), re.data(), im.data(), scratch.data());
                    for (int k = 0; k < lines; k++) {
                        ASSERT_EQ(bits_of(re[k]), bits_of(want_re[k])) << p.name << " " << c.name << " n " << n << " re " << k;
                        ASSERT_EQ(bits_of(im[k]), bits_of(want_im[k])) << p.name << " " << c.name << " n " << n << " im " << k;
                    }
                    EXPECT_EQ(re[lines], 7.0f);
                    EXPECT_EQ(im[lines], 7.0f);
                    EXPECT_EQ(scratch[n], 7.0f);
                }
            }
        }
    }
}

// The selection installs the transform of the most capable permitted path.
TEST(PsyFft, SelectionInstallsTheTransformOfThePath) {
    struct Case {
        CpuFeatures bits;
        RealFftKernel kernel;
    };
    // With no feature bits the scalar transform must be chosen, and this is the one case present
    // in builds without the x86 kernels.
    std::vector<Case> cases = {{0, real_fft}};
#ifdef VORN_HAVE_X86_KERNELS
    cases.push_back({CPU_SSE | CPU_SSE2, real_fft_sse2});
    cases.push_back({CPU_SSE | CPU_SSE2 | CPU_AVX2, real_fft_avx2});
    cases.push_back({CPU_SSE | CPU_SSE2 | CPU_AVX2 | CPU_AVX512F, real_fft_avx512});
#endif
    auto st = std::make_unique<EncoderState>();
    for (const Case& c : cases) {
        // The bits are set by hand and the kernels are only compared as pointers, never run, so
        // the AVX-512 case holds on any processor.
        st->cpu_features = c.bits;
        // This call also sets real_fft_kernel. The state is reused across cases, so each call has
        // to replace the previous choice.
        select_power_3_4_kernel(st.get());
        EXPECT_EQ(st->real_fft_kernel, c.kernel) << "features " << c.bits;
    }
}
