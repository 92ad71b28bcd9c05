// Test helpers for the frame writer: hand-configured encoder states, a model of the bit
// reservoir for frames with empty granules, and an independent Layer III frame walker.
#pragma once
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "encoder/state.h"

namespace vorn_test {

// Error reports of the state under test, collected as text.
inline std::string& captured_errors() {
    static std::string text;
    return text;
}
inline void capture_error(const char* format, va_list args) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, format, args);
    captured_errors() += buf;
}

struct StateDeleter {
    void operator()(EncoderState* st) const {
        free_bit_buffer(st);
        delete st;
    }
};
using StatePtr = std::unique_ptr<EncoderState, StateDeleter>;

// MPEG Layer III bitrates, by table row: 0 MPEG-2, 1 MPEG-1, 2 MPEG-2.5.
inline int kbps_of(int row, int index) {
    static const int t[3][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                 {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, -1, -1, -1, -1, -1, -1}};
    return t[row][index];
}
inline int row_of_rate(int rate) { return rate >= 32000 ? 1 : rate >= 16000 ? 0 : 2; }

struct StreamSpec {
    int rate;
    int channels;
    int kbps;        // with free_format the free bitrate
    bool crc;
    bool reservoir;
    bool free_format = false;
};

inline std::string describe(const StreamSpec& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d Hz %s %d kbps%s%s%s", s.rate, s.channels == 1 ? "mono" : "stereo", s.kbps,
                  s.crc ? " crc" : "", s.reservoir ? "" : " nores", s.free_format ? " free" : "");
    return buf;
}

// What parameter resolution would settle for this stream.
inline StatePtr make_stream_state(const StreamSpec& s) {
    StatePtr st(new EncoderState{});
    EncoderConfig& c = st->cfg;
    const int row = row_of_rate(s.rate);
    c.version = row == 1 ? 1 : 0;
    static const int rates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    for (int i = 0; i < 3; i++)
        if (rates[row][i] == s.rate) c.frequency_index = i;
    c.out_rate = c.in_rate = s.rate;
    c.gr_per_frame = s.rate > 24000 ? 2 : 1;
    c.out_channels = c.in_channels = s.channels;
    c.stereo_mode = s.channels == 1 ? 3 : 1;
    c.error_protection = s.crc ? 1 : 0;
    c.side_info_bytes = (c.version == 1 ? (s.channels == 1 ? 21 : 36) : (s.channels == 1 ? 13 : 21)) + (s.crc ? 2 : 0);
    c.average_bitrate = s.kbps;
    c.free_format = s.free_format;
    c.disable_reservoir = !s.reservoir;
    c.original_flag = 1;
    c.max_frame_buffer_bits = max_frame_buffer_bits(&c, 0);
    st->bitrate_index = 0;
    if (!s.free_format)
        for (int i = 1; i < 15; i++)
            if (kbps_of(row, i) == s.kbps) st->bitrate_index = i;
    st->padding_fraction = st->padding_lag = static_cast<int>((c.version + 1) * 72000LL * s.kbps % s.rate);
    st->report_error = capture_error;
    captured_errors().clear();
    if (init_bit_buffer(st.get()) != 0) st.reset();
    return st;
}

// Drain amounts of one frame with empty granules, as the bit reservoir settles them.
struct FrameDrains {
    int main_data_begin;  // back-pointer written into the frame
    int pre, post;
};

inline FrameDrains settle_empty_frame(EncoderState* st, int frame_length) {
    const EncoderConfig& c = st->cfg;
    int limit = c.max_frame_buffer_bits - frame_length;
    if (limit > 8 * 256 * c.gr_per_frame - 8) limit = 8 * 256 * c.gr_per_frame - 8;
    if (limit < 0 || c.disable_reservoir) limit = 0;
    FrameSideInfo& si = st->side_info;
    int& resv = st->resv.ResvSize;
    resv += frame_length - 8 * c.side_info_bytes;  // the granules use nothing
    int stuffing = resv % 8;
    const int over = resv - stuffing - limit;
    if (over > 0) stuffing += over;
    const int bytes = (si.main_data_begin * 8 < stuffing ? si.main_data_begin * 8 : stuffing) / 8;
    si.resv_drain_pre = 8 * bytes;
    stuffing -= 8 * bytes;
    resv -= 8 * bytes;
    si.main_data_begin -= bytes;
    si.resv_drain_post = stuffing;
    resv -= stuffing;
    return {si.main_data_begin, si.resv_drain_pre, si.resv_drain_post};
}

