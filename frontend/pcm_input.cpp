// Opening and closing the input, the sample FIFO and the stream helpers.
#include "frontend/pcm_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "frontend/input_internal.h"
#include "frontend/flac_input.h"
#include "frontend/mpeg_input.h"
#include "frontend/console.h"
#include "frontend/platform.h"

using namespace input_detail;

namespace {

// A range test, so it holds only while the MPEG members of the enum stay contiguous from INPUT_MP1
// to INPUT_MPEG_ANY. open_input relies on it both before and after identification.
bool is_mpeg_kind(int kind) { return kind >= INPUT_MP1 && kind <= INPUT_MPEG_ANY; }

// Standard input belongs to the process and is left open. A failed close is only reported, since
// the samples have already been read by then.
void close_stream(InputSource* in, FILE* s) {
    if (!s || s == stdin) return;
    if (std::fclose(s) != 0) INPUT_MESSAGE(in, "Could not close audio input file\n");
}

// A failed fstat counts as "not a pipe", so seek_or_skip then still tries a real seek and can fall
// back on reading.
bool stream_is_pipe(FILE* s) {
    int fd = fileno(s);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
#ifdef S_ISSOCK
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
#else
    return S_ISFIFO(st.st_mode);  // Windows: no sockets among file types
#endif
}

bool stream_is_directory(FILE* s) {
    int fd = fileno(s);
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Forward move on a stream that cannot seek: read and discard.
int read_and_discard(FILE* s, int64_t n) {
    // A short read means the stream ended or failed before n bytes were passed, and gives -1. A
    // skip of 5000 bytes reads 4096 and then 904.
    unsigned char buf[4096];
    while (n > 0) {
        size_t k = size_t(std::min<int64_t>(n, int64_t(sizeof buf)));
        if (std::fread(buf, 1, k, s) != k) return -1;
        n -= int64_t(k);
    }
    return 0;
}

// The skips and the element size are left alone. Capacity has to drop to 0 together with the
// pointers: the next append then sees that it must allocate, and realloc on a null pointer does
// so.
void fifo_release(SampleFifo* f) {
    std::free(f->channel[0]);
    std::free(f->channel[1]);
    f->channel[0] = f->channel[1] = nullptr;
    f->capacity = 0;
    f->count = 0;
}

// Clears the skips as well, so open_input must call this before it stores the new ones.
void fifo_reset(SampleFifo* f, int element_size) {
    fifo_release(f);
    f->element_size = element_size;
    f->skip_start = 0;
    f->skip_end = 0;
}

// Appends samples first .. last-1 of both channels of a frame buffer.
bool fifo_append(InputSource* in, SampleFifo* f, const void* ch0, const void* ch1, int64_t first, int64_t last) {
    int64_t add = last - first;
    int64_t need = f->count + add;
    size_t es = size_t(f->element_size);
    // Grows to exactly what is needed. Capacity is raised only after both channels have grown, so
    // if the second realloc fails, it still describes what both arrays can hold.
    if (need > f->capacity) {
        for (int c = 0; c < 2; ++c) {
            void* grown = std::realloc(f->channel[c], size_t(need) * es);
            if (!grown) {
                INPUT_MESSAGE(in, "Error: out of memory for the input sample buffer\n");
                return false;
            }
            // Stored at once because realloc has already given up the old block; waiting for the
            // other channel to succeed would leave a dangling pointer in the FIFO on failure.
            f->channel[c] = static_cast<unsigned char*>(grown);
        }
        f->capacity = need;
    }
    const void* src[2] = {ch0, ch1};
    for (int c = 0; c < 2; ++c)
        std::memcpy(f->channel[c] + size_t(f->count) * es,
                    static_cast<const unsigned char*>(src[c]) + size_t(first) * es, size_t(add) * es);
    f->count = need;
    return true;
}

// Shared body of read_samples_int and read_samples_short. Frames go from read_frame through the
// FIFO and back into the same buffer, which thus serves first as scratch and then as the result.
// The FIFO's element_size must equal sizeof(T), as the append counts in the former and the copies
// out in the latter.
template <typename T>
int read_samples(InputSource* in, EncoderParams* handle, SampleFifo* f, T buffer[2][INPUT_FRAME_MAX]) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 2);
    int r;
    int64_t available;
    // Keeps reading until something can be handed out or the input ends. A return of 0 therefore
    // means the end, not a frame that was swallowed whole by the skips.
    do {
        if constexpr (sizeof(T) == 4)
            r = read_frame(in, handle, buffer, nullptr);
        else
            r = read_frame(in, handle, nullptr, buffer);
        if (r >= 0) {
            int64_t s = f->skip_start;
            // The start skip may span several frames. With 1500 to skip and frames of 1152, the
            // first is dropped and leaves 348; the second is appended from sample 348 on, adding
            // 804.
            if (s < r) {
                if (!fifo_append(in, f, buffer[0], buffer[1], s, r)) return -1;
                f->skip_start = 0;
            } else {
                f->skip_start = s - r;
            }
        }
        // The last skip_end samples held are never handed out, because any of them may prove to be
        // the end of the stream. With 2304 held and skip_end 576, 1728 are available; this call
        // delivers 1152 of them.
        available = f->count > f->skip_end ? f->count - f->skip_end : 0;
    } while (!(available > 0 || r <= 0));
    if (r < 0) return r;
    int m = int(std::min<int64_t>(available, INPUT_FRAME_MAX));
    if (m <= 0) return m;
    // A mono input has nothing in channel 1: exchanging would leave only silence.
    bool swap = in->opt->swap_channels && enc_get_input_channels(handle) == 2;
    size_t es = sizeof(T);
    std::memcpy(buffer[0], f->channel[swap ? 1 : 0], size_t(m) * es);
    std::memcpy(buffer[1], f->channel[swap ? 0 : 1], size_t(m) * es);
    // The undelivered remainder moves to the front, so the FIFO's data starts at index 0 whenever
    // a call begins. The ranges can overlap, hence memmove.
    size_t rest = size_t(f->count - m);
    for (int c = 0; c < 2; ++c) std::memmove(f->channel[c], f->channel[c] + size_t(m) * es, rest * es);
    f->count -= m;
    return m;
}

}  // namespace

