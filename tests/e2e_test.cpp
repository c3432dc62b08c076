// The real binary, run as a user runs it: pictures in, a key pressed on its
// window, the file out, the exit status. Expected stereograms come from a
// small model of the copy rule written here, not from the program's code.
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/bytes.h"
#include "tests/e2e_support.h"
#include "tests/linked_model.h"
#include "tests/test_files.h"


namespace {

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

// The view as the program leaves it on a 640 x 480 screen that started at 0
// (or on a surface of another size: a batch run's is the whole stereogram).
Indexed model(const Indexed &depth, int columns, int rows, const Mode &mode, int screenW = 640, int screenH = 480)
{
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
      dir = temp.path;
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
   void TearDown() override { stop_faulty_display(); }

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

   // A run without a display, in the test's folder.
   RunResult run_batch(std::vector<std::string> args)
   {
      Invocation inv;
      inv.args = std::move(args);
      inv.display = false;
      inv.cwd = dir;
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

   TempDir temp;  // removed with its contents at the end of the test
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

// A batch run large enough to be built on several threads, each a band of
// rows whose dots start where one pass from the top would have them, and
// one large enough to be written in several pieces (4 MiB of rows each, the
// bottom rows first, one built while the one before is written): the same pixels as the model's, whatever --jobs says.
TEST_F(EndToEnd, BatchRowsOnSeveralThreadsAreThoseOfOnePass)
{
   Mode pattern;
   pattern.pattern = true;
   pattern.repeat = &tile;
   const struct {
      int w, h;
      std::vector<std::string> jobs;
   } sizes[] = {{1201, 700, {"", "1", "2", "7"}}, {3001, 3000, {""}}};
   for (const auto &size : sizes) {
      const Indexed big = depth_fixture(size.w, size.h);
      write_picture(dir + "/big.bmp", big, depthPalette);
      const int sw = big.w / 12;
      for (const std::string &jobs : size.jobs)
         for (const bool withPattern : {false, true}) {
            std::vector<std::string> args = {"--batch", "big.bmp", "out.bmp", withPattern ? "tile.bmp" : "42"};
            if (!jobs.empty())
               args.insert(args.end(), {"--jobs", jobs});
            const std::string label = std::to_string(size.w) + " x " + std::to_string(size.h) + " --jobs " + jobs +
                                      (withPattern ? " with a pattern" : " with dots");
            remove((dir + "/out.bmp").c_str());
            const RunResult r = run_batch(args);
            ASSERT_EQ(r.status, 0) << label << ": " << r.err;
            const Indexed got =
                to_indices(read_with_netpbm(dir + "/out.bmp"), withPattern ? tilePalette : depthPalette);
            expect_same_picture(got, model(big, 12, 6, withPattern ? pattern : seeded(42), big.w + sw, big.h),
                                label);
         }
   }
}

// The linked method's rows on several threads: the same file and the same
// note of the links a texture cut, whatever --jobs says, as one thread
// (which the linked tests hold to their model) makes them.
TEST_F(EndToEnd, LinkedRowsOnSeveralThreadsAreThoseOfOneThread)
{
   write_picture(dir + "/big.bmp", depth_fixture(301, 200), depthPalette);
   ASSERT_EQ(shell("cd '" + dir + "' && ppmmake rgb:30/c0/60 7 5 > a.ppm && ppmmake rgb:f0/10/10 6 5 > b.ppm && "
                   "pnmcat -lr a.ppm b.ppm 2>/dev/null | pnmtile 301 200 | ppmtobmp > texture.bmp 2>/dev/null"),
             0);
   for (const std::vector<std::string> &extra :
        {std::vector<std::string>{"7"}, {"tile.bmp"}, {"--texture", "texture.bmp", "--true-colour"},
         {"--oversample", "3", "--true-colour", "--start", "right", "7"}, {"--tileable", "--columns", "7", "7"}}) {
      std::string one, oneErr;
      for (const std::string jobs : {"1", "2", "7", ""}) {
         std::vector<std::string> args = {"--batch", "--linked", "big.bmp", "out.bmp"};
         args.insert(args.end(), extra.begin(), extra.end());
         if (!jobs.empty())
            args.insert(args.end(), {"--jobs", jobs});
         const std::string label = extra[0] + " --jobs " + jobs;
         remove((dir + "/out.bmp").c_str());
         const RunResult r = run_batch(args);
         ASSERT_EQ(r.status, 0) << label << ": " << r.err;
         const std::string got = read_file(dir + "/out.bmp");
         if (jobs == "1") {
            one = got;
            oneErr = r.err;
            continue;
         }
         EXPECT_TRUE(got == one) << label << ": another picture than one thread's";
         EXPECT_EQ(r.err, oneErr) << label;
      }
      if (extra[0] == "--texture") {
         EXPECT_NE(oneErr.find("the texture cut "), std::string::npos) << oneErr;
      }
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
      {UserAction::KillClient, {"depth.bmp", "c.bmp", "missing.pcx"}, 1},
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

// The keyboard is started with an empty compose table: each key still ends
// the wait; a dead key, as before, waits for the key it goes with, and the
// compose key now takes one key after it, the user's own XCOMPOSEFILE
// changing nothing. The dead key and the compose key are given keys of
// their own first, as on a keyboard that has them: xdotool would bind them
// only for the moment of the press, which a program slow to read the
// changed keymap sees as a key with no symbol.
TEST_F(EndToEnd, EveryKeyEndsTheWait)
{
   const std::vector<std::string> keys = {"Escape", "a",           "Q",          "space", "Return",
                                          "F1",     "dead_acute e", "Multi_key a"};
   ASSERT_EQ(shell("DISPLAY=" + test_display() + " " + BIND_KEYS_TOOL + " dead_acute Multi_key"), 0);
   for (const std::string &key : keys)
      for (const bool ownCompose : {false, true}) {
         Invocation inv;
         inv.args = {"depth.bmp", "key.bmp", "1"};
         inv.cwd = dir;
         inv.waitFile = dir + "/key.bmp";
         inv.key = key;
         inv.timeoutSeconds = 10;
         if (ownCompose)
            inv.env = {"XCOMPOSEFILE=/usr/share/X11/locale/en_US.UTF-8/Compose"};
         unlink((dir + "/key.bmp").c_str());
         const RunResult r = run_binary(inv);
         EXPECT_TRUE(r.exited && r.waited) << key;
         EXPECT_EQ(r.status, 0) << key << ": " << r.out << r.err;
         EXPECT_LT(r.seconds, 8) << key;
      }
}

// ---- failures -----------------------------------------------------------------

TEST_F(EndToEnd, FailuresGiveTheirMessageAndStatus)
{
   // A library configuration that asks for a driver Xvfb cannot give.
   shell("mkdir -p '" + dir + "/cfg' && printf '[graphics]\\ngfx_card = DGA2\\n' > '" + dir +
         "/cfg/allegro.cfg'");
   // A directory and a link loop where the stereogram should go; the depth
   // picture by other names.
   shell("cd '" + dir + "' && mkdir folder.bmp && ln -s loop.bmp loop.bmp && ln depth.bmp hard.bmp && "
         "ln -s depth.bmp soft.bmp");
   const std::string depthBytes = read_file(dir + "/depth.bmp"), tileBytes = read_file(dir + "/tile.bmp");
   const struct {
      std::vector<std::string> args;
      bool display;
      std::vector<std::string> env;
      std::string out;
      int status;
      bool waits;
      std::string errorStart;  // how a line of the reason on standard error begins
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
      // Outputs that cannot be written are refused before the display opens.
      {{"depth.bmp", "o.gif"}, true, {}, "Error writing file o.gif\n", 1, false,
       "dweaver: o.gif: pictures can only be written as .bmp, .pcx, .tga, .png, .pgm, .ppm, .pam or .pnm; "
       "use --frames to write an animation"},
      {{"depth.bmp", "o%02d.png"}, true, {}, "Error writing file o%02d.png\n", 1, false,
       "dweaver: o%02d.png: a numbered name is for the frames of an animation; use --frames to write an "
       "animation"},
      {{"depth.bmp", "o.lbm"}, true, {}, "Error writing file o.lbm\n", 1, false, "dweaver: o.lbm: "},
      {{"depth.bmp", "o.png", "--format", "lbm"}, true, {}, "Error writing file o.png\n", 1, false,
       "dweaver: o.png: pictures can only be written as "},
      {{"depth.bmp", "nodir/o.bmp"}, true, {}, "Error writing file nodir/o.bmp\n", 1, false,
       "dweaver: nodir/o.bmp: cannot create a file there: No such file or directory"},
      {{"", "o.bmp"}, true, {}, "Error opening file \n", 1, true,
       "dweaver: : the file cannot be opened: No such file or directory"},
      {{"depth.bmp", ""}, true, {}, "Error writing file \n", 1, false,
       "dweaver: : pictures can only be written as .bmp, .pcx, .tga, .png, .pgm, .ppm, .pam or .pnm"},
      {{"depth.bmp", "o.bmp", "--linked", "--depth=16"}, true, {},
       "Error: --depth does not go with --linked, which scales depth values 0..255 itself\n", 1,
       false, ""},
      {{"depth.bmp", "o.bmp", "--linked", "--field=0.95"}, true, {},
       "Error: --field needs a number from 0.1 to 0.9, not \"0.95\"\n", 1, false, ""},
      {{"depth.bmp", "o.bmp", "--linked", "--field=0.05"}, true, {},
       "Error: --field needs a number from 0.1 to 0.9, not \"0.05\"\n", 1, false, ""},
      {{"depth.bmp", "o.bmp", "--field=0.5"}, true, {}, "Error: --field goes only with --linked\n", 1,
       false, ""},
      {{"depth.bmp", "o.bmp", "1", "62", "--linked"}, true, {},
       "Error: with --linked, (Columns) and (Rows) must not exceed the depth picture's width and "
       "height (62 columns on a picture 61 pixels wide)\n",
       1, true, ""},
      {{"depth.bmp", "o.bmp", "1", "1", "34", "--linked"}, true, {},
       "Error: with --linked, (Columns) and (Rows) must not exceed the depth picture's width and "
       "height (34 rows on a picture 33 pixels high)\n",
       1, true, ""},
      {{"depth.bmp", "folder.bmp"}, true, {}, "Error writing file folder.bmp\n", 1, false,
       "dweaver: folder.bmp: the write failed: Is a directory"},
      {{"depth.bmp", "loop.bmp"}, true, {}, "Error writing file loop.bmp\n", 1, false,
       "dweaver: loop.bmp: the write failed: Too many levels of symbolic links"},
      // Refused before anything is read, and waited on as a refusal of
      // frames is.
      {{"depth.bmp", "depth.bmp"}, true, {},
       "Error: the output depth.bmp is the depth picture, which it would replace\n", 1, true, ""},
      {{"depth.bmp", "hard.bmp", "7"}, true, {},
       "Error: the output hard.bmp is the depth picture, which it would replace\n", 1, true, ""},
      {{"soft.bmp", "./depth.bmp"}, true, {},
       "Error: the output ./depth.bmp is the depth picture, which it would replace\n", 1, true, ""},
      {{"depth.bmp", "tile.bmp", "tile.bmp"}, true, {},
       "Error: the output tile.bmp is the repeated picture, which it would replace\n", 1, true, ""},
      // No memory for the view the stereogram is built in: waited on, as
      // every failure once the display is up. A batch run of the copy
      // method builds no view for a BMP (its rows go straight into the
      // file's), but one with guides does.
      {{"depth.bmp", "o.bmp"}, true, preloading(NO_SUB_BITMAP),
       "Error: not enough memory for a 66 x 33 picture\n", 1, true, "", false},
      {{"depth.bmp", "o.bmp", "--guides"}, true, preloading(NO_SUB_BITMAP),
       "Error: not enough memory for a 66 x 39 picture\n", 1, true, ""},
      {{"depth.bmp", "o.bmp", "5", "--linked", "--guides"}, true, preloading(NO_SUB_BITMAP),
       "Error: not enough memory for a 61 x 39 picture\n", 1, true, ""},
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
            EXPECT_NE(("\n" + r.err).find("\n" + c.errorStart), std::string::npos)
                << label << ": " << r.err;
         }
         EXPECT_LT(r.seconds, 20) << label;
      }
      // Nothing is written by a failed run.
      for (const char *name : {"o.bmp", "o.gif", "o.lbm", "OUT.BMP"})
         EXPECT_FALSE(file_exists(dir + "/" + name)) << name << " after " << c.args[0];
   }
   EXPECT_EQ(shell("ls -A '" + dir + "' | grep -q '^\\.dweaver'"), 1) << "a temporary file is left";
   EXPECT_TRUE(read_file(dir + "/depth.bmp") == depthBytes) << "the depth picture was replaced";
   EXPECT_TRUE(read_file(dir + "/tile.bmp") == tileBytes) << "the repeated picture was replaced";
   EXPECT_EQ(shell("cd '" + dir + "' && [ -d folder.bmp ] && [ -L loop.bmp ] && [ -z \"$(ls -A folder.bmp)\" ]"), 0);
}

// ---- where the stereogram goes ------------------------------------------------

TEST_F(EndToEnd, AFifoIsWrittenInPlace)
{
   const std::string fifo = dir + "/out.bmp";
   ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
   const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   ASSERT_GE(readEnd, 0);
   Collector reader(readEnd);
   Invocation inv;
   inv.args = {"--batch", "depth.bmp", "out.bmp", "7"};
   inv.display = false;
   inv.cwd = dir;
   const RunResult r = run_binary(inv);
   const std::vector<uint8_t> bytes = reader.finish();
   close(readEnd);
   EXPECT_EQ(r.status, 0) << r.out << r.err;
   struct stat st;
   ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
   EXPECT_TRUE(S_ISFIFO(st.st_mode));
   write_bytes(dir + "/copy.bmp", bytes);
   expect_same_picture(to_indices(read_with_netpbm(dir + "/copy.bmp"), depthPalette),
                       model(depth, 12, 6, seeded(7)), "through the FIFO");
}

// A run ended by a signal while it writes removes its temporary file first,
// leaves the old picture, and ends as that signal ends a process: any
// signal whose default ends a process, the faults and the real-time ones
// among them. A signal ignored from the start stays ignored, and a write
// past the file-size limit is a failed write like any other.
TEST_F(EndToEnd, SignalsDuringTheWriteLeaveNoTemporaryFile)
{
   // Large enough that the write lasts a while.
   ASSERT_EQ(shell("cd '" + dir + "' && pgmramp -lr 4096 4096 | pamfunc -divisor 32 | " +
                   "ppmtobmp > big.bmp 2>/dev/null"),
             0);
   const std::string old = "the old picture";
   struct Case {
      int signal;
      std::vector<int> ignored;
      bool ends;  // killed by the signal; otherwise the run completes
      bool bothFormats;  // otherwise the PNG alone, written through a thread of its own
   };
   std::vector<Case> cases = {
      {SIGINT, {}, true, true},   {SIGTERM, {}, true, true},         {SIGHUP, {}, true, true},
      {SIGQUIT, {}, true, true},  {SIGPIPE, {}, true, true},         {SIGHUP, {SIGHUP}, false, true},
      {SIGXFSZ, {}, false, true}, {SIGALRM, {SIGALRM}, false, false},
   };
   for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
                         SIGSYS, SIGTRAP, SIGABRT, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGSTKFLT,
                         SIGRTMIN, SIGRTMAX})
      cases.push_back({sig, {}, true, false});
   for (const std::string ext : {"png", "bmp"}) {
      const std::string out = "out." + ext;
      for (const auto &c : cases) {
         if (ext != "png" && !c.bothFormats)
            continue;
         const std::string label = out + " signal " + std::to_string(c.signal) +
                                   (c.ignored.empty() ? "" : " ignored");
         write_text(dir + "/" + out, old);
         Invocation inv;
         inv.args = {"--batch", "big.bmp", out, "1"};
         inv.display = false;
         inv.cwd = dir;
         inv.signalAtTemporary = c.signal;
         inv.ignoredSignals = c.ignored;
         const RunResult r = run_binary(inv);
         EXPECT_TRUE(r.signalled) << label << ": no temporary file was seen";
         if (c.ends) {
            EXPECT_FALSE(r.exited) << label;
            EXPECT_EQ(r.signal, c.signal) << label;
            EXPECT_EQ(read_file(dir + "/" + out), old) << label;
         } else {
            EXPECT_EQ(r.status, 0) << label << ": " << r.out << r.err;
            const std::string written = read_file(dir + "/" + out);
            if (ext == "png") {
               EXPECT_EQ(written.substr(0, 8), "\x89PNG\r\n\x1a\n") << label;
            } else {
               // 4096 + 341 columns, each row padded to 4 bytes.
               EXPECT_EQ(written.substr(0, 2), "BM") << label;
               EXPECT_EQ(written.size(), 54u + 256 * 4 + 4440 * 4096) << label;
            }
         }
         EXPECT_EQ(temporary_files(dir), std::vector<std::string>{}) << label;
         shell("rm -f '" + dir + "'/.dweaver-*");
      }

      // The limit met in the first piece of a BMP's rows, and in a later
      // one while the next is built.
      for (const long limit : {100L << 10, 6L << 20}) {
         if (ext == "png" && limit > (100L << 10))
            continue;
         write_text(dir + "/" + out, old);
         Invocation inv;
         inv.args = {"--batch", "big.bmp", out, "1"};
         inv.display = false;
         inv.cwd = dir;
         inv.fileSizeLimit = limit;
         const RunResult r = run_binary(inv);
         EXPECT_TRUE(r.exited) << out;
         EXPECT_EQ(r.status, 1) << out;
         EXPECT_EQ(r.out, "Error writing file " + out + "\n");
         EXPECT_EQ(r.err, "dweaver: " + out + ": the write failed: File too large\n");
         EXPECT_EQ(read_file(dir + "/" + out), old) << out;
         EXPECT_EQ(temporary_files(dir), std::vector<std::string>{}) << out;
      }
   }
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
      for (const char *name : {"--batch", "--pattern", "--seed", "--depth", "--invert", "--linked", "--field", "--guides",
                               "--cross-eyed", "--help", "--version"})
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
      inv.args = {"depth.bmp", "o.bmp", "1", "4"};  // a strip wide enough for no warning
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

// A display lost while the file is being written (each fsync made to last
// five seconds) ends the run with its reason, and the temporary file goes
// with it; the old picture stays.
TEST_F(EndToEnd, ADisplayLostDuringTheWriteLeavesNoTemporaryFile)
{
   write_text(dir + "/o.png", "the old picture");
   Invocation inv;
   inv.cwd = dir;
   inv.args = {"depth.bmp", "o.png", "1", "4"};
   inv.env = preloading(SLOW_FSYNC);
   inv.displayName = start_faulty_display(DisplayFault::Cut, -1, 1500);
   inv.action = UserAction::Nothing;
   const RunResult r = run_binary(inv);
   stop_faulty_display();
   EXPECT_EQ(r.err, "dweaver: the connection to the display was lost\n");
   EXPECT_EQ(r.status, 1);
   EXPECT_LT(r.seconds, 5) << "the run did not end when the display went";
   EXPECT_EQ(read_file(dir + "/o.png"), "the old picture");
   EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
}

// A signal ignored from the start stays ignored on a display too, though
// the library sets handlers of its own as it starts: Ctrl-C in a background
// job's terminal, during the write (the first fsync made to last a second),
// changes nothing.
TEST_F(EndToEnd, ASignalIgnoredFromTheStartStaysIgnoredOnTheDisplay)
{
   for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      remove((dir + "/o.png").c_str());
      Invocation inv;
      inv.cwd = dir;
      inv.args = {"depth.bmp", "o.png", "1", "4"};
      inv.env = preloading(SLOW_FSYNC);
      inv.env.push_back("SLOW_FSYNC_SECONDS=1");
      inv.ignoredSignals = {sig};
      inv.signalAtTemporary = sig;
      inv.waitFile = dir + "/o.png";
      const RunResult r = run_binary(inv);
      EXPECT_TRUE(r.signalled) << sig << ": no temporary file was seen";
      EXPECT_TRUE(r.exited) << sig << ": ended by signal " << r.signal;
      EXPECT_EQ(r.status, 0) << sig << ": " << r.out << r.err;
      EXPECT_EQ(r.out, "") << sig;
      EXPECT_TRUE(r.waited) << sig;
      EXPECT_EQ(read_file(dir + "/o.png").substr(0, 4), "\x89PNG") << sig;
      EXPECT_EQ(temporary_files(dir), std::vector<std::string>{}) << sig;
   }
}

// Ctrl-C or kill while a display run waits for its key ends it by that
// signal, promptly, every time: the library's own handler, which shuts the
// display down from inside the signal, could abort or hang.
TEST_F(EndToEnd, ASignalWhileTheDisplayWaitsEndsTheRunByThatSignal)
{
   for (const int sig : {SIGTERM, SIGINT})
      for (int attempt = 0; attempt < 5; attempt++) {
         remove((dir + "/o.bmp").c_str());
         Invocation inv;
         inv.cwd = dir;
         inv.args = {"depth.bmp", "o.bmp", "1", "4"};
         inv.waitFile = dir + "/o.bmp";
         inv.signalWhenWaiting = sig;
         inv.timeoutSeconds = 10;
         const RunResult r = run_binary(inv);
         EXPECT_TRUE(r.waited) << sig;
         EXPECT_FALSE(r.exited) << sig << ": status " << r.status;
         EXPECT_EQ(r.signal, sig) << sig;
         EXPECT_LT(r.seconds, 5) << sig;
         EXPECT_TRUE(file_exists(dir + "/o.bmp")) << sig;
      }
}

// While the library waits on a display that does not answer, Ctrl-C or
// kill ends the run at once by that signal, and one ignored from the start
// stays ignored until the start-up gives up.
TEST_F(EndToEnd, ASignalWhileTheDisplayStartsEndsTheRunByThatSignal)
{
   for (const int sig : {SIGINT, SIGTERM, SIGQUIT}) {
      Invocation inv;
      inv.cwd = dir;
      inv.args = {"depth.bmp", "o.bmp", "1", "4"};
      inv.displayName = start_faulty_display(DisplayFault::Stall, 0, -1);
      inv.action = UserAction::Nothing;
      inv.lateSignal = sig;
      inv.lateSignalMs = 1000;
      const RunResult r = run_binary(inv);
      stop_faulty_display();
      EXPECT_FALSE(r.exited) << sig << ": status " << r.status;
      EXPECT_EQ(r.signal, sig) << sig;
      EXPECT_LT(r.seconds, 4) << sig;
   }
   Invocation inv;
   inv.cwd = dir;
   inv.args = {"depth.bmp", "o.bmp", "1", "4"};
   inv.displayName = start_faulty_display(DisplayFault::Stall, 0, -1);
   inv.action = UserAction::Nothing;
   inv.ignoredSignals = {SIGINT};
   inv.lateSignal = SIGINT;
   inv.lateSignalMs = 1000;
   const RunResult r = run_binary(inv);
   stop_faulty_display();
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, kNoDisplay);
}

