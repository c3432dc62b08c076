// The geometry options through the real binary: depth maps made here and
// with netpbm, the stereograms read back by netpbm, the repeat distances
// recovered by the repo's measuring tool, the pixels held to models worked
// out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/linked_model.h"
#include "tests/netpbm.h"
#include "tests/test_files.h"

namespace {

using Colour = std::array<int, 3>;

const auto &at = colour_at;

// A grey depth map w x h, `v(x, y)` at each point, as a PGM.
void write_depth(const std::string &path, int w, int h, const std::function<int(int, int)> &v)
{
   ASSERT_TRUE(write_ppm(path + ".ppm", grey_picture(w, h, v)));
   ASSERT_TRUE(run_tool("ppmtopgm '" + path + ".ppm' > '" + path + "'"));
}

// A pattern w x h whose column i has a colour of its own, its number.
RgbPicture numbered_columns(int w, int h)
{
   return picture_of(w, h, [](int x, int) { return Colour{x, 255 - x, 7}; });
}

int column_number(const Colour &c)
{
   return c[0] + c[1] == 255 && c[2] == 7 ? c[0] : -1;
}

RunResult batch(const TempDir &dir, std::vector<std::string> args)
{
   args.insert(args.begin(), "--batch");
   return run_batch(args, dir.path);
}

// What measure_repeats --recover finds: the distinct repeat distances of
// the rows.
std::vector<double> recovered(const std::string &picture, const std::string &range, double step)
{
   char command[512];
   snprintf(command, sizeof command, "'%s' --recover %s --step %g '%s'", MEASURE_REPEATS, range.c_str(), step,
            picture.c_str());
   std::vector<double> found;
   FILE *p = popen(command, "r");
   if (!p)
      return found;
   int rows = 0;
   size_t count = 0;
   if (fscanf(p, "rows %d distinct %zu", &rows, &count) == 2)
      for (double t; found.size() < count && fscanf(p, "%lf", &t) == 1;)
         found.push_back(t);
   EXPECT_EQ(pclose(p), 0) << command;
   EXPECT_EQ(found.size(), count) << command;
   return found;
}

// The number `--verbose` gives after "dweaver: NAME: ", or -1.
double said(const std::string &err, const std::string &name)
{
   const size_t at = err.find("dweaver: " + name + ": ");
   return at == std::string::npos ? -1 : atof(err.c_str() + at + name.size() + 11);
}

}  // namespace