// Needed before the first open_input, which starts with close_input and would otherwise free
// garbage pointers. Calling it on an open reader would lose the stream and the buffers. The -1
// values mark what is not known, since 0 is a possible value.
void input_source_init(InputSource* in, FrontEndOptions* options) {
    std::memset(in, 0, sizeof *in);
    in->opt = options;
    in->data_offset = -1;
    in->mpeg_encoder_delay = -1;
    in->mpeg_encoder_padding = -1;
    in->fifo32.element_size = 4;
    in->fifo16.element_size = 2;
}

int set_input_rate_checked(InputSource* in, EncoderParams* handle, int64_t rate) {
    // The range is tested on the 64-bit value before it is narrowed: 4295011396 cast to int first
    // would pass for 44100.
    if (rate < 1 || rate > INPUT_RATE_MAX || enc_set_input_rate(handle, int(rate)) == -1) {
        INPUT_MESSAGE(in, "Unsupported sample rate: %d\n", clamp_to_int(rate));
        return 0;
    }
    return 1;
}

int input_kind_from_name(const char* name) {
    size_t len = name ? std::strlen(name) : 0;
    // ".flac" has five characters and so cannot be found through the four-character table below. A
    // null name counts as empty and ends as INPUT_UNKNOWN.
    if (len >= 5 && std::tolower(static_cast<unsigned char>(name[len - 5])) == '.' &&
        std::tolower(static_cast<unsigned char>(name[len - 4])) == 'f' &&
        std::tolower(static_cast<unsigned char>(name[len - 3])) == 'l' &&
        std::tolower(static_cast<unsigned char>(name[len - 2])) == 'a' &&
        std::tolower(static_cast<unsigned char>(name[len - 1])) == 'c')
        return INPUT_FLAC;
    if (len < 4) return INPUT_UNKNOWN;
    char ext[5];
    for (int i = 0; i < 4; ++i) ext[i] = char(std::tolower(static_cast<unsigned char>(name[len - 4 + i])));
    ext[4] = '\0';
    static const struct {
        const char* ext;
        int kind;
    } table[] = {{".mpg", INPUT_MPEG_ANY}, {".mp1", INPUT_MPEG_ANY}, {".mp2", INPUT_MPEG_ANY},
                 {".mp3", INPUT_MPEG_ANY}, {".wav", INPUT_WAVE},     {".aif", INPUT_AIFF},
                 {".raw", INPUT_RAW},      {".ogg", INPUT_OGG}};
    for (const auto& e : table)
        if (std::strcmp(ext, e.ext) == 0) return e.kind;
    return INPUT_UNKNOWN;
}