// Something that answers as no X server does, and then waits: the library
// waits for the rest of a reply that never comes, and the reason says what
// answered rather than that nothing did.
TEST_F(EndToEnd, ADisplayThatAnswersGarbageIsSaidToBeNoXServer)
{
   Invocation inv;
   inv.cwd = dir;
   inv.args = {"depth.bmp", "o.bmp", "1", "4"};
   inv.displayName = start_faulty_display(DisplayFault::Garbage, -1, -1);
   inv.action = UserAction::Nothing;
   const RunResult r = run_binary(inv);
   stop_faulty_display();
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, kNoDisplay);
   EXPECT_EQ(r.err, "dweaver: the X display answered, but not as an X server does (DISPLAY is \"" +
                        inv.displayName + "\"); --batch needs none\n");
   EXPECT_FALSE(file_exists(dir + "/o.bmp"));
}

TEST_F(EndToEnd, ASilentDisplayEndsTheStartUpAfterFiveSeconds)
{
   // Silent from the start, inside its reply to the connection, and while
   // the library sets the display up (Xvfb's reply to the connection is
   // under 10 kB, the start some 27 kB; by time, a start quicker than the
   // stall would get past it).
   const struct {
      long bytes;
      int ms;
   } stalls[] = {{0, -1}, {100, -1}, {15000, -1}};
   for (const auto &stall : stalls) {
      Invocation inv;
      inv.cwd = dir;
      inv.args = {"depth.bmp", "o.bmp", "1", "4"};  // a strip wide enough for no warning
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
   inv.args = {"--batch", "depth.bmp", "reference.bmp", "1", "4"};
   ASSERT_EQ(run_binary(inv).status, 0);
   for (const auto &c : cases) {
      shell("rm -rf '" + home + "' && mkdir '" + home + "'");
      ASSERT_EQ(shell("cd '" + home + "' && " + c.make), 0) << c.make;
      inv.env = {"HOME=" + home};
      if (c.allegroDir)
         inv.env.push_back("ALLEGRO=" + dir + "/plain");
      inv.timeoutSeconds = 20;

      inv.display = false;
      inv.args = {"--batch", "depth.bmp", "batch.bmp", "1", "4"};
      RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << c.make << ": " << r.out << r.err;
      EXPECT_EQ(r.err, "") << c.make;
      EXPECT_TRUE(read_file(dir + "/batch.bmp") == read_file(dir + "/reference.bmp")) << c.make;

      inv.display = true;
      inv.args = {"depth.bmp", "shown.bmp", "1", "4"};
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
      // Passing a file over is not worth a word to a quiet run.
      if (!c.ignored.empty() && c.why == "not a text file") {
         inv.args = {"--quiet", "depth.bmp", "quiet.bmp", "1", "4"};
         inv.waitFile = dir + "/quiet.bmp";
         r = run_binary(inv);
         EXPECT_EQ(r.status, 0) << c.make << ": " << r.out << r.err;
         EXPECT_EQ(r.err, "") << c.make;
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

// The program at work on a picture large enough that its decoder is still
// at work when caught, started with `ignored` ignored; the decoder's pid is
// 0 when it was not seen under its filter.
struct AtWork {
   pid_t parent = 0;
   pid_t decoder = 0;
   std::string out;
};

AtWork start_on_a_big_picture(const std::string &dir, const std::vector<int> &ignored = {})
{
   AtWork work;
   if (!file_exists(dir + "/big.png") &&
       system(("pbmmake -white 4000 4000 | pnmtopng > '" + dir + "/big.png'").c_str()) != 0)
      return work;
   work.out = dir + "/big-out.png";
   Invocation inv = batch_invocation({"--batch", dir + "/big.png", work.out, "1"}, dir);
   inv.ignoredSignals = ignored;
   work.parent = start_binary(inv, -1, -1);
   if (work.parent == 0)
      return work;
   const std::string children =
       "/proc/" + std::to_string(work.parent) + "/task/" + std::to_string(work.parent) + "/children";
   pid_t decoder = 0;
   bool filtered = false;
   const auto start = std::chrono::steady_clock::now();
   while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      if (!decoder)
         decoder = atoi(read_file(children).c_str());
      if (decoder && process_state(decoder, &filtered) != '\0' && filtered) {
         work.decoder = decoder;
         break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
   return work;
}

TEST_F(EndToEnd, TheDecoderEndsWithTheProgramThatStartedIt)
{
   // The decoder is stopped once caught: only its parent's end can end it.
   const AtWork work = start_on_a_big_picture(dir);
   ASSERT_TRUE(work.decoder) << "the decoder was not seen at work";
   const pid_t decoder = work.decoder;
   kill(decoder, SIGSTOP);
   kill(work.parent, SIGKILL);
   int status;
   waitpid(work.parent, &status, 0);

   // Gone, or a zombie waiting for whoever reaps orphans.
   bool filtered = false;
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
   EXPECT_FALSE(file_exists(work.out));
}

// A run under nohup, or in a background job, ignores the hang-up or the
// Ctrl-C sent to its whole group while the picture is read: the decoder
// ignores them as the program does, and the run ends as if none came.
TEST_F(EndToEnd, ASignalIgnoredFromTheStartIsIgnoredWhileThePictureIsRead)
{
   for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
      remove((dir + "/big-out.png").c_str());
      const AtWork work = start_on_a_big_picture(dir, {sig});
      ASSERT_TRUE(work.decoder) << sig << ": the decoder was not seen at work";
      // Held still while the signal arrives, so it meets the decoder at work.
      kill(work.decoder, SIGSTOP);
      kill(work.decoder, sig);
      kill(work.parent, sig);
      kill(work.decoder, SIGCONT);
      int status = 0;
      waitpid(work.parent, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << ": status " << status;
      EXPECT_TRUE(file_exists(work.out)) << sig;
   }
}

// ---- depth pictures whose palette is all grey ------------------------------

// The stereogram of a paletted file equals, byte for byte, that of a
// greyscale PNG of the levels netpbm reads from the same file when every
// palette entry is grey, and that of the library's own reading of its
// indices and palette when one entry is not.
TEST_F(EndToEnd, AllGreyPaletteDepthPicturesGiveTheGreyLevelsTheirFileStores)
{
   const int w = 61, h = 33;
   std::string pgm = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
   // One colour entry in place of level 63, so the colour count stays even.
   std::string colour = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
   std::string two = pgm;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         const int level = (x * 5 + y * 3) % 64;  // all 64 levels 0..63
         pgm += static_cast<char>(level);
         two += static_cast<char>((x - 30) * (x - 30) + (y - 16) * (y - 16) < 100 ? 7 : 0);
         for (int c = 0; c < 3; c++)
            colour += static_cast<char>(level == 63 ? (c == 0 ? 200 : 0) : level);
      }
   write_text(dir + "/levels.pgm", pgm);
   write_text(dir + "/two.pgm", two);
   write_text(dir + "/colour.ppm", colour);
   std::string ramp = "P6 64 1 255\n", shuffled = ramp;
   for (int i = 0; i < 64; i++) {
      ramp += std::string(3, static_cast<char>(i));
      shuffled += std::string(3, static_cast<char>((i * 37 + 11) % 64));
   }
   write_text(dir + "/ramp.ppm", ramp);
   write_text(dir + "/shuffled.ppm", shuffled);

   const struct {
      std::string make;  // shell command in the test directory
      std::string file;
      bool grey;         // every entry grey: the grey-level rule
      bool identity;     // entry i is (i, i, i): indices are the levels
   } cases[] = {
      {"convert levels.pgm +dither -colors 64 -compress none BMP3:ramp.bmp", "ramp.bmp", true, true},
      {"ppmtobmp -bpp 8 levels.pgm > reordered.bmp", "reordered.bmp", true, false},
      {"pgmtopbm -threshold -value 0.5 two.pgm | ppmtobmp > two.bmp", "two.bmp", true, false},
      {"ppmtobmp -bpp 8 colour.ppm > colour.bmp", "colour.bmp", false, false},
      {"ppmtopcx -8bit levels.pgm > reordered.pcx", "reordered.pcx", true, false},
      {"ppmtopcx -8bit colour.ppm > colour.pcx", "colour.pcx", false, false},
      {"pgmtoppm white levels.pgm | ppmtotga -cmap > reordered.tga", "reordered.tga", true, false},
      {"ppmtotga -cmap colour.ppm > colour.tga", "colour.tga", false, false},
      {"pgmtoppm white levels.pgm | ppmtoilbm -maxplanes 8 > reordered.lbm", "reordered.lbm", true,
       false},
      {"ppmtoilbm -maxplanes 8 colour.ppm > colour.lbm", "colour.lbm", false, false},
      {"pnmtopng -palette=ramp.ppm levels.pgm > ramp.png", "ramp.png", true, true},
      {"pnmtopng -palette=shuffled.ppm levels.pgm > reordered.png", "reordered.png", true, false},
      {"pnmtopng two.pgm > two.png", "two.png", true, false},
      {"pnmtopng colour.ppm > colour.png", "colour.png", false, false},
   };
   Invocation inv;
   inv.display = false;
   inv.cwd = dir;
   for (const auto &c : cases) {
      ASSERT_EQ(shell("cd '" + dir + "' && " + c.make + " 2>/dev/null"), 0) << c.make;
      const std::string made = read_file(dir + "/" + c.file);
      if (c.file.find(".png") != std::string::npos) {
         ASSERT_GT(made.size(), 26u);
         ASSERT_EQ(made[25], 3) << c.file << " was made without a palette";
      }

      // The library's own reading: indices and palette.
      PALETTE filePalette;
      const int conversion = get_color_conversion();
      set_color_conversion(COLORCONV_NONE);
      BITMAP *indices = load_bitmap((dir + "/" + c.file).c_str(), filePalette);
      set_color_conversion(conversion);
      ASSERT_NE(indices, nullptr) << c.file;
      ASSERT_EQ(bitmap_color_depth(indices), 8) << c.file;
      Indexed asRead;
      asRead.w = indices->w;
      asRead.h = indices->h;
      for (int y = 0; y < indices->h; y++)
         for (int x = 0; x < indices->w; x++)
            asRead.px.push_back(getpixel(indices, x, y));
      destroy_bitmap(indices);

      std::string reference;
      if (c.grey) {
         // netpbm's reading of the file, as a greyscale PNG.
         const std::string tool = c.file.find(".bmp") != std::string::npos   ? "bmptopnm"
                                  : c.file.find(".pcx") != std::string::npos ? "pcxtoppm"
                                  : c.file.find(".tga") != std::string::npos ? "tgatoppm"
                                  : c.file.find(".lbm") != std::string::npos ? "ilbmtoppm"
                                                                             : "pngtopnm";
         ASSERT_EQ(shell("cd '" + dir + "' && " + tool + " " + c.file +
                         " 2>/dev/null | ppmtopgm | pnmtopng -force > ref.png 2>/dev/null"),
                   0)
             << c.file;
         ASSERT_NE(read_file(dir + "/ref.png")[25], 3);
         reference = "ref.png";
         if (c.identity) {
            const std::string levels = read_file(dir + "/levels.pgm");
            const std::string body = levels.substr(levels.size() - w * h);
            for (size_t i = 0; i < asRead.px.size(); i++)
               ASSERT_EQ(asRead.px[i], static_cast<uint8_t>(body[i])) << c.file << ": not a ramp";
         }
      } else {
         write_picture(dir + "/ref.bmp", asRead, filePalette);
         reference = "ref.bmp";
      }
      inv.args = {"--batch", reference, "want.bmp", "5", "6", "3"};
      RunResult r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << c.file << ": " << r.out << r.err;
      inv.args = {"--batch", c.file, "got.bmp", "5", "6", "3"};
      r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << c.file << ": " << r.out << r.err;
      EXPECT_TRUE(read_file(dir + "/got.bmp") == read_file(dir + "/want.bmp"))
          << c.file << ": not the stereogram of its " << (c.grey ? "grey levels" : "indices");
   }
}

}  // namespace

namespace {

// ---- argument 3 by name -----------------------------------------------------

TEST_F(EndToEnd, PatternAndSeedOptionsNameArgumentThree)
{
   Mode pattern;
   pattern.pattern = true;
   pattern.repeat = &tile;
   shell("cp '" + dir + "/tile.bmp' '" + dir + "/_tile.bmp'");
   const struct {
      std::vector<std::string> args;
      Mode mode;
   } made[] = {
      {{"--pattern", "./tile.bmp", "depth.bmp", "o.bmp"}, pattern},
      {{"depth.bmp", "o.bmp", "--pattern=" + dir + "/_tile.bmp"}, pattern},
      {{"--seed", "7", "depth.bmp", "o.bmp"}, seeded(7)},
      {{"depth.bmp", "o.bmp", "--seed=-2147483648"}, seeded(INT32_MIN)},
      {{"depth.bmp", "o.bmp", "--seed", "+2147483647"}, seeded(INT32_MAX)},
   };
   for (const auto &c : made) {
      remove((dir + "/o.bmp").c_str());
      const RunResult r = run(c.args);
      ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.out << r.err;
      const RGB *palette = c.mode.pattern ? tilePalette : depthPalette;
      expect_same_picture(to_indices(read_with_netpbm(dir + "/o.bmp"), palette),
                          model(depth, 12, 6, c.mode), c.args[0] + " " + c.args[1]);
   }

   const struct {
      std::vector<std::string> args;
      std::string out;
   } refused[] = {
      {{"--seed", "2147483648"},
       "Error: --seed needs a whole number from -2147483648 to 2147483647, not \"2147483648\"\n"},
      {{"--seed=12abc"},
       "Error: --seed needs a whole number from -2147483648 to 2147483647, not \"12abc\"\n"},
      {{"--seed="}, "Error: --seed needs a whole number from -2147483648 to 2147483647, not \"\"\n"},
      {{"--pattern=", "o.bmp"}, "Error: --pattern needs the name of a picture file\n"},
      {{"--pattern", "tile.bmp", "--seed", "3"}, "Error: --pattern and --seed cannot both be given\n"},
      {{"o.bmp", "tile.bmp", "--seed", "3"}, "Error: --seed and (Repeated Image) cannot both be given\n"},
      {{"o.bmp", "5", "--pattern", "tile.bmp"},
       "Error: --pattern and (Repeated Image) cannot both be given\n"},
   };
   remove((dir + "/o.bmp").c_str());
   for (const auto &c : refused) {
      Invocation inv;
      inv.args = {"--batch", "depth.bmp"};
      inv.args.insert(inv.args.end(), c.args.begin(), c.args.end());
      inv.display = false;
      inv.cwd = dir;
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 1) << c.args[0];
      EXPECT_EQ(r.out, c.out) << c.args[0];
      EXPECT_EQ(r.err, "") << c.args[0];
      EXPECT_FALSE(file_exists(dir + "/o.bmp")) << c.args[0];
      EXPECT_FALSE(file_exists(dir + "/OUT.BMP")) << c.args[0];
   }
}

// ---- runs whose picture cannot work ---------------------------------------------

TEST_F(EndToEnd, RunsThatCannotGiveAViewablePictureSaySoAndStillMakeIt)
{
   Mode pattern;
   pattern.pattern = true;
   pattern.repeat = &tile;
   Indexed shallow = depth;  // depths 0..4, below the strip of 5
   for (int &v : shallow.px)
      v = std::min(v, 4);
   write_picture(dir + "/shallow.bmp", shallow, depthPalette);
   const std::string tooDeep =
       "dweaver: warning: depth values reach 8 but the strip is only 5 pixels wide, so parts of the "
       "picture will not show; try --depth 1\n";
   const struct {
      std::vector<std::string> args;
      bool display;
      std::string err;
      const Indexed *picture;
      Mode mode;
      int columns, rows;
   } cases[] = {
      {{"shallow.bmp", "o.bmp", "3"}, false, "", &shallow, seeded(3), 12, 6},
      {{"depth.bmp", "o.bmp", "3"}, false, tooDeep, &depth, seeded(3), 12, 6},
      {{"depth.bmp", "o.bmp", "3"}, true, tooDeep, &depth, seeded(3), 12, 6},
      {{"depth.bmp", "o.bmp", "3", "70"}, false,
       "dweaver: warning: the strip is 0 pixels wide (70 columns on a picture 61 pixels wide), so "
       "the stereogram shows no depth; use fewer columns\n",
       &depth, seeded(3), 70, 6},
      {{"shallow.bmp", "o.bmp", "tile.bmp", "12", "40"}, false,
       "dweaver: warning: the strip is 0 rows high (40 rows on a picture 33 pixels high), so no "
       "pattern is drawn; use fewer rows\n",
       &shallow, pattern, 12, 40},
      {{"shallow.bmp", "o.bmp", "./tile.bmp"}, false,
       "dweaver: warning: ./tile.bmp is read as the seed 0, not as a picture, as it does not begin "
       "with a letter; use --pattern ./tile.bmp to repeat it\n",
       &shallow, seeded(0), 12, 6},
      {{"shallow.bmp", "o.bmp", "./nothere.bmp"}, false, "", &shallow, seeded(0), 12, 6},
   };
   for (const auto &c : cases) {
      remove((dir + "/o.bmp").c_str());
      Invocation inv;
      inv.args = c.args;
      if (!c.display)
         inv.args.insert(inv.args.begin(), "--batch");
      inv.display = c.display;
      inv.cwd = dir;
      inv.waitFile = dir + "/o.bmp";
      const std::string label = c.args[0] + " " + c.args[2] + (c.display ? " (display)" : "");
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.err, c.err) << label;
      expect_same_picture(
          to_indices(read_with_netpbm(dir + "/o.bmp"), c.mode.pattern ? tilePalette : depthPalette),
          model(*c.picture, c.columns, c.rows, c.mode), label);
   }

   // Depth values are judged after --depth: 8 scaled to 0..120 is 4.
   Invocation inv;
   inv.args = {"--batch", "depth.bmp", "o.bmp", "3", "--depth", "120"};
   inv.display = false;
   inv.cwd = dir;
   EXPECT_EQ(run_binary(inv).err, "");

   // With --linked a strip of 2 pixels (30 columns on 61) gives the near and
   // far planes one separation; one of 3 (20 columns) does not.
   for (const char *columns : {"30", "20"}) {
      inv.args = {"--batch", "--linked", "depth.bmp", "o.bmp", "3", columns};
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << columns;
      EXPECT_EQ(r.err, std::string(columns) == "30"
                           ? "dweaver: warning: the strip is only 2 pixels wide (30 columns on a picture 61 "
                             "pixels wide), so the near and far planes lie the same distance apart and the "
                             "stereogram shows no depth; use fewer columns\n"
                           : "")
          << columns;
   }

   // A display run of a picture wider than the display keeps the part that fits.
   Indexed wide = depth_fixture(700, 40);
   for (int &v : wide.px)
      v = std::min(v, 4);
   write_picture(dir + "/wide.bmp", wide, depthPalette);
   inv.args = {"wide.bmp", "o.bmp", "3"};
   inv.display = true;
   inv.waitFile = dir + "/o.bmp";
   const RunResult r = run_binary(inv);
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.err,
             "dweaver: warning: the stereogram is 758 x 40 but only 640 x 40 of it fits on the "
             "display, so the file holds only that part; --batch writes the whole\n");
   inv.args.insert(inv.args.begin(), "--batch");
   inv.display = false;
   EXPECT_EQ(run_binary(inv).err, "");
}

}  // namespace

