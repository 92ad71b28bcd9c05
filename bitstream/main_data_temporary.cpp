// temporary: replaced when the Huffman main-data writer lands.
// Frames carry empty granules until then: no scalefactors, no Huffman codes.
#include "bitstream/bitstream.h"

int emit_main_data(EncoderState*) { return 0; }
