// The real binary, run as a user runs it: pictures in, a key pressed on its
// window, the file out, the exit status. Expected stereograms come from a
// small model of the copy rule written here, not from the program's code.
#include <allegro.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

extern char **environ;

namespace {

class AllegroEnvironment : public ::testing::Environment {
 public:
   void SetUp() override
   {
      ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
      set_color_depth(8);
   }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

const char kUsage[] =
    "\nSyntax: dweaver <Image> (Out File) (Repeated Image) (Columns) (Rows)\n\n"
    "<Image>: picture to stereogramalize (?!)\n"
    "(Out File) (opt.): filename to output stereogram as (default: OUT.BMP)\n"
    "(Repeated Image) (opt.): picture to repeat for foreground (or a num for a SIRD)\n"
    "(Columns) (opt.): number of columns (default: 12)\n"
    "(Rows) (opt.): number of rows (default: 6)\n\n"
    "-----------------------------------------------\n";

// ---- the model ------------------------------------------------------------

struct Dots {
   uint64_t state = 1;
   void seed(int32_t s) { state = static_cast<uint32_t>(s); }
   int next()
   {
      state = state * 6364136223846793005ULL + 1;
      return static_cast<int>((state >> 21) & 0x7FFFFFFF) % 16;
   }
};

struct Mode {
   bool pattern = false;
   const Indexed *repeat = nullptr;
   bool seeded = false;
   int32_t seed = 0;
};

Mode seeded(int32_t seed)
{
   Mode m;
   m.seeded = true;
   m.seed = seed;
   return m;
}

// The view as the program leaves it on a 640 x 480 screen that started at 0.
Indexed model(const Indexed &depth, int columns, int rows, const Mode &mode)
{
   const int screenW = 640, screenH = 480;
   const int sw = depth.w / columns, sh = depth.h / rows;
   const int vw = std::min(depth.w + sw, screenW), vh = std::min(depth.h, screenH);
   std::vector<int> screen(static_cast<size_t>(screenW) * screenH, 0);
   auto px = [&](int x, int y) -> int & { return screen[static_cast<size_t>(y) * screenW + x]; };
   for (int y = 0; y < std::min(depth.h, screenH); y++)
      for (int x = 0; x < std::min(depth.w, screenW); x++)
         px(x, y) = depth.at(x, y);
   if (mode.pattern && sw > 0 && sh > 0) {
      const Indexed &r = *mode.repeat;
      const int64_t xstep = (static_cast<int64_t>(r.w) << 16) / sw;
      const int64_t ystep = (static_cast<int64_t>(r.h) << 16) / sh;
      for (int t = 0; t < rows * sh; t += sh)
         for (int j = 0; j < sh; j++)
            for (int i = 0; i < sw; i++)
               if (i < vw && t + j < vh)
                  px(i, t + j) = r.at(static_cast<int>((i * xstep) >> 16),
                                      static_cast<int>((j * ystep) >> 16));
   }
   Dots dots;
   if (mode.seeded)
      dots.seed(mode.seed);
   for (int y = 0; y < depth.h; y++) {
      if (!mode.pattern)
         for (int k = 0; k < sw; k++) {
            const int v = dots.next();
            if (k < screenW && y < screenH)
               px(k, y) = v;
         }
      for (int i = 0; i < depth.w; i++) {
         const int from = i + depth.at(i, y);
         const int v = (from < vw && y < vh) ? px(from, y) : 255;
         if (sw + i < vw && y < vh)
            px(sw + i, y) = v;
      }
   }
   Indexed view;
   view.w = vw;
   view.h = vh;
   for (int y = 0; y < vh; y++)
      for (int x = 0; x < vw; x++)
         view.px.push_back(px(x, y));
   return view;
}

// ---- fixtures -------------------------------------------------------------

// 61 x 33: with 12 columns and 6 rows the strip is 5 x 5 and three rows are
// left over; depths run from 0 to 8, so some equal the strip width and some
// read ahead of it.
Indexed depth_fixture(int w = 61, int h = 33)
{
   Indexed d;
   d.w = w;
   d.h = h;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         d.px.push_back((x > w / 3 && x < 2 * w / 3 && y > 4) ? (x * 7 + y * 3) % 9 : 0);
   return d;
}

Indexed tile_fixture()
{
   Indexed t;
   t.w = 4;
   t.h = 3;
   t.px = {17, 200, 3, 90, 45, 128, 255, 1, 66, 7, 31, 250};
   return t;
}

void write_text(const std::string &path, const std::string &text);

void shifted_palette(RGB *palette, int by)
{
   PALETTE base;
   distinct_palette(base);
   for (int i = 0; i < 256; i++)
      palette[i] = base[(i + by) % 256];
}

class EndToEnd : public ::testing::Test {
 protected:
   void SetUp() override
   {
      dir = make_temp_dir();
      ASSERT_FALSE(dir.empty());
      distinct_palette(depthPalette);
      shifted_palette(tilePalette, 100);
      depth = depth_fixture();
      write_picture(dir + "/depth.bmp", depth, depthPalette);
      write_picture(dir + "/depth.pcx", depth, depthPalette);
      write_picture(dir + "/depth.tga", depth, depthPalette);
      tile = tile_fixture();
      write_picture(dir + "/tile.bmp", tile, tilePalette);
      write_picture(dir + "/tile.pcx", tile, tilePalette);
   }
   void TearDown() override
   {
      stop_faulty_display();
      remove_tree(dir);
   }

