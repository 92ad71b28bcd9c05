// temporary: replaced when the platform helpers land (they carry the same two conversions).
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes of the well-formed UTF-8 sequence at s (at most n bytes), or 1 for a malformed byte.
size_t sequence_length(const unsigned char* s, size_t n) {
    const int extra = s[0] >= 0xF0 ? 3 : s[0] >= 0xE0 ? 2 : s[0] >= 0xC2 ? 1 : 0;
    if (extra == 0 || static_cast<size_t>(extra) >= n) return 1;
    for (int k = 1; k <= extra; k++)
        if ((s[k] & 0xC0) != 0x80) return 1;
    return 1 + static_cast<size_t>(extra);
}

// Runs iconv over the whole text; a sequence it refuses is skipped and `bad` (bad_len bytes)
// written instead. False when iconv is not available.
bool convert(const char* to, const char* text, char* out, size_t out_size, const char* bad, size_t bad_len,
             size_t* written) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text);
    size_t in_left = std::strlen(text);
    char* o = out;
    size_t o_left = out_size;
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1)) break;
        if ((errno != EILSEQ && errno != EINVAL) || o_left < bad_len) break;
        const size_t skip = sequence_length(reinterpret_cast<unsigned char*>(in), in_left);
        std::memcpy(o, bad, bad_len);
        o += bad_len;
        o_left -= bad_len;
        in += skip;
        in_left -= skip;
    }
    iconv_close(cd);
    *written = static_cast<size_t>(o - out);
    return true;
}

}  // namespace

char* utf8_to_latin1(const char* text) {
    // Never longer than the UTF-8 text: one byte per character or per refused sequence.
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(n + 1));
    size_t written = 0;
    if (!out || !convert("ISO-8859-1", text, out, n, "?", 1, &written)) {
        std::free(out);
        return nullptr;
    }
    out[written] = '\0';
    return out;
}

char16_t* utf8_to_utf16_bom(const char* text) {
    const size_t n = std::strlen(text);
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(2 * n + 2));
    char16_t* out = static_cast<char16_t*>(std::malloc((n + 2) * sizeof(char16_t)));
    static const char replacement[2] = { static_cast<char>(0xFD), static_cast<char>(0xFF) };
    size_t written = 0;
    if (!bytes || !out ||
        !convert("UTF-16LE", text, reinterpret_cast<char*>(bytes), 2 * n, replacement, 2, &written)) {
        std::free(bytes);
        std::free(out);
        return nullptr;
    }
    out[0] = 0xFEFF;
    const size_t units = written / 2;
    for (size_t i = 0; i < units; i++)
        out[i + 1] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[units + 1] = 0;
    std::free(bytes);
    return out;
}