FILE* identify_input(InputSource* in, EncoderParams* handle, const char* name) {
    // Starts from "unknown", so a count left by an earlier input cannot pass for this one's, and
    // the size estimate below can tell whether a header supplied one.
    enc_set_sample_count(handle, SAMPLE_COUNT_UNKNOWN);
    bool is_stdin = std::strcmp(name, "-") == 0;
    FILE* s;
    if (is_stdin) {
        s = stdin;
        set_binary_mode(stdin);
    } else {
        s = utf8_fopen(name, "rb");
        if (!s) {
            INPUT_MESSAGE(in, "Could not find \"%s\".\n", name);
            return nullptr;
        }
    }
    // A directory opens for reading on POSIX but holds no audio.
    if (stream_is_directory(s)) {
        INPUT_MESSAGE(in, "Error: \"%s\" is a directory, not an audio file\n", name);
        close_stream(in, s);
        return nullptr;
    }

    int kind = in->opt->input_kind;
    if (kind == INPUT_OGG) {
        INPUT_MESSAGE(in, "sorry, vorbis support in VORN is deprecated.\n");
        close_stream(in, s);
        return nullptr;
    }
    // Raw PCM has no header, so nothing is read here and the first byte of the stream is already
    // audio. Its format comes from the options.
    if (kind == INPUT_RAW) {
        if (in->opt->verbosity < 9)
            console_print("Assuming raw pcm input file%s", in->opt->swap_bytes ? " : Forcing byte-swapping\n" : "\n");
        in->swap_order = in->opt->swap_bytes;
    } else {
        // From here the first four bytes decide and the kind set beforehand is overwritten: a RIFF
        // file named ".aif" is read as WAVE. The bytes are consumed, and the header readers carry
        // on after them, so standard input needs no rewind.
        char id[4] = {0, 0, 0, 0};
        bool have_id = read_id(s, id);
        in->count_limited = 0;
        in->unsigned_8bit = in->opt->raw_signed == 1 ? 0 : 1;
        if (have_id && id_is(id, "RIFF")) {
            int r = read_wave_header(in, handle, s);
            if (r == 7) {
                in->count_limited = 1;
                kind = INPUT_MPEG_ANY;
            } else if (r > 0) {
                // A stated count makes reading stop there, which keeps chunks behind the audio
                // data from being taken for samples. Without one, or when it is to be ignored,
                // reading runs to the end of the file.
                if (enc_get_sample_count(handle) == SAMPLE_COUNT_UNKNOWN || in->opt->ignore_length) {
                    in->count_limited = 0;
                    enc_set_sample_count(handle, SAMPLE_COUNT_UNKNOWN);
                } else {
                    in->count_limited = 1;
                }
                kind = INPUT_WAVE;
            } else {
                if (r < 0) INPUT_MESSAGE(in, "Warning: corrupt or unsupported WAVE format\n");
                kind = INPUT_UNKNOWN;
            }
        } else if (have_id && id_is(id, "fLaC")) {
            // A FLAC file whatever its name; its STREAMINFO length ends the reading, not a count.
            kind = open_flac_input(in, handle, s, name) == 1 ? INPUT_FLAC : INPUT_UNKNOWN;
        } else if (have_id && std::memcmp(id, "ID3", 3) == 0) {
            // An ID3v2 tag in front of "fLaC", as some taggers write FLAC files.
            kind = open_id3_tagged_flac(in, handle, s, reinterpret_cast<const unsigned char*>(id), name) == 1
                       ? INPUT_FLAC
                       : INPUT_UNKNOWN;
        } else if (have_id && id_is(id, "OggS")) {
            INPUT_MESSAGE(in, "Error: Ogg files (Ogg FLAC, Ogg Vorbis) are not supported; use native FLAC or WAVE\n");
            kind = INPUT_UNKNOWN;
        } else if (have_id && id_is(id, "FORM")) {
            int r = read_aiff_header(in, handle, s);
            if (r > 0) {
                in->count_limited = 1;
                kind = INPUT_AIFF;
            } else {
                if (r < 0) INPUT_MESSAGE(in, "Warning: corrupt or unsupported AIFF format\n");
                kind = INPUT_UNKNOWN;
            }
        } else {
            INPUT_MESSAGE(in, "Warning: unsupported audio format\n");
            kind = INPUT_UNKNOWN;
        }
        // Written back to the job's options because open_input looks at the kind again to choose
        // how the skips are found.
        in->opt->input_kind = kind;
    }

    if (kind == INPUT_MPEG_ANY) {
        if (attach_mpeg_input(in, handle, s, name) == 1) return s;
    } else if (kind == INPUT_FLAC) {
        return s;
    } else if (kind == INPUT_RAW || kind == INPUT_WAVE || kind == INPUT_AIFF) {
        int channels = enc_get_input_channels(handle);
        // Rounds up to whole bytes: 12 bits take 2, 24 bits take 3.
        int64_t bytes_per_sample = (int64_t(in->sample_bits) + 7) / 8;
        if (enc_get_sample_count(handle) == SAMPLE_COUNT_UNKNOWN && !is_stdin && channels > 0 &&
            bytes_per_sample > 0) {
            int64_t size = file_size(s);
            if (size >= 0) {
                // The whole file is counted, header included, so this is only an estimate: 176400
                // bytes of 16-bit stereo give 176400 / 4 = 44100. For that reason count_limited is
                // cleared and the estimate does not cut the reading short.
                int64_t estimate = size / (channels * bytes_per_sample);
                // SAMPLE_COUNT_UNKNOWN itself is a marker, so an estimate that reaches it is not
                // stored and the count stays unknown.
                if (estimate < int64_t(SAMPLE_COUNT_UNKNOWN)) enc_set_sample_count(handle, uint32_t(estimate));
                in->count_limited = 0;
            }
        }
        return s;
    }
    // Reached by unrecognised formats and by MPEG streams that could not be attached.
    close_stream(in, s);
    return nullptr;
}