namespace {

// ---- the linked method ---------------------------------------------------------

// The whole depth range: a far background, a near block whose edges hide
// parts of it, a ramp falling to the right and a dome.
Indexed linked_fixture(int w, int h, int low = 0, int high = 255)
{
   Indexed d;
   d.w = w;
   d.h = h;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         int v = 0;
         if (x >= w / 8 && x < w / 4 && y > h / 5)
            v = 255;
         else if (x >= w / 3 && x < w / 2)
            v = 255 - (x - w / 3) * 255 / (w / 2 - w / 3);
         const double dx = x - 0.75 * w, dy = y - 0.5 * h, r = h / 3.0;
         if (dx * dx + dy * dy < r * r)
            v = std::max(v, static_cast<int>(255 * std::sqrt(1 - (dx * dx + dy * dy) / (r * r))));
         d.px.push_back(low + v * (high - low) / 255);
      }
   return d;
}

// The whole linked stereogram, from the restated method.
Indexed linked_model(const Indexed &depth, int columns, int rows, double mu, const Mode &mode)
{
   const int sw = depth.w / columns, sh = depth.h / rows;
   const LinkedModel method{sw, mu};
   const uint64_t start = mode.seeded ? static_cast<uint32_t>(mode.seed) : 1;
   Indexed out;
   out.w = depth.w;
   out.h = depth.h;
   for (int y = 0; y < depth.h; y++) {
      const std::vector<int> row(depth.px.begin() + y * depth.w, depth.px.begin() + (y + 1) * depth.w);
      const std::vector<int> made = method.row(row, y, [&](int x) {
         if (!mode.pattern)
            return model_dot(start, x, y);
         const Indexed &r = *mode.repeat;
         const int64_t xstep = (static_cast<int64_t>(r.w) << 16) / sw;
         const int64_t ystep = (static_cast<int64_t>(r.h) << 16) / sh;
         return r.at(static_cast<int>((x % sw * xstep) >> 16), static_cast<int>((y % sh * ystep) >> 16));
      });
      out.px.insert(out.px.end(), made.begin(), made.end());
   }
   return out;
}

