// The random dots. The copy method draws them as one running sequence
// from a 64-bit state, so that a seed always yields the same dots whatever
// the platform's rand() does; the linked method takes each dot from the
// generator's start and the dot's place, so that a pixel keeps its dot
// wherever the rest of the picture changes. Each picture (each frame of an
// animation) has a generator of its own.
#pragma once

#include <cstdint>

struct Dots {
   uint64_t state = 1;  // before any seeding
};

Dots seeded_dots(int32_t seed);
uint32_t draw_random(Dots *dots);    // below 2^31
unsigned char next_dot(Dots *dots);  // palette index 0..15

// The dot of place (x, y) for a generator that starts at `start`, 0..15:
// the top four bits of a mix of the start and the place, so that every
// place of one start has a value of its own, and neighbouring places and
// starts unrelated ones.
unsigned char dot_at(const Dots &start, int x, int y);