int open_input(InputSource* in, EncoderParams* handle, const char* name) {
    close_input(in);  // nothing of an earlier input survives
    in->sample_bits = in->opt->raw_bits;
    in->swap_order = in->opt->swap_bytes;
    in->unsigned_8bit = in->opt->raw_signed == 1 ? 0 : 1;
    in->count_limited = 0;
    in->float_samples = 0;
    in->samples_read = 0;
    in->sample_total = 0;
    in->data_offset = -1;
    in->data_bytes = 0;
    in->stray_bytes = 0;

    FILE* s = is_mpeg_kind(in->opt->input_kind) ? open_mpeg_input(in, handle, name) : identify_input(in, handle, name);
    in->stream = s;
    // The file's own count limits the reading; the encoder gets it net of the skips below.
    in->sample_total = enc_get_sample_count(handle);

    fifo_reset(&in->fifo32, 4);
    fifo_reset(&in->fifo16, 2);
    int64_t skip_start = 0, skip_end = 0;
    // Tested afresh, since identify_input may have found MPEG audio inside a WAVE file. Other
    // kinds are skipped only by a delay the user set.
    if (is_mpeg_kind(in->opt->input_kind)) {
        mpeg_skip_counts(in, in->opt->input_kind, in->mpeg_encoder_delay, in->mpeg_encoder_padding, handle, &skip_start,
                         &skip_end);
    } else if (in->opt->mp3_delay_set) {
        skip_start = std::max(in->opt->mp3_delay, 0);
    }
    skip_start = std::max<int64_t>(skip_start, 0);
    skip_end = std::max<int64_t>(skip_end, 0);
    // Each FIFO counts its own skip down, while both are fed by the same read_frame. A caller
    // should stay with one sample width per input, or the start would be skipped twice.
    in->fifo32.skip_start = in->fifo16.skip_start = skip_start;
    in->fifo32.skip_end = in->fifo16.skip_end = skip_end;

    uint32_t count = enc_get_sample_count(handle);
    // An unknown count must stay the marker and not be reduced. Otherwise 100000 samples with
    // skips of 1105 and 576 are announced as 98319, and skips larger than the count give 0.
    if (count != SAMPLE_COUNT_UNKNOWN) {
        int64_t skips = skip_start + skip_end;
        enc_set_sample_count(handle, int64_t(count) > skips ? uint32_t(int64_t(count) - skips) : 0);
    }
    return s ? 1 : -1;
}

