#include <gtest/gtest.h>

#include <climits>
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

std::vector<uint32_t> draws(int n)
{
   std::vector<uint32_t> v;
   for (int i = 0; i < n; i++)
      v.push_back(draw_random());
   return v;
}

}  // namespace

// The sequences the design lists, unseeded and for seeds 0 and 42.
TEST(Dots, TheListedSequences)
{
   restart_dots();
   EXPECT_EQ(dots(16), (std::vector<int>{4, 1, 2, 5, 8, 3, 3, 5, 13, 14, 12, 15, 3, 4, 15, 10}));
   restart_dots();
   EXPECT_EQ(draws(3), (std::vector<uint32_t>{262236772, 208042609, 800207362}));
   seed_dots(0);
   EXPECT_EQ(dots(16), (std::vector<int>{0, 4, 1, 2, 5, 8, 3, 3, 5, 13, 14, 12, 15, 3, 4, 15}));
   seed_dots(42);
   EXPECT_EQ(dots(16), (std::vector<int>{4, 1, 1, 8, 13, 6, 8, 9, 5, 6, 12, 1, 10, 10, 4, 6}));
}

// A negative seed is its 32 bits read unsigned: -5 is the state 4294967291
// and INT_MIN the state 2^31. The draws were worked out with Python's
// integers, (s * 0x5851F42D4C957F2D + 1) mod 2^64, bits 21 to 51.
TEST(Dots, NegativeSeedsUseTheirUnsigned32Bits)
{
   seed_dots(-5);
   EXPECT_EQ(draws(4), (std::vector<uint32_t>{1574065160, 490168870, 87264411, 879700768}));
   seed_dots(-5);
   EXPECT_EQ(dots(6), (std::vector<int>{8, 6, 11, 0, 7, 1}));
   seed_dots(INT_MIN);
   EXPECT_EQ(draws(3), (std::vector<uint32_t>{1442624512, 1314459236, 554323569}));
   seed_dots(INT_MAX);
   EXPECT_EQ(draws(3), (std::vector<uint32_t>{1180387739, 1368653400, 2109642464}));
}
