// Reference decoding of our streams with libmpg123, for the tests.
#pragma once
#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <mutex>
#include <string>
#include <vector>

namespace vorn_test {

struct Decoded {
    bool ok = false;            // the stream opened and decoded to its end
    int channels = 0;
    long rate = 0;
    int errors = 0;             // decoder errors (a resync included) other than the normal end of stream
    std::vector<int16_t> pcm;   // interleaved
    size_t frames_per_channel() const { return channels ? pcm.size() / channels : 0; }
};

struct MemReader {
    const std::vector<unsigned char>* bytes;
    size_t pos;
    static ssize_t read(void* h, void* buf, size_t n) {
        auto* r = static_cast<MemReader*>(h);
        size_t left = r->bytes->size() - r->pos;
        if (n > left) n = left;
        if (n) std::memcpy(buf, r->bytes->data() + r->pos, n);
        r->pos += n;
        return static_cast<ssize_t>(n);
    }
    static off_t seek(void* h, off_t off, int whence) {
        auto* r = static_cast<MemReader*>(h);
        off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off_t(r->pos) : off_t(r->bytes->size());
        off_t np = base + off;
        if (np < 0 || np > off_t(r->bytes->size())) return -1;
        r->pos = size_t(np);
        return np;
    }
};

inline void mpg123_once() {
    static std::once_flag flag;
    std::call_once(flag, [] { mpg123_init(); });
}

// gapless: let the decoder cut the delay and padding that the Info frame announces.
inline Decoded decode_mp3_bytes(const std::vector<unsigned char>& bytes, bool gapless = true) {
    mpg123_once();
    Decoded d;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return d;
    // Without resync the decoder stops at the first byte that is not where a frame must begin,
    // so a misplaced header or a wrong frame length shows up as an error, not as skipped junk.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0.0);
    if (gapless)
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
    else
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    MemReader rd{&bytes, 0};
    mpg123_replace_reader_handle(mh, &MemReader::read, &MemReader::seek, nullptr);
    if (mpg123_open_handle(mh, &rd) != MPG123_OK) { mpg123_delete(mh); return d; }
    unsigned char buf[16384];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, buf, sizeof buf, &done);
        if (done) {
            const int16_t* s = reinterpret_cast<const int16_t*>(buf);
            d.pcm.insert(d.pcm.end(), s, s + done / 2);
        }
        if (r == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh, &d.rate, &d.channels, &enc);
            continue;
        }
        if (r == MPG123_OK) continue;
        if (r == MPG123_DONE) break;
        d.errors++;
        if (d.errors > 100) break;
    }
    mpg123_close(mh);
    d.ok = d.errors == 0 && d.channels > 0;
    mpg123_delete(mh);
    return d;
}

inline std::vector<unsigned char> read_file(const std::string& path) {
    std::vector<unsigned char> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

inline Decoded decode_mp3_file(const std::string& path, bool gapless = true) {
    return decode_mp3_bytes(read_file(path), gapless);
}

}  // namespace vorn_test
