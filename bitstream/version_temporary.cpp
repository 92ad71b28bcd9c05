// temporary: replaced when the version strings land (the getter moves to the public header).
#include "bitstream/bitstream.h"

extern "C" const char* enc_get_short_version(void) { return "3.101 (beta 3)"; }
