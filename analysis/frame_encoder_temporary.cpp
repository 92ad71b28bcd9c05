// temporary: replaced when the frame pipeline lands. Counts the frame and writes no bytes.
#include "analysis/frame_encoder.h"

#include "encoder/state.h"

int encode_frame(EncoderState* st, const float*, const float*, unsigned char*, int) {
    st->frame_count++;
    return 0;
}
