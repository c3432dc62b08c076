// The random-dot generator: one process-wide 64-bit state, so a seed
// always yields the same dots whatever the platform's rand() does.
#pragma once

#include <cstdint>

void seed_dots(int32_t seed);
// Back to the state before any seeding.
void restart_dots();
uint32_t draw_random();    // below 2^31
unsigned char next_dot();  // palette index 0..15