   RunResult run(std::vector<std::string> args, bool display = true,
                 UserAction action = UserAction::PressKey)
   {
      Invocation inv;
      inv.args = std::move(args);
      inv.display = display;
      inv.action = action;
      inv.cwd = dir;
      inv.waitFile = output_of(inv.args);
      return run_binary(inv);
   }

   // Where a run writes its stereogram: the program waits for the key once
   // that file is there.
   std::string output_of(const std::vector<std::string> &args) const
   {
      std::vector<std::string> positional;
      for (const std::string &a : args)
         if (a.rfind("--", 0) != 0)
            positional.push_back(a);
      return dir + "/" + (positional.size() >= 2 ? positional[1] : "OUT.BMP");
   }

   std::string dir;
   PALETTE depthPalette;
   PALETTE tilePalette;
   Indexed depth;
   Indexed tile;
};

void expect_same_picture(const Indexed &got, const Indexed &want, const std::string &label)
{
   ASSERT_EQ(got.w, want.w) << label;
   ASSERT_EQ(got.h, want.h) << label;
   int wrong = 0;
   for (int y = 0; y < want.h; y++)
      for (int x = 0; x < want.w; x++)
         if (got.at(x, y) != want.at(x, y) && wrong++ < 5)
            ADD_FAILURE() << label << ": pixel (" << x << ", " << y << ") is " << got.at(x, y)
                          << ", expected " << want.at(x, y);
   EXPECT_EQ(wrong, 0) << label;
}

// ---- successful runs --------------------------------------------------------

TEST_F(EndToEnd, EachModeAndFormatGivesTheExactStereogramAndBatchWritesTheSameBytes)
{
   const Mode unseeded;
   Mode pattern;
   pattern.pattern = true;
   pattern.repeat = &tile;

   const struct {
      std::vector<std::string> args;
      std::string output;
      Mode mode;
      int columns, rows;
   } cases[] = {
      {{"depth.bmp"}, "OUT.BMP", unseeded, 12, 6},
      {{"depth.pcx", "out.tga", "7"}, "out.tga", seeded(7), 12, 6},
      {{"depth.tga", "out.PCX", "-5", "10", "4"}, "out.PCX", seeded(-5), 10, 4},
      {{"depth.bmp", "out.bmp", "./tile.bmp"}, "out.bmp", seeded(0), 12, 6},
      {{"depth.bmp", "out.png", "99999999999"}, "out.png", seeded(INT_MAX), 12, 6},
      {{"depth.bmp", "out.bmp", "tile.bmp"}, "out.bmp", pattern, 12, 6},
      {{"depth.bmp", "out.tga", "tile.pcx", "7", "4"}, "out.tga", pattern, 7, 4},
      {{"depth.bmp", "out.bmp", "3", "70"}, "out.bmp", seeded(3), 70, 6},  // no strip
      {{"depth.bmp", "out.bmp", "tile.bmp", "12", "40"}, "out.bmp", pattern, 12, 40},  // no pattern
   };
   for (const auto &c : cases) {
      const Mode &mode = c.mode;
      const std::string label = c.args[0] + " " + c.output + " #" + std::to_string(c.columns);
      for (const std::string &f : {c.output, std::string("batch/") + c.output})
         remove((dir + "/" + f).c_str());

      const RunResult shown = run(c.args);
      EXPECT_TRUE(shown.exited) << label;
      EXPECT_EQ(shown.status, 0) << label << ": " << shown.out << shown.err;
      EXPECT_TRUE(shown.waited) << label << ": ended before the key";
      EXPECT_EQ(shown.out, "") << label;
      const RGB *palette = mode.pattern ? tilePalette : depthPalette;
      const Indexed got = to_indices(read_with_netpbm(dir + "/" + c.output), palette);
      expect_same_picture(got, model(depth, c.columns, c.rows, mode), label);

      // The same run without a display writes the same file.
      shell("mkdir -p '" + dir + "/batch' && cp '" + dir + "'/depth.* '" + dir + "'/tile.* '" +
            dir + "/batch/'");
      std::vector<std::string> batchArgs = c.args;
      batchArgs.insert(batchArgs.begin() + 1, "--batch");
      Invocation inv;
      inv.args = batchArgs;
      inv.display = false;
      inv.cwd = dir + "/batch";
      const RunResult batch = run_binary(inv);
      EXPECT_EQ(batch.status, 0) << label << ": " << batch.out << batch.err;
      EXPECT_FALSE(batch.waited);
      EXPECT_EQ(read_file(dir + "/batch/" + c.output), read_file(dir + "/" + c.output))
          << label << ": the batch file differs";
   }
}

TEST_F(EndToEnd, RepeatPictureOverwritesOnlyThePaletteEntriesItsFileDefines)
{
   // netpbm writes a 16-colour picture as a 4-bit BMP with 16 palette entries.
   std::string ppm = "P3 4 4 255\n";
   for (int i = 0; i < 16; i++)
      ppm += std::to_string(i * 16) + " " + std::to_string(255 - i * 8) + " " +
             std::to_string((i * 37) % 256) + "\n";
   FILE *f = fopen((dir + "/few.ppm").c_str(), "w");
   ASSERT_NE(f, nullptr);
   fputs(ppm.c_str(), f);
   fclose(f);
   ASSERT_EQ(shell("cd '" + dir + "' && ppmtobmp -bpp 4 few.ppm > few.bmp 2>/dev/null"), 0);
   const std::string few = read_file(dir + "/few.bmp");
   ASSERT_EQ(few.size(), 14u + 40 + 16 * 4 + 4 * 4);  // rows of 2 bytes padded to 4

   // The output's palette: the file's 16 entries, then `rest` (zero when
   // null: entries no picture defines keep the palette's starting zeros).
   const auto expect_palette = [&](const std::string &name, const RGB *rest) {
      const std::string out = read_file(dir + "/" + name);
      ASSERT_GE(out.size(), 54u + 1024) << name;
      for (int i = 0; i < 256; i++) {
         int want[3] = {0, 0, 0};  // r, g, b as the output file must hold them
         for (int c = 0; c < 3; c++) {
            const int v = i < 16   ? static_cast<uint8_t>(few[54 + i * 4 + 2 - c]) / 4
                          : rest ? (c == 0 ? rest[i].r : c == 1 ? rest[i].g : rest[i].b)
                                 : 0;
            want[c] = (v << 2) | (v >> 4);
         }
         for (int c = 0; c < 3; c++)
            EXPECT_EQ(static_cast<uint8_t>(out[54 + i * 4 + 2 - c]), want[c])
                << name << ": entry " << i << " component " << c;
      }
   };
   RunResult r = run({"depth.bmp", "out.bmp", "few.bmp"});
   ASSERT_EQ(r.status, 0) << r.out << r.err;
   expect_palette("out.bmp", depthPalette);

   r = run({"few.bmp", "few-out.bmp", "1", "1", "1"});
   ASSERT_EQ(r.status, 0) << r.out << r.err;
   expect_palette("few-out.bmp", nullptr);
}

TEST_F(EndToEnd, FullScreenDepthPictureIsCutTo640Columns)
{
   Indexed big = depth_fixture(640, 480);
   for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++)
         big.px[static_cast<size_t>(y) * 640 + x] = ((x / 40) + (y / 60)) % 20;
   write_picture(dir + "/big.bmp", big, depthPalette);
   const RunResult r = run({"big.bmp", "big-out.bmp", "3"});
   ASSERT_EQ(r.status, 0) << r.out << r.err;
   const Indexed want = model(big, 12, 6, seeded(3));
   ASSERT_EQ(want.w, 640);
   const Indexed got = to_indices(read_with_netpbm(dir + "/big-out.bmp"), depthPalette);
   expect_same_picture(got, want, "640 x 480");
}

TEST_F(EndToEnd, IndexedPngInAndOut)
{
   // netpbm keeps a palette's order when the picture uses every entry of it,
   // so the first row holds every value once.
   Indexed all;
   all.w = 256;
   all.h = 12;
   for (int y = 0; y < all.h; y++)
      for (int x = 0; x < all.w; x++)
         all.px.push_back(y == 0 ? x : (x * 7 + y * 3) % 9);
   write_picture(dir + "/all.bmp", all, depthPalette);
   std::string palette = "P6 256 1 255\n";
   for (int i = 0; i < 256; i++)
      for (const int v : {depthPalette[i].r, depthPalette[i].g, depthPalette[i].b})
         palette += static_cast<char>((v << 2) | (v >> 4));
   FILE *f = fopen((dir + "/palette.ppm").c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fwrite(palette.data(), 1, palette.size(), f);
   fclose(f);
   ASSERT_EQ(shell("cd '" + dir + "' && bmptopnm all.bmp 2>/dev/null | "
                   "pnmtopng -palette=palette.ppm > all.png 2>/dev/null"),
             0);

   Invocation inv;
   inv.display = false;
   inv.cwd = dir;
   inv.args = {"--batch", "all.png", "out.PNG", "5"};
   const RunResult r = run_binary(inv);
   ASSERT_EQ(r.status, 0) << r.out << r.err;
   const std::string png = read_file(dir + "/out.PNG");
   ASSERT_GT(png.size(), 26u);
   EXPECT_EQ(png[24], 8) << "bit depth";
   EXPECT_EQ(png[25], 3) << "colour type: indexed";
   expect_same_picture(to_indices(read_with_netpbm(dir + "/out.PNG"), depthPalette),
                       model(all, 12, 6, seeded(5)), "png");

   // A transparent entry changes nothing: the indices are still the depths.
   // (netpbm would reorder the palette to make one, so the chunk goes in here.)
   std::string clear = read_file(dir + "/all.png");
   const size_t plte = clear.find("PLTE");
   ASSERT_NE(plte, std::string::npos);
   const std::string body = std::string("tRNS") + std::string(6, '\xff') + '\0';  // entry 6 clear
   uint32_t crc = 0xFFFFFFFF;
   for (const char ch : body) {
      crc ^= static_cast<uint8_t>(ch);
      for (int k = 0; k < 8; k++)
         crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
   }
   crc = ~crc;
   std::string chunk = {0, 0, 0, static_cast<char>(body.size() - 4)};
   chunk += body;
   for (const int shift : {24, 16, 8, 0})
      chunk += static_cast<char>((crc >> shift) & 0xFF);
   clear.insert(plte - 4 + 12 + 256 * 3, chunk);  // after the palette chunk
   write_text(dir + "/clear.png", clear);
   ASSERT_EQ(shell("pngtopam -alpha '" + dir + "/clear.png' 2>&1 >/dev/null | grep -q ."), 1)
       << "netpbm finds fault with the fixture";
   inv.args = {"--batch", "clear.png", "clear-out.PNG", "5"};
   const RunResult clearRun = run_binary(inv);
   ASSERT_EQ(clearRun.status, 0) << clearRun.out << clearRun.err;
   EXPECT_TRUE(read_file(dir + "/clear-out.PNG") == png) << "transparency changed the stereogram";
}

// ---- the window -------------------------------------------------------------

TEST_F(EndToEnd, ClosingOrDestroyingTheWindowEndsTheWait)
{
   const struct {
      UserAction action;
      std::vector<std::string> args;
      int status;
   } cases[] = {
      {UserAction::CloseButton, {"depth.bmp", "a.bmp", "1"}, 0},
      {UserAction::CloseButton, {"missing.bmp"}, 1},
      {UserAction::DestroyWindow, {"depth.bmp", "b.bmp", "1"}, 0},
      {UserAction::KillClient, {"depth.bmp", "c.bmp", "1"}, 0},
      {UserAction::KillClient, {"depth.bmp", "c.gif", "1"}, 1},
   };
   for (const auto &c : cases) {
      const RunResult r = run(c.args, true, c.action);
      EXPECT_TRUE(r.exited) << c.args[0];
      EXPECT_TRUE(r.waited) << c.args[0];
      EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.out << r.err;
      if (c.action == UserAction::KillClient) {
         EXPECT_NE(r.err.find("dweaver: the connection to the display was lost\n"), std::string::npos)
             << r.err;
      }
   }
   EXPECT_TRUE(file_exists(dir + "/a.bmp"));
   EXPECT_TRUE(file_exists(dir + "/b.bmp"));
}

// ---- failures -----------------------------------------------------------------

TEST_F(EndToEnd, FailuresGiveTheirMessageAndStatus)
{
   // A library configuration that asks for a driver Xvfb cannot give.
   shell("mkdir -p '" + dir + "/cfg' && printf '[graphics]\\ngfx_card = DGA2\\n' > '" + dir +
         "/cfg/allegro.cfg'");
   const struct {
      std::vector<std::string> args;
      bool display;
      std::vector<std::string> env;
      std::string out;
      int status;
      bool waits;
      std::string errorStart;  // how the reason on standard error begins
      bool batchToo = true;    // the same failure without a display
   } cases[] = {
      {{"depth.bmp", "o.bmp"}, false, {}, "***Error: VESA not detected!\n", 1, false,
       "dweaver: no X display could be opened (DISPLAY is not set); --batch needs none\n", false},
      {{"depth.bmp", "o.bmp"}, false, {"DISPLAY=:99999"}, "***Error: VESA not detected!\n", 1, false,
       "dweaver: no X display could be opened (DISPLAY is \":99999\"); --batch needs none\n", false},
      {{"depth.bmp", "o.bmp"}, true, {"ALLEGRO=" + dir + "/cfg"}, "***Error: VESA not detected!\n",
       1, false, "dweaver: the display could not be set to 640 x 480 in 256 colours: ", false},
      {{"missing.bmp", "o.bmp"}, true, {}, "Error opening file missing.bmp\n", 1, true,
       "dweaver: missing.bmp: "},
      {{"depth.gif", "o.bmp"}, true, {}, "Error opening file depth.gif\n", 1, true,
       "dweaver: depth.gif: "},
      {{"depth.bmp", "o.bmp", "nothere.pcx"}, true, {}, "Error opening file nothere.pcx\n", 1, true,
       "dweaver: nothere.pcx: "},
      {{"depth.bmp", "o.bmp", "1", "0"}, true, {},
       "Error: (Columns) and (Rows) must be 1 or more\n", 1, false, ""},
      {{"depth.bmp", "o.bmp", "1", "12", "x"}, true, {},
       "Error: (Columns) and (Rows) must be 1 or more\n", 1, false, ""},
      {{"depth.bmp", "o.bmp", "1", "-3"}, true, {},
       "Error: (Columns) and (Rows) must be 1 or more\n", 1, false, ""},
      {{"depth.bmp", "o.gif"}, true, {}, "Error writing file o.gif\n", 1, true, "dweaver: o.gif: "},
      {{"depth.bmp", "o.lbm"}, true, {}, "Error writing file o.lbm\n", 1, true, "dweaver: o.lbm: "},
      {{"depth.bmp", "nodir/o.bmp"}, true, {}, "Error writing file nodir/o.bmp\n", 1, true,
       "dweaver: nodir/o.bmp: "},
   };
   for (const auto &c : cases) {
      for (const bool batch : {false, true}) {
         if (batch && !c.batchToo)
            continue;
         Invocation inv;
         inv.args = c.args;
         if (batch)
            inv.args.insert(inv.args.begin(), "--batch");
         inv.display = c.display && !batch;
         inv.env = c.env;
         inv.cwd = dir;
         inv.waitFile = output_of(inv.args);
         const std::string label = (batch ? "--batch " : "") + c.args[0] + " " + c.args[1];
         const RunResult r = run_binary(inv);
         EXPECT_TRUE(r.exited) << label;
         EXPECT_EQ(r.out, c.out) << label;
         EXPECT_EQ(r.status, c.status) << label;
         EXPECT_EQ(r.waited, c.waits && !batch) << label;
         if (!c.errorStart.empty()) {
            EXPECT_EQ(r.err.rfind(c.errorStart, 0), 0u) << label << ": " << r.err;
         }
         EXPECT_LT(r.seconds, 20) << label;
      }
      // Nothing is written by a failed run.
      for (const char *name : {"o.bmp", "o.gif", "o.lbm", "OUT.BMP"})
         EXPECT_FALSE(file_exists(dir + "/" + name)) << name << " after " << c.args[0];
   }
   EXPECT_EQ(shell("ls -A '" + dir + "' | grep -q '^\\.dweaver'"), 1) << "a temporary file is left";
}

TEST_F(EndToEnd, WrongArgumentCountPrintsTheUsageWithoutTheDisplay)
{
   const std::vector<std::string> six = {"a.bmp", "b.bmp", "c.bmp", "1", "2", "3"};
   for (const bool display : {true, false})
      for (const auto &args : {std::vector<std::string>{}, six, {"--batch"}}) {
         const RunResult r = run(args, display, UserAction::Nothing);
         EXPECT_EQ(r.out, kUsage);
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(r.err, "");
         EXPECT_LT(r.seconds, 5);
      }
}

TEST_F(EndToEnd, InformationOptions)
{
   RunResult r = run({"--version"}, false);
   EXPECT_EQ(r.out, "dweaver " DWEAVER_VERSION "\n");
   EXPECT_EQ(r.status, 0);

   for (const char *help : {"--help", "-h"}) {
      r = run({help}, false);
      EXPECT_EQ(r.status, 0);
      ASSERT_EQ(r.out.rfind(kUsage, 0), 0u) << help;
      const std::string options = r.out.substr(sizeof kUsage - 1);
      for (const char *name : {"--batch", "--depth", "--invert", "--help", "--version"})
         EXPECT_NE(options.find(name), std::string::npos) << name;
   }

   r = run({"depth.bmp", "--colour"}, true, UserAction::Nothing);
   EXPECT_EQ(r.out, std::string("Error: unknown option --colour\n") + kUsage);
   EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// ---- depth options ----------------------------------------------------------

TEST_F(EndToEnd, DepthScalingAndInversionActOnTheDepthValues)
{
   // Values chosen so that v * 10 / 255 is whole: 0, 51, 102, 204, 255 scale
   // to 0, 2, 4, 8, 10; inverted first they are 255, 204, 153, 51, 0, which
   // scale to 10, 8, 6, 2, 0.
   const int raw[] = {0, 51, 102, 204, 255};
   const struct {
      std::vector<std::string> options;
      int values[5];
   } cases[] = {
      {{"--depth", "10"}, {0, 2, 4, 8, 10}},
      {{"--depth=10", "--invert"}, {10, 8, 6, 2, 0}},
      {{"--invert"}, {255, 204, 153, 51, 0}},
      {{"--depth=0"}, {0, 0, 0, 0, 0}},
      {{"--depth", "255"}, {0, 51, 102, 204, 255}},
   };
   auto picture = [](const int *values) {
      Indexed p;
      p.w = 40;
      p.h = 8;
      for (int y = 0; y < p.h; y++)
         for (int x = 0; x < p.w; x++)
            p.px.push_back(values[(x / 3 + y) % 5]);
      return p;
   };
   write_picture(dir + "/raw.bmp", picture(raw), depthPalette);
   for (const auto &c : cases) {
      write_picture(dir + "/scaled.bmp", picture(c.values), depthPalette);
      Invocation inv;
      inv.display = false;
      inv.cwd = dir;
      inv.args = {"--batch", "raw.bmp", "with-option.bmp", "9", "4", "2"};
      inv.args.insert(inv.args.end(), c.options.begin(), c.options.end());
      RunResult r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << c.options[0] << ": " << r.out << r.err;
      inv.args = {"--batch", "scaled.bmp", "by-hand.bmp", "9", "4", "2"};
      r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(read_file(dir + "/with-option.bmp"), read_file(dir + "/by-hand.bmp"))
          << c.options[0];
   }
   // Bad values are refused before anything is read or written.
   for (const std::vector<std::string> &bad :
        {std::vector<std::string>{"--depth", "300"}, {"--depth", "x"}, {"--depth=-2"}, {"--depth"}}) {
      Invocation inv;
      inv.display = false;
      inv.cwd = dir;
      inv.args = {"--batch", "raw.bmp", "never.bmp"};
      inv.args.insert(inv.args.end(), bad.begin(), bad.end());
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 1) << bad[0];
      EXPECT_EQ(r.out.rfind("Error: --depth needs a whole number from 0 to 255", 0), 0u) << r.out;
      EXPECT_FALSE(file_exists(dir + "/never.bmp"));
   }
}

}  // namespace

namespace {

// ---- depth pictures without a palette ----------------------------------------

void write_text(const std::string &path, const std::string &text)
{
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fwrite(text.data(), 1, text.size(), f);
   fclose(f);
}

// A BMP's pixel data and its palette, as stored.
std::string bmp_pixels(const std::string &file)
{
   return file.size() > 1078 ? file.substr(1078) : "";
}

TEST_F(EndToEnd, GreyAndTrueColourDepthPicturesGiveTheirGreyLevels)
{
   // Colours whose luma (0.299 R + 0.587 G + 0.114 B, rounded) is worked out
   // here; the same levels as an 8-bit paletted picture are the reference.
   const int w = 61, h = 33;
   std::string ppm = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
   std::string pgm = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
   Indexed levels;  // the colours' luma
   Indexed greys;   // the grey picture's own levels
   levels.w = greys.w = w;
   levels.h = greys.h = h;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         const int r = (x * 4 + y) % 24, g = (x > 20 && x < 40 && y > 5) ? 30 : 2, b = (y * 7) % 40;
         ppm += static_cast<char>(r);
         ppm += static_cast<char>(g);
         ppm += static_cast<char>(b);
         levels.px.push_back((299 * r + 587 * g + 114 * b + 500) / 1000);
         const int grey = (x > 15 && x < 45) ? (x + y) % 13 : 0;
         pgm += static_cast<char>(grey);
         greys.px.push_back(grey);
      }
   write_text(dir + "/colour.ppm", ppm);
   write_text(dir + "/grey.pgm", pgm);
   write_picture(dir + "/levels.bmp", levels, depthPalette);
   write_picture(dir + "/greys.bmp", greys, depthPalette);

