/* A user of the installed library: encodes one second of a 1 kHz stereo tone at 128 kbps,
 * writes the finished Info frame over its placeholder, and decodes the file with libmpg123.
 * The decoder must return exactly the 44100 samples per channel that went in (gapless), without
 * errors. (The signal itself is checked by the encoder's own tests.) Usage: tone OUT.mp3 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mpg123.h>
#include <vorn/vorn.h>

#define RATE 44100
#define CHUNK 1152
#define OUT_SIZE 147456

static int fail(const char* what, long value) {
    fprintf(stderr, "tone: %s (%ld)\n", what, value);
    return 1;
}

int main(int argc, char** argv) {
    static int32_t left[RATE], right[RATE];
    static unsigned char stream[1 << 20], out[OUT_SIZE], info[2880];
    const double pi = 3.14159265358979323846;
    size_t bytes = 0;
    int i, n;
    if (argc != 2) return fail("usage: tone OUT.mp3", 0);

    for (i = 0; i < RATE; i++) {
        /* half of full scale */
        left[i] = right[i] = (int32_t)lrint(sin(2.0 * pi * 1000.0 * i / RATE) * 1073741824.0);
    }

    EncoderParams* enc = enc_init();
    if (enc == NULL) return fail("enc_init failed", 0);
    if (enc_set_input_rate(enc, RATE) != 0 || enc_set_input_channels(enc, 2) != 0 ||
        enc_set_bitrate(enc, 128) != 0)
        return fail("a setter refused its value", 0);
    if ((n = enc_init_params(enc)) != 0) return fail("enc_init_params failed", n);

    for (i = 0; i < RATE; i += CHUNK) {
        const int piece = RATE - i < CHUNK ? RATE - i : CHUNK;
        n = enc_encode_buffer_int(enc, left + i, right + i, piece, out, OUT_SIZE);
        if (n < 0 || bytes + (size_t)n > sizeof stream) return fail("enc_encode_buffer_int failed", n);
        memcpy(stream + bytes, out, (size_t)n);
        bytes += (size_t)n;
    }
    n = enc_encode_flush(enc, out, OUT_SIZE);
    if (n < 0 || bytes + (size_t)n > sizeof stream) return fail("enc_encode_flush failed", n);
    memcpy(stream + bytes, out, (size_t)n);
    bytes += (size_t)n;

    size_t info_size = enc_get_info_frame(enc, info, sizeof info);
    if (info_size == 0 || info_size > bytes) return fail("no Info frame", (long)info_size);
    memcpy(stream, info, info_size);
    if ((n = enc_close(enc)) != 0) return fail("enc_close failed", n);

    /* one second at 128 kbps is about 16 kB */
    if (bytes < 14000 || bytes > 20000) return fail("unexpected stream size", (long)bytes);
    FILE* f = fopen(argv[1], "wb");
    if (f == NULL || fwrite(stream, 1, bytes, f) != bytes || fclose(f) != 0) return fail("cannot write", 0);

    mpg123_init();
    int err = 0;
    mpg123_handle* mh = mpg123_new(NULL, &err);
    if (mh == NULL) return fail("mpg123_new failed", err);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, RATE, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, argv[1]) != MPG123_OK) return fail("mpg123_open failed", 0);

    long frames = 0;
    double energy = 0.0;
    short pcm[4608];
    for (;;) {
        size_t got = 0;
        err = mpg123_read(mh, (unsigned char*)pcm, sizeof pcm, &got);
        for (size_t k = 0; k + 1 < got / sizeof(short); k += 2, frames++)
            if (frames >= 4410 && frames < RATE - 4410) energy += (double)pcm[k] * pcm[k];
        if (err == MPG123_DONE) break;
        if (err != MPG123_OK && err != MPG123_NEW_FORMAT) return fail("decoder error", err);
    }
    mpg123_close(mh);
    mpg123_delete(mh);

    if (frames != RATE) return fail("decoded length differs from the input", frames);
    /* a sine at half scale has an RMS of 11585 */
    printf("tone: %zu bytes, %ld samples per channel, rms %.0f\n", bytes, frames,
           sqrt(energy / (RATE - 2 * 4410)));
    return 0;
}
