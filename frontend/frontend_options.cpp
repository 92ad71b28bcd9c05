/*
 * Zeroes the options record, then sets the defaults that are not zero.
 */
#include "frontend/frontend.h"

#include <cstring>

void frontend_options_defaults(FrontEndOptions* o) {
    std::memset(o, 0, sizeof *o);
    o->raw_bits = 16;
    o->raw_signed = -1;
    o->show_histogram = 1;
}