Indexed crop(const Indexed &p, int w, int h)
{
   Indexed out;
   out.w = std::min(w, p.w);
   out.h = std::min(h, p.h);
   for (int y = 0; y < out.h; y++)
      for (int x = 0; x < out.w; x++)
         out.px.push_back(p.at(x, y));
   return out;
}

TEST_F(EndToEnd, LinkedMethodGivesTheExactStereogramOnTheDisplayAndInBatch)
{
   const Indexed linked = linked_fixture(120, 40);
   for (const char *name : {"ld.bmp", "ld.pcx", "ld.tga"})
      write_picture(dir + "/" + name, linked, depthPalette);
   const Indexed wide = linked_fixture(700, 500);
   write_picture(dir + "/wide.bmp", wide, depthPalette);
   Mode pattern;
   pattern.pattern = true;
   pattern.repeat = &tile;

   const struct {
      std::vector<std::string> args;
      std::string output;
      const Indexed *depth;
      Mode mode;
      int columns, rows;
      double mu;
   } cases[] = {
      {{"--linked", "ld.bmp"}, "OUT.BMP", &linked, Mode(), 12, 6, 1.0 / 3},
      {{"ld.pcx", "out.tga", "7", "3", "--linked"}, "out.tga", &linked, seeded(7), 3, 6, 1.0 / 3},
      {{"--linked", "--field=0.6", "ld.tga", "out.png", "-5", "4"}, "out.png", &linked, seeded(-5), 4,
       6, 0.6},
      {{"--linked", "ld.bmp", "out.bmp", "tile.pcx", "4", "5"}, "out.bmp", &linked, pattern, 4, 5,
       1.0 / 3},
      {{"--linked", "--field", "0.1", "ld.bmp", "out.pcx", "tile.bmp", "3", "7"}, "out.pcx", &linked,
       pattern, 3, 7, 0.1},
      // Wider and taller than the display: the display shows, and saves,
      // what fits of the batch picture.
      {{"--linked", "wide.bmp", "wide-out.bmp", "3"}, "wide-out.bmp", &wide, seeded(3), 12, 6, 1.0 / 3},
   };
   for (const auto &c : cases) {
      const std::string label = c.args[0] + " " + c.args[1] + " " + c.output;
      const Indexed want = linked_model(*c.depth, c.columns, c.rows, c.mu, c.mode);
      const RGB *palette = c.mode.pattern ? tilePalette : depthPalette;

      const RunResult shown = run(c.args);
      EXPECT_EQ(shown.status, 0) << label << ": " << shown.out << shown.err;
      EXPECT_TRUE(shown.waited) << label << ": ended before the key";
      EXPECT_EQ(shown.out, "") << label;
      expect_same_picture(to_indices(read_with_netpbm(dir + "/" + c.output), palette),
                          crop(want, 640, 480), label + " on the display");

      std::vector<std::string> batchArgs = c.args;
      batchArgs.insert(batchArgs.begin(), "--batch");
      const std::string shownFile = read_file(dir + "/" + c.output);
      const RunResult batch = run(batchArgs, false);
      EXPECT_EQ(batch.status, 0) << label << ": " << batch.out << batch.err;
      if (c.depth->w <= 640 && c.depth->h <= 480)
         EXPECT_TRUE(read_file(dir + "/" + c.output) == shownFile) << label << ": the batch file differs";
      else
         expect_same_picture(to_indices(read_with_netpbm(dir + "/" + c.output), palette), want,
                             label + " in batch");
   }
}

