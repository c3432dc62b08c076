// The linked synthesis on small rows worked by hand, then on larger
// pictures against the restated method in linked_model.h.
//
// The hand-worked rows use a far-plane separation of 10 (eyes 20 pixels
// apart) and mu = 1/3, where s(v) is 10 for v 0..72, 9 for 73..199 and 8
// for 200..255, and a line of sight from a far-plane point reaches 0.6 one
// pixel out and passes the near plane at two.
#include <allegro.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "stereo/dots.h"
#include "stereo/linked.h"
#include "stereo/viewing.h"
#include "tests/linked_model.h"
#include "tests/strip_layout.h"
#include "tests/test_files.h"

namespace {

using Row = std::vector<int>;

Row run(int v0, int v1, int split, int w = 20)
{
   Row r(w);
   for (int x = 0; x < w; x++)
      r[x] = x < split ? v0 : v1;
   return r;
}

Row link(const Row &depth, int y, int far = 10, double mu = 1.0 / 3)
{
   std::vector<unsigned char> bytes(depth.begin(), depth.end());
   Row same(depth.size());
   link_row(bytes.data(), static_cast<int>(depth.size()), y, linked_geometry(far, mu), same.data());
   return same;
}

BITMAP *bitmap(const std::vector<Row> &rows)
{
   BITMAP *b = create_bitmap_ex(8, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         b->line[y][x] = static_cast<unsigned char>(rows[y][x]);
   return b;
}

std::vector<Row> pixels(BITMAP *b)
{
   std::vector<Row> rows(b->h, Row(b->w));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         rows[y][x] = getpixel(b, x, y);
   return rows;
}

}  // namespace

TEST(LinkRow, PlanesRepeatAtTheirSeparation)
{
   const struct {
      int v;
      double mu;
      int y;
      int s;
   } cases[] = {
      {0, 1.0 / 3, 0, 10},  {0, 1.0 / 3, 1, 10}, {72, 1.0 / 3, 0, 10}, {73, 1.0 / 3, 1, 9},
      {255, 1.0 / 3, 0, 8}, {255, 0.5, 0, 7},    {255, 0.5, 1, 7},     {255, 0.9, 0, 2},
   };
   for (const auto &c : cases) {
      Row want(20);
      for (int p = 0; p < 20; p++)
         want[p] = p + c.s < 20 ? p + c.s : p;
      EXPECT_EQ(link(run(c.v, c.v, 20), c.y, 10, c.mu), want) << "v " << c.v << " mu " << c.mu;
   }
}

TEST(LinkRow, StepsChainLinksAndHiddenPointsMakeNone)
{
   const struct {
      const char *what;
      Row depth;
      int y;
      Row same;
   } cases[] = {
      // x = 10 (s 10) meets the link 5 -> 14 that x = 9 (s 9) made, and
      // passes on as 14 -> 15.
      {"falling 100 to 0", run(100, 0, 10), 0,
       {9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 10, 11, 12, 13, 15, 15, 16, 17, 18, 19}},
      // On an odd row s 9 splits 5 + 4: x = 10 links 5 -> 14, meeting 5 -> 13.
      {"falling 210 to 100, odd row", run(210, 100, 10), 1,
       {8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 11, 12, 14, 14, 15, 16, 17, 18, 19}},
      {"falling 210 to 100, even row", run(210, 100, 10), 0,
       {8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      // x = 9 on the far plane lies behind the near plane's edge at x = 10,
      // so 4 -> 14 is missing and pixels 4 and 5 are free.
      {"rising 0 to 255", run(0, 255, 10), 0,
       {10, 11, 12, 13, 4, 5, 14, 15, 16, 17, 18, 19, 12, 13, 14, 15, 16, 17, 18, 19}},
   };
   for (const auto &c : cases)
      EXPECT_EQ(link(c.depth, c.y), c.same) << c.what;
}

// Each chain takes the dot of its member nearest the row's middle, the dot
// of a place being a mix of the seed and the place: the dots below were
// worked out with Python's integers from the mix (dot_at's comment), seed 42.
TEST(SynthesiseLinked, EachChainTakesTheDotOfItsMemberNearestTheMiddle)
{
   const Row row0Dots = {9, 9, 3, 3, 0, 8, 9, 14, 1, 0, 8, 13, 13, 9, 13, 4, 11, 11, 8, 9};
   const Row row1Dots = {6, 4, 4, 3, 1, 3, 14, 7, 3, 3, 15, 5, 11, 13, 12, 11, 2, 15, 13, 4};
   for (int x = 0; x < 20; x++) {
      EXPECT_EQ(dot_at(seeded_dots(42), x, 0), row0Dots[x]) << x;
      EXPECT_EQ(dot_at(seeded_dots(42), x, 1), row1Dots[x]) << x;
   }
   EXPECT_EQ(dot_at(Dots(), 0, 0), 7) << "unseeded";
   EXPECT_EQ(dot_at(seeded_dots(1), 13, 0), 9) << "seed 1 starts where the unseeded generator does";
   EXPECT_EQ(dot_at(seeded_dots(-5), 16383, 16383), 8);

   BITMAP *depth = bitmap({run(100, 0, 10), run(0, 0, 20)});
   BITMAP *view = create_bitmap_ex(8, 20, 2);
   ASSERT_TRUE(synthesise_linked(depth, view, strip(10, 1, 0, nullptr), 1.0 / 3, seeded_dots(42)));
   // Row 0 (the chains of "falling 100 to 0" above): {0, 9, 19} takes 9;
   // {1, 10} .. {4, 13} their right members; {5, 14, 15} 5, as near the
   // middle (9.5) as 14; {6, 16} .. {8, 18} their left ones. Row 1 (flat,
   // s 10): {x, x + 10} takes x + 10 for x up to 4, x from 5 on.
   const Row row0 = {0, 8, 13, 13, 9, 8, 9, 14, 1, 0, 8, 13, 13, 9, 8, 8, 9, 14, 1, 0};
   const Row row1 = {15, 5, 11, 13, 12, 3, 14, 7, 3, 3, 15, 5, 11, 13, 12, 3, 14, 7, 3, 3};
   EXPECT_EQ(pixels(view), (std::vector<Row>{row0, row1}));
   destroy_bitmap(view);
   destroy_bitmap(depth);
}

// What the dots keyed to place are for: a change in one part of a picture
// leaves every row it does not reach as it was, and in the rows it reaches
// every pixel whose chain it leaves alone. A change on the right or on the
// left reaches no further than the edge it is nearer to.
TEST(SynthesiseLinked, AChangeReachesOnlyTheChainsItReconnects)
{
   const int w = 300, h = 40, far = 30;
   const LinkedModel model{far, 1.0 / 3};
   for (const bool onTheRight : {true, false}) {
      std::vector<Row> before(h, Row(w, 0));
      for (int y = 5; y < 25; y++)
         for (int x = 30; x < 80; x++)
            before[y][x] = 150;  // a block that stays
      std::vector<Row> after = before;
      for (int y = 10; y < 30; y++)
         for (int x = 0; x < 20; x++)
            after[y][onTheRight ? 240 + x : 100 + x] = 200 + x;  // a slope that appears
      BITMAP *a = bitmap(before), *b = bitmap(after);
      BITMAP *va = create_bitmap_ex(8, w, h), *vb = create_bitmap_ex(8, w, h);
      ASSERT_TRUE(synthesise_linked(a, va, strip(far, 1, 0, nullptr), 1.0 / 3, seeded_dots(3)));
      ASSERT_TRUE(synthesise_linked(b, vb, strip(far, 1, 0, nullptr), 1.0 / 3, seeded_dots(3)));
      const std::vector<Row> pa = pixels(va), pb = pixels(vb);
      int kept = 0, keptChains = 0;
      for (int y = 0; y < h; y++) {
         if (before[y] == after[y]) {
            EXPECT_EQ(pa[y], pb[y]) << "row " << y;
            continue;
         }
         // A pixel keeps its chain when every pixel of its chain before is
         // in its chain after and the other way round.
         const Row partsA = model.parts(before[y], y), partsB = model.parts(after[y], y);
         for (int x = 0; x < w; x++) {
            bool same = true;
            for (int q = 0; q < w && same; q++)
               same = (partsA[q] == partsA[x]) == (partsB[q] == partsB[x]);
            if (!same)
               continue;
            keptChains++;
            kept += pa[y][x] == pb[y][x];
         }
      }
      EXPECT_GT(keptChains, 0);
      EXPECT_EQ(kept, keptChains) << (onTheRight ? "on the right" : "on the left");
      // The side of the change away from the nearer edge is kept whole: the
      // still block left of a change on the right, the plain right of one
      // on the left.
      const int from = onTheRight ? 0 : 160, to = onTheRight ? 200 : w;
      for (int y = 10; y < 30; y++) {
         EXPECT_EQ(Row(pa[y].begin() + from, pa[y].begin() + to), Row(pb[y].begin() + from, pb[y].begin() + to))
             << "row " << y << (onTheRight ? ", on the right" : ", on the left");
      }
      for (BITMAP *bm : {a, b, va, vb})
         destroy_bitmap(bm);
   }
}

// Without memory for the stretched pattern the synthesis says so and leaves
// the view as it was, rather than drawing through a missing bitmap. Address
// space is limited in a child; the sanitizers reserve more than any limit.
TEST(SynthesiseLinked, NoMemoryForThePatternLeavesTheViewUntouched)
{
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
#endif
   BITMAP *depth = bitmap({run(0, 0, 10)});
   BITMAP *pattern = bitmap({{1, 2, 3}, {4, 5, 6}});
   BITMAP *view = bitmap({Row(20, 7)});
   const int status = in_child([&] {
      std::ifstream statusFile("/proc/self/status");
      std::string line;
      long kb = -1;
      while (std::getline(statusFile, line))
         if (line.rfind("VmSize:", 0) == 0)
            kb = atol(line.c_str() + 7);
      // 64 MB more than now; the 16384 x 16384 pattern needs 256 MB.
      const rlimit limit = {static_cast<rlim_t>(kb + 65536) * 1024, static_cast<rlim_t>(kb + 65536) * 1024};
      if (kb < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
         return false;
      return !synthesise_linked(depth, view, strip(16384, 16384, 0, pattern), 1.0 / 3, Dots()) &&
             pixels(view) == std::vector<Row>{Row(20, 7)};
   });
   EXPECT_EQ(status, 0);
   destroy_bitmap(depth);
   destroy_bitmap(pattern);
   destroy_bitmap(view);
}

TEST(SynthesiseLinked, PatternIsStretchedToTheStripAndTiled)
{
   // Strip 4 x 2: the 3 x 2 pattern stretches to 1 1 2 3 / 4 4 5 6. On the
   // far plane (s 4) the chains {0, 4, 8} .. {3, 7} take places 4, 5, 6, 3,
   // so the stretched pattern repeats as it is; on the near plane (s 3) the
   // chains {0, 3, 6, 9}, {1, 4, 7}, {2, 5, 8} take places 3, 4 and 5, the
   // pattern's columns 3, 0 and 1.
   BITMAP *depth = bitmap({run(0, 0, 10, 10), run(255, 255, 10, 10), run(255, 255, 10, 10)});
   BITMAP *pattern = bitmap({{1, 2, 3}, {4, 5, 6}});
   BITMAP *view = create_bitmap_ex(8, 10, 3);
   ASSERT_TRUE(synthesise_linked(depth, view, strip(4, 2, 0, pattern), 1.0 / 3, seeded_dots(42)));
   EXPECT_EQ(pixels(view), (std::vector<Row>{{1, 1, 2, 3, 1, 1, 2, 3, 1, 1},
                                             {6, 4, 4, 6, 4, 4, 6, 4, 4, 6},
                                             {3, 1, 1, 3, 1, 1, 3, 1, 1, 3}}));
}

namespace {

// Spheres, flat steps and noise over the whole range, so that every kind of
// edge, slope and hidden point occurs.
std::vector<Row> scene(int w, int h, uint32_t seed)
{
   std::vector<Row> rows(h, Row(w, 0));
   uint32_t r = seed;
   auto rnd = [&r](int n) {
      r = r * 1103515245u + 12345u;
      return static_cast<int>((r >> 8) % static_cast<uint32_t>(n));
   };
   for (int k = 0; k < 12; k++) {
      const int cx = rnd(w), cy = rnd(h), radius = 4 + rnd(h), top = rnd(256);
      const bool flat = rnd(2) == 0;
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++) {
            const double d2 = double(x - cx) * (x - cx) + double(y - cy) * (y - cy);
            if (d2 >= double(radius) * radius)
               continue;
            const int v = flat ? top : static_cast<int>(top * std::sqrt(1 - d2 / (double(radius) * radius)));
            rows[y][x] = std::max(rows[y][x], v);
         }
   }
   for (int y = 0; y < h; y += 7)
      for (int x = 0; x < w; x++)
         rows[y][x] = rnd(256);
   return rows;
}

}  // namespace

TEST(SynthesiseLinked, EveryLinkHoldsAndThePictureIsTheRestatedMethods)
{
   const struct {
      int w, h, far;
      double mu;
      int32_t seed;
   } cases[] = {{320, 48, 40, 1.0 / 3, 7}, {320, 48, 40, 0.1, -1}, {257, 31, 64, 0.9, 0}, {400, 20, 100, 0.5, 2147483647}};
   for (const auto &c : cases) {
      const std::vector<Row> depthRows = scene(c.w, c.h, static_cast<uint32_t>(c.w * 7 + c.far));
      BITMAP *depth = bitmap(depthRows);
      BITMAP *view = create_bitmap_ex(8, c.w, c.h);
      ASSERT_TRUE(synthesise_linked(depth, view, strip(c.far, 1, 0, nullptr), c.mu, seeded_dots(c.seed)));
      const std::vector<Row> got = pixels(view);

      const LinkedModel model{c.far, c.mu};
      const LinkedGeometry geometry = linked_geometry(c.far, c.mu);
      int wrongLinks = 0, wrongPartners = 0, wrongPixels = 0;
      for (int y = 0; y < c.h; y++) {
         for (const auto &p : model.pairs(depthRows[y], y))
            wrongLinks += got[y][p.first] != got[y][p.second];
         std::vector<unsigned char> bytes(depthRows[y].begin(), depthRows[y].end());
         Row same(c.w);
         link_row(bytes.data(), c.w, y, geometry, same.data());
         for (int x = 0; x < c.w; x++)
            wrongPartners += same[x] != x && got[y][x] != got[y][same[x]];
         const uint64_t start = static_cast<uint32_t>(c.seed);
         const Row want = model.row(depthRows[y], y, [&](int x) { return model_dot(start, x, y); });
         for (int x = 0; x < c.w; x++)
            wrongPixels += got[y][x] != want[x];
      }
      const std::string label = std::to_string(c.w) + " x " + std::to_string(c.h) + ", mu " +
                                std::to_string(c.mu);
      EXPECT_EQ(wrongLinks, 0) << label;
      EXPECT_EQ(wrongPartners, 0) << label;
      EXPECT_EQ(wrongPixels, 0) << label;
   }
}

TEST(Guides, DarkBandAndTwoBrightMarksOneSeparationApart)
{
   PALETTE palette;
   for (int i = 0; i < 256; i++)
      palette[i] = {30, 30, 30, 0};
   palette[7] = palette[9] = {2, 0, 1, 0};     // darkest, twice: the lower index
   palette[200] = palette[201] = {0, 63, 0, 0};  // brightest: green weighs most
   palette[3] = {63, 0, 63, 0};
   BITMAP *view = create_bitmap_ex(8, 20, 9);
   clear_to_color(view, 99);
   draw_guides(view, 20, 8, palette);  // marks 2 x 2 in a band of 6
   std::vector<Row> want(9, Row(20, 99));
   for (int y = 0; y < 6; y++)
      for (int x = 0; x < 20; x++)
         want[y][x] = (y == 2 || y == 3) && (x == 5 || x == 6 || x == 13 || x == 14) ? 200 : 7;
   EXPECT_EQ(pixels(view), want);
   EXPECT_EQ(guide_band_height(8), 6);
   EXPECT_EQ(guide_band_height(80), 30);
   EXPECT_EQ(guide_band_height(1000), 48);
}

TEST(ReverseDepth, AboutTheFullRangeOrThePicturesLargestValue)
{
   BITMAP *depth = bitmap({{0, 3, 10}, {7, 10, 1}});
   reverse_depth(depth, false);
   EXPECT_EQ(pixels(depth), (std::vector<Row>{{10, 7, 0}, {3, 0, 9}}));
   reverse_depth(depth, true);
   EXPECT_EQ(pixels(depth), (std::vector<Row>{{245, 248, 255}, {252, 255, 246}}));
}