   // A top-down 24-bit BMP, made from netpbm's bottom-up one.
   ASSERT_EQ(shell("cd '" + dir + "' && ppmtobmp -bpp=24 colour.ppm > bottom-up.bmp 2>/dev/null"), 0);
   std::string topDown = read_file(dir + "/bottom-up.bmp");
   ASSERT_EQ(topDown.substr(0, 2), "BM");
   const size_t offset = static_cast<uint8_t>(topDown[10]) | static_cast<uint8_t>(topDown[11]) << 8;
   const size_t rowBytes = (w * 3 + 3) / 4 * 4;
   std::string flipped = topDown.substr(0, offset);
   for (int y = h - 1; y >= 0; y--)
      flipped += topDown.substr(offset + y * rowBytes, rowBytes);
   const int32_t negative = -h;
   memcpy(&flipped[22], &negative, 4);
   write_text(dir + "/top-down.bmp", flipped);

   const struct {
      std::string make;  // shell command in the test directory
      std::string file;
      bool colour;       // made from colour.ppm rather than grey.pgm
   } cases[] = {
      {"pnmtopng -force grey.pgm > grey8.png", "grey8.png", false},
      {"pamdepth 65535 grey.pgm | pamfunc -subtractor=100 | pnmtopng -force > grey16.png", "grey16.png",
       false},  // 257 v - 100 rounds to v (its high byte is v - 1)
      {"pnmtopng -force colour.ppm > rgb.png", "rgb.png", true},
      {"pnmtopng -force -alpha=<(ppmmake white 61 33 | ppmtopgm) colour.ppm > rgba.png", "rgba.png", true},
      {"ppmtobmp -bpp=24 colour.ppm > rgb24.bmp", "rgb24.bmp", true},
      {"convert colour.ppm BMP:v5.bmp", "v5.bmp", true},
      {"true", "top-down.bmp", true},
      {"ppmtotga -rgb colour.ppm > rgb.tga", "rgb.tga", true},
      {"ppmtotga -mono grey.pgm > grey.tga", "grey.tga", false},
   };
   Invocation inv;
   inv.display = false;
   inv.cwd = dir;
   for (const char *reference : {"levels.bmp", "greys.bmp"}) {
      inv.args = {"--batch", reference, std::string("ref-") + reference, "7"};
      const RunResult r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
   }
   std::string defaultPalette;
   for (int i = 0; i < 256; i++) {
      const RGB &e = default_palette[i];
      for (const int v : {int{e.b}, int{e.g}, int{e.r}})
         defaultPalette += static_cast<char>((v << 2) | (v >> 4));
      defaultPalette += '\0';
   }
   for (const auto &c : cases) {
      ASSERT_EQ(shell("cd '" + dir + "' && bash -c '" + c.make + "' 2>/dev/null"), 0) << c.make;
      const std::string made = read_file(dir + "/" + c.file);
      if (c.file.find(".png") != std::string::npos) {
         ASSERT_GT(made.size(), 26u);
         EXPECT_NE(made[25], 3) << c.file << " was made with a palette";
         EXPECT_EQ(made[24], c.file == "grey16.png" ? 16 : 8) << c.file;
      }
      inv.args = {"--batch", c.file, "out.bmp", "7"};
      const RunResult r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << c.file << ": " << r.out << r.err;
      const std::string out = read_file(dir + "/out.bmp");
      const std::string ref = read_file(dir + (c.colour ? "/ref-levels.bmp" : "/ref-greys.bmp"));
      EXPECT_TRUE(bmp_pixels(out) == bmp_pixels(ref)) << c.file << ": not the reference stereogram";
      EXPECT_TRUE(out.substr(54, 1024) == defaultPalette) << c.file << ": not the default palette";
   }
}

}  // namespace