TEST_F(EndToEnd, GuidesStandAboveTheStereogramOneStripWidthApart)
{
   // 200 x 60 with 5 columns: strip 40, marks 5 x 5 in a band of 15 rows.
   // The darkest and brightest entries of the depth palette are 0 and 255;
   // the tile's palette, shifted by 100, has them at 156 and 155.
   write_picture(dir + "/gd.bmp", linked_fixture(200, 60, 0, 20), depthPalette);
   const struct {
      std::vector<std::string> args;
      int width, left;
      int dark, bright;
   } cases[] = {
      {{"gd.bmp", "out.bmp", "7", "5"}, 240, 97, 0, 255},
      {{"gd.bmp", "out.bmp", "tile.bmp", "5"}, 240, 97, 156, 155},
      {{"gd.bmp", "out.bmp", "7", "5", "--linked"}, 200, 77, 0, 255},
      {{"gd.bmp", "out.bmp", "tile.pcx", "5", "2", "--linked", "--cross-eyed"}, 200, 77, 156, 155},
   };
   for (const auto &c : cases) {
      const std::string label = c.args[2] + (c.width == 200 ? " linked" : " copy");
      RGB palette[256];
      for (int i = 0; i < 256; i++)
         palette[i] = c.dark == 0 ? depthPalette[i] : tilePalette[i];
      RunResult r = run(c.args);
      ASSERT_EQ(r.status, 0) << label << ": " << r.out << r.err;
      const Indexed plain = to_indices(read_with_netpbm(dir + "/out.bmp"), palette);

      std::vector<std::string> args = c.args;
      args.push_back("--guides");
      r = run(args);
      ASSERT_EQ(r.status, 0) << label << ": " << r.out << r.err;
      EXPECT_TRUE(r.waited) << label;
      const std::string shown = read_file(dir + "/out.bmp");
      const Indexed got = to_indices(read_with_netpbm(dir + "/out.bmp"), palette);
      ASSERT_EQ(got.w, c.width) << label;
      ASSERT_EQ(got.h, 60 + 15) << label;
      Indexed want;
      want.w = c.width;
      want.h = 75;
      for (int y = 0; y < 15; y++)
         for (int x = 0; x < c.width; x++) {
            const bool mark = y >= 5 && y < 10 &&
                              ((x >= c.left && x < c.left + 5) || (x >= c.left + 40 && x < c.left + 45));
            want.px.push_back(mark ? c.bright : c.dark);
         }
      want.px.insert(want.px.end(), plain.px.begin(), plain.px.end());
      expect_same_picture(got, want, label);

      args.insert(args.begin(), "--batch");
      r = run(args, false);
      ASSERT_EQ(r.status, 0) << label << ": " << r.out << r.err;
      EXPECT_TRUE(read_file(dir + "/out.bmp") == shown) << label << ": the batch file differs";
   }
}

