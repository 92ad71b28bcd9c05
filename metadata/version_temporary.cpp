// temporary: replaced when the version strings land.
extern "C" const char* enc_get_tag_version(void) { return "VORN3.101b"; }
