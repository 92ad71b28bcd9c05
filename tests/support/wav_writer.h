// Small writers for test fixtures: WAVE (PCM, float, extensible), AIFF / AIFF-C and raw PCM,
// built chunk by chunk so that tests can also make broken files on purpose.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn_test {

using Bytes = std::vector<uint8_t>;

inline void put_le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A chunk with its stated size (normally the payload size) and a pad byte after an odd payload.
inline Bytes chunk_sized(const char* id, uint32_t stated_size, const Bytes& payload, bool big_endian = false) {
    Bytes b;
    put_id(b, id);
    if (big_endian)
        put_be(b, stated_size, 4);
    else
        put_le(b, stated_size, 4);
    append(b, payload);
    if (payload.size() & 1) b.push_back(0);
    return b;
}
inline Bytes chunk(const char* id, const Bytes& payload, bool big_endian = false) {
    return chunk_sized(id, uint32_t(payload.size()), payload, big_endian);
}

// Samples as little- or big-endian integers of 1 to 4 bytes (the low bytes of each value).
inline Bytes pcm_bytes(const std::vector<int32_t>& values, int bytes, bool big_endian = false) {
    Bytes b;
    for (int32_t v : values) {
        if (big_endian)
            put_be(b, uint32_t(v), bytes);
        else
            put_le(b, uint32_t(v), bytes);
    }
    return b;
}

// ---- WAVE ----

struct WaveFormat {
    uint16_t tag = 1;  // 1 PCM, 3 IEEE float, 0x55 MPEG layer 3, ...
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool extensible = false;  // tag becomes 0xFFFE and the sub-format carries `tag`
};

inline Bytes wave_fmt_payload(const WaveFormat& f) {
    Bytes b;
    uint32_t block = uint32_t(f.channels) * ((f.bits + 7u) / 8u);
    put_le(b, f.extensible ? 0xFFFE : f.tag, 2);
    put_le(b, f.channels, 2);
    put_le(b, f.rate, 4);
    put_le(b, uint64_t(f.rate) * block, 4);
    put_le(b, block, 2);
    put_le(b, f.bits, 2);
    if (f.extensible) {
        put_le(b, 22, 2);
        put_le(b, f.bits, 2);
        put_le(b, f.channels == 1 ? 0x4 : 0x3, 4);
        static const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        put_le(b, f.tag, 2);
        b.insert(b.end(), guid_tail, guid_tail + 14);
    }
    return b;
}

// "RIFF" <size> "WAVE" followed by the given chunks.
inline Bytes riff_wave(const std::vector<Bytes>& chunks) {
    Bytes body;
    put_id(body, "WAVE");
    for (const Bytes& c : chunks) append(body, c);
    Bytes b;
    put_id(b, "RIFF");
    put_le(b, body.size(), 4);
    append(b, body);
    return b;
}

inline Bytes wave_file(const WaveFormat& f, const Bytes& data) {
    return riff_wave({chunk("fmt ", wave_fmt_payload(f)), chunk("data", data)});
}

// The everyday case: 16-bit PCM from interleaved samples.
inline Bytes wave16(const std::vector<int16_t>& interleaved, int channels, uint32_t rate) {
    std::vector<int32_t> v(interleaved.begin(), interleaved.end());
    WaveFormat f;
    f.channels = uint16_t(channels);
    f.rate = rate;
    return wave_file(f, pcm_bytes(v, 2));
}

// ---- AIFF / AIFF-C ----

// 80-bit IEEE 754 extended, big-endian, for finite values.
inline void ieee_extended(double v, uint8_t out[10]) {
    std::memset(out, 0, 10);
    if (v == 0.0) return;
    int sign = v < 0 ? 0x8000 : 0;
    int e;
    double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    uint64_t mant = uint64_t(std::ldexp(m, 64));  // below 2^64 because m < 1
    int field = sign | (e - 1 + 16383);
    out[0] = uint8_t(field >> 8);
    out[1] = uint8_t(field);
    for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(mant >> (56 - 8 * i));
}

struct AiffFormat {
    uint16_t channels = 2;
    uint32_t frames = 0;  // sample frames stated in COMM
    uint16_t bits = 16;
    double rate = 44100.0;
    const uint8_t* rate_bytes = nullptr;  // 10 raw bytes instead of `rate` (NaN, infinity, ...)
    const char* compression = nullptr;  // null: plain AIFF; else AIFF-C with this type ("sowt", ...)
};

inline Bytes aiff_comm_payload(const AiffFormat& f) {
    Bytes b;
    put_be(b, f.channels, 2);
    put_be(b, f.frames, 4);
    put_be(b, f.bits, 2);
    uint8_t ext[10];
    if (f.rate_bytes)
        std::memcpy(ext, f.rate_bytes, 10);
    else
        ieee_extended(f.rate, ext);
    b.insert(b.end(), ext, ext + 10);
    if (f.compression) {
        put_id(b, f.compression);
        b.push_back(0);  // empty compression name (a pascal string padded to even length)
        b.push_back(0);
    }
    return b;
}

inline Bytes aiff_ssnd_payload(const Bytes& data, uint32_t offset = 0, uint32_t block_size = 0) {
    Bytes b;
    put_be(b, offset, 4);
    put_be(b, block_size, 4);
    b.insert(b.end(), offset, 0);
    append(b, data);
    return b;
}

// "FORM" <size> "AIFF"/"AIFC" followed by the given chunks.
inline Bytes form_aiff(bool aifc, const std::vector<Bytes>& chunks) {
    Bytes body;
    put_id(body, aifc ? "AIFC" : "AIFF");
    for (const Bytes& c : chunks) append(body, c);
    Bytes b;
    put_id(b, "FORM");
    put_be(b, body.size(), 4);
    append(b, body);
    return b;
}

inline Bytes aiff_fver() {
    Bytes v;
    put_be(v, 0xA2805140u, 4);
    return chunk("FVER", v, true);
}

// frames is taken from the data size when f.frames is 0.
inline Bytes aiff_file(AiffFormat f, const Bytes& data, bool ssnd_first = false) {
    if (f.frames == 0 && f.channels && f.bits) f.frames = uint32_t(data.size() / (f.channels * ((f.bits + 7u) / 8u)));
    Bytes comm = chunk("COMM", aiff_comm_payload(f), true);
    Bytes ssnd = chunk("SSND", aiff_ssnd_payload(data), true);
    std::vector<Bytes> chunks;
    if (f.compression) chunks.push_back(aiff_fver());
    if (ssnd_first) {
        chunks.push_back(ssnd);
        chunks.push_back(comm);
    } else {
        chunks.push_back(comm);
        chunks.push_back(ssnd);
    }
    return form_aiff(f.compression != nullptr, chunks);
}

// ---- files ----

inline bool write_file(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

// A fresh scratch directory under /tmp (or TMPDIR), removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    // Writes the bytes to a file of that name and returns its path.
    std::string put(const std::string& name, const Bytes& b) const {
        std::string p = file(name);
        write_file(p, b);
        return p;
    }
};

}  // namespace vorn_test