// Pointers are cleared as they are released, so the reader can be closed again or reopened. The
// options pointer survives, and open_input depends on that.
void close_input(InputSource* in) {
    if (in->decoder) {
        delete_decoder_bridge(in->decoder);
        in->decoder = nullptr;
    }
    delete_flac_bridge(in->flac);
    in->flac = nullptr;
    tag_set_release(&in->tags);
    close_stream(in, in->stream);
    in->stream = nullptr;
    fifo_release(&in->fifo32);
    fifo_release(&in->fifo16);
    std::free(in->source_id3v2);
    in->source_id3v2 = nullptr;
    in->source_id3v2_size = 0;
}

const unsigned char* source_id3v2_tag(InputSource* in, size_t* size) {
    // A separately stored tag takes precedence over the one in the tag set. The memory remains the
    // reader's and close_input releases it, so the result must be used or copied before then.
    if (in->source_id3v2 && in->source_id3v2_size) {
        *size = in->source_id3v2_size;
        return in->source_id3v2;
    }
    *size = in->tags.raw_id3v2_size;
    return *size ? in->tags.raw_id3v2 : nullptr;
}

int read_samples_int(InputSource* in, EncoderParams* handle, int32_t buffer[2][INPUT_FRAME_MAX]) {
    return read_samples(in, handle, &in->fifo32, buffer);
}

int read_samples_short(InputSource* in, EncoderParams* handle, int16_t buffer[2][INPUT_FRAME_MAX]) {
    return read_samples(in, handle, &in->fifo16, buffer);
}

int skip_forward(InputSource* in, FILE* stream, uint64_t bytes) {
    // Goes in steps that fit a signed 32-bit offset. 5000000000 bytes become two steps of
    // 2147483647 and a last one of 705032706.
    while (bytes > 0x7FFFFFFFu) {
        if (seek_or_skip(in, stream, 0x7FFFFFFF, SEEK_CUR) != 0) return -1;
        bytes -= 0x7FFFFFFFu;
    }
    return seek_or_skip(in, stream, int64_t(bytes), SEEK_CUR);
}

int seek_or_skip(InputSource* in, FILE* stream, int64_t offset, int origin) {
    bool forward = origin == SEEK_CUR && offset >= 0;
    // A pipe can only move forward, by reading; going back or to an absolute position fails
    // without a message.
    if (stream_is_pipe(stream)) return forward ? read_and_discard(stream, offset) : -1;
    // Seeking past the end of a regular file succeeds, so 0 does not prove that the bytes exist;
    // the next read shows it. The reading fallback does notice a short stream.
    if (fseeko(stream, off_t(offset), origin) == 0) return 0;
    if (forward) return read_and_discard(stream, offset);
    INPUT_MESSAGE(in, 
        "fskip problem: Mostly the return status of functions is not evaluated, so it is more secure to pollute "
        "<stderr>.\n");
    return -1;
}

int64_t file_size(FILE* stream) {
    int fd = fileno(stream);
    struct stat st;
    // Takes the size from the file's status, not by seeking to the end, so the read position is
    // not disturbed.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}