namespace {

// ---- start-up -----------------------------------------------------------------

const char kNoDisplay[] = "***Error: VESA not detected!\n";

TEST_F(EndToEnd, ADisplayLostDuringStartUpEndsTheRunWithItsReason)
{
   // Cut points from before the server's first word, through its reply to
   // the connection and the library's start, to after the picture is shown:
   // by bytes from the server, and by time.
   std::vector<std::pair<long, int>> cuts;
   for (const long bytes : {0L, 1L, 100L, 5000L, 10000L, 15000L, 20000L, 25000L, 30000L, 50000L})
      cuts.push_back({bytes, -1});
   for (int ms = 0; ms <= 100; ms += 5)
      cuts.push_back({-1, ms});
   for (const auto &cut : cuts) {
      const std::string label =
          cut.first >= 0 ? std::to_string(cut.first) + " bytes" : std::to_string(cut.second) + " ms";
      remove((dir + "/o.bmp").c_str());
      Invocation inv;
      inv.cwd = dir;
      inv.args = {"depth.bmp", "o.bmp", "1"};
      inv.displayName = start_faulty_display(DisplayFault::Cut, cut.first, cut.second);
      inv.action = UserAction::Nothing;
      inv.timeoutSeconds = 20;
      const RunResult r = run_binary(inv);
      stop_faulty_display();
      EXPECT_TRUE(r.exited) << label << ": signal " << r.signal;
      if (r.err.find("no X display") != std::string::npos) {
         EXPECT_EQ(r.err, "dweaver: no X display could be opened (DISPLAY is \"" + inv.displayName +
                              "\"); --batch needs none\n")
             << label;
         EXPECT_EQ(r.out, kNoDisplay) << label;
         EXPECT_EQ(r.status, 1) << label;
      } else {
         EXPECT_EQ(r.err, "dweaver: the connection to the display was lost\n") << label;
         // Once the file is written, losing the display ends the wait as a key would.
         EXPECT_TRUE(r.status == 1 || (r.status == 0 && file_exists(dir + "/o.bmp")))
             << label << ": status " << r.status;
      }
   }
}

TEST_F(EndToEnd, ASilentDisplayEndsTheStartUpAfterFiveSeconds)
{
   // Silent from the start, inside its reply to the connection, and while
   // the library sets the display up.
   const struct {
      long bytes;
      int ms;
   } stalls[] = {{0, -1}, {100, -1}, {-1, 15}};
   for (const auto &stall : stalls) {
      Invocation inv;
      inv.cwd = dir;
      inv.args = {"depth.bmp", "o.bmp", "1"};
      inv.displayName = start_faulty_display(DisplayFault::Stall, stall.bytes, stall.ms);
      inv.action = UserAction::Nothing;
      const RunResult r = run_binary(inv);
      stop_faulty_display();
      const std::string label = std::to_string(stall.bytes) + " bytes, " + std::to_string(stall.ms) + " ms";
      EXPECT_TRUE(r.exited) << label;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.out, kNoDisplay) << label;
      EXPECT_EQ(r.err, "dweaver: the X display did not answer within 5 seconds (DISPLAY is \"" +
                           inv.displayName + "\"); --batch needs none\n")
          << label;
      EXPECT_FALSE(file_exists(dir + "/o.bmp")) << label;
   }
}

