// True colour, the styles of dots, the pattern kept in its aspect and the
// mapped texture, through the real binary: pictures made with netpbm and
// ImageMagick in, the files read back by netpbm, the pixels held to models
// worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <map>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/linked_model.h"
#include "tests/netpbm.h"
#include "tests/run_dweaver.h"
#include "tests/test_files.h"

namespace {

using Colour = std::array<int, 3>;

Colour at(const RgbPicture &p, int x, int y)
{
   const uint8_t *c = &p.rgb[3 * (static_cast<size_t>(y) * p.w + x)];
   return {c[0], c[1], c[2]};
}

// A picture of distinct colours, w x h, each from its place.
RgbPicture colourful(int w, int h)
{
   RgbPicture p;
   p.w = w;
   p.h = h;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         p.rgb.insert(p.rgb.end(), {static_cast<uint8_t>(x * 251 / std::max(1, w - 1)),
                                    static_cast<uint8_t>(y * 239 / std::max(1, h - 1)),
                                    static_cast<uint8_t>((x * 37 + y * 91) % 256)});
   return p;
}

// A grey depth map w x h, `v(x, y)` at each point, written as a grey PNG.
void write_depth(const std::string &path, int w, int h, const std::function<int(int, int)> &v)
{
   RgbPicture p;
   p.w = w;
   p.h = h;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         p.rgb.insert(p.rgb.end(), 3, static_cast<uint8_t>(v(x, y)));
   ASSERT_TRUE(write_ppm(path + ".ppm", p));
   ASSERT_TRUE(run_tool("ppmtopgm '" + path + ".ppm' | pnmtopng > '" + path + "'"));
}

void write_png(const std::string &path, const RgbPicture &p)
{
   ASSERT_TRUE(write_ppm(path + ".ppm", p));
   ASSERT_TRUE(run_tool("pnmtopng '" + path + ".ppm' > '" + path + "'"));
}

// The weights of one axis of the resampling, as the manual states it: where
// it shrinks, the share of each source pixel in the destination pixel's
// area; where it grows, bilinear between the nearest two centres.
std::vector<double> weights(int from, int to, int i)
{
   std::vector<double> w(static_cast<size_t>(from));
   const double s = static_cast<double>(from) / to;
   if (s >= 1) {
      for (int x = 0; x < from; x++)
         w[x] = std::max(0.0, std::min(x + 1.0, (i + 1) * s) - std::max<double>(x, i * s)) / s;
   } else {
      const double c = std::clamp((i + 0.5) * s - 0.5, 0.0, from - 1.0);
      for (int x = 0; x < from; x++)
         w[x] = std::max(0.0, 1 - std::abs(c - x));
   }
   return w;
}

// `p` resampled to w x h, each pixel the sum over all source pixels.
std::vector<std::array<double, 3>> resampled(const RgbPicture &p, int w, int h)
{
   std::vector<std::array<double, 3>> out;
   for (int j = 0; j < h; j++) {
      const std::vector<double> wy = weights(p.h, h, j);
      for (int i = 0; i < w; i++) {
         const std::vector<double> wx = weights(p.w, w, i);
         std::array<double, 3> c = {0, 0, 0};
         for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++)
               for (int k = 0; k < 3; k++)
                  c[k] += wx[x] * wy[y] * at(p, x, y)[k];
         out.push_back(c);
      }
   }
   return out;
}

std::set<Colour> colours_of(const RgbPicture &p)
{
   std::set<Colour> set;
   for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++)
         set.insert(at(p, x, y));
   return set;
}

DweaverRun batch(const TempDir &dir, std::vector<std::string> args)
{
   args.insert(args.begin(), "--batch");
   return run_dweaver(args, dir.path);
}

}  // namespace

