// temporary: replaced when the psychoacoustic model set-up lands.
#include "encoder/params.h"

int init_psy_model(EncoderParams* handle) {
    (void)handle;
    return 0;
}