// Each refusal of the geometry options: its message, status 1 and no file.
TEST(Geometry, EachRefusalSaysWhy)
{
   TempDir dir;
   write_depth(dir.file("d.pgm"), 64, 8, [](int x, int) { return x * 4; });
   const struct {
      std::vector<std::string> args;
      const char *message;
   } cases[] = {
       {{"--planes", "40,50"}, "Error: --planes goes only with --linked, as the copy method's near plane is the far one "
                               "less --depth\n"},
       {{"--linked", "--planes", "40,50", "--dpi", "100"},
        "Error: --planes does not go with --dpi, as both set the far separation\n"},
       {{"--linked", "--planes", "40,50", "--eye-separation", "2"},
        "Error: --planes does not go with --eye-separation, as both set the far separation\n"},
       {{"--linked", "--planes", "40,50", "--field", "0.3"},
        "Error: --planes does not go with --field, as both set the near plane\n"},
       {{"--linked", "--planes", "40,50", "--columns", "2"},
        "Error: --planes does not go with --columns, as both set the far separation\n"},
       {{"--dpi", "100", "--columns", "2"}, "Error: --dpi does not go with --columns, as both set the far separation\n"},
       {{"--eye-separation", "2", "--columns", "2"},
        "Error: --eye-separation does not go with --columns, as both set the far separation\n"},
       {{"--linked", "--planes", "50,40"},
        "Error: --planes needs two separations NEAR,FAR in pixels from 1 to 16384, NEAR below FAR, not \"50,40\"\n"},
       {{"--linked", "--planes", "40"},
        "Error: --planes needs two separations NEAR,FAR in pixels from 1 to 16384, NEAR below FAR, not \"40\"\n"},
       {{"--dpi", "0"}, "Error: --dpi needs a whole number from 1 to 10000, not \"0\"\n"},
       {{"--eye-separation", "11"}, "Error: --eye-separation needs a number of inches from 0.5 to 10, not \"11\"\n"},
       {{"--eye-separation", "0.5", "--dpi", "1"},
        "Error: eyes 0.5 inches apart at 1 dpi give a far separation below one pixel\n"},
       {{"--linked", "--dpi", "100"},
        "Error: with --linked, the far separation (128 pixels) must be less than the depth picture's width (64 "
        "pixels)\n"},
       {{"--oversample", "2"}, "Error: --oversample goes only with --true-colour, as averaging gives colours between "
                               "the dots' and the pattern's that 256 colours cannot hold\n"},
       {{"--true-colour", "--oversample", "9"}, "Error: --oversample needs a whole number from 1 to 8, not \"9\"\n"},
       {{"--tileable"}, "Error: --tileable goes only with --linked, as the copy method copies every row outward from "
                        "its strip, and a row that wraps round would have to copy the strip too\n"},
       {{"--linked", "--tileable", "--columns", "5"},
        "Error: --tileable needs a far separation that goes into the picture's width a whole number of times, so "
        "that the repeats meet at the seam: 64 is not a multiple of 12; the nearest that is would be 8 (--columns "
        "8)\n"},
       {{"--start", "middle"}, "Error: --start needs left, centre or right, not \"middle\"\n"},
       {{"--guides=left"}, "Error: --guides needs top, bottom or both, not \"left\"\n"},
       {{"--guides", "top", "--guides=both"}, "Error: --guides can be given only once\n"},
       {{"--guide-size", "4"}, "Error: --guide-size goes only with --guides\n"},
       {{"--guides", "--guide-size", "101"}, "Error: --guide-size needs a whole number of pixels from 1 to 100, not "
                                             "\"101\"\n"},
   };
   for (const auto &c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"d.pgm", "out.ppm"});
      const RunResult r = batch(dir, args);
      std::string label;
      for (const std::string &a : c.args)
         label += a + " ";
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.out, c.message) << label;
      EXPECT_FALSE(dir.names().count("out.ppm")) << label;
   }
   // Beside a positional (Columns) too.
   const RunResult r = batch(dir, {"--dpi", "50", "d.pgm", "out.ppm", "3", "4"});
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, "Error: --dpi does not go with (Columns), as both set the far separation\n");
}

// On a flat map the far separation is round(X x N / 2), X and N given or
// taken as 2.56 and 100: every pixel equals the one that far to its right
// (and not the ones a pixel nearer or further), by both methods, the copy
// method's output that much wider; --verbose says so.
TEST(Geometry, TheFarSeparationFromInchesAndDpi)
{
   TempDir dir;
   write_depth(dir.file("flat.pgm"), 300, 6, [](int, int) { return 0; });
   const struct {
      std::vector<std::string> args;
      int far;
   } cases[] = {{{"--dpi", "100", "--eye-separation", "2.56"}, 128},
                {{"--dpi", "150", "--eye-separation", "2.5"}, 188},  // 187.5
                {{"--dpi", "96"}, 123},                               // 122.88
                {{"--eye-separation", "2"}, 100},
                {{"--dpi", "3", "--eye-separation", "1"}, 2}};  // 1.5
   for (const auto &c : cases)
      for (const bool linked : {false, true}) {
         std::vector<std::string> args = c.args;
         if (linked)
            args.push_back("--linked");
         args.insert(args.end(), {"--verbose", "flat.pgm", "out.ppm", "9"});
         const std::string label = args[0] + " " + args[1] + (linked ? " linked" : "");
         const RunResult r = batch(dir, args);
         ASSERT_EQ(r.status, 0) << label << ": " << r.err;
         EXPECT_EQ(said(r.err, "far separation"), c.far) << label << ": " << r.err;
         const RgbPicture out = read_with_netpbm_tools(dir.file("out.ppm"));
         ASSERT_EQ(out.w, linked ? 300 : 300 + c.far) << label;
         int equal = 0, nearer = 0;
         for (int y = 0; y < out.h; y++)
            for (int x = 0; x + c.far + 1 < out.w; x++) {
               equal += at(out, x, y) == at(out, x + c.far, y);
               nearer += at(out, x, y) == at(out, x + c.far - 1, y);
            }
         EXPECT_EQ(equal, out.h * (out.w - c.far - 1)) << label;
         EXPECT_LT(nearer, equal / 4 + 1) << label;
      }
}

