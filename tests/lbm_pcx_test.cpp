// LBM and PCX files of the kinds their writers make that the library's
// readers misread on their own: PCX runs that go on from one line into the
// next, ILBM brushes with a mask plane, each compared pixel for pixel with
// netpbm's reading of the same file; the kinds no reader here takes (HAM,
// direct colour and deep ILBMs), refused as not supported by the real
// binary; and PCX files whose 256 colours are missing or not where they
// belong, refused.
#include <allegro.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pictures/formats/lbm.h"
#include "tests/bytes.h"
#include "tests/iff_writing.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/run_dweaver.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kEndsEarly = "the picture's data ends early";
const std::string kDamaged = "the picture's data is damaged";

// How many pixels of `path`, loaded in `role`, differ from netpbm's reading:
// a paletted picture's entries against netpbm's colours at the palette's 6
// bits, a true-colour one's grey levels against the luma of netpbm's. -1
// when either cannot read the file.
int differences_from_netpbm(const std::string &path, PictureRole role, bool paletted, std::string *reason)
{
   const RgbPicture want = read_with_netpbm_tools(path);
   PALETTE pal = {};
   BITMAP *got = load_checked(path, role, pal, reason);
   if (!got || want.empty()) {
      if (got)
         destroy_bitmap(got);
      if (want.empty())
         *reason += " (netpbm cannot read it)";
      return -1;
   }
   int wrong = 0;
   if (got->w != want.w || got->h != want.h)
      wrong = got->w * got->h + 1;
   else
      for (int y = 0; y < got->h; y++)
         for (int x = 0; x < got->w; x++) {
            const uint8_t *c = &want.rgb[(static_cast<size_t>(y) * want.w + x) * 3];
            const int v = got->line[y][x];
            const bool same = paletted ? pal[v].r == c[0] >> 2 && pal[v].g == c[1] >> 2 && pal[v].b == c[2] >> 2
                                       : v == (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
            wrong += !same;
         }
   destroy_bitmap(got);
   return wrong;
}

// ---- PCX ---------------------------------------------------------------------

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
         EXPECT_EQ(differences_from_netpbm(path, role, c.planes == 1, &reason), 0) << label << ": " << reason;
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
         const DweaverRun r = run_dweaver(args, dir.path);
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
         EXPECT_EQ(differences_from_netpbm(dir.file(name), paletted ? PictureRole::Repeat : PictureRole::Depth,
                                           paletted, &reason),
                   0)
             << name << ": " << reason;
      }
}

// ---- LBM ---------------------------------------------------------------------

namespace {

// A planar ILBM of `w` x `h` in `planes` planes, its colours distinct,
// packed or not. A brush (`masked`) has a mask plane behind each row's
// planes (BMHD masking 1), the brush's outline; with `padBits` the bits of
// each row past its last pixel are set, which the format leaves free.
Bytes planar_ilbm(int w, int h, int planes, bool packed, bool masked, bool padBits)
{
   Bytes header;
   for (int v : {w, h, 0, 0})
      be16(header, static_cast<uint32_t>(v));
   header.insert(header.end(), {uint8_t(planes), uint8_t(masked ? 1 : 0), uint8_t(packed ? 1 : 0), 0, 0, 0, 10, 11});
   be16(header, static_cast<uint32_t>(w));
   be16(header, static_cast<uint32_t>(h));
   Bytes colours;
   for (int i = 0; i < (1 << planes); i++)
      colours.insert(colours.end(), {uint8_t(i * 4 + 2), uint8_t(250 - i * 8 % 240), uint8_t(i * 36)});
   const size_t rowBytes = static_cast<size_t>((w + 15) / 16 * 2);
   Bytes body;
   for (int y = 0; y < h; y++)
      for (int p = 0; p < planes + (masked ? 1 : 0); p++) {
         Bytes row(rowBytes, 0);
         for (int x = 0; x < w; x++) {
            const int v = (x / 2 + y * 3) % (1 << planes);
            const bool inside = x > 0 && y > 0 && x + y < w + h - 3;
            if (p == planes ? inside : (v >> p & 1) != 0)
               row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
         }
         for (size_t x = static_cast<size_t>(w); padBits && x < rowBytes * 8; x++)
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
         put_row(body, row, packed);
      }
   return iff_picture("ILBM", header, colours, body);
}

}  // namespace

