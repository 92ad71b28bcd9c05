// temporary: replaced when the ID3 tag writer lands.
#include "encoder/params.h"

// Writes the ID3v2 tag into the bitstream at stream start; bytes written or a negative error.
int id3_write_v2_to_stream(EncoderParams* handle) {
    (void)handle;
    return 0;
}
