// Every vector form of the masking spread and of the threshold floors gives bit for bit what the
// scalar form gives, on the real partition layouts of several sample rates, for random, smooth,
// silent, subnormal, huge and mixed-tonality spectra.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/cpu_features.h"
#include "analysis/masking_spread.h"
#include "quantize/pow34.h"
#include "tests/analysis/psy_fixture.h"

namespace {

struct SpreadPath {
    const char* name;
    MaskingSpreadKernel spread;
    MaskingFloorsKernel floors;
};

std::vector<SpreadPath> vector_paths() {
    std::vector<SpreadPath> p;
#ifdef VORN_HAVE_X86_KERNELS
    p.push_back({"SSE2", masking_spread_sse2, masking_floors_sse2});
    if (cpu_has_avx2()) p.push_back({"AVX2", masking_spread_avx2, masking_floors_avx2});
    if (cpu_has_avx512f()) p.push_back({"AVX-512", masking_spread_avx512, masking_floors_avx512});
#endif
    return p;
}

// Line energies of one spectrum, partition by partition in the style `kind` names; smooth spectra
// make neighbouring masks of similar size, the case of the boosted addition.
enum Kind { RANDOM, SMOOTH, SILENT, SUBNORMAL, OVERFLOWING, MIXED };

std::vector<float> spectrum(const PartitionLayout& L, Kind kind, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> decades(-6.0f, 12.0f);
    std::vector<float> e;
    float slope = 1.0f + 0.2f * (unit(rng) - 0.5f);
    float smooth = std::pow(10.0f, decades(rng));
    for (int b = 0; b < L.part_count; b++) {
        const int style = static_cast<int>(rng() % 4);  // flat, one tone, silent, wild
        const float level = std::pow(10.0f, decades(rng));
        const int tone = static_cast<int>(rng() % L.line_counts[b]);
        for (int l = 0; l < L.line_counts[b]; l++) {
            float v = 0.0f;
            switch (kind) {
                case RANDOM: v = std::pow(10.0f, decades(rng)); break;
                case SMOOTH: v = smooth * (0.5f + unit(rng)); break;
                case SILENT: break;
                case SUBNORMAL: v = rng() % 3 ? unit(rng) * 1e-39f : 0.0f; break;
                case OVERFLOWING: v = (0.5f + unit(rng)) * 1e38f * (rng() % 2 ? 1.0f : 1e-3f); break;
                case MIXED:
                    if (style == 0) v = level * (0.9f + 0.2f * unit(rng));
                    if (style == 1) v = l == tone ? level : level * 1e-4f * unit(rng);
                    if (style == 3) v = rng() % 5 ? std::pow(10.0f, decades(rng)) : (rng() % 2 ? 0.0f : FLT_MIN / 4);
                    break;
            }
            e.push_back(v);
        }
        smooth *= slope;
    }
    return e;
}

struct Output {
    float eb[64], mx[64], ecb[64], avg[64];
};

Output run(const SpreadPath& path, const PartitionLayout& L, const std::vector<float>& energy) {
    Output o;
    // What lies beyond the layout's partitions must stay as it was.
    for (float* a : {o.eb, o.mx, o.ecb, o.avg})
        for (int b = 0; b < 64; b++) a[b] = -7.0f;
    path.spread(&L, energy.data(), o.eb, o.mx, o.ecb, o.avg);
    return o;
}

// The floors on a spread's result, thresholds from a fraction of the mask up to above the energy.
struct Floored {
    float eb[64], thr[64];
};

Floored floors(const SpreadPath& path, const PartitionLayout& L, Output o, float mask_lower, uint32_t seed) {
    Floored f;
    for (int b = 0; b < 64; b++) {
        seed = seed * 1664525u + 1013904223u;
        f.thr[b] = b < L.part_count ? o.ecb[b] * static_cast<float>(seed >> 20) / 512.0f : -7.0f;
    }
    path.floors(&L, o.eb, o.mx, o.avg, mask_lower, f.thr);
    std::memcpy(f.eb, o.eb, sizeof f.eb);
    return f;
}

}  // namespace

