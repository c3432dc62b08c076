#include "stereo/dots.h"

namespace {

// A bijection of 64-bit values whose every output bit depends on every
// input bit (the finaliser of the SplitMix64 generator).
uint64_t mix(uint64_t z)
{
   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
   z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
   return z ^ (z >> 31);
}

}  // namespace

Dots seeded_dots(int32_t seed)
{
   Dots dots;
   dots.state = static_cast<uint32_t>(seed);
   return dots;
}

uint32_t draw_random(Dots *dots)
{
   dots->state = dots->state * 0x5851F42D4C957F2DULL + 1;
   return static_cast<uint32_t>(dots->state >> 21) & 0x7FFFFFFFu;
}

unsigned char next_dot(Dots *dots)
{
   return static_cast<unsigned char>(draw_random(dots) % 16);
}

unsigned char dot_at(const Dots &start, int x, int y)
{
   const uint64_t place = static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32 | static_cast<uint32_t>(x);
   return static_cast<unsigned char>(mix(mix(start.state) ^ place) >> 60);
}