// The planes --verbose says are those the measuring tool recovers from a
// vertical ramp (each row one depth), for both methods, oversampled or
// not; and the block says the rest of the geometry.
TEST(Geometry, TheSaidPlanesAreTheRecoveredOnes)
{
   TempDir dir;
   write_depth(dir.file("ramp.pgm"), 400, 256, [](int, int y) { return y; });
   const struct {
      std::vector<std::string> args;
      const char *range;
      double step;
      int planes;
   } cases[] = {
       {{"--linked", "--verbose"}, "20,45", 1, 8},  // 400 / 12 = 33
       {{"--linked", "--planes", "40,53"}, "30,60", 1, 14},
       {{"--linked", "--eye-separation", "1.6"}, "50,90", 1, 17},  // 80
       {{"--linked", "--true-colour", "--oversample", "4"}, "20,45", 0.25, 27},
       {{"--linked", "--true-colour", "--oversample", "4", "--planes", "30,40"}, "25,45", 0.25, 41},
       {{"--depth", "10", "--verbose"}, "20,40", 1, 11},
       {{"--depth", "10", "--true-colour", "--oversample", "2"}, "20,40", 0.5, 21},
   };
   for (const auto &c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--verbose", "ramp.pgm", "out.ppm", "5"});
      std::string label;
      for (const std::string &a : c.args)
         label += a + " ";
      const RunResult r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(said(r.err, "depth planes"), c.planes) << label << r.err;
      EXPECT_EQ(recovered(dir.file("out.ppm"), c.range, c.step).size(), static_cast<size_t>(c.planes)) << label;
   }
   const RunResult r = batch(dir, {"--linked", "--verbose", "--guides", "ramp.pgm", "out.ppm"});
   ASSERT_EQ(r.status, 0) << r.err;
   std::istringstream lines(r.err);
   std::vector<std::string> said;
   for (std::string line; std::getline(lines, line);)
      said.push_back(line);
   ASSERT_EQ(said.size(), 7u) << r.err;
   EXPECT_EQ(said[0], "dweaver: far separation: 33 pixels (400 / 12 columns)");
   EXPECT_EQ(said[1], "dweaver: near separation: 26 pixels");
   EXPECT_EQ(said[2], "dweaver: depth planes: 8");
   EXPECT_EQ(said[3], "dweaver: ideal pattern width: 33 pixels");
   EXPECT_EQ(said[4], "dweaver: output size: 400 x 268");  // a band of 3 x 4 rows
   EXPECT_EQ(said[5], "dweaver: warning: only 8 depth planes can show (the separations run from 33 pixels down to 26 "
                      "pixels), so slopes will look stepped; --true-colour --oversample 3 gives 21");
   EXPECT_EQ(said[6].rfind("dweaver: time taken: ", 0), 0u) << said[6];
}

// The warning of few planes comes only with a geometry option and names one
// that gives more; --quiet silences it but not what --verbose says, which
// with --texture includes the links cut.
TEST(Geometry, TheWarningOfFewPlanesAndQuiet)
{
   TempDir dir;
   write_depth(dir.file("d.pgm"), 400, 20, [](int x, int) { return x % 200 < 100 ? 255 : 0; });
   ASSERT_TRUE(run_tool("ppmmake red 20 10 | pnmtopng > '" + dir.file("t.png") + "'"));
   const struct {
      std::vector<std::string> args;
      const char *warning;  // "" for none
   } cases[] = {
       {{"--linked"}, ""},
       {{"--linked", "--start", "centre"}, "; --true-colour --oversample 3 gives 21"},
       {{"--linked", "--true-colour", "--oversample", "2"}, "; --oversample 3 gives 21"},
       {{"--linked", "--dpi", "20"}, "; --true-colour --oversample 3 gives 17"},
       {{"--linked", "--planes", "30,40"}, "; --true-colour --oversample 2 gives 21"},
       {{"--linked", "--planes", "40,60"}, ""},
       {{"--dpi", "20", "--depth", "5"}, "; --depth 15 gives 16"},
       {{"--linked", "--dpi", "60"}, ""},
   };
   for (const auto &c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"d.pgm", "out.ppm"});
      std::string label;
      for (const std::string &a : c.args)
         label += a + " ";
      const RunResult r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << label << r.err;
      if (*c.warning) {
         EXPECT_NE(r.err.find("dweaver: warning: only "), std::string::npos) << label << r.err;
         EXPECT_NE(r.err.find(std::string(c.warning) + "\n"), std::string::npos) << label << r.err;
      } else {
         EXPECT_EQ(r.err, "") << label;
      }
      args.insert(args.begin(), "--quiet");
      EXPECT_EQ(batch(dir, args).err, "") << label;
   }
   const RunResult r = batch(dir, {"--quiet", "--verbose", "--linked", "--texture", "t.png", "d.pgm", "out.ppm"});
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("dweaver: depth planes: 8\n"), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("dweaver: the texture cut 0 links"), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("dweaver: time taken: "), std::string::npos) << r.err;
}

