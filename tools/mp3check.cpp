// Checks a finished MP3 file the way a player would take it, for tools/soak.sh.
//   vorn_mp3check FILE.mp3   decodes with libmpg123 (gapless, no resync over damage) and walks
//                            the frame chain itself; prints
//                            "samples=N channels=C rate=R frames=F info=I errors=E"
//                            (info 1: the stream opens with a Xing/Info frame, so the decoder
//                            can cut the encoder delay and padding)
//                            exit 0 when clean, 2 on decoder or frame-chain errors, 1 when the
//                            file cannot be read
//   vorn_mp3check --pcm FILE counts the sample frames of a WAVE or AIFF/AIFF-C file from its
//                            headers; prints "samples=N channels=C rate=R"
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool read_all(const char* path, std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

// The 80-bit extended float of an AIFF sample rate.
double be_extended(const unsigned char* p) {
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383 - 63;
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; i++) mantissa = mantissa << 8 | p[i];
    return std::ldexp(double(mantissa), exponent) * ((p[0] & 0x80) ? -1 : 1);
}

int count_pcm(const char* path) {
    std::vector<unsigned char> b;
    if (!read_all(path, b) || b.size() < 12) {
        std::fprintf(stderr, "mp3check: cannot read %s\n", path);
        return 1;
    }
    long long frames = -1;
    int channels = 0;
    long rate = 0;
    if (std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0) {
        size_t pos = 12;
        unsigned block = 0;
        while (pos + 8 <= b.size()) {
            const uint32_t size = le32(&b[pos + 4]);
            const size_t body = pos + 8;
            if (std::memcmp(&b[pos], "fmt ", 4) == 0 && body + 16 <= b.size()) {
                channels = le16(&b[body + 2]);
                rate = long(le32(&b[body + 4]));
                block = le16(&b[body + 12]);
            } else if (std::memcmp(&b[pos], "data", 4) == 0 && block > 0) {
                const size_t have = b.size() - body;
                frames = (long long)((size < have ? size : have) / block);
                break;
            }
            pos = body + size + (size & 1);
        }
    } else if (std::memcmp(b.data(), "FORM", 4) == 0 &&
               (std::memcmp(b.data() + 8, "AIFF", 4) == 0 || std::memcmp(b.data() + 8, "AIFC", 4) == 0)) {
        size_t pos = 12;
        while (pos + 8 <= b.size()) {
            const uint32_t size = be32(&b[pos + 4]);
            const size_t body = pos + 8;
            if (std::memcmp(&b[pos], "COMM", 4) == 0 && body + 18 <= b.size()) {
                channels = be16(&b[body]);
                frames = be32(&b[body + 2]);
                rate = std::lround(be_extended(&b[body + 8]));
                break;
            }
            pos = body + size + (size & 1);
        }
    }
    if (frames < 0 || channels <= 0 || rate <= 0) {
        std::fprintf(stderr, "mp3check: %s is no WAVE or AIFF file it understands\n", path);
        return 1;
    }
    std::printf("samples=%lld channels=%d rate=%ld\n", frames, channels, rate);
    return 0;
}

// Frame length in bytes from a Layer III header, 0 when it is none.
size_t frame_length(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: Layer III
    const int bitrate_index = h[2] >> 4;
    const int rate_index = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    static const int kbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int rates[3] = {44100, 48000, 32000};
    const int mpeg1 = version == 3;
    const int rate = rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (h[2] >> 1) & 1;
    return size_t((mpeg1 ? 144 : 72) * 1000 * kbps[mpeg1][bitrate_index] / rate + padding);
}

// Frames from the end of the ID3v2 tag to the ID3v1 tag (or the end), each header where the
// previous frame ends; -1 when the chain breaks. info tells whether the first frame carries a
// Xing or Info header.
long walk_frames(const std::vector<unsigned char>& b, bool* info) {
    *info = false;
    size_t pos = 0, end = b.size();
    if (end >= 10 && std::memcmp(b.data(), "ID3", 3) == 0) {
        pos = 10 + (size_t(b[6] & 0x7F) << 21 | size_t(b[7] & 0x7F) << 14 | size_t(b[8] & 0x7F) << 7 | (b[9] & 0x7F));
        if (b[5] & 0x10) pos += 10;  // footer
    }
    if (end >= 128 && std::memcmp(&b[end - 128], "TAG", 3) == 0) end -= 128;
    long frames = 0;
    while (pos < end) {
        if (pos + 4 > end) return -1;
        const size_t n = frame_length(&b[pos]);
        if (n == 0 || pos + n > end) return -1;
        if (frames == 0)
            for (size_t k = pos + 4; k + 4 <= pos + n && k < pos + 40; k++)
                if (std::memcmp(&b[k], "Xing", 4) == 0 || std::memcmp(&b[k], "Info", 4) == 0) *info = true;
        pos += n;
        frames++;
    }
    return frames;
}

int check_mp3(const char* path) {
    std::vector<unsigned char> bytes;
    if (!read_all(path, bytes)) {
        std::fprintf(stderr, "mp3check: cannot read %s\n", path);
        return 1;
    }
    bool info = false;
    const long chain = walk_frames(bytes, &info);

    mpg123_init();
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) return 1;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_NO_RESYNC | MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, path) != MPG123_OK) {
        std::fprintf(stderr, "mp3check: libmpg123 cannot open %s\n", path);
        mpg123_delete(mh);
        return 1;
    }
    long rate = 0;
    int channels = 0, encoding = 0, errors = 0;
    long long samples = 0;
    unsigned char buf[32768];
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, buf, sizeof buf, &done);
        if (r == MPG123_NEW_FORMAT) mpg123_getformat(mh, &rate, &channels, &encoding);
        if (channels > 0) samples += (long long)(done / (2 * size_t(channels)));
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
        if (r == MPG123_DONE) break;
        if (++errors > 100) break;
    }
    const long decoded_frames = long(mpg123_tellframe(mh));
    mpg123_close(mh);
    mpg123_delete(mh);
    if (chain < 0) errors++;
    std::printf("samples=%lld channels=%d rate=%ld frames=%ld info=%d errors=%d\n", samples, channels,
                rate, chain < 0 ? decoded_frames : chain, info ? 1 : 0, errors);
    return errors == 0 && channels > 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--pcm") == 0) return count_pcm(argv[2]);
    if (argc == 2 && argv[1][0] != '-') return check_mp3(argv[1]);
    std::fprintf(stderr, "usage: vorn_mp3check FILE.mp3 | vorn_mp3check --pcm FILE.wav\n");
    return 1;
}
