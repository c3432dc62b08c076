// PCX files: runs that go on from one line into the next as netpbm reads
// them, 256 colours missing or not where they belong refused, PIL's files,
// and the library's own reading of the kinds it reads.
#include <allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/library_reference.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/netpbm_reading.h"
#include "tests/e2e_support.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kEndsEarly = "the picture's data ends early";
const std::string kDamaged = "the picture's data is damaged";

// A PCX header for `w` x `h` in `planes` 8-bit planes of `lineBytes` each.
Bytes pcx_header(int w, int h, int planes, int lineBytes)
{
   Bytes b = {10, 5, 1, 8};
   for (int v : {0, 0, w - 1, h - 1, 72, 72})
      le16(b, static_cast<uint32_t>(v));
   b.resize(65, 0);
   b.push_back(static_cast<uint8_t>(planes));
   le16(b, static_cast<uint32_t>(lineBytes));
   le16(b, 1);
   b.resize(128, 0);
   return b;
}

// All the picture's bytes, line after line, coded as one stream of runs of
// up to 63, as netpbm reads them: a run goes on into the next line.
void pack_as_one_stream(Bytes &out, const Bytes &data)
{
   for (size_t i = 0; i < data.size();) {
      size_t run = 1;
      while (i + run < data.size() && run < 63 && data[i + run] == data[i])
         run++;
      if (run > 1 || data[i] >= 0xC0)
         out.push_back(static_cast<uint8_t>(0xC0 | run));
      out.push_back(data[i]);
      i += run;
   }
}

// The 256 colours behind an 8-bit picture's pixels.
Bytes pcx_colours()
{
   Bytes b = {12};
   for (int i = 0; i < 256; i++)
      b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
   return b;
}

// `w` (even, so that no line needs a pad byte) x `h` in runs of 17 bytes of
// `colours` values, plane after plane, coded as one stream of runs.
Bytes pcx_in_long_runs(int w, int h, int planes, int colours)
{
   Bytes data;
   for (int y = 0; y < h; y++)
      for (int p = 0; p < planes; p++)
         for (int x = 0; x < w; x++)
            data.push_back(static_cast<uint8_t>(((y * w + x) / 17 + p * 3) % colours * 40 + 1));
   Bytes b = pcx_header(w, h, planes, w);
   pack_as_one_stream(b, data);
   if (planes == 1) {
      const Bytes c = pcx_colours();
      b.insert(b.end(), c.begin(), c.end());
   }
   return b;
}

}  // namespace

// Runs across lines, and across planes within and between lines; narrow
// pictures, whose lines are shorter than a run, included, and one grey
// from end to end, whose few runs hold less data than a run per line.
TEST(PcxRuns, AcrossLinesReadAsNetpbmReadsThem)
{
   TempDir dir;
   const struct {
      int w, h, planes, colours;
   } cases[] = {{4, 3, 1, 5}, {2, 300, 1, 5}, {6, 40, 1, 5}, {36, 9, 1, 5}, {200, 4, 1, 5},
                {2, 2, 3, 3}, {8, 30, 3, 3}, {70, 5, 3, 3}, {2, 300, 3, 1}};
   for (const auto &c : cases) {
      const std::string label = std::to_string(c.w) + " x " + std::to_string(c.h) + ", " +
                                std::to_string(c.planes) + " planes";
      const std::string path = dir.file("runs.pcx");
      write_bytes(path, pcx_in_long_runs(c.w, c.h, c.planes, c.colours));
      for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
         if (c.planes == 3 && role == PictureRole::Repeat)
            continue;  // brought down to a palette of the library's making
         std::string reason;
         const Values values = c.planes == 1 ? Values::Entries : Values::Levels;
         EXPECT_EQ(netpbm_differences(dir, path, path, role, values, &reason), 0) << label << ": " << reason;
      }
   }
}