// --oversample 4 at 640 wide: the recovered separations, to a quarter
// pixel, take at least 3.5 times as many values as without, and the pixels
// of every linked pair whose separation is whole agree within 1 in each
// component after averaging, with dots and with a pattern.
TEST(Geometry, OversamplingFourTimesAt640)
{
   TempDir dir;
   write_depth(dir.file("ramp.pgm"), 640, 256, [](int, int y) { return y; });
   ASSERT_TRUE(run_tool("pgmnoise 37 23 | pgmtoppm blue-yellow | pnmtopng > '" + dir.file("p.png") + "'"));
   LinkedModel wide;  // the row worked four times wider
   wide.far = 4 * (640 / 12);
   for (const std::vector<std::string> &third :
        {std::vector<std::string>{"--seed", "3"}, std::vector<std::string>{"--pattern", "p.png"}}) {
      std::vector<std::string> args = {"--linked", "--true-colour"};
      args.insert(args.end(), third.begin(), third.end());
      args.insert(args.end(), {"ramp.pgm", "plain.ppm"});
      ASSERT_EQ(batch(dir, args).status, 0);
      args.back() = "four.ppm";
      args.insert(args.begin(), {"--oversample", "4"});
      ASSERT_EQ(batch(dir, args).status, 0);
      const size_t plain = recovered(dir.file("plain.ppm"), "30,60", 0.25).size();
      const size_t four = recovered(dir.file("four.ppm"), "30,60", 0.25).size();
      EXPECT_EQ(plain, 12u) << third[0];
      EXPECT_GE(four, 3.5 * plain) << third[0];

      const RgbPicture out = read_with_netpbm_tools(dir.file("four.ppm"));
      ASSERT_EQ(out.w, 640);
      int rows = 0, furthest = 0;
      for (int y = 0; y < 256; y++) {
         const int s = wide.separation(y);
         if (s % 4 != 0)
            continue;
         rows++;
         for (int x = 0; x + s / 4 < 640; x++)
            for (int k = 0; k < 3; k++)
               furthest = std::max(furthest, std::abs(at(out, x, y)[k] - at(out, x + s / 4, y)[k]));
      }
      EXPECT_GE(rows, 40) << third[0];
      EXPECT_LE(furthest, 1) << third[0];
   }
}

// The copy method oversampled: with --depth its shifts go in steps of 1/N
// pixel, N times the planes; without it each depth value is a whole pixel,
// so the recovered separations are those of the run without --oversample,
// and it says so rather than telling of steps it does not take.
TEST(Geometry, OversamplingTheCopyMethodNeedsDepth)
{
   TempDir dir;
   write_depth(dir.file("ramp.pgm"), 640, 42, [](int, int y) { return y / 2; });
   const struct {
      std::vector<std::string> args;
      const char *planes;  // what --verbose says
      size_t recovered;
      bool warned;
   } cases[] = {
       {{}, "53\n", 21, false},
       {{"--oversample", "4"}, "53\n", 21, true},
       {{"--depth", "40"}, "41\n", 4, false},
       {{"--oversample", "4", "--depth", "40"}, "161 (separations in steps of 1/4 pixel)\n", 14, false},
   };
   std::vector<std::vector<double>> found;
   for (const auto &c : cases) {
      std::vector<std::string> args = {"--verbose", "--true-colour"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"ramp.pgm", "out.ppm", "5"});
      const RunResult r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(std::string("dweaver: depth planes: ") + c.planes), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("dweaver: warning: --oversample gives the copy method no finer depth without --depth, as "
                           "each depth value shifts by a whole pixel; with --depth the shifts go in steps of 1/4 "
                           "pixel\n") != std::string::npos,
                c.warned)
          << r.err;
      found.push_back(recovered(dir.file("out.ppm"), "20,60", 0.25));
      EXPECT_EQ(found.back().size(), c.recovered) << r.err;
   }
   EXPECT_EQ(found[1], found[0]);
}

