// Windows side of the platform layer: UTF-16 interfaces of the system, code pages.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/platform.h"

namespace {

constexpr size_t CANONICAL_LIMIT = 1021;

char* copy_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}

// UTF-8 -> UTF-16 -> code page; null on failure.
char* utf8_to_code_page(const char* text, unsigned code_page) {
    wchar_t* wide = to_wide(text, CP_UTF8);
    if (wide == nullptr) return nullptr;
    char* out = from_wide(wide, code_page);
    std::free(wide);
    return out;
}

}  // namespace

wchar_t* to_wide(const char* text, unsigned code_page) {
    int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t* out = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    if (MultiByteToWideChar(code_page, 0, text, -1, out, n) <= 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

char* from_wide(const wchar_t* text, unsigned code_page) {
    int n = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (out == nullptr) return nullptr;
    if (WideCharToMultiByte(code_page, 0, text, -1, out, n, nullptr, nullptr) <= 0) {
        std::free(out);
        return nullptr;
    }
    out[n] = '\0';
    return out;
}

void canonicalize_input_name(char* name) {
    // A name that exists as given is kept; only patterns and unknown spellings are looked up.
    const char* last_component = name;
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') last_component = p + 1;
    const bool wildcard = std::strpbrk(last_component, "*?") != nullptr;
    if (!wildcard && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return;

    WIN32_FIND_DATAA fd;
    HANDLE search = FindFirstFileA(name, &fd);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    const size_t stored_len = std::strlen(fd.cFileName);
    if (stored_len == 0 || stored_len >= CANONICAL_LIMIT) return;

    const char* back = std::strrchr(name, '\\');
    const char* fwd = std::strrchr(name, '/');
    const char* sep = back > fwd ? back : fwd;
    if (sep == nullptr) sep = std::strrchr(name, ':');
    if (sep == nullptr) {
        std::memset(name, 0, FRONTEND_PATH_CHARS + 1);
        std::memcpy(name, fd.cFileName, stored_len);
        return;
    }
    const size_t dir_len = static_cast<size_t>(sep - name) + 1;
    if (dir_len + stored_len < CANONICAL_LIMIT) std::memcpy(name + dir_len, fd.cFileName, stored_len + 1);
}

FILE* utf8_fopen(const char* name, const char* mode) {
    wchar_t* wname = to_wide(name, CP_UTF8);
    wchar_t* wmode = to_wide(mode, CP_UTF8);
    FILE* f = (wname != nullptr && wmode != nullptr) ? _wfopen(wname, wmode) : std::fopen(name, mode);
    std::free(wname);
    std::free(wmode);
    return f;
}

char* utf8_getenv(const char* name) {
    wchar_t* wname = to_wide(name, CP_UTF8);
    if (wname == nullptr) return nullptr;
    const wchar_t* value = _wgetenv(wname);
    std::free(wname);
    return value != nullptr ? from_wide(value, CP_UTF8) : nullptr;
}

char* utf8_to_console(const char* text) {
    char* out = utf8_to_code_page(text, GetConsoleOutputCP());
    return out != nullptr ? out : copy_text(text);
}

char* utf8_to_latin1(const char* text) { return utf8_to_code_page(text, 28591); }

char* windows1252_to_utf8(const char* text) {
    // The system maps the undefined bytes to C1 controls; text carries no use for those.
    std::string fixed;
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) fixed += '\x1A';
        else fixed += *p;
    }
    wchar_t* wide = to_wide(fixed.c_str(), 1252);
    if (wide == nullptr) return nullptr;
    for (wchar_t* w = wide; *w != 0; w++)
        if (*w == 0x1A) *w = 0xFFFD;
    char* out = from_wide(wide, CP_UTF8);
    std::free(wide);
    return out;
}

char16_t* utf8_to_utf16_bom(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    char16_t* out = static_cast<char16_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(char16_t)));
    if (out == nullptr) return nullptr;
    out[0] = 0xFEFF;
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, reinterpret_cast<wchar_t*>(out + 1), n) <= 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

void set_binary_mode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

void set_priority(int level) {
    switch (priority_class_for_level(level)) {
    case PRIORITY_LOW:
        SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
        console_print("==> Priority set to Low.\n");
        break;
    case PRIORITY_HIGH:
        SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
        console_print("==> Priority set to High.\n");
        break;
    case PRIORITY_NORMAL:
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
        console_print("==> Priority set to Normal.\n");
        break;
    }
}
#endif