TEST_F(EndToEnd, CrossEyedTurnsTheDepthRoundForEitherMethod)
{
   // Depth 20 .. 200. The linked method turns z into 1 - z (v into 255 - v);
   // the copy method turns v into m - v, m the largest value after --depth
   // and --invert: 200; 8 after --depth 10 (200 scales to 8); 235 after
   // --invert (20 becomes 235).
   const Indexed raw = linked_fixture(90, 20, 20, 200);
   write_picture(dir + "/raw.bmp", raw, depthPalette);
   const auto made = [&](int (*f)(int)) {
      Indexed p = raw;
      for (int &v : p.px)
         v = f(v);
      return p;
   };
   const struct {
      std::vector<std::string> options;
      Indexed byHand;
      bool linked;
   } cases[] = {
      {{"--linked", "--cross-eyed"}, made([](int v) { return 255 - v; }), true},
      {{"--linked", "--cross-eyed", "--invert"}, raw, true},
      {{"--cross-eyed"}, made([](int v) { return 200 - v; }), false},
      {{"--cross-eyed", "--depth=10"}, made([](int v) { return 8 - (v * 10 + 127) / 255; }), false},
      {{"--cross-eyed", "--invert"}, made([](int v) { return 235 - (255 - v); }), false},
   };
   for (const auto &c : cases) {
      write_picture(dir + "/by-hand.bmp", c.byHand, depthPalette);
      std::vector<std::string> args = {"--batch", "raw.bmp", "with-option.bmp", "9", "4", "2"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      RunResult r = run(args, false);
      ASSERT_EQ(r.status, 0) << c.options[1] << ": " << r.out << r.err;
      args = {"--batch", "by-hand.bmp", "by-hand-out.bmp", "9", "4", "2"};
      if (c.linked)
         args.push_back("--linked");
      r = run(args, false);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(read_file(dir + "/with-option.bmp") == read_file(dir + "/by-hand-out.bmp"))
          << c.options[0] << " " << c.options[1];
   }
}

// ---- true-colour repeat pictures -----------------------------------------

// What the library gives loading a run's two pictures directly, unconfined
// (tests/tools/reference_load): the values and the palette after each.
struct Reference {
   Indexed depth, repeat;
   RGB palette[256] = {};  // after both
};

bool reference_load(const std::string &depth, const std::string &repeat, Reference *out)
{
   FILE *p = popen((std::string(REFERENCE_LOAD) + " '" + depth + "' '" + repeat + "'").c_str(), "r");
   if (!p)
      return false;
   bool ok = true;
   for (Indexed *picture : {&out->depth, &out->repeat}) {
      ok = ok && fscanf(p, "%d %d", &picture->w, &picture->h) == 2 && fgetc(p) == '\n';
      if (!ok)
         break;
      std::vector<uint8_t> values(static_cast<size_t>(picture->w) * picture->h);
      uint8_t entries[768];
      ok = fread(values.data(), 1, values.size(), p) == values.size() &&
           fread(entries, 1, sizeof entries, p) == sizeof entries;
      picture->px.assign(values.begin(), values.end());
      for (int i = 0; i < 256; i++)
         out->palette[i] = RGB{entries[3 * i], entries[3 * i + 1], entries[3 * i + 2], 0};
   }
   return pclose(p) == 0 && ok;
}

// A picture of palette indices as the colours a file written with `palette`
// holds.
Rgb colours_of(const Indexed &picture, const RGB *palette)
{
   Rgb out;
   out.w = picture.w;
   out.h = picture.h;
   for (const int i : picture.px)
      for (const int v : {palette[i].r, palette[i].g, palette[i].b})
         out.px.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
   return out;
}

// A photograph brought down to a small tile by ImageMagick in each format,
// then repeated over an ImageMagick grey depth picture: the stereogram
// holds the tile with the palette the library generates for it, exactly.
TEST_F(EndToEnd, TrueColourRepeatPicturesInEveryFormat)
{
   ASSERT_EQ(shell("cd '" + dir + "' && convert -seed 7 -size 200x300 plasma: photo.jpg && "
                   "convert -size 120x80 gradient:white-black -depth 8 depth.png"),
             0);
   const struct {
      std::string tile;
      std::string format;    // for ImageMagick
      std::string readable;  // the same picture in a layout the library reads
   } cases[] = {
      {"tile-bmp3.bmp", "BMP3", ""},
      {"tile.bmp", "BMP", "tile-bmp3.bmp"},  // a 124-byte header, the library reads 40
      {"tile.pcx", "PCX", ""},
      {"tile.tga", "TGA", ""},
      {"tile-rle.tga", "-compress RLE TGA", ""},
      {"tile.png", "PNG24", ""},
   };
   for (const auto &c : cases) {
      ASSERT_EQ(shell("cd '" + dir + "' && convert photo.jpg -resize '80x120!' " + c.format + ":" + c.tile), 0)
          << c.tile;
      Reference want;
      ASSERT_TRUE(reference_load(dir + "/depth.png", dir + "/" + (c.readable.empty() ? c.tile : c.readable),
                                 &want))
          << c.tile;
      for (int &v : want.depth.px)
         v = (v * 12 + 127) / 255;  // --depth 12
      Mode pattern;
      pattern.pattern = true;
      pattern.repeat = &want.repeat;
      Invocation inv;
      inv.display = false;
      inv.cwd = dir;
      inv.args = {"--batch", "--depth", "12", "depth.png", "out.png", c.tile};
      remove((dir + "/out.png").c_str());
      const RunResult r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << c.tile << ": " << r.out << r.err;
      EXPECT_EQ(r.out, "") << c.tile;
      const Rgb got = read_with_netpbm(dir + "/out.png");
      const Rgb expected = colours_of(model(want.depth, 12, 6, pattern), want.palette);
      ASSERT_EQ(got.w, expected.w) << c.tile;
      ASSERT_EQ(got.h, expected.h) << c.tile;
      EXPECT_TRUE(got.px == expected.px) << c.tile << ": not the stereogram of the library's tile";
   }
}

// loadpng corrects a PNG's gamma for the screen SCREEN_GAMMA names: a
// repeat picture must not depend on it (an empty value made it unreadable).
TEST_F(EndToEnd, ATrueColourPngPatternGivesTheSamePictureInAnyEnvironment)
{
   ASSERT_EQ(shell("cd '" + dir + "' && convert -seed 7 -size 40x30 plasma: -depth 8 PNG24:tile.png && "
                   "convert -size 120x80 gradient:white-black -depth 8 depth.png"),
             0);
   std::vector<uint8_t> first;
   for (const char *gamma : {"", "SCREEN_GAMMA=1.0", "SCREEN_GAMMA=3.5", "SCREEN_GAMMA=", "SCREEN_GAMMA=0"}) {
      Invocation inv;
      inv.display = false;
      inv.cwd = dir;
      if (*gamma)
         inv.env = {gamma};
      inv.args = {"--batch", "--depth", "8", "depth.png", "out.png", "tile.png"};
      remove((dir + "/out.png").c_str());
      const RunResult r = run_binary(inv);
      ASSERT_EQ(r.status, 0) << gamma << ": " << r.out << r.err;
      const std::vector<uint8_t> got = read_bytes(dir + "/out.png");
      ASSERT_FALSE(got.empty()) << gamma;
      if (first.empty())
         first = got;
      EXPECT_TRUE(got == first) << gamma << " changes the stereogram";
   }
}

// A reader that makes a system call the filter does not allow (a stand-in
// for the PCX reader, preloaded) stops the decoder, which is the program's
// fault: the run says so, naming the call, and writes nothing.
TEST_F(EndToEnd, StopByTheConfinementIsReportedByName)
{
   Invocation inv;
   inv.display = false;
   inv.cwd = dir;
   inv.confinementStop = true;
   inv.env = preloading(STRAY_CALL);
   for (const std::vector<std::string> &args :
        {std::vector<std::string>{"--batch", "depth.bmp", "out.bmp", "tile.pcx"}, {"--batch", "depth.pcx", "out.bmp"}}) {
      inv.args = args;
      const std::string picture = args[args.size() == 4 ? 3 : 1];
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 1) << picture;
      EXPECT_EQ(r.out, "Error opening file " + picture + "\n");
      EXPECT_EQ(r.err, "dweaver: " + picture +
                           ": the picture reader was stopped by its confinement at system call getppid\n");
      EXPECT_FALSE(file_exists(dir + "/out.bmp"));
   }
}

