// temporary: replaced when the configuration report and version strings land.
extern "C" {
const char* enc_get_build_word(void) { return "64bits"; }
const char* enc_get_long_version(void) { return "3.101 (beta 3, May  8 2026)"; }
const char* enc_get_project_address(void) { return "https://vorn.example.org"; }
}