// One frame of silence: padding decision, reservoir, formatting, copy to `out`.
inline FrameDrains encode_empty_frame(EncoderState* st, std::vector<unsigned char>& out, int count_as_music = 1) {
    choose_padding_bit(st);
    FrameDrains d = settle_empty_frame(st, frame_bits(st));
    format_frame(st);
    unsigned char buf[8192];
    const int n = copy_frame_bytes(st, buf, sizeof buf, count_as_music);
    if (n > 0) out.insert(out.end(), buf, buf + n);
    return d;
}

inline void finish_stream(EncoderState* st, std::vector<unsigned char>& out) {
    finish_bitstream(st);
    unsigned char buf[8192];
    const int n = copy_frame_bytes(st, buf, sizeof buf, 1);
    if (n > 0) out.insert(out.end(), buf, buf + n);
}

// A Layer III frame found by walking headers from the start of the stream.
struct ParsedFrame {
    size_t offset;
    int length;
    int version;      // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5 (row of the bitrate table)
    int padding;
    bool crc;
    int channels;
    int side_bytes;   // header + CRC + side information
    int main_data_begin;
};

// Walks frames from offset `start`; returns false unless every frame header is valid and the
// frames end exactly at the end of the stream. free_kbps gives the length of free-format frames.
inline bool walk_frames(const std::vector<unsigned char>& b, size_t start, std::vector<ParsedFrame>& frames,
                        int free_kbps = 0) {
    static const int rates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    size_t pos = start;
    while (pos < b.size()) {
        if (pos + 4 > b.size() || b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0) return false;
        const int id = (b[pos + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        if (id == 1 || ((b[pos + 1] >> 1) & 3) != 1) return false;
        const int row = id == 3 ? 1 : id == 2 ? 0 : 2;
        const int bi = b[pos + 2] >> 4, fi = (b[pos + 2] >> 2) & 3;
        if (bi == 15 || fi == 3) return false;
        ParsedFrame f{};
        f.offset = pos;
        f.version = row;
        f.padding = (b[pos + 2] >> 1) & 1;
        f.crc = !(b[pos + 1] & 1);
        f.channels = (b[pos + 3] >> 6) == 3 ? 1 : 2;
        const int kbps = bi ? kbps_of(row, bi) : free_kbps;
        if (kbps <= 0) return false;
        f.length = (row == 1 ? 144 : 72) * kbps * 1000 / rates[row][fi] + f.padding;
        f.side_bytes = 4 + (f.crc ? 2 : 0) + (row == 1 ? (f.channels == 1 ? 17 : 32) : (f.channels == 1 ? 9 : 17));
        if (pos + f.length > b.size()) return false;
        const size_t s = pos + 4 + (f.crc ? 2 : 0);
        f.main_data_begin = row == 1 ? (b[s] << 1 | b[s + 1] >> 7) : b[s];
        frames.push_back(f);
        pos += f.length;
    }
    return pos == b.size();
}

// A second, independent decoder that verifies the CRC and the main-data back-pointers.
struct MadplayResult {
    bool available = false;
    int errors = 0;
    int frames = -1;
    std::string log;
};

inline MadplayResult madplay_check(const std::vector<unsigned char>& bytes) {
    MadplayResult r;
    if (access("/usr/bin/madplay", X_OK) != 0) return r;
    char path[] = "/tmp/vorn_fw_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return r;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (written) {
        const std::string cmd = std::string("/usr/bin/madplay -o raw:/dev/null '") + path + "' 2>&1";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.log.append(buf, n);
            r.available = pclose(p) == 0;
        }
    }
    unlink(path);
    for (size_t at = r.log.find("error:"); at != std::string::npos; at = r.log.find("error:", at + 1)) r.errors++;
    const size_t at = r.log.find(" frames decoded");
    if (at != std::string::npos) {
        size_t b = at;
        while (b > 0 && isdigit(static_cast<unsigned char>(r.log[b - 1]))) b--;
        r.frames = std::atoi(r.log.c_str() + b);
    }
    return r;
}

}  // namespace vorn_test
