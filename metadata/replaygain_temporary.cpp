// temporary: replaced when the ReplayGain analysis lands.
#include "encoder/interfaces_temporary.h"

int rg_analyze(EncoderState*, const float*, const float*, int, int) { return 1; }
void rg_finish(EncoderState*) {}
int rg_init(EncoderState*, int) { return 1; }