// The mask plane is not picture data: netpbm reads the picture's planes
// only, and so does the program, in either role.
TEST(IlbmMask, BrushesReadAsNetpbmReadsThem)
{
   TempDir dir;
   const int sizes[][2] = {{1, 1}, {3, 2}, {7, 5}, {8, 3}, {9, 4}, {13, 7}, {16, 2},
                           {17, 3}, {31, 5}, {32, 4}, {33, 6}, {64, 2}, {65, 3}};
   for (const auto &size : sizes)
      for (const int planes : {1, 4, 8})
         for (const bool packed : {false, true}) {
            const std::string label = std::to_string(size[0]) + " x " + std::to_string(size[1]) + ", " +
                                      std::to_string(planes) + " planes" + (packed ? ", packed" : "");
            const std::string path = dir.file("brush.lbm");
            write_bytes(path, planar_ilbm(size[0], size[1], planes, packed, true, false));
            for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
               std::string reason;
               EXPECT_EQ(differences_from_netpbm(path, role, true, &reason), 0)
                   << label << (role == PictureRole::Depth ? " as depth: " : " as repeat: ") << reason;
            }
         }
}

// The bits of a row past its last pixel are free: the library's reader
// wrote a pixel for each set one, past the row's end and, on the last row,
// past its bitmap (where the guarded heap stopped it, and the file was
// refused as damaged).
TEST(IlbmPadBits, AreNotPictureData)
{
   TempDir dir;
   for (const int w : {1, 3, 5, 8, 9, 15, 16, 17, 21, 24, 33})
      for (const int planes : {1, 8})
         for (const bool packed : {false, true}) {
            const std::string label = std::to_string(w) + " x 3, " + std::to_string(planes) + " planes" +
                                      (packed ? ", packed" : "");
            const std::string path = dir.file("pad.lbm");
            write_bytes(path, planar_ilbm(w, 3, planes, packed, false, true));
            for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
               std::string reason;
               EXPECT_EQ(differences_from_netpbm(path, role, true, &reason), 0)
                   << label << (role == PictureRole::Depth ? " as depth: " : " as repeat: ") << reason;
            }
         }
}

// An ILBM without a colour map is grey, netpbm reads: index i of n planes
// is i / (2^n - 1) of white. It was refused as damaged.
TEST(IlbmWithoutColourMap, IsGreyAsNetpbmReadsIt)
{
   TempDir dir;
   for (int planes = 1; planes <= 8; planes++)
      for (const bool packed : {false, true}) {
         const std::string label = std::to_string(planes) + " planes" + (packed ? ", packed" : "");
         Bytes file = planar_ilbm(21, 5, planes, packed, false, false);
         ASSERT_EQ(std::string(file.begin() + 40, file.begin() + 44), "CMAP");
         const size_t length = 8 + (size_t(file[44]) << 24 | file[45] << 16 | file[46] << 8 | file[47]);
         file.erase(file.begin() + 40, file.begin() + 40 + long(length + (length & 1)));
         const uint32_t form = uint32_t(file.size() - 8);
         file[4] = uint8_t(form >> 24), file[5] = uint8_t(form >> 16), file[6] = uint8_t(form >> 8), file[7] = uint8_t(form);
         const std::string path = dir.file("grey.lbm");
         write_bytes(path, file);
         for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
            std::string reason;
            // As a depth picture the grey levels, as a pattern the colours.
            EXPECT_EQ(differences_from_netpbm(path, role, role == PictureRole::Repeat, &reason), 0)
                << label << (role == PictureRole::Depth ? " as depth: " : " as repeat: ") << reason;
         }
      }
}

