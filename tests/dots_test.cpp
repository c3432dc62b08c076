#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "stereo/dots.h"

namespace {

std::vector<int> dots(Dots d, int n)
{
   std::vector<int> v;
   for (int i = 0; i < n; i++)
      v.push_back(next_dot(&d));
   return v;
}

std::vector<uint32_t> draws(Dots d, int n)
{
   std::vector<uint32_t> v;
   for (int i = 0; i < n; i++)
      v.push_back(draw_random(&d));
   return v;
}

}  // namespace

// The sequences the design lists, unseeded and for seeds 0 and 42.
TEST(Dots, TheListedSequences)
{
   EXPECT_EQ(dots(Dots(), 16), (std::vector<int>{4, 1, 2, 5, 8, 3, 3, 5, 13, 14, 12, 15, 3, 4, 15, 10}));
   EXPECT_EQ(draws(Dots(), 3), (std::vector<uint32_t>{262236772, 208042609, 800207362}));
   EXPECT_EQ(dots(seeded_dots(0), 16), (std::vector<int>{0, 4, 1, 2, 5, 8, 3, 3, 5, 13, 14, 12, 15, 3, 4, 15}));
   EXPECT_EQ(dots(seeded_dots(42), 16), (std::vector<int>{4, 1, 1, 8, 13, 6, 8, 9, 5, 6, 12, 1, 10, 10, 4, 6}));
}

// A negative seed is its 32 bits read unsigned: -5 is the state 4294967291
// and INT_MIN the state 2^31. The draws were worked out with Python's
// integers, (s * 0x5851F42D4C957F2D + 1) mod 2^64, bits 21 to 51.
TEST(Dots, NegativeSeedsUseTheirUnsigned32Bits)
{
   EXPECT_EQ(draws(seeded_dots(-5), 4), (std::vector<uint32_t>{1574065160, 490168870, 87264411, 879700768}));
   EXPECT_EQ(dots(seeded_dots(-5), 6), (std::vector<int>{8, 6, 11, 0, 7, 1}));
   EXPECT_EQ(draws(seeded_dots(INT_MIN), 3), (std::vector<uint32_t>{1442624512, 1314459236, 554323569}));
   EXPECT_EQ(draws(seeded_dots(INT_MAX), 3), (std::vector<uint32_t>{1180387739, 1368653400, 2109642464}));
}

// Jumping ahead gives the state the draws one by one reach: for every count
// up to a few thousand, for a count worked out with Python's integers (3
// million draws from seed 42), and for counts too large to draw, where two
// jumps make one.
TEST(Dots, JumpingAheadIsDrawingThatMany)
{
   for (const Dots start : {Dots(), seeded_dots(42), seeded_dots(-5)}) {
      Dots drawn = start;
      for (uint64_t n = 0; n <= 5000; n++) {
         ASSERT_EQ(dots_after(start, n).state, drawn.state) << n;
         draw_random(&drawn);
      }
   }
   Dots far = dots_after(seeded_dots(42), 3000000);
   EXPECT_EQ(far.state, 11918760956153065578ULL);
   EXPECT_EQ(draw_random(&far), 1508914823u);
   const uint64_t big = (uint64_t{1} << 40) + 12345, bigger = ~uint64_t{0} - 7;
   EXPECT_EQ(dots_after(dots_after(Dots(), big), bigger).state, dots_after(dots_after(Dots(), bigger), big).state);
   EXPECT_EQ(dots_after(dots_after(Dots(), big), big).state, dots_after(Dots(), 2 * big).state);
}