// Hard limits below the reader's own, as `ulimit -t 2` or `ulimit -v` in
// bash sets them (soft and hard together), bound the reader instead: a
// picture gives the stereogram it gives without them. A limit that
// cannot be set at all is named in the reason.
TEST_F(EndToEnd, HardLimitsBelowTheReadersOwnBoundItInstead)
{
   Invocation inv;
   inv.display = false;
   inv.cwd = dir;
   inv.args = {"--batch", "depth.bmp", "free.png", "42"};
   ASSERT_EQ(run_binary(inv).status, 0);
   std::vector<std::string> limits = {"-t 2"};
#ifndef __SANITIZE_ADDRESS__
   // The sanitizer's runtime cannot start in 256 MiB of address space.
   limits.push_back("-v 262144");
   limits.push_back("-t 2 -v 262144");
#endif
   for (const std::string &limit : limits) {
      remove((dir + "/limited.png").c_str());
      inv.args = {"--batch", "depth.bmp", "limited.png", "42"};
      inv.through = {"bash", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""};
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 0) << limit << ": " << r.out << r.err;
      EXPECT_TRUE(read_file(dir + "/limited.png") == read_file(dir + "/free.png")) << limit;
   }

   inv.through.clear();
   inv.env = preloading(CALL_FAULTS);
   inv.env.push_back("CALL_FAULT=setrlimit");
   const RunResult r = run_binary(inv);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, "Error opening file depth.bmp\n");
   EXPECT_EQ(r.err, "dweaver: depth.bmp: the picture reader could not be started: its CPU time could not "
                    "be limited: Operation not permitted\n");
}