// The copy method on a flat map: the strip is the pattern resampled (within
// 1 of each component), or at the strip's own size the pattern itself with
// every colour it has, repeated at the strip's width; the same pixels in
// every format as netpbm reads them, and ImageMagick reads the BMP, PCX and
// PNG so too (it reads the library's TGA upside down).
TEST(TrueColour, TheStripIsThePatternResampled)
{
   TempDir dir;
   write_depth(dir.file("flat.png"), 60, 40, [](int, int) { return 0; });
   const struct {
      int w, h;
      bool keep;
      int tileH;  // the strip 15 wide; 20 high, or keeping the aspect this
   } cases[] = {{15, 20, false, 20}, {7, 6, false, 20}, {37, 45, false, 20}, {23, 8, false, 20},
                {10, 8, true, 12},   {40, 52, true, 20}};
   for (const auto &c : cases) {
      const std::string label = std::to_string(c.w) + " x " + std::to_string(c.h) + (c.keep ? " kept" : "");
      const RgbPicture pattern = colourful(c.w, c.h);
      write_png(dir.file("pattern.png"), pattern);
      std::vector<std::string> args = {"--true-colour", "--pattern", "pattern.png", "--columns", "4", "--rows", "2"};
      if (c.keep)
         args.insert(args.end(), {"--pattern-scale", "keep"});
      std::vector<RgbPicture> read;
      for (const char *ext : {"png", "bmp", "pcx", "tga"}) {
         std::vector<std::string> run = args;
         run.insert(run.end(), {"flat.png", std::string("out.") + ext});
         const DweaverRun r = batch(dir, run);
         ASSERT_EQ(r.status, 0) << label << ": " << r.err;
         read.push_back(read_with_netpbm_tools(dir.file(std::string("out.") + ext)));
         ASSERT_EQ(read.back().w, 75) << label << " " << ext;
         EXPECT_EQ(read.back().rgb, read[0].rgb) << label << " " << ext;
         if (std::string(ext) != "tga") {
            ASSERT_TRUE(run_tool("convert '" + dir.file(std::string("out.") + ext) + "' PNG24:'" +
                                 dir.file("magick.png") + "'"));
            const RgbPicture magick = read_with_netpbm_tools(dir.file("magick.png"));
            EXPECT_EQ(magick.rgb, read[0].rgb) << label << ": ImageMagick's reading of the " << ext;
         }
      }
      const RgbPicture &out = read[0];
      const std::vector<std::array<double, 3>> model = resampled(pattern, 15, c.tileH);
      double furthest = 0;
      for (int y = 0; y < 40; y++)
         for (int x = 0; x < 75; x++) {
            if (x >= 15) {
               ASSERT_EQ(at(out, x, y), at(out, x - 15, y)) << label << " at " << x << "," << y;
               continue;
            }
            // Stretched, two copies fill the 40 rows; kept, copies 12 high
            // go on down the picture.
            for (int k = 0; k < 3; k++)
               furthest = std::max(furthest, std::abs(at(out, x, y)[k] - model[(y % c.tileH) * 15 + x][k]));
         }
      EXPECT_LE(furthest, 1.0) << label;
      if (c.w == 15 && c.h == 20) {
         EXPECT_EQ(colours_of(out), colours_of(pattern)) << "the pattern's 300 colours, kept";
      }
   }
}