TEST_F(EndToEnd, TheLibraryConfigurationIsReadOnlyOnTheDisplayAndOnlyWhenSane)
{
   const std::string home = dir + "/home";
   const std::string spin = "printf '\\375\\246\\271\\253\\263\\213'";  // loops the library's reader
   const std::string dga = "printf '[graphics]\\ngfx_card = DGA2\\n'";  // a driver Xvfb lacks
   shell("mkdir -p '" + dir + "/plain' && printf '[system]\\n' > '" + dir + "/plain/allegro.cfg'");
   const struct {
      std::string make;     // shell command run in the home directory
      std::string ignored;  // the file the display run says it ignores
      std::string why;
      bool driverAsked;     // the display run finds the DGA2 setting
      bool allegroDir;      // ALLEGRO names a directory with a plain allegro.cfg
   } cases[] = {
      {spin + " > .allegrorc", ".allegrorc", "not a text file", false, false},
      {"truncate -s 1500M .allegrorc", ".allegrorc", "larger than 64 KiB", false, false},
      {"mkfifo .allegrorc", ".allegrorc", "not a regular file", false, false},
      // A language setting names a translation file, which is not read.
      {"printf '[system]\\nlanguage = xx\\n' > .allegrorc && " + spin + " > xxtext.cfg", "", "", false,
       false},
      {dga + " > .allegrorc", "", "", true, false},
      // The library's order: allegro.cfg first, and .allegrorc is then not looked at ...
      {dga + " > allegro.cfg && " + spin + " > .allegrorc", "", "", true, false},
      // ... and the directory ALLEGRO names before the home directory.
      {dga + " > .allegrorc", "", "", false, true},
   };
   Invocation inv;
   inv.cwd = dir;
   inv.display = false;
   inv.args = {"--batch", "depth.bmp", "reference.bmp", "1"};
   ASSERT_EQ(run_binary(inv).status, 0);
   for (const auto &c : cases) {
      shell("rm -rf '" + home + "' && mkdir '" + home + "'");
      ASSERT_EQ(shell("cd '" + home + "' && " + c.make), 0) << c.make;
      inv.env = {"HOME=" + home};
      if (c.allegroDir)
         inv.env.push_back("ALLEGRO=" + dir + "/plain");
      inv.timeoutSeconds = 20;

      inv.display = false;
      inv.args = {"--batch", "depth.bmp", "batch.bmp", "1"};
      RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << c.make << ": " << r.out << r.err;
      EXPECT_EQ(r.err, "") << c.make;
      EXPECT_TRUE(read_file(dir + "/batch.bmp") == read_file(dir + "/reference.bmp")) << c.make;

      inv.display = true;
      inv.args = {"depth.bmp", "shown.bmp", "1"};
      inv.waitFile = dir + "/shown.bmp";
      remove(inv.waitFile.c_str());
      r = run_binary(inv);
      if (c.driverAsked) {
         EXPECT_EQ(r.status, 1) << c.make;
         EXPECT_EQ(r.out, kNoDisplay) << c.make;
         EXPECT_EQ(r.err.rfind("dweaver: the display could not be set", 0), 0u) << c.make << ": " << r.err;
      } else {
         EXPECT_EQ(r.status, 0) << c.make << ": " << r.out << r.err;
         EXPECT_TRUE(r.waited) << c.make;
         EXPECT_EQ(r.err, c.ignored.empty() ? ""
                                            : "dweaver: " + home + "/" + c.ignored +
                                                  ": ignored as the library's configuration: " +
                                                  c.why + "\n")
             << c.make;
      }
   }
   shell("rm -rf '" + home + "'");
}