// --tileable: every pair of pixels the model links round the row is equal
// (across the ends only where one of the two is in no other pair); two
// copies side by side (netpbm's pnmcat) recover at each pixel across the
// seam the repeat distance the same depth gives inside, in the rows whose
// repeats meet there (the far plane, 64 going into 320); and a row whose
// separation does not go into the width (a ramp, each row one depth)
// keeps its depth: the picture is the one made without --tileable, not a
// row of a few smeared values.
TEST(Geometry, TileableRepeatsAcrossTheSeam)
{
   TempDir dir;
   const int w = 320, h = 40;
   // Two raised squares 160 apart, one across the picture's ends.
   const auto square = [](int x, int y) { return (x + 30) % 160 < 60 && y > 8 && y < 32; };
   const auto depth = [&](int x, int y) { return square(x, y) ? 200 : 0; };
   write_depth(dir.file("d.pgm"), w, h, depth);
   write_depth(dir.file("ramp.pgm"), w, h, [](int, int y) { return y * 255 / 39; });
   LinkedModel model;
   model.far = 64;
   model.wrap = true;
   std::vector<int> mismatched;
   std::vector<std::vector<uint8_t>> ramps;
   for (const bool tileable : {true, false}) {
      std::vector<std::string> args = {"--linked", "--true-colour", "--dots", "colour", "--columns", "5",
                                       "d.pgm", "out.ppm", "11"};
      if (tileable)
         args.insert(args.begin(), "--tileable");
      RunResult r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      const RgbPicture out = read_with_netpbm_tools(dir.file("out.ppm"));
      ASSERT_EQ(out.w, w);
      if (tileable)
         for (int y = 0; y < h; y++) {
            std::vector<int> row;
            for (int x = 0; x < w; x++)
               row.push_back(depth(x, y));
            for (const auto &p : model.pairs(row, y))
               ASSERT_EQ(at(out, p.first, y), at(out, p.second, y)) << p.first << "," << p.second << " row " << y;
         }
      ASSERT_TRUE(run_tool("pnmcat -lr '" + dir.file("out.ppm") + "' '" + dir.file("out.ppm") + "' > '" +
                           dir.file("two.ppm") + "'"));
      ASSERT_TRUE(run_tool("'" + std::string(MEASURE_REPEATS) + "' --recover 40,70 --map '" + dir.file("map.pgm") +
                           "' '" + dir.file("two.ppm") + "' > /dev/null"));
      const RgbPicture map = read_with_netpbm_tools(dir.file("map.pgm"));
      ASSERT_EQ(map.w, 2 * w);
      // Across the seam (windows from 250 to 322 reach over it) as 160
      // pixels inside, where the depth is the same, in the far rows.
      int differ = 0;
      for (int y = 0; y < h; y++)
         for (int x = 250; x < 323; x++)
            differ += (y <= 8 || y >= 32) && at(map, x, y) != at(map, x - 160, y);
      mismatched.push_back(differ);

      *std::find(args.begin(), args.end(), "d.pgm") = "ramp.pgm";
      r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      ramps.push_back(read_with_netpbm_tools(dir.file("out.ppm")).rgb);
   }
   EXPECT_EQ(mismatched[0], 0);
   EXPECT_TRUE(ramps[0] == ramps[1]) << "the ramp with --tileable is not the ramp without it";
}

