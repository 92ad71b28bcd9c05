#include "frontend/naming.h"

#include <cstring>

#include "frontend/frontend.h"
#include "frontend/console.h"
#include "frontend/naming.h"

const PathStyle PATH_STYLE_WINDOWS = {"\\:", '\\', true, false};
// "/song.wav" lives in the root directory: its output belongs there too, not in the current one.
const PathStyle PATH_STYLE_POSIX = {"/", '/', false, true};
#ifdef _WIN32
const PathStyle PATH_STYLE_NATIVE = PATH_STYLE_WINDOWS;
#else
const PathStyle PATH_STYLE_NATIVE = PATH_STYLE_POSIX;
#endif

namespace {

// Extensions of audio inputs: the output replaces them instead of keeping them.
const char* const KNOWN_EXTENSIONS[] = {".WAV", ".RAW", ".MP1", ".MP2", ".MP3", ".MPG", ".MPA",
                                        ".CDA", ".OGG", ".AIF", ".AIFF", ".AU", ".SND", ".FLAC",
                                        ".WV", ".OFR", ".TAK", ".MP4", ".M4A", ".PCM", ".W64"};

bool is_known_extension(const char* e) {
    for (const char* k : KNOWN_EXTENSIONS)
        if (ascii_same_ignoring_case(e, k)) return true;
    return false;
}

// The result grows by pieces; every piece must leave it shorter than the buffer's text limit.
struct NameBuilder {
    char* out;
    size_t n = 0;
    bool append(const char* s, size_t len) {
        if (n + len >= static_cast<size_t>(FRONTEND_PATH_CHARS)) return false;
        std::memcpy(out + n, s, len);
        n += len;
        out[n] = '\0';
        return true;
    }
};

const char* last_separator(const char* name, const PathStyle& style) {
    const char* found = nullptr;
    for (const char* p = name; *p; p++)
        if (std::strchr(style.separators, *p) != nullptr) found = p;
    return found;
}

}  // namespace

bool ascii_same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

int derive_output_name_styled(const char* input, const char* directory, const char* extension, char* result,
                              const PathStyle& style) {
    NameBuilder b{result};
    result[0] = '\0';
    const char appended[2] = {style.appended, '\0'};
    const bool has_directory = directory != nullptr && directory[0] != '\0';
    const char* sep = last_separator(input, style);
    bool ok = true;

    if (has_directory) {
        size_t len = std::strlen(directory);
        ok = b.append(directory, len);
        if (ok && directory[len - 1] != style.appended) ok = b.append(appended, 1);
    } else if (sep != nullptr) {
        // A drive prefix keeps its colon; a directory loses its separator, which is written anew.
        size_t dir_len = static_cast<size_t>(sep - input) + (style.colon_is_drive && *sep == ':' ? 1 : 0);
        if (dir_len > 0) ok = b.append(input, dir_len) && b.append(appended, 1);
        else if (style.root_kept) ok = b.append(appended, 1);
    }

    const char* base = sep != nullptr ? sep + 1 : input;
    const char* dot = std::strrchr(base, '.');
    size_t base_len = dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base);
    ok = ok && b.append(base, base_len);

    if (ok && dot != nullptr) {
        // song.mp3 next to itself must not be overwritten: its extension stays before the new one.
        bool keep = !is_known_extension(dot) || (!has_directory && ascii_same_ignoring_case(dot, extension));
        if (keep) ok = b.append(dot, std::strlen(dot));
    }

    ok = ok && b.n + std::strlen(extension) + 1 < static_cast<size_t>(FRONTEND_PATH_CHARS);
    if (!ok) {
        result[0] = '\0';
        console_error("error: output file name too long\n");
        return 1;
    }
    b.append(extension, std::strlen(extension));
    return 0;
}

int derive_output_name(const char* input, const char* directory, const char* extension, char* result) {
    return derive_output_name_styled(input, directory, extension, result, PATH_STYLE_NATIVE);
}