// An 8-bit picture's colours follow its pixels at once, behind a 12, as
// netpbm requires: cut off, or with something else where the 12 belongs
// (pixel data that runs on into the colours), the file is refused, by the
// binary in either role.
TEST(PcxColours, MissingOrMisplacedAreRefused)
{
   TempDir dir;
   Bytes sound = pcx_header(8, 8, 1, 8);
   for (int y = 0; y < 8; y++)
      sound.insert(sound.end(), {0xC8, uint8_t(3 + y)});
   // Colours without a byte 12 among them, where the library would look for
   // one further on.
   Bytes colours = {12};
   colours.resize(769, 0x21);
   Bytes whole = sound;
   whole.insert(whole.end(), colours.begin(), colours.end());
   Bytes rowShort = whole;
   rowShort.erase(rowShort.begin() + 128 + 14, rowShort.begin() + 128 + 16);
   Bytes cutInTwelve = whole;
   cutInTwelve.resize(sound.size() + 1);
   Bytes trailing = whole;
   trailing.insert(trailing.end(), 40, 12);
   const struct {
      const char *name;
      Bytes file;
      std::string reason;  // "" where it loads
   } cases[] = {
      {"whole.pcx", whole, ""},
      {"trailing.pcx", trailing, ""},
      {"no-colours.pcx", sound, kEndsEarly},
      {"only-the-12.pcx", cutInTwelve, kEndsEarly},
      {"into-the-colours.pcx", rowShort, kDamaged},
   };
   write_bytes(dir.file("depth.pcx"), whole);
   for (const auto &c : cases) {
      write_bytes(dir.file(c.name), c.file);
      for (const std::vector<std::string> &args :
           {std::vector<std::string>{"--batch", c.name, "out.bmp", "1"}, {"--batch", "depth.pcx", "out.bmp", c.name}}) {
         const std::string label = std::string(c.name) + (args[1] == c.name ? " as depth" : " as repeat");
         const RunResult r = run_batch(args, dir.path);
         ASSERT_TRUE(r.exited) << label;
         if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << label << ": " << r.err;
            EXPECT_EQ(access(dir.file("out.bmp").c_str(), F_OK), 0) << label;
         } else {
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_EQ(r.out, "Error opening file " + std::string(c.name) + "\n") << label;
            EXPECT_EQ(r.err, "dweaver: " + std::string(c.name) + ": " + c.reason + "\n") << label;
            EXPECT_NE(access(dir.file("out.bmp").c_str(), F_OK), 0) << label;
         }
         unlink(dir.file("out.bmp").c_str());
      }
   }
}

// PIL's PCX files in each mode it writes them, as netpbm reads them (PIL
// writes a picture one pixel wide in three planes short of its data, and
// netpbm refuses it too).
TEST(PcxColours, PilFilesReadAsNetpbmReadsThem)
{
   if (!have_commands("/usr/bin/python3") || !run_tool("/usr/bin/python3 -c 'import PIL'"))
      GTEST_SKIP() << "PIL (python3-pil) is not installed";
   TempDir dir;
   const std::string script =
       "from PIL import Image\n"
       "import sys\n"
       "for w, h in ((13, 7), (2, 9), (130, 3)):\n"
       "    im = Image.new('P', (w, h))\n"
       "    im.putpalette([v for i in range(256) for v in (i, 255 - i, i * 7 % 256)])\n"
       "    im.putdata([(x // 3 + y * 5) % 9 for y in range(h) for x in range(w)])\n"
       "    im.save('%s/p-%d.pcx' % (sys.argv[1], w))\n"
       "    im.convert('L').save('%s/l-%d.pcx' % (sys.argv[1], w))\n"
       "    im.convert('RGB').save('%s/rgb-%d.pcx' % (sys.argv[1], w))\n";
   write_bytes(dir.file("write.py"), Bytes(script.begin(), script.end()));
   ASSERT_TRUE(run_tool("/usr/bin/python3 '" + dir.file("write.py") + "' '" + dir.path + "'"));
   for (const int w : {13, 2, 130})
      for (const char *mode : {"p", "l", "rgb"}) {
         const std::string name = std::string(mode) + "-" + std::to_string(w) + ".pcx";
         const bool paletted = std::string(mode) != "rgb";
         std::string reason;
         const PictureRole role = paletted ? PictureRole::Repeat : PictureRole::Depth;
         const Values values = paletted ? Values::Entries : Values::Levels;
         EXPECT_EQ(netpbm_differences(dir, dir.file(name), dir.file(name), role, values, &reason), 0)
             << name << ": " << reason;
      }
}

TEST_F(LibraryReference, Pcx)
{
   check({
       {"im-24.pcx", "convert c.ppm PCX:im-24.pcx", "", ""},
       {"netpbm-24.pcx", "ppmtopcx -24bit c.ppm > netpbm-24.pcx", "", ""},
       {"big-24.pcx", "ppmtopcx -24bit big.ppm > big-24.pcx", "", ""},
       {"im-8.pcx", "convert q.ppm -type palette PCX:im-8.pcx", "", ""},
       {"netpbm-8.pcx", "ppmtopcx -8bit q.ppm > netpbm-8.pcx", "", ""},
       {"im-grey.pcx", "convert g.pgm PCX:im-grey.pcx", "", ""},  // stored as 24 bits
       {"netpbm-grey.pcx", "ppmtopcx -8bit g.pgm > netpbm-grey.pcx", "", "", false},
   });
}
