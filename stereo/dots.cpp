#include "stereo/dots.h"

namespace {
// Before any seed.
const uint64_t kInitialState = 1;
uint64_t state = kInitialState;
}

void seed_dots(int32_t seed)
{
   state = static_cast<uint32_t>(seed);
}

void restart_dots()
{
   state = kInitialState;
}

uint32_t draw_random()
{
   state = state * 0x5851F42D4C957F2DULL + 1;
   return static_cast<uint32_t>(state >> 21) & 0x7FFFFFFFu;
}

unsigned char next_dot()
{
   return static_cast<unsigned char>(draw_random() % 16);
}