// A plain BMP read row by row and sent on as it is read: a file found cut
// short part way, once part of the picture has gone to the loading
// process, is refused as a file cut short before is.
TEST_F(EndToEnd, AFileCutShortWhileItsRowsAreSentEndsEarly)
{
   const int side = 1024;  // four pieces of rows
   Indexed big;
   big.w = big.h = side;
   big.px.resize(static_cast<size_t>(side) * side);
   for (size_t i = 0; i < big.px.size(); i++)
      big.px[i] = static_cast<int>(i % 7);
   PALETTE palette;
   distinct_palette(palette);
   write_picture(dir + "/big.bmp", big, palette);
   Invocation inv;
   inv.display = false;
   inv.cwd = dir;
   inv.args = {"--batch", "big.bmp", "cut.png", "42"};
   inv.env = preloading(CALL_FAULTS);
   inv.env.push_back("CALL_FAULT=pread-short:2");
   const RunResult r = run_binary(inv);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, "Error opening file big.bmp\n");
   EXPECT_EQ(r.err, "dweaver: big.bmp: the picture's data ends early\n");
   EXPECT_FALSE(file_exists(dir + "/cut.png"));
   inv.env.pop_back();
   EXPECT_EQ(run_binary(inv).status, 0);
}

// ---- LBM --------------------------------------------------------------------

// netpbm writes 5 colours as a 15-byte colour map and a pad byte. As depth
// picture and as repeat picture the file gives the stereogram the same
// picture as a BMP holding the indices of its colour map does, and its
// colours come out in the palette.
TEST_F(EndToEnd, NetpbmLbmWithAnOddNumberOfColoursInBothRoles)
{
   const uint8_t colours[5][3] = {{200, 16, 40}, {0, 180, 90}, {30, 30, 220}, {250, 240, 8}, {120, 60, 4}};
   const int w = 40, h = 20;
   std::string ppm = "P6 40 20 255\n";
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         for (const uint8_t c : colours[(x / 3 + y) % 5])
            ppm += static_cast<char>(c);
   write_text(dir + "/odd.ppm", ppm);
   ASSERT_EQ(shell("cd '" + dir + "' && ppmtoilbm odd.ppm > odd.lbm 2>/dev/null"), 0);

   // The colour map's order, as the file holds it.
   const std::string lbm = read_file(dir + "/odd.lbm");
   const size_t cmap = lbm.find("CMAP");
   ASSERT_NE(cmap, std::string::npos);
   ASSERT_EQ(lbm.substr(cmap + 4, 4), std::string("\0\0\0\x0f", 4));
   PALETTE palette;
   distinct_palette(palette);
   int indexOf[5] = {-1, -1, -1, -1, -1};
   for (int e = 0; e < 5; e++) {
      const uint8_t *entry = reinterpret_cast<const uint8_t *>(&lbm[cmap + 8 + 3 * e]);
      palette[e] = RGB{static_cast<unsigned char>(entry[0] >> 2), static_cast<unsigned char>(entry[1] >> 2),
                       static_cast<unsigned char>(entry[2] >> 2), 0};
      for (int c = 0; c < 5; c++)
         if (memcmp(colours[c], entry, 3) == 0)
            indexOf[c] = e;
   }
   for (const int e : indexOf)
      ASSERT_GE(e, 0) << "a colour missing from the colour map";
   Indexed indices;
   indices.w = w;
   indices.h = h;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         indices.px.push_back(indexOf[(x / 3 + y) % 5]);
   write_picture(dir + "/odd-ref.bmp", indices, palette);

   const struct {
      std::vector<std::string> args, reference;
   } runs[] = {
      {{"--batch", "odd.lbm", "depth-out.bmp", "7", "4"}, {"--batch", "odd-ref.bmp", "depth-ref.bmp", "7", "4"}},
      {{"--batch", "depth.bmp", "repeat-out.bmp", "odd.lbm", "4", "2"},
       {"--batch", "depth.bmp", "repeat-ref.bmp", "odd-ref.bmp", "4", "2"}},
   };
   for (const auto &run : runs) {
      std::string outputs[2];
      for (int k = 0; k < 2; k++) {
         Invocation inv;
         inv.display = false;
         inv.cwd = dir;
         inv.args = k == 0 ? run.args : run.reference;
         const RunResult r = run_binary(inv);
         ASSERT_EQ(r.status, 0) << inv.args[1] << " " << inv.args[3] << ": " << r.out << r.err;
         outputs[k] = read_file(dir + "/" + inv.args[2]);
      }
      const std::string &label = run.args[2];
      EXPECT_TRUE(bmp_pixels(outputs[0]) == bmp_pixels(outputs[1])) << label << ": not the BMP's stereogram";
      ASSERT_GE(outputs[0].size(), 54u + 1024) << label;
      for (int e = 0; e < 5; e++)
         for (int c = 0; c < 3; c++) {
            const int v = c == 0 ? palette[e].r : c == 1 ? palette[e].g : palette[e].b;
            EXPECT_EQ(static_cast<uint8_t>(outputs[0][54 + e * 4 + 2 - c]), (v << 2) | (v >> 4))
                << label << ": entry " << e << " component " << c;
         }
   }
}

// Files the readers do not take are named for what they are, in either
// role, not as damaged: PCX files of fewer than 8 bits a pixel, as netpbm
// writes few-colour pictures by default, and a PNG named .bmp.
// A 40 x 30 BMP whose info header (40 or 64 bytes) says `bits` and
// `compression`, followed by `data`; and a 40 x 30 16-bit grey TGA.
std::vector<uint8_t> bmp_of_kind(uint32_t header, uint32_t bits, uint32_t compression,
                                 const std::vector<uint8_t> &data)
{
   std::vector<uint8_t> b = {'B', 'M'};
   const uint32_t offset = 14 + header;
   for (uint32_t v : {offset + uint32_t(data.size()), 0u, offset, header, 40u, 30u})
      le32(b, v);
   le16(b, 1);
   le16(b, bits);
   for (uint32_t v : {compression, uint32_t(data.size()), 2835u, 2835u, 0u, 0u})
      le32(b, v);
   b.resize(offset, 0);
   b.insert(b.end(), data.begin(), data.end());
   return b;
}

std::vector<uint8_t> grey16_tga()
{
   std::vector<uint8_t> b = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 30, 0, 16, 0x28};
   for (int i = 0; i < 40 * 30; i++)
      b.insert(b.end(), {uint8_t(i), 255});
   return b;
}

TEST_F(EndToEnd, KindsTheReadersDoNotTakeAreNamed)
{
   ASSERT_EQ(shell("cd '" + dir + "' && pbmmake -g 40 30 | ppmtopcx > mono.pcx 2>/dev/null && "
                   "pgmramp -lr 40 30 | pnmquant 16 2>/dev/null | ppmtopcx -planes 4 > ega.pcx "
                   "2>/dev/null && pgmramp -lr 40 30 | pnmtopng > png.bmp && "
                   "pgmramp -lr 40 30 | pnmtojpeg > ramp.jpg 2>/dev/null"),
             0);
   // A BMP may hold a whole JPEG or PNG file as its pixel data.
   write_bytes(dir + "/jpeg-in.bmp", bmp_of_kind(40, 0, 4, read_bytes(dir + "/ramp.jpg")));
   write_bytes(dir + "/png-in.bmp", bmp_of_kind(124, 0, 5, read_bytes(dir + "/png.bmp")));
   write_bytes(dir + "/os2v2.bmp", bmp_of_kind(64, 8, 0, std::vector<uint8_t>(1024 + 40 * 30, 7)));
   write_bytes(dir + "/grey16.tga", grey16_tga());
   const std::string pcx = "this kind of PCX file is not supported (only 8 bits a pixel, in 1 or 3 "
                           "planes; netpbm's ppmtopcx -8bit writes one)";
   const std::string bmp = "this kind of BMP file is not supported";
   const struct {
      const char *picture;
      std::string why;
   } cases[] = {{"mono.pcx", pcx},
                {"ega.pcx", pcx},
                {"png.bmp", "this is not a BMP file"},
                {"jpeg-in.bmp", bmp + " (JPEG-compressed)"},
                {"png-in.bmp", bmp + " (PNG-compressed)"},
                {"os2v2.bmp", bmp + " (OS/2 2.x)"},
                {"grey16.tga", "this kind of TGA file is not supported (16-bit grey)"}};
   for (const auto &c : cases)
      for (const bool repeat : {false, true}) {
         const std::string picture = c.picture;
         const RunResult r = repeat ? run({"--batch", "depth.bmp", "o.bmp", picture}, false)
                                    : run({"--batch", picture, "o.bmp", "1"}, false);
         EXPECT_EQ(r.status, 1) << picture;
         EXPECT_EQ(r.out, "Error opening file " + picture + "\n");
         EXPECT_EQ(r.err, "dweaver: " + picture + ": " + c.why + "\n");
         EXPECT_FALSE(file_exists(dir + "/o.bmp"));
      }
}

}  // namespace
