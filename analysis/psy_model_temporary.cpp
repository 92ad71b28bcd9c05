// temporary: replaced when the psychoacoustic set-up lands (it owns the psy allocation).
#include <cstdlib>

#include "encoder/interfaces_temporary.h"
#include "encoder/state.h"

void psy_release(EncoderState* st) {
    std::free(st->psy);
    st->psy = nullptr;
}
