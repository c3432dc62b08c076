#include <gtest/gtest.h>

#include <vector>

#include "stereo/dots.h"

namespace {

std::vector<int> dots(int n)
{
   std::vector<int> v;
   for (int i = 0; i < n; i++)
      v.push_back(next_dot());
   return v;
}

}  // namespace

// The generator's state is process-wide and nothing resets it to its
// initial value, so the unseeded sequence is checked in its own process by
// the end-to-end tests; seeding with 0 then drawing once puts the state at
// 1, which gives the unseeded sequence here.
TEST(Dots, SeededZeroThenUnseededSequence)
{
   seed_dots(0);
   EXPECT_EQ(dots(16), (std::vector<int>{0, 4, 1, 2, 5, 8, 3, 3, 5, 13, 14, 12, 15, 3, 4, 15}));
}

TEST(Dots, UnseededDraws)
{
   seed_dots(0);
   EXPECT_EQ(draw_random(), 0u);
   EXPECT_EQ(draw_random(), 262236772u);
   EXPECT_EQ(draw_random(), 208042609u);
   EXPECT_EQ(draw_random(), 800207362u);
}

TEST(Dots, Seed42)
{
   seed_dots(42);
   EXPECT_EQ(dots(16), (std::vector<int>{4, 1, 1, 8, 13, 6, 8, 9, 5, 6, 12, 1, 10, 10, 4, 6}));
}

TEST(Dots, NegativeSeedUsesItsUnsigned32Bits)
{
   // -5 is state 4294967291; the first draw from it worked out by hand:
   // 4294967291 * 0x5851F42D4C957F2D + 1 mod 2^64, bits 21..51.
   seed_dots(-5);
   const unsigned long long expected =
      ((4294967291ULL * 0x5851F42D4C957F2DULL + 1) >> 21) & 0x7FFFFFFFULL;
   EXPECT_EQ(draw_random(), expected);
}
