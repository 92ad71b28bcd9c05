#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/fft.h"
#include "tests/analysis/psy_fixture.h"

// The fast transform must give the energies of the plain DFT of the windowed input.
TEST(PsyFft, EnergiesMatchDirectTransform) {
    for (int n : {256, 1024}) {
        FftPlan plan;
        ASSERT_EQ(fft_plan_init(&plan, n), 0);
        std::vector<float> window(n);
        for (int i = 0; i < n; i++) window[i] = 0.5f * (1.0f - std::cos(6.2831853f * (i + 0.5f) / n));

        std::vector<std::vector<float>> inputs;
        inputs.push_back(psy_test::noise(n, 30000.0f, 7));
        std::vector<float> tone(n), impulse(n, 0.0f);
        for (int i = 0; i < n; i++) tone[i] = 10000.0f * std::sin(0.3f * i) + 500.0f * std::cos(2.9f * i);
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
                ASSERT_NEAR(e, ref[k], 1e-5 * ref[k] + 1e-9 * peak) << "n " << n << " k " << k;
            }
        }
    }
    FftPlan bad;
    EXPECT_EQ(fft_plan_init(&bad, 1000), -1);
    EXPECT_EQ(fft_plan_init(&bad, 2048), -1);
}
