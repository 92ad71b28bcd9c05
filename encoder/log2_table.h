// Process-wide table for the fast base-2 logarithm, built once by the first enc_init.
#pragma once

constexpr int LOG2_TABLE_SIZE = 513;

// Builds the table if it does not exist yet; safe from any thread.
void init_log2_table();
// Entry i = log2(1 + i / 512), i = 0 … 512. Valid after init_log2_table.
extern float log2_table[LOG2_TABLE_SIZE];