// The rewrite on every cut of files it rewrites (brushes, set padding, no
// colour map) and on those files spoilt at random: it never reads outside
// the file and grows it by kLbmRewriteGrowth at most, the room the decoder
// gives the memory file.
TEST(LbmRewrite, SurvivesCutAndSpoiltFiles)
{
   std::vector<Bytes> files = {planar_ilbm(9, 3, 2, true, true, true), planar_ilbm(33, 2, 3, false, true, true),
                               planar_ilbm(17, 4, 1, true, false, false)};
   files[2].erase(files[2].begin() + 40, files[2].begin() + 40 + 8 + 6);  // its CMAP
   std::mt19937 gen(7);
   for (int round = 0; round < 2000; round++) {
      Bytes g = files[size_t(round) % 3];
      for (int k = 0; k < 3; k++)
         g[40 + gen() % (g.size() - 40)] = uint8_t(gen());
      files.push_back(g);
   }
   int rewritten = 0;
   for (size_t k = 0; k < files.size(); k++)
      for (size_t n = k < 3 ? 0 : files[k].size(); n <= files[k].size(); n++) {
         Bytes f(files[k].begin(), files[k].begin() + long(n));
         const size_t before = f.size();
         Reason reason = Reason::None;
         if (!rewrite_lbm(f, &reason)) {
            ASSERT_NE(reason, Reason::None);
            continue;
         }
         rewritten += f.size() != before;
         ASSERT_LE(static_cast<long long>(f.size()), static_cast<long long>(before) + kLbmRewriteGrowth);
      }
   EXPECT_GT(rewritten, 500);
}

// The ILBMs netpbm's ppmtoilbm writes that no reader here takes, refused by
// the binary as not supported, with the kind named, in either role, rather
// than read as colour indices or called damaged.
TEST(IlbmKinds, ThoseNotReadAreRefusedAsNotSupported)
{
   if (!have_commands("ppmtoilbm pnmtopng"))
      GTEST_SKIP() << "netpbm is not installed";
   TempDir dir;
   RgbPicture rainbow;
   rainbow.w = 24;
   rainbow.h = 12;
   for (int y = 0; y < rainbow.h; y++)
      for (int x = 0; x < rainbow.w; x++)
         rainbow.rgb.insert(rainbow.rgb.end(), {uint8_t(x * 10), uint8_t(255 - y * 20), uint8_t(x * y)});
   ASSERT_TRUE(write_ppm(dir.file("rainbow.ppm"), rainbow));
   ASSERT_TRUE(run_tool("cd '" + dir.path + "' && pnmtopng rainbow.ppm > depth.png"));
   const std::string notSupported = "this kind of LBM file is not supported (";
   const std::string only = "; only colour-mapped ones of up to 8 planes)";
   const struct {
      const char *name;
      const char *options;
      std::string reason;
   } cases[] = {
      {"ham6.lbm", "-ham6", notSupported + "a HAM ILBM, in hold-and-modify colours" + only},
      {"ham8.lbm", "-ham8", notSupported + "a HAM ILBM, in hold-and-modify colours" + only},
      {"deep.lbm", "-24force", notSupported + "a deep ILBM, of more than 8 planes" + only},
      {"ten.lbm", "-maxplanes 16", notSupported + "a deep ILBM, of more than 8 planes" + only},
      {"direct.lbm", "-dcforce -dcbits 2 2 2", notSupported + "a direct colour ILBM" + only},
   };
   for (const auto &c : cases) {
      ASSERT_TRUE(run_tool("cd '" + dir.path + "' && ppmtoilbm " + c.options + " rainbow.ppm > " + c.name))
          << c.name;
      for (const std::vector<std::string> &args :
           {std::vector<std::string>{"--batch", c.name, "out.bmp", "1"}, {"--batch", "depth.png", "out.bmp", c.name}}) {
         const std::string label = std::string(c.name) + (args[1] == c.name ? " as depth" : " as repeat");
         const DweaverRun r = run_dweaver(args, dir.path);
         ASSERT_TRUE(r.exited) << label;
         EXPECT_EQ(r.status, 1) << label;
         EXPECT_EQ(r.out, "Error opening file " + std::string(c.name) + "\n") << label;
         EXPECT_EQ(r.err, "dweaver: " + std::string(c.name) + ": " + c.reason + "\n") << label;
         EXPECT_NE(access(dir.file("out.bmp").c_str(), F_OK), 0) << label;
      }
   }
}
