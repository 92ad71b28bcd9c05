// temporary: replaced when the VBR/Info header frame lands.
#include "encoder/params.h"

int info_tag_reserve(EncoderParams* handle) {
    (void)handle;
    return 0;
}