// --start on a pattern of numbered columns: with the copy method, on a
// sloping scene, the strip (columns 0 .. 15 in order) stands at the left,
// at half the width or at the whole width, and every pixel is as the rule
// computed here gives; with --linked, on a scene of objects, the pixels
// within half the nearest separation of the middle (or within the nearest
// separation of the edge) are the pattern's columns in order, undistorted.
TEST(Geometry, TheStartPutsTheUndistortedStrip)
{
   TempDir dir;
   const int w = 96, h = 16, far = 16;
   const auto depth = [](int x, int y) { return (x * 7 + y * 3) % 9; };
   write_depth(dir.file("d.pgm"), w, h, depth);
   RgbPicture pattern = numbered_columns(far, h);
   ASSERT_TRUE(write_ppm(dir.file("n.ppm"), pattern));
   const Colour white = {255, 255, 255};
   for (const char *start : {"left", "centre", "right", "center"}) {
      const RunResult r = batch(dir, {"--true-colour", "--start", start, "--rows", "1", "--columns", "6", "--pattern",
                                       "n.ppm", "d.pgm", "copy.ppm"});
      ASSERT_EQ(r.status, 0) << r.err;
      const RgbPicture out = read_with_netpbm_tools(dir.file("copy.ppm"));
      ASSERT_EQ(out.w, w + far);
      const int s0 = start[0] == 'l' ? 0 : start[0] == 'c' ? w / 2 : w;
      for (int y = 0; y < h; y++) {
         std::vector<Colour> row(w + far);
         for (int i = 0; i < far; i++)
            row[s0 + i] = at(pattern, i, y);
         for (int i = s0; i < w; i++)
            row[far + i] = row[i + depth(i, y)];
         for (int i = s0 - 1; i >= 0; i--) {
            const int from = i + far - depth(i, y);
            row[i] = from < w + far ? row[from] : white;
         }
         for (int x = 0; x < w + far; x++)
            ASSERT_EQ(at(out, x, y), row[x]) << start << " at " << x << "," << y;
         for (int i = 0; i < far; i++)
            ASSERT_EQ(column_number(at(out, s0 + i, y)), i) << start;
      }
   }

   const int lw = 320, lfar = 64;
   // Raised squares and a step, the ground flat where each strip goes.
   const auto scene = [](int x, int y) {
      return ((x >= 90 && x < 120) || (x >= 200 && x < 230)) && y >= 3 && y < 13 ? 255 : x >= 250 && x < 265 ? 100 : 0;
   };
   write_depth(dir.file("s.pgm"), lw, h, scene);
   ASSERT_TRUE(write_ppm(dir.file("n64.ppm"), numbered_columns(lfar, h)));
   LinkedModel model;
   model.far = lfar;
   const int nearest = model.separation(255);
   std::vector<std::vector<uint8_t>> pictures;
   for (const char *start : {"", "left", "centre", "right"}) {
      std::vector<std::string> args = {"--linked", "--true-colour", "--rows", "1", "--columns", "5", "--pattern",
                                       "n64.ppm", "s.pgm", "linked.ppm"};
      if (*start)
         args.insert(args.begin(), {"--start", start});
      const RunResult r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      const RgbPicture out = read_with_netpbm_tools(dir.file("linked.ppm"));
      ASSERT_EQ(out.w, lw);
      pictures.push_back(out.rgb);
      int from = 0, to = nearest;  // left
      if (!*start || start[0] == 'c') {
         from = (lw - 1) / 2 - nearest / 2 + 1;
         to = (lw - 1) / 2 + nearest / 2;
      } else if (start[0] == 'r') {
         from = lw - nearest;
         to = lw;
      }
      for (int y = 0; y < h; y++)
         for (int x = from; x < to; x++)
            ASSERT_EQ(column_number(at(out, x, y)), x % lfar) << start << " at " << x << "," << y;
   }
   EXPECT_EQ(pictures[0], pictures[2]) << "the linked method's own start is the centre";
   EXPECT_NE(pictures[1], pictures[2]);
   EXPECT_NE(pictures[3], pictures[2]);
}

