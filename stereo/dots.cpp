/*
 * Makes random dots in two ways: by stepping a 64-bit linear congruential state, where each draw
 * depends on the one before, and by hashing the start state with a pixel's place, where order does
 * not matter. dot_values builds the table of pixel values for a style, and dot_value or
 * dot_value_at picks from it. Apart from DotStyle::Palette, the 8-bit tables hold indices into the
 * palette dot_palette fills, so the two must agree.
 */
#include "stereo/dots.h"

#include <algorithm>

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
   // Going through uint32_t stops a negative seed from sign-extending: -1 gives state 4294967295.
   dots.state = static_cast<uint32_t>(seed);
   return dots;
}

uint32_t draw_random(Dots *dots)
{
   dots->state = dots->state * 0x5851F42D4C957F2DULL + 1;
   // Takes bits 21 to 51, since the low bits of such a generator repeat soonest: bit 0 merely
   // alternates.
   return static_cast<uint32_t>(dots->state >> 21) & 0x7FFFFFFFu;
}

Dots dots_after(const Dots &start, uint64_t draws)
{
   // n steps of s -> a s + 1 are one step s -> A s + C, built from the
   // steps of 1, 2, 4, ... draws.
   uint64_t stepMul = 0x5851F42D4C957F2DULL, stepAdd = 1, mul = 1, add = 0;
   for (; draws; draws >>= 1) {
      if (draws & 1) {
         mul *= stepMul;
         add = add * stepMul + stepAdd;
      }
      // Doubling s -> a s + c gives a * a and c * (a + 1), so the add must be updated before
      // stepMul is squared. Five draws (binary 101) apply the steps of 1 and 4.
      stepAdd *= stepMul + 1;
      stepMul *= stepMul;
   }
   Dots after;
   after.state = mul * start.state + add;
   return after;
}

unsigned char next_dot(Dots *dots)
{
   return static_cast<unsigned char>(draw_random(dots) % 16);
}

namespace {

uint64_t mix_at(const Dots &start, int x, int y)
{
   const uint64_t place = static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32 | static_cast<uint32_t>(x);
   // The start is mixed before the place is folded in; otherwise start 0 at x = 1 and start 1 at x
   // = 0 would share a dot.
   return mix(mix(start.state) ^ place);
}

// A 6-bit component widened to 8 bits as the writers widen it.
int widened(int v)
{
   // Repeating the top bits below makes full scale reach full scale: 63 gives 252 + 3 = 255.
   return (v & 63) << 2 | (v & 63) >> 4;
}

uint32_t colour_of(int r, int g, int b)
{
   return static_cast<uint32_t>(makecol32(r, g, b));
}

// k fifths of 63, rounded to the nearest.
int cube_level(int k)
{
   // Gives 0, 13, 25, 38, 50 and 63.
   return (k * 63 + 2) / 5;
}

bool on_cube(int v)
{
   for (int k = 0; k < 6; k++)
      if (v == cube_level(k))
         return true;
   return false;
}

// The 6-bit levels of dot_palette's greys, darkest first: the cube's six
// and forty of the 58 others, evenly spread.
std::vector<int> palette_greys()
{
   std::vector<int> greys, others;
   for (int v = 0; v < 64; v++)
      (on_cube(v) ? greys : others).push_back(v);
   // The index advances by 58 / 40, more than one, so no grey is picked twice; the last is
   // others[56].
   for (size_t j = 0; j < 40; j++)
      greys.push_back(others[j * others.size() / 40]);
   std::sort(greys.begin(), greys.end());
   return greys;
}

}  // namespace

unsigned char dot_at(const Dots &start, int x, int y)
{
   return static_cast<unsigned char>(mix_at(start, x, y) >> 60);
}

uint32_t dot_value(const DotValues &dots, uint32_t draw)
{
   if (dots.anyColour)
      return colour_of(draw >> 16 & 255, draw >> 8 & 255, draw & 255);
   return dots.values[draw % dots.values.size()];
}

uint32_t dot_value_at(const DotValues &dots, const Dots &start, int x, int y)
{
   const uint64_t m = mix_at(start, x, y) >> 32;
   if (dots.anyColour)
      return colour_of(static_cast<int>(m >> 24), static_cast<int>(m >> 16 & 255), static_cast<int>(m >> 8 & 255));
   // As m is below 2^32, the shifted product stays below n without a division.
   return dots.values[(m * dots.values.size()) >> 32];
}

void dot_palette(RGB *palette)
{
   for (int i = 0; i < 216; i++)
      palette[i] = RGB{static_cast<unsigned char>(cube_level(i / 36)), static_cast<unsigned char>(cube_level(i / 6 % 6)),
                       static_cast<unsigned char>(cube_level(i % 6)), 0};
   int at = 216;
   for (const int v : palette_greys())
      if (!on_cube(v))
         palette[at++] = RGB{static_cast<unsigned char>(v), static_cast<unsigned char>(v),
                             static_cast<unsigned char>(v), 0};
}

DotValues dot_values(DotStyle style, bool trueColour, const RGB *palette)
{
   DotValues dots;
   if (style == DotStyle::Palette) {
      if (trueColour)
         for (int i = 0; i < 16; i++)
            dots.values[i] = colour_of(widened(palette[i].r), widened(palette[i].g), widened(palette[i].b));
      return dots;
   }
   dots.values.clear();
   if (style == DotStyle::BlackWhite) {
      dots.values = trueColour ? std::vector<uint32_t>{colour_of(0, 0, 0), colour_of(255, 255, 255)}
                               : std::vector<uint32_t>{0, 215};
   } else if (style == DotStyle::Grey && trueColour) {
      for (int v = 0; v < 256; v++)
         dots.values.push_back(colour_of(v, v, v));
   } else if (style == DotStyle::Grey) {
      PALETTE fixed;
      dot_palette(fixed);
      // Cube greys are found at entries 0, 43, 86 and so on up to 215, the others from 216 up, so
      // the indices do not rise with brightness.
      for (const int v : palette_greys())
         for (uint32_t i = 0; i < 256; i++)
            if (fixed[i].r == v && fixed[i].g == v && fixed[i].b == v) {
               dots.values.push_back(i);
               break;
            }
   } else if (trueColour) {
      dots.anyColour = true;
   } else {
      for (uint32_t i = 0; i < 216; i++)
         dots.values.push_back(i);
   }
   return dots;
}
