// Process entry. On POSIX the arguments already arrive as UTF-8; on Windows the wide-character
// arguments are converted first.
#include "frontend/encode_driver.h"
#include "frontend/platform.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

int wmain(int argc, wchar_t** wargv) {
    if (!fill_closed_standard_descriptors()) return 1;
    char** argv = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    bool ok = argv != nullptr;
    for (int i = 0; ok && i < argc; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        argv[i] = static_cast<char*>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, 1));
        ok = argv[i] != nullptr;
        if (ok && n > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i], n, nullptr, nullptr);
    }
    int code = ok ? process_entry(argc, argv) : 1;
    if (argv != nullptr)
        for (int i = 0; i < argc; i++) std::free(argv[i]);
    std::free(argv);
    return code;
}
#else
int main(int argc, char** argv) {
    // Before anything is opened: a file must never receive a closed standard descriptor's number.
    if (!fill_closed_standard_descriptors()) return 1;
    return process_entry(argc, argv);
}
#endif
