// temporary: replaced when the input readers land. Reads raw 16-bit little-endian PCM only,
// with the channel count and rate already on the handle.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/frontend_temporary.h"
#include "frontend/pcm_input_temporary.h"

namespace {
// The open input shared by all calls: open_input sets it, read_samples_int reads from it and
// close_input clears it. Null makes a read return -1.
FILE* g_stream = nullptr;
bool g_stray_bytes = false;  // the input ended inside a sample
int g_stray_count = 0;
}  // namespace

int open_input(EncoderParams* h, const char* name) {
    close_input();
    // Stays in force for standard input and whatever fstat does not show to be a regular file,
    // whose length cannot be known in advance.
    enc_set_sample_count(h, 0xFFFFFFFFu);
    bool is_stdin = std::strcmp(name, "-") == 0;
    g_stream = is_stdin ? stdin : utf8_fopen(name, "rb");
    if (g_stream == nullptr) {
        if (g_frontend.verbosity < 10) console_error("Could not find \"%s\".\n", name);
        return -1;
    }
    struct stat sb;
    if (!is_stdin && fstat(fileno(g_stream), &sb) == 0 && S_ISREG(sb.st_mode)) {
        int ch = enc_get_input_channels(h);
        // Two bytes per sample and channel: a stereo file of 400003 bytes gives 400003 / 4 =
        // 100000, the incomplete tail left out.
        enc_set_sample_count(h, static_cast<uint32_t>(sb.st_size / (ch * 2)));
    }
    return 1;
}

int read_samples_int(EncoderParams* h, int32_t buffer[2][1152]) {
    if (g_stream == nullptr) return -1;
    if (g_stray_bytes) {
        console_error("Error reading input file: it ends inside a sample (%d stray byte%s)\n", g_stray_count,
                      g_stray_count == 1 ? "" : "s");
        g_stray_bytes = false;
        return -1;
    }
    const int ch = enc_get_input_channels(h);
    unsigned char bytes[1152 * 2 * 2];
    const size_t want = static_cast<size_t>(1152 * ch * 2);
    size_t got = std::fread(bytes, 1, want, g_stream);
    if (std::ferror(g_stream)) {
        console_error("Error reading input file\n");
        return -1;
    }
    const int frame_bytes = ch * 2;
    const int n = static_cast<int>(got) / frame_bytes;
    // Stereo with got = 10 gives n = 2 and 2 stray bytes. The two whole samples are delivered now
    // and the error waits for the next call.
    if (got % frame_bytes != 0) {
        g_stray_bytes = true;
        g_stray_count = static_cast<int>(got % frame_bytes);
        // With no whole sample to deliver, the nested call enters the stray branch at once and
        // returns -1, so the caller does not take 0 for a normal end.
        if (n == 0) return read_samples_int(h, buffer);
    }
    for (int i = 0; i < n; i++) {
        for (int c = 0; c < 2; c++) {
            int k = c < ch ? c : -1;
            uint32_t v = 0;
            if (k >= 0) {
                const unsigned char* p = bytes + (i * ch + k) * 2;
                // Bytes 34 12 become 0x12340000, and FF FF becomes 0xFFFF0000, which is -65536:
                // the sample's sign bit lands in bit 31. A channel the input lacks stays zero.
                v = (static_cast<uint32_t>(p[1]) << 24) | (static_cast<uint32_t>(p[0]) << 16);
            }
            buffer[c][i] = static_cast<int32_t>(v);
        }
    }
    return n;
}

void close_input() {
    // Standard input is only let go, not closed, because it was not opened here.
    if (g_stream != nullptr && g_stream != stdin) std::fclose(g_stream);
    g_stream = nullptr;
    g_stray_bytes = false;
    g_stray_count = 0;
}

const unsigned char* source_id3v2_tag(size_t* size) {
    *size = 0;
    return nullptr;
}