// ---- the picture decoder ----------------------------------------------------

TEST_F(EndToEnd, TheDecoderMarkerInAUsersEnvironmentIsIgnored)
{
   // The marker alone, and one shaped as the program's own but naming
   // descriptors this process does not hold.
   Invocation plain;
   plain.cwd = dir;
   plain.display = false;
   plain.args = {"--help"};
   const RunResult help = run_binary(plain);
   plain.args = {"--batch", "depth.bmp", "plain.bmp", "7"};
   ASSERT_EQ(run_binary(plain).status, 0);
   for (const std::string &marker :
        std::vector<std::string>{"1", "1:2:3:4", std::to_string(getpid()) + ":1:1:1"}) {
      Invocation inv = plain;
      inv.env = {"DWEAVER_DECODE=" + marker};
      inv.args = {"--help"};
      RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << marker;
      EXPECT_EQ(r.out, help.out) << marker;
      inv.args = {"--batch", "depth.bmp", "marked.bmp", "7"};
      r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << marker << ": " << r.err;
      EXPECT_TRUE(read_file(dir + "/marked.bmp") == read_file(dir + "/plain.bmp")) << marker;
   }
}

// The state letter /proc gives `pid` ('\0' once it is gone), and whether its
// system-call filter is in place.
char process_state(pid_t pid, bool *filtered)
{
   const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
   const size_t state = status.find("State:\t");
   if (state == std::string::npos)
      return '\0';
   *filtered = status.find("Seccomp:\t2") != std::string::npos;
   return status[state + 7];
}