// The linked method in true colour: every pair of pixels the model links is
// equal, with a pattern and with dots of any colour, and the dots keyed to
// place stay where the depth is unchanged.
TEST(TrueColour, LinkedPairsAreEqual)
{
   TempDir dir;
   const auto square = [](int x, int y) { return x >= 30 && x < 70 && y >= 8 && y < 32 ? 255 : 0; };
   write_depth(dir.file("square.png"), 100, 40, square);
   write_png(dir.file("pattern.png"), colourful(31, 17));
   LinkedModel model;
   model.far = 100 / 6;
   for (const std::vector<std::string> &third : {std::vector<std::string>{"--pattern", "pattern.png"},
                                                 std::vector<std::string>{"--dots", "colour", "--seed", "3"}}) {
      std::vector<std::string> args = {"--true-colour", "--linked", "--columns", "6", "--rows", "3"};
      args.insert(args.end(), third.begin(), third.end());
      args.insert(args.end(), {"square.png", "out.png"});
      const DweaverRun r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      const RgbPicture out = read_with_netpbm_tools(dir.file("out.png"));
      ASSERT_EQ(out.w, 100);
      size_t pairs = 0;
      for (int y = 0; y < 40; y++) {
         std::vector<int> row;
         for (int x = 0; x < 100; x++)
            row.push_back(square(x, y));
         for (const auto &p : model.pairs(row, y)) {
            ASSERT_EQ(at(out, p.first, y), at(out, p.second, y)) << third[0] << " at " << p.first << "," << y;
            pairs++;
         }
      }
      EXPECT_GT(pairs, 3000u);
      EXPECT_GT(colours_of(out).size(), third[0] == "--dots" ? 500u : 100u) << third[0];
   }
}

