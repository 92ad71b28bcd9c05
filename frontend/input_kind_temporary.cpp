// temporary: replaced when the input readers land.
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/options.h"

// Chooses an input kind from the last four characters of a name, lowercasing ASCII letters only,
// so "A.WAV" gives INPUT_WAVE. A null name, one under four characters or an unlisted ending gives
// INPUT_UNKNOWN; the MPEG endings share INPUT_MPEG_ANY.
int input_kind_from_name(const char* name) {
    size_t len = name != nullptr ? std::strlen(name) : 0;
    if (len < 4) return INPUT_UNKNOWN;
    char ext[5];
    for (int i = 0; i < 4; i++) {
        char c = name[len - 4 + i];
        ext[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    ext[4] = '\0';
    if (std::strcmp(ext, ".wav") == 0) return INPUT_WAVE;
    if (std::strcmp(ext, ".aif") == 0) return INPUT_AIFF;
    if (std::strcmp(ext, ".raw") == 0) return INPUT_RAW;
    if (std::strcmp(ext, ".ogg") == 0) return INPUT_OGG;
    if (std::strcmp(ext, ".mp1") == 0 || std::strcmp(ext, ".mp2") == 0 || std::strcmp(ext, ".mp3") == 0 ||
        std::strcmp(ext, ".mpg") == 0)
        return INPUT_MPEG_ANY;
    return INPUT_UNKNOWN;
}