// On the display, a copy-method stereogram wider than it keeps the part
// that fits, the part a batch run writes, wherever --start puts the strip,
// though the strip itself lies past the display's edge.
TEST(Geometry, TheStartOnANarrowerDisplay)
{
   TempDir dir;
   write_depth(dir.file("d.pgm"), 1400, 30, [](int x, int y) { return (x * 7 + y * 3) % 9; });
   ASSERT_TRUE(run_tool("pgmnoise 37 23 | pgmtoppm blue-yellow | pnmtopng > '" + dir.file("p.png") + "'"));
   const std::vector<std::vector<std::string>> runs = {
       {"--start", "left"},
       {"--start", "centre"},
       {"--start", "right"},
       {"--true-colour", "--pattern", "p.png", "--start", "right"},
       {"--true-colour", "--oversample", "2", "--depth", "8", "--start", "centre"},
   };
   for (const auto &options : runs) {
      const std::string label = options[options.size() - 1] + " " + options[0];
      std::vector<std::string> args = options;
      args.insert(args.end(), {"d.pgm", "shown.ppm"});
      if (options.size() == 2)
         args.push_back("5");
      Invocation inv;
      inv.cwd = dir.path;
      inv.args = args;
      inv.waitFile = dir.file("shown.ppm");
      const RunResult shown = run_binary(inv);
      ASSERT_EQ(shown.status, 0) << label << shown.err;
      *std::find(args.begin(), args.end(), "shown.ppm") = "whole.ppm";
      const RunResult whole = batch(dir, args);
      ASSERT_EQ(whole.status, 0) << label << whole.err;
      const RgbPicture a = read_with_netpbm_tools(dir.file("shown.ppm"));
      const RgbPicture b = read_with_netpbm_tools(dir.file("whole.ppm"));
      ASSERT_EQ(a.w, 640) << label;
      ASSERT_EQ(b.w, 1400 + 116) << label;
      int differ = 0;
      for (int y = 0; y < 30; y++)
         for (int x = 0; x < 640; x++)
            differ += at(a, x, y) != at(b, x, y);
      EXPECT_EQ(differ, 0) << label;
   }
}

// --guides top, bottom or both, the word read only where it is one, and
// --guide-size: the bands where asked, each the marks' size three times
// high, the two marks one far separation apart in its middle rows.
TEST(Geometry, GuidesAboveBelowAndTheirSize)
{
   TempDir dir;
   write_depth(dir.file("d.pgm"), 120, 10, [](int x, int) { return x % 7; });
   const struct {
      std::vector<std::string> args;
      const char *output;
      int size;
      bool top, bottom;
   } cases[] = {
       {{"--guides", "d.pgm", "o.ppm"}, "o.ppm", 2, true, false},  // 120 / 12 = 10: marks of 2
       {{"--guides", "top", "d.pgm", "o.ppm"}, "o.ppm", 2, true, false},
       {{"--guides", "bottom", "d.pgm", "o.ppm"}, "o.ppm", 2, false, true},
       {{"--guides=both", "d.pgm", "o.ppm"}, "o.ppm", 2, true, true},
       {{"d.pgm", "o.ppm", "--guides", "both", "--guide-size", "5"}, "o.ppm", 5, true, true},
       {{"--guides", "bottom", "d.pgm"}, "OUT.BMP", 2, false, true},
       {{"d.pgm", "--guides", "./bottom", "--format", "ppm"}, "bottom", 2, true, false},
       {{"--linked", "--guides", "bottom", "--guide-size=3", "d.pgm", "o.ppm"}, "o.ppm", 3, false, true},
   };
   for (const auto &c : cases) {
      std::string label;
      for (const std::string &a : c.args)
         label += a + " ";
      const RunResult r = batch(dir, c.args);
      ASSERT_EQ(r.status, 0) << label << r.err;
      ASSERT_TRUE(run_tool("cd '" + dir.path + "' && mv '" + c.output + "' read." +
                           (c.output == std::string("OUT.BMP") ? "bmp" : "ppm")));
      const RgbPicture out = read_with_netpbm_tools(dir.file(c.output == std::string("OUT.BMP") ? "read.bmp" : "read.ppm"));
      const bool linked = c.args[0] == "--linked";
      const int band = 3 * c.size, width = linked ? 120 : 130;
      ASSERT_EQ(out.w, width) << label;
      ASSERT_EQ(out.h, 10 + band * (c.top + c.bottom)) << label;
      std::vector<int> tops;
      if (c.top)
         tops.push_back(0);
      if (c.bottom)
         tops.push_back(out.h - band);
      const Colour dark = at(out, 0, tops[0]);
      const int left = (width - 10 - c.size) / 2;
      for (const int top : tops)
         for (int y = top; y < top + band; y++)
            for (int x = 0; x < width; x++) {
               const bool mark = y >= top + c.size && y < top + 2 * c.size &&
                                 ((x >= left && x < left + c.size) || (x >= left + 10 && x < left + 10 + c.size));
               if (mark)
                  EXPECT_NE(at(out, x, y), dark) << label << " at " << x << "," << y;
               else
                  EXPECT_EQ(at(out, x, y), dark) << label << " at " << x << "," << y;
            }
   }
}