TEST(MaskingSpread, VectorFormsEqualTheScalarForm) {
    const std::vector<SpreadPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector form on this processor";
    const Kind kinds[] = {RANDOM, SMOOTH, SILENT, SUBNORMAL, OVERFLOWING, MIXED};
    const SpreadPath baseline = {"baseline", masking_spread_baseline, masking_floors_baseline};
    // Masking lowering around 1, where the floors switch between lowering before and after the cap.
    const float lowering[4] = {1.0f, 0.3f, 2.5f, 1.4f};
    for (int rate : {8000, 16000, 22050, 32000, 44100, 48000}) {
        psy_test::PsyConfig s;
        s.rate = rate;
        psy_test::Model m(s);
        ASSERT_TRUE(m.init_ok);
        std::mt19937 rng(rate);
        for (const PartitionLayout* L : {&m.consts().long_layout, &m.consts().short_layout}) {
            for (Kind kind : kinds) {
                for (int trial = 0; trial < (kind == SILENT ? 1 : 12); trial++) {
                    const std::vector<float> energy = spectrum(*L, kind, rng);
                    const Output want = run(baseline, *L, energy);
                    const float mask_lower = lowering[trial % 4];
                    const Floored want_floored = floors(baseline, *L, want, mask_lower, trial);
                    for (const SpreadPath& p : paths) {
                        const Output got = run(p, *L, energy);
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                            << p.name << ", " << rate << " Hz, " << L->part_count << " partitions, kind " << kind
                            << ", trial " << trial;
                        const Floored got_floored = floors(p, *L, want, mask_lower, trial);
                        ASSERT_EQ(std::memcmp(&got_floored, &want_floored, sizeof want_floored), 0)
                            << p.name << " floors, " << rate << " Hz, " << L->part_count << " partitions, kind "
                            << kind << ", trial " << trial;
                    }
                }
            }
        }
    }
}

TEST(MaskingSpread, MostCapablePermittedPathIsChosen) {
    struct Case {
        CpuFeatures bits;
        MaskingSpreadKernel kernel;
        MaskingFloorsKernel floors;
    };
    std::vector<Case> cases = {{0, masking_spread_baseline, masking_floors_baseline}};
#ifdef VORN_HAVE_X86_KERNELS
    cases.push_back({CPU_SSE | CPU_SSE2, masking_spread_baseline, masking_floors_sse2});
    cases.push_back({CPU_SSE | CPU_SSE2 | CPU_AVX2, masking_spread_avx2, masking_floors_avx2});
    cases.push_back({CPU_SSE | CPU_SSE2 | CPU_AVX2 | CPU_AVX512F, masking_spread_avx512, masking_floors_avx512});
#endif
    psy_test::Model m(psy_test::PsyConfig{});
    ASSERT_TRUE(m.init_ok);
    EXPECT_EQ(m.psy()->spread_kernel, masking_spread_baseline);  // no features probed here
    for (const Case& c : cases) {
        m.st->cpu_features = c.bits;
        select_masking_spread_kernel(m.st.get());
        EXPECT_EQ(m.psy()->spread_kernel, c.kernel) << c.bits;
        EXPECT_EQ(m.psy()->floors_kernel, c.floors) << c.bits;
    }
    // A path limit holds for the spread too.
    simd_limit_paths(CPU_SSE | CPU_SSE2);
    m.st->cpu_features = ~CpuFeatures{0};
    select_masking_spread_kernel(m.st.get());
    simd_limit_paths(~CpuFeatures{0});
#ifdef VORN_HAVE_X86_KERNELS
    EXPECT_EQ(m.psy()->floors_kernel, masking_floors_sse2);
#endif
    EXPECT_EQ(m.psy()->spread_kernel, masking_spread_baseline);
}