TEST_F(EndToEnd, TheDecoderEndsWithTheProgramThatStartedIt)
{
   // A picture large enough that its decoder is still at work when caught,
   // which is then stopped: only its parent's end can end it.
   ASSERT_EQ(system(("pbmmake -white 4000 4000 | pnmtopng > '" + dir + "/big.png'").c_str()), 0);
   const std::string binary = DWEAVER_BINARY;
   const std::string in = dir + "/big.png", out = dir + "/big-out.png";
   char *argv[] = {const_cast<char *>(binary.c_str()), const_cast<char *>("--batch"),
                   const_cast<char *>(in.c_str()), const_cast<char *>(out.c_str()),
                   const_cast<char *>("1"), nullptr};
   pid_t parent = 0;
   ASSERT_EQ(posix_spawn(&parent, binary.c_str(), nullptr, nullptr, argv, environ), 0);
   const std::string children =
       "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
   pid_t decoder = 0;
   bool filtered = false;
   const auto start = std::chrono::steady_clock::now();
   while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      if (!decoder)
         decoder = atoi(read_file(children).c_str());
      if (decoder && process_state(decoder, &filtered) != '\0' && filtered)
         break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
   ASSERT_TRUE(decoder && filtered) << "the decoder was not seen at work";
   kill(decoder, SIGSTOP);
   kill(parent, SIGKILL);
   int status;
   waitpid(parent, &status, 0);

   // Gone, or a zombie waiting for whoever reaps orphans.
   char state = 'T';
   const auto killed = std::chrono::steady_clock::now();
   while (std::chrono::steady_clock::now() - killed < std::chrono::seconds(3)) {
      state = process_state(decoder, &filtered);
      if (state == '\0' || state == 'Z')
         break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   EXPECT_TRUE(state == '\0' || state == 'Z') << "the decoder is still there, state " << state;
   if (state != '\0' && state != 'Z')
      kill(decoder, SIGKILL);
   EXPECT_FALSE(file_exists(out));
}

}  // namespace
