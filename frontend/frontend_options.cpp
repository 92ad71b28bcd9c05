#include "frontend/frontend.h"

#include <cstring>

// Load-time defaults; the parser changes them as options appear.
FrontEndOptions g_frontend = {INPUT_UNKNOWN, 16, -1, 0, 0, 0, 0, 0, 0, 0, 1, 0.0f, 0, 0, 0, 0, 0};

void frontend_options_defaults(FrontEndOptions* o) {
    std::memset(o, 0, sizeof *o);
    o->raw_bits = 16;
    o->raw_signed = -1;
    o->show_histogram = 1;
}
