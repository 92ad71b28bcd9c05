// Generated test signals shared by tests and benchmarks.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorn_test {

// Chords of decaying harmonic notes changing every quarter second, a bass line, and noise bursts
// on the beat, different in the two channels; 16-bit scale as 32-bit samples.
inline void music_signal(int rate, double seconds, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    const int n = static_cast<int>(rate * seconds);
    l.assign(static_cast<size_t>(n), 0);
    r.assign(static_cast<size_t>(n), 0);
    const double roots[8] = {220.0, 246.94, 261.63, 196.0, 174.61, 220.0, 293.66, 164.81};
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const int beat = i / (rate / 4);
        const double tb = t - beat * 0.25;
        const double root = roots[beat % 8];
        const double env = std::exp(-6.0 * tb);
        double a = 0.0, b = 0.0;
        for (int h = 1; h <= 6; ++h) {
            a += std::sin(2 * M_PI * root * h * t) / h;
            b += std::sin(2 * M_PI * root * 1.5 * h * t + 0.3 * h) / h;
        }
        const double bass = std::sin(2 * M_PI * root * 0.25 * t);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / 8388608.0 - 1.0) * std::exp(-30.0 * tb);
        const double vl = 5000.0 * env * a + 3000.0 * env * b + 4000.0 * bass + 3000.0 * noise;
        const double vr = 3000.0 * env * a + 5000.0 * env * b + 4000.0 * bass - 2500.0 * noise;
        l[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(vl)) * 65536;
        r[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(vr)) * 65536;
    }
}

}  // namespace vorn_test
