// Version strings of the library. The banner, the tags and the bitstream marker all read them
// from here, so a release changes one file.
#include "encoder/vorn.h"

namespace {
constexpr const char BUILD_WORD[] = "64bits";
constexpr const char SHORT_VERSION[] = "3.101 (beta 3)";
constexpr const char TAG_VERSION[] = "VORN3.101b";
constexpr const char LONG_VERSION[] = "3.101 (beta 3, May  8 2026)";
constexpr const char PROJECT_ADDRESS[] = "https://vorn.example.org";
}  // namespace

extern "C" {
const char* enc_get_build_word(void) { return BUILD_WORD; }
const char* enc_get_short_version(void) { return SHORT_VERSION; }
const char* enc_get_tag_version(void) { return TAG_VERSION; }
const char* enc_get_long_version(void) { return LONG_VERSION; }
const char* enc_get_project_address(void) { return PROJECT_ADDRESS; }
}
