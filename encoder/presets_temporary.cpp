// temporary: replaced when the presets land. Records nothing beyond what enc_set_preset stored.
#include "encoder/interfaces_temporary.h"

int run_preset(EncoderParams*, int n, int) { return n; }
