// temporary: replaced when the configuration report and version strings land.
#include "frontend/help_texts.h"

extern "C" {
const char* enc_get_build_word(void) { return "64bits"; }
const char* enc_get_short_version(void) { return "3.101 (beta 3)"; }
const char* enc_get_tag_version(void) { return "VORN3.101b"; }
const char* enc_get_long_version(void) { return "3.101 (beta 3, May  8 2026)"; }
const char* enc_get_project_address(void) { return "https://vorn.example.org/"; }
}
