/*
 * Fills the logarithm table under std::call_once, so simultaneous first callers wait until it is
 * complete; its last entry is 1.
 */
#include "encoder/log2_table.h"

#include <cmath>
#include <mutex>

float log2_table[LOG2_TABLE_SIZE];

void init_log2_table() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < LOG2_TABLE_SIZE; i++) {
            float arg = 1.0f + static_cast<float>(i) * (1.0f / 512.0f);
            log2_table[i] = static_cast<float>(std::log(static_cast<double>(arg)) / std::log(2.0));
        }
    });
}