// A raised square under a texture of two halves, left red and right blue,
// the size of the depth map: the pixels whose scene points all lie in the
// left half are red, those whose points all lie in the right half blue, in
// true colour and in 256 colours (the nearest entries of the palette), and
// the links the colours cut are counted.
TEST(TrueColour, TheTextureFollowsTheScene)
{
   TempDir dir;
   const int w = 120, h = 30;
   const auto square = [](int x, int y) { return x >= 40 && x < 80 && y >= 5 && y < 25 ? 255 : 0; };
   write_depth(dir.file("square.png"), w, h, square);
   ASSERT_TRUE(run_tool("convert -size 60x30 xc:'#FF0000' -size 60x30 xc:'#0000FF' +append '" +
                        dir.file("halves.png") + "'"));
   LinkedModel model;
   model.far = w / 8;
   for (const bool trueColour : {true, false}) {
      std::vector<std::string> args = {"--linked", "--texture", "halves.png", "--columns", "8", "--rows", "2",
                                       "--seed", "9", "square.png", "out.png"};
      if (trueColour)
         args.insert(args.begin(), "--true-colour");
      const DweaverRun r = batch(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.rfind("dweaver: the texture cut ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(" links"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("cut 0 links"), std::string::npos) << r.err;
      const RgbPicture out = read_with_netpbm_tools(dir.file("out.png"));
      ASSERT_EQ(out.w, w);
      std::set<Colour> reds, blues;
      size_t left = 0, right = 0;
      for (int y = 0; y < h; y++) {
         std::vector<int> row;
         for (int x = 0; x < w; x++)
            row.push_back(square(x, y));
         // The scene points each pixel shows, by the model's links.
         std::vector<std::vector<int>> points(static_cast<size_t>(w));
         for (int x = 0; x < w; x++) {
            const int s = model.separation(row[x]);
            const int l = x - (s + (s & y & 1)) / 2;
            if (l >= 0 && l + s < w && model.visible(row, x)) {
               points[l].push_back(x);
               points[l + s].push_back(x);
            }
         }
         for (int x = 0; x < w; x++) {
            const std::vector<int> &p = points[x];
            if (p.size() != 2)
               continue;
            if (p[0] < w / 2 && p[1] < w / 2) {
               reds.insert(at(out, x, y));
               left++;
            } else if (p[0] >= w / 2 && p[1] >= w / 2) {
               blues.insert(at(out, x, y));
               right++;
            }
         }
      }
      EXPECT_GT(left, 1000u);
      EXPECT_GT(right, 1000u);
      ASSERT_EQ(reds.size(), 1u) << (trueColour ? "true colour" : "256 colours");
      ASSERT_EQ(blues.size(), 1u) << (trueColour ? "true colour" : "256 colours");
      const Colour red = *reds.begin(), blue = *blues.begin();
      if (trueColour) {
         EXPECT_EQ(red, (Colour{255, 0, 0}));
         EXPECT_EQ(blue, (Colour{0, 0, 255}));
      } else {
         EXPECT_GT(red[0], 2 * std::max(red[1], red[2]));
         EXPECT_GT(blue[2], 2 * std::max(blue[0], blue[1]));
      }
   }
}

// --dots in both colour modes and both methods: only the style's colours,
// black and white about as often, and a seed gives the same file every
// time. In 256 colours the file's palette is the fixed one the manual
// describes: a 6 x 6 x 6 cube, then forty more greys.
TEST(Dots, EachStyleInBothColourModes)
{
   TempDir dir;
   write_depth(dir.file("flat.png"), 240, 60, [](int x, int) { return x / 40 * 3; });
   std::set<Colour> fixed;
   for (int i = 0; i < 216; i++) {
      const auto level = [](int k) { const int v = (k * 63 + 2) / 5; return v << 2 | v >> 4; };
      fixed.insert({level(i / 36), level(i / 6 % 6), level(i % 6)});
   }
   for (const bool linked : {false, true})
      for (const bool trueColour : {false, true})
         for (const char *style : {"bw", "grey", "colour"}) {
            const std::string label = std::string(style) + (trueColour ? " in true colour" : " in 256 colours") +
                                      (linked ? ", linked" : "");
            std::vector<std::string> args = {"--dots", style, "--seed", "11", "flat.png", "out.bmp"};
            if (trueColour)
               args.insert(args.begin(), "--true-colour");
            if (linked)
               args.insert(args.begin(), "--linked");
            DweaverRun r = batch(dir, args);
            ASSERT_EQ(r.status, 0) << label << ": " << r.err;
            const std::vector<uint8_t> first = read_bytes(dir.file("out.bmp"));
            const RgbPicture out = read_with_netpbm_tools(dir.file("out.bmp"));
            EXPECT_EQ(first[28], trueColour ? 24 : 8) << label;
            std::map<Colour, int> count;
            for (int y = 0; y < out.h; y++)
               for (int x = 0; x < out.w; x++)
                  count[at(out, x, y)]++;
            const std::string s = style;
            for (const auto &c : count) {
               const bool grey = c.first[0] == c.first[1] && c.first[1] == c.first[2];
               if (s == "bw") {
                  EXPECT_TRUE(c.first == (Colour{0, 0, 0}) || c.first == (Colour{255, 255, 255})) << label;
               }
               if (s == "grey") {
                  EXPECT_TRUE(grey) << label;
               }
               if (s == "colour" && !trueColour) {
                  EXPECT_EQ(fixed.count(c.first), 1u) << label;
               }
            }
            if (s == "bw") {
               ASSERT_EQ(count.size(), 2u) << label;
               EXPECT_NEAR(count.begin()->second, out.w * out.h / 2, out.w * out.h / 10) << label;
            }
            if (s == "grey") {
               EXPECT_GT(count.size(), trueColour ? 200u : 40u) << label;
            }
            if (s == "colour") {
               EXPECT_GT(count.size(), trueColour ? 1000u : 150u) << label;
            }
            if (!trueColour) {
               for (int i = 0; i < 256; i++) {
                  const uint8_t *entry = &first[54 + 4 * i];  // blue, green, red
                  const Colour c = {entry[2], entry[1], entry[0]};
                  if (i < 216)
                     EXPECT_EQ(fixed.count(c), 1u) << label << ": entry " << i;
                  else
                     EXPECT_TRUE(c[0] == c[1] && c[1] == c[2] && !fixed.count(c)) << label << ": entry " << i;
               }
            }
            r = batch(dir, args);
            EXPECT_EQ(read_bytes(dir.file("out.bmp")), first) << label << ": the same seed";
            *std::find(args.begin(), args.end(), "11") = "12";
            r = batch(dir, args);
            EXPECT_NE(read_bytes(dir.file("out.bmp")), first) << label << ": another seed";
         }
}

// JPEG in every role gives the run the same picture as the same pixels in
// a PNG: the depth map (grey), the pattern in both colour modes, the
// texture and numbered depth frames.
TEST(Jpeg, EveryRoleThroughTheBinary)
{
   TempDir dir;
   ASSERT_TRUE(run_tool("cd '" + dir.path + "' && convert -size 90x60 radial-gradient: -colorspace gray " +
                        "-quality 95 depth.jpg && convert rose: tile.jpg && cp depth.jpg f-1.jpg && " +
                        "convert depth.jpg -rotate 180 f-2.jpg"));
   for (const char *name : {"depth", "tile", "f-1", "f-2"})
      ASSERT_TRUE(run_tool("cd '" + dir.path + "' && jpegtopnm " + name + ".jpg | pnmtopng > " + name + ".png"));
   const std::vector<std::vector<std::string>> runs = {
      {"--depth", "10", "depth.EXT", "out.png", "4"},
      {"--depth", "10", "depth.png", "out.png", "tile.EXT"},
      {"--depth", "10", "--true-colour", "depth.png", "out.png", "tile.EXT"},
      {"--linked", "--texture", "tile.EXT", "depth.png", "out.png", "4"},
      {"--linked", "--true-colour", "--texture", "tile.EXT", "depth.png", "out.png", "4"},
      {"--linked", "--frames", "f-%d.EXT", "out-%d.png", "4"},
   };
   for (const auto &run : runs) {
      std::vector<uint8_t> outputs[2];
      for (int k = 0; k < 2; k++) {
         std::vector<std::string> args = run;
         for (std::string &a : args)
            if (a.size() > 4 && a.compare(a.size() - 4, 4, ".EXT") == 0)
               a = a.substr(0, a.size() - 4) + (k ? ".png" : ".jpg");
         const DweaverRun r = batch(dir, args);
         ASSERT_EQ(r.status, 0) << args[2] << ": " << r.err;
         outputs[k] = read_bytes(dir.file(run[1] == "--frames" ? "out-2.png" : "out.png"));
      }
      EXPECT_FALSE(outputs[0].empty());
      EXPECT_EQ(outputs[0], outputs[1]) << run[2];
   }
}

// A true-colour animation as a GIF: one map of at most 256 colours for all
// frames, each colour of the true-colour frames (written as numbered
// pictures by the same run) always shown as the same entry, near it.
TEST(TrueColour, TheGifKeepsEachColourTheSameInEveryFrame)
{
   TempDir dir;
   for (int k = 0; k < 4; k++)
      write_depth(dir.file("f-" + std::to_string(k) + ".png"), 96, 48,
                  [k](int x, int y) { return x >= 20 + 8 * k && x < 50 + 8 * k && y > 10 && y < 38 ? 12 : 0; });
   write_png(dir.file("pattern.png"), colourful(40, 30));
   for (const char *out : {"out.gif", "out-%d.png"}) {
      const DweaverRun r = batch(dir, {"--true-colour", "--frames", "--pattern", "pattern.png", "--columns", "2",
                                       "--rows", "1", "f-%d.png", out});
      ASSERT_EQ(r.status, 0) << r.err;
   }
   ASSERT_TRUE(run_tool("cd '" + dir.path + "' && convert out.gif -coalesce PNG24:gif-%d.png"));
   std::map<Colour, Colour> shown;
   double squares = 0;
   size_t pixels = 0;
   for (int k = 0; k < 4; k++) {
      const RgbPicture truth = read_with_netpbm_tools(dir.file("out-" + std::to_string(k) + ".png"));
      const RgbPicture gif = read_with_netpbm_tools(dir.file("gif-" + std::to_string(k) + ".png"));
      ASSERT_EQ(gif.w, truth.w);
      ASSERT_EQ(gif.h, truth.h);
      for (int y = 0; y < gif.h; y++)
         for (int x = 0; x < gif.w; x++) {
            const Colour t = at(truth, x, y), g = at(gif, x, y);
            const auto known = shown.emplace(t, g);
            ASSERT_EQ(known.first->second, g) << "frame " << k << " at " << x << "," << y;
            for (int c = 0; c < 3; c++)
               squares += (t[c] - g[c]) * (t[c] - g[c]);
            pixels += 3;
         }
   }
   std::set<Colour> entries;
   for (const auto &s : shown)
      entries.insert(s.second);
   EXPECT_LE(entries.size(), 256u);
   EXPECT_GT(shown.size(), 256u);
   // Quantised about as well as ImageMagick quantises the first frame alone.
   const double psnr = 10 * std::log10(255.0 * 255.0 * pixels / squares);
   ASSERT_TRUE(run_tool("cd '" + dir.path + "' && convert out-0.png +dither -colors 256 PNG24:magick.png"));
   const RgbPicture truth = read_with_netpbm_tools(dir.file("out-0.png"));
   const RgbPicture magick = read_with_netpbm_tools(dir.file("magick.png"));
   double magickSquares = 0;
   for (size_t i = 0; i < truth.rgb.size(); i++)
      magickSquares += (truth.rgb[i] - magick.rgb[i]) * (truth.rgb[i] - magick.rgb[i]);
   EXPECT_GT(psnr, 10 * std::log10(255.0 * 255.0 * truth.rgb.size() / magickSquares) - 1.0);
}

// On the tests' display (24 bits) a true-colour run shows and writes what a
// batch run writes; a display of 16 bits is refused with its reason.
TEST(TrueColour, OnTheDisplay)
{
   TempDir dir;
   write_depth(dir.file("square.png"), 200, 120, [](int x, int y) { return x > 60 && x < 140 && y > 30 && y < 90 ? 9 : 0; });
   write_png(dir.file("pattern.png"), colourful(23, 19));
   Invocation shown;
   shown.cwd = dir.path;
   shown.args = {"--true-colour", "square.png", "shown.png", "pattern.png"};
   shown.waitFile = dir.file("shown.png");
   const RunResult r = run_binary(shown);
   ASSERT_TRUE(r.exited);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(r.waited);
   ASSERT_EQ(batch(dir, {"--true-colour", "square.png", "batch.png", "pattern.png"}).status, 0);
   EXPECT_EQ(read_with_netpbm_tools(dir.file("shown.png")).rgb, read_with_netpbm_tools(dir.file("batch.png")).rgb);

   if (!have_commands("Xvfb"))
      GTEST_SKIP() << "no Xvfb for a display of 16 bits";
   const std::string display = ":" + std::to_string(90 + getpid() % 50);
   const pid_t server = fork();
   if (server == 0) {
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x16", "-nolisten", "tcp", static_cast<char *>(nullptr));
      _exit(127);
   }
   Invocation refused = shown;
   refused.displayName = display;
   refused.action = UserAction::Nothing;
   refused.waitFile.clear();
   refused.timeoutSeconds = 10;
   refused.args = {"--true-colour", "square.png", "refused.png", "pattern.png"};
   RunResult no;
   for (int tries = 0; tries < 50; tries++) {
      no = run_binary(refused);
      if (no.err.find("no X display could be opened") == std::string::npos)
         break;
      usleep(100 * 1000);
   }
   kill(server, SIGTERM);
   waitpid(server, nullptr, 0);
   EXPECT_EQ(no.status, 1);
   EXPECT_EQ(no.out, "***Error: VESA not detected!\n");
   EXPECT_EQ(no.err, "dweaver: the X display offers no true colour (it shows 16-bit colour), so it cannot show "
                     "this stereogram; --batch writes it in true colour without one\n");
   EXPECT_FALSE(file_exists(dir.file("refused.png")));
}
