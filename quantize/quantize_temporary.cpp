// temporary: replaced when the quantizer (quantization and noise measurement) lands.
#include "encoder/state.h"
#include "quantize/granule.h"

void init_quantizer(EncoderState* st) { (void)st; }

void cut_high_silence(EncoderState* st, GranuleCoding* gc) {
    (void)st;
    (void)gc;
}
