// How well decoded pieces, put back together, match the uncut signal: the coding error in
// windows around the joins against the error in the same windows elsewhere.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vorn_test {

// RMS of decoded minus reference (interleaved stereo, 16-bit scale) over frames [from, to).
inline double error_rms(const std::vector<int16_t>& decoded, const std::vector<double>& reference, long from,
                        long to) {
    const long frames = static_cast<long>(std::min(decoded.size(), reference.size()) / 2);
    double sum = 0.0;
    long n = 0;
    for (long i = std::max(0L, from); i < std::min(to, frames); i++)
        for (int c = 0; c < 2; c++) {
            const double e = decoded[2 * i + c] - reference[2 * i + c];
            sum += e * e;
            n++;
        }
    return n ? std::sqrt(sum / n) : 0.0;
}

struct JoinErrors {
    double worst_join = 0.0;  // the worst window centred on a join
    double median = 0.0;      // of the windows of that size away from the joins
    double usual = 0.0;       // their 90th percentile: what the music itself gives
};

// Windows of 2 * half frames; away from the signal's own start and end, where every encoder is
// at its least accurate.
inline JoinErrors join_errors(const std::vector<int16_t>& decoded, const std::vector<double>& reference,
                              const std::vector<long>& joins, long half) {
    JoinErrors j;
    for (long at : joins) j.worst_join = std::max(j.worst_join, error_rms(decoded, reference, at - half, at + half));
    std::vector<double> other;
    const long frames = static_cast<long>(reference.size() / 2);
    for (long from = 4096; from + 2 * half < frames - 4096; from += half) {
        bool near = false;
        for (long at : joins) near = near || std::labs(from + half - at) < 3 * half;
        if (!near) other.push_back(error_rms(decoded, reference, from, from + 2 * half));
    }
    if (other.empty()) return j;
    std::sort(other.begin(), other.end());
    j.median = other[other.size() / 2];
    j.usual = other[other.size() * 9 / 10];
    return j;
}

}  // namespace vorn_test
