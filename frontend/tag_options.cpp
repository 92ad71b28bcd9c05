// Tag values of the command line into the encoder's ID3 tag, and the album-art file.
#include "frontend/tag_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/console.h"
#include "frontend/platform.h"
#include "metadata/utf8.h"

#ifndef S_ISDIR
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#endif

namespace {

// An ID3v2 tag cannot hold a bigger picture (its size field has 28 bits).
constexpr long ALBUM_ART_MAX_BYTES = 0x0FFFFFFF;

const char* frame_of(char field) {
    switch (field) {
        case 'a': return "TPE1";
        case 'g': return "TCON";
        case 'l': return "TALB";
        case 'n': return "TRCK";
        case 't': return "TIT2";
        case 'y': return "TYER";
        default: return nullptr;
    }
}

bool known_field(char field) { return field == 'c' || field == 'v' || frame_of(field) != nullptr; }

// The value for UTF-8 frames: a copy in which every malformed byte became U+FFFD, as the UTF-16
// conversion does, so the tag never carries broken UTF-8.
char* clean_utf8(const char* text) {
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(3 * n + 1));
    if (!out) return nullptr;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t k = 0;
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence_length(s + i);
        if (len == 0) {
            std::memcpy(out + k, "\xEF\xBF\xBD", 3);
            k += 3;
            i++;
        } else {
            std::memcpy(out + k, s + i, len);
            k += len;
            i += len;
        }
    }
    out[k] = '\0';
    return out;
}

// UTF-8 bytes in a zero-padded block of UTF-16 units, for the setters that expect UTF-16: they
// read the first unit, find no byte-order mark (clean UTF-8 has no 0xFE or 0xFF byte) and refuse,
// and no read can pass the end of the block.
char16_t* utf8_as_units(const char* text) {
    const size_t n = std::strlen(text);
    char16_t* block = static_cast<char16_t*>(std::calloc(n / 2 + 2, sizeof(char16_t)));
    if (block) std::memcpy(block, text, n);
    return block;
}

int latin1_setter(EncoderParams* h, char field, const char* text) {
    switch (field) {
        case 't': return id3_set_title(h, text);
        case 'a': return id3_set_artist(h, text);
        case 'l': return id3_set_album(h, text);
        case 'y': return id3_set_year(h, text);
        case 'c': return id3_set_comment(h, text);
        case 'n': return id3_set_track(h, text);
        case 'g': return id3_set_genre(h, text);
        case 'v': return id3_set_field(h, text);
        default: return -1;
    }
}

int album_art_failure(int result, const char* name) {
    switch (result) {
        case 1: console_error("Could not find: '%s'.\n", name); break;
        case 2: console_error("Insufficient memory for reading the albumart.\n"); break;
        case 3: console_error("Read error: '%s'.\n", name); break;
        case 4: console_error("Unsupported image: '%s'.\nSpecify JPEG/PNG/GIF image\n", name); break;
        default: break;
    }
    return result;
}

}  // namespace

int set_tag_field(EncoderParams* h, char field, int encoding, const char* value) {
    if (!value || !known_field(field) || encoding < 1 || encoding > 3) return -1;
    // The ID3v1 fields always hold the Latin-1 form.
    if (encoding != 1 && field != 'v') set_tag_field(h, field, 1, value);

    int r;
    if (encoding == 1) {
        char* latin = utf8_to_latin1(value);
        if (!latin) return -254;
        r = latin1_setter(h, field, latin);
        std::free(latin);
        return (field == 'g' || field == 'n' || field == 'v') ? r : 0;
    }
    if (encoding == 2) {
        char16_t* units = utf8_to_utf16_bom(value);
        if (!units) return -254;
        if (field == 'c') r = id3_set_comment_ucs2(h, nullptr, units);
        else if (field == 'v') r = id3_set_field_ucs2(h, units);
        else r = id3_set_frame_ucs2(h, frame_of(field), units);
        std::free(units);
        return r;
    }
    char* text = clean_utf8(value);
    if (!text) return -254;
    if (field == 'c' || field == 'v') {
        // These setters take UTF-16 only, so in UTF-8 mode they refuse the value; the comment
        // still reached the ID3v1 tag (and its Latin-1 form the ID3v2 tag) above.
        char16_t* units = utf8_as_units(text);
        r = !units ? -254 : field == 'c' ? id3_set_comment_ucs2(h, nullptr, units) : id3_set_field_ucs2(h, units);
        std::free(units);
    } else {
        r = id3_set_frame_utf8(h, frame_of(field), text);
    }
    std::free(text);
    return r;
}

int load_album_art(EncoderParams* h, const char* name) {
    FILE* f = utf8_fopen(name, "rb");
    if (!f) return album_art_failure(1, name);
    // A directory opens on some systems; it is no file to read a picture from.
    struct stat sb;
    if (fstat(fileno(f), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        std::fclose(f);
        return album_art_failure(1, name);
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return album_art_failure(3, name);
    }
    if (size > ALBUM_ART_MAX_BYTES) {
        std::fclose(f);
        console_error("Album art too large for an ID3v2 tag: '%s'.\n", name);
        return 4;
    }
    const size_t n = static_cast<size_t>(size);
    unsigned char* data = static_cast<unsigned char*>(std::malloc(n ? n : 1));
    if (!data) {
        std::fclose(f);
        return album_art_failure(2, name);
    }
    int result = 0;
    if (std::fread(data, 1, n, f) != n) {
        result = 3;
    } else {
        const int r = id3_set_picture(h, data, n);
        result = r == 0 ? 0 : r == -254 ? 2 : 4;
    }
    std::free(data);
    std::fclose(f);
    return album_art_failure(result, name);
}
