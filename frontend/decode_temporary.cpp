// temporary: replaced when decode mode lands.
#include "frontend/frontend_temporary.h"

int decode_file(EncoderParams*, FILE*, const char*, const char*) {
    console_error("decode mode is not available yet\n");
    return 1;
}
