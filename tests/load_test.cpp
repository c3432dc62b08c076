// load_picture on a file of any format: the picture and the palette as the
// library's own reader gives them, only the entries the file defines
// written, each refusal with its reason. Pictures cut short, as the files
// netpbm and ImageMagick write are when a copy stops early: refused as
// ending early wherever the cut falls, by the real binary and by
// load_picture, as depth picture and as repeat picture. The whole files,
// whose last row ends at the end of the file, still load as netpbm reads
// them; bytes past a picture's end are not read where the format tells.
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/decoder.h"
#include "pictures/formats.h"
#include "pictures/formats/kit.h"
#include "pictures/load.h"
#include "pictures/save.h"
#include "tests/bytes.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/e2e_support.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace {

const std::string kEndsEarly = "the picture's data ends early";



// Where the parts of a picture file lie, by the format's own layout.
struct Layout {
   size_t headerEnd = 0;
   size_t paletteStart = 0, paletteEnd = 0;
   size_t pixelsStart = 0, pixelsEnd = 0;
};

Layout layout_of(const std::string &ext, const std::vector<uint8_t> &b)
{
   Layout l;
   if (ext == "bmp") {
      l.headerEnd = l.paletteStart = 14 + get_le32(&b[14]);
      l.paletteEnd = l.pixelsStart = get_le32(&b[10]);
      l.pixelsEnd = b.size();
   } else if (ext == "pcx") {
      // An 8-bit picture's palette: a 12 and 768 bytes at the end.
      l.headerEnd = l.pixelsStart = 128;
      l.pixelsEnd = l.paletteStart = b.size() - 769;
      l.paletteEnd = b.size();
   } else if (ext == "tga") {
      l.headerEnd = 18;
      l.paletteStart = 18 + b[0];
      l.paletteEnd = l.pixelsStart = l.paletteStart + get_le16(&b[5]) * ((b[7] + 7) / 8);
      l.pixelsEnd = b.size();
   } else if (ext == "lbm") {
      for (size_t at = 12; at + 8 <= b.size();) {
         const size_t length = get_be32(&b[at + 4]), data = at + 8;
         if (memcmp(&b[at], "BMHD", 4) == 0)
            l.headerEnd = data + length;
         if (memcmp(&b[at], "CMAP", 4) == 0) {
            l.paletteStart = data;
            l.paletteEnd = data + length;
         }
         if (memcmp(&b[at], "BODY", 4) == 0) {
            l.pixelsStart = data;
            l.pixelsEnd = data + length;
         }
         at = data + length + (length & 1);
      }
   } else if (ext == "png") {
      l.headerEnd = 8 + 25;
      for (size_t at = 8; at + 12 <= b.size();) {
         const size_t length = get_be32(&b[at]), data = at + 8;
         if (memcmp(&b[at + 4], "PLTE", 4) == 0) {
            l.paletteStart = data;
            l.paletteEnd = data + length;
         }
         if (memcmp(&b[at + 4], "IDAT", 4) == 0) {
            if (!l.pixelsStart)
               l.pixelsStart = data;
            l.pixelsEnd = data + length;
         }
         at = data + length + 4;
      }
   }
   return l;
}

// Where an uncompressed BMP's or TGA's rows end by its header, and where an
// LBM's BODY chunk ends with its pad byte; 0 for other files.
size_t uncompressed_end(const std::string &ext, const std::vector<uint8_t> &b)
{
   if (ext == "bmp" && get_le32(&b[30]) == 0) {
      const int32_t h = static_cast<int32_t>(get_le32(&b[22]));
      return get_le32(&b[10]) + (get_le32(&b[18]) * get_le16(&b[28]) + 31) / 32 * 4 * size_t(h < 0 ? -h : h);
   }
   if (ext == "tga" && !(b[2] & 8))
      return layout_of(ext, b).pixelsStart + size_t(get_le16(&b[12])) * get_le16(&b[14]) * ((b[16] + 7) / 8);
   if (ext == "lbm") {
      const size_t end = layout_of(ext, b).pixelsEnd;
      return end + (end & 1);
   }
   return 0;
}

struct Fixture {
   const char *name;  // its extension names the format
   const char *make;  // a shell command writing OUT from the picture IN
   bool paletted;
   // The library's reader writes outside its picture on cut run-length TGA
   // data, so those are cut only in the confined decoder, never in here.
   bool cutInProcess;
};

const Fixture kPaletted[] = {
   {"netpbm.bmp", "ppmtobmp -bpp 8 IN > OUT", true, true},
   {"magick.bmp", "convert IN -type palette OUT", true, true},
   {"netpbm.pcx", "ppmtopcx -8bit IN > OUT", true, true},
   {"magick.pcx", "convert IN -type palette OUT", true, true},
   {"netpbm.tga", "ppmtotga -cmap IN > OUT", true, false},
   {"magick.tga", "convert IN -type palette OUT", true, true},
   {"netpbm.lbm", "ppmtoilbm IN > OUT", true, true},
   {"netpbm.png", "pnmtopng IN > OUT", true, true},
   {"magick.png", "convert IN -type palette PNG8:OUT", true, true},
};

// True colour, and layouts the paletted files do not show.
const Fixture kOthers[] = {
   {"rgb24.bmp", "ppmtobmp -bpp 24 IN > OUT", false, true},
   {"rgb.tga", "ppmtotga -rgb -norle IN > OUT", false, true},
   {"rgb-rle.tga", "ppmtotga -rgb IN > OUT", false, false},
   {"rgb.pcx", "ppmtopcx -24bit IN > OUT", false, true},
   {"plain.lbm", "ppmtoilbm -nocompress IN > OUT", true, true},
   {"netpbm.jpg", "pnmtojpeg -quality 95 IN > OUT", false, true},
   {"magick.jpeg", "convert IN -quality 90 -interlace Plane JPEG:OUT", false, true},
   {"grey.jpg", "ppmtopgm IN | pnmtojpeg > OUT", false, true},
};

std::vector<Fixture> all_fixtures()
{
   std::vector<Fixture> all(std::begin(kPaletted), std::end(kPaletted));
   all.insert(all.end(), std::begin(kOthers), std::end(kOthers));
   return all;
}

// 13 x 7 in 7 colours.
RgbPicture source_picture()
{
   static const uint8_t colours[7][3] = {{255, 0, 0},   {0, 200, 0},   {0, 0, 180},    {240, 240, 0},
                                         {12, 24, 36},  {128, 64, 32}, {250, 250, 250}};
   RgbPicture p;
   p.w = 13;
   p.h = 7;
   for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
         const uint8_t *c = colours[(x * 3 + y * 5) % 7];
         p.rgb.insert(p.rgb.end(), c, c + 3);
      }
   return p;
}

class Truncated : public ::testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      dir = new TempDir;
      ASSERT_TRUE(write_ppm(dir->file("picture.ppm"), source_picture()));
      for (const Fixture &f : all_fixtures()) {
         std::string command = f.make;
         command.replace(command.find("IN"), 2, "'" + dir->file("picture.ppm") + "'");
         command.replace(command.find("OUT"), 3, "'" + dir->file(f.name) + "'");
         ASSERT_TRUE(run_tool(command)) << command;
      }
   }

   static void TearDownTestSuite()
   {
      delete dir;
      dir = nullptr;
   }

   // A copy of the fixture cut to `size` bytes, named "cut-PART-NAME".
   static std::string cut(const Fixture &f, const std::string &part, size_t size)
   {
      std::vector<uint8_t> b = read_bytes(dir->file(f.name));
      b.resize(size);
      const std::string name = "cut-" + part + "-" + f.name;
      write_bytes(dir->file(name), b);
      return name;
   }

   // The paletted fixture cut in its header, its palette and its pixels.
   static std::vector<std::pair<std::string, std::string>> three_cuts()
   {
      std::vector<std::pair<std::string, std::string>> cuts;
      for (const Fixture &f : kPaletted) {
         const std::string ext = file_extension(f.name);
         const Layout l = layout_of(ext, read_bytes(dir->file(f.name)));
         EXPECT_LT(l.paletteStart + 1, l.paletteEnd) << f.name;
         EXPECT_LT(l.pixelsStart + 1, l.pixelsEnd) << f.name;
         cuts.push_back({f.name, cut(f, "header", l.headerEnd / 2)});
         cuts.push_back({f.name, cut(f, "palette", (l.paletteStart + l.paletteEnd) / 2)});
         cuts.push_back({f.name, cut(f, "pixels", (l.pixelsStart + l.pixelsEnd) / 2)});
      }
      return cuts;
   }

   static TempDir *dir;
};

TempDir *Truncated::dir = nullptr;

// A palette no reader would write.
void start_palette(RGB *pal)
{
   for (int i = 0; i < 256; i++)
      pal[i] = RGB{static_cast<unsigned char>(i & 63), static_cast<unsigned char>((i * 5) & 63),
                   static_cast<unsigned char>((255 - i) & 63), 0};
}

}  // namespace

TEST_F(Truncated, LoadPictureRefusesACutInEachPart)
{
   for (const auto &c : three_cuts())
      for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
         const std::string label = c.second + (role == PictureRole::Depth ? " as depth" : " as repeat");
         PALETTE pal, before;
         start_palette(pal);
         memcpy(before, pal, sizeof pal);
         std::string reason;
         BITMAP *got = load_picture(dir->file(c.second), role, pal, &reason);
         EXPECT_EQ(got, nullptr) << label;
         if (got)
            destroy_bitmap(got);
         EXPECT_EQ(reason, kEndsEarly) << label;
         EXPECT_EQ(memcmp(pal, before, sizeof pal), 0) << label;
      }
}

TEST_F(Truncated, TheBinaryRefusesACutInEachPart)
{
   for (const auto &c : three_cuts()) {
      const std::string &name = c.second;
      const std::vector<std::vector<std::string>> runs = {
         {"--batch", name, "out.bmp", "1"},             // as the depth picture
         {"--batch", "netpbm.bmp", "out.bmp", name},    // as the repeat picture
      };
      for (const auto &args : runs) {
         const std::string label = name + (args[1] == name ? " as depth" : " as repeat");
         const RunResult r = run_batch(args, dir->path);
         EXPECT_TRUE(r.exited) << label;
         EXPECT_EQ(r.status, 1) << label;
         EXPECT_EQ(r.out, "Error opening file " + name + "\n") << label;
         EXPECT_EQ(r.err, "dweaver: " + name + ": " + kEndsEarly + "\n") << label;
         EXPECT_NE(access(dir->file("out.bmp").c_str(), F_OK), 0) << label;
         unlink(dir->file("out.bmp").c_str());
      }
   }
}

// Every cut, through the pre-check and the decoder as the program runs
// them: refused as ending early, unless what is left is a sound picture
// (an LBM without its pad byte). An 8-bit PCX cut where its 256 colours
// begin ends early too: netpbm refuses it, and the library would make up
// the colours.
TEST_F(Truncated, EveryCutEndsEarly)
{
   for (const Fixture &f : all_fixtures()) {
      if (!f.cutInProcess)
         continue;
      const std::string ext = file_extension(f.name);
      const std::vector<uint8_t> whole = read_bytes(dir->file(f.name));
      const Layout l = layout_of(ext, whole);
      int wrong = 0;
      for (size_t n = 0; n < whole.size(); n++) {
         const bool sound = ext == "lbm" && n >= l.pixelsEnd;
         const std::string path = dir->file(cut(f, "at", n));
         for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
            const std::string got = refusal_in_this_process(path, role);
            if (got != (sound ? "" : kEndsEarly) && wrong++ < 5)
               ADD_FAILURE() << f.name << " cut to " << n << " of " << whole.size() << ": \"" << got << "\"";
         }
      }
      EXPECT_EQ(wrong, 0) << f.name;
      EXPECT_EQ(refusal_in_this_process(dir->file(f.name), PictureRole::Repeat), "") << f.name;
   }
}

// A picture followed by 256 MiB (a hole, costing no disk): where the
// format tells where its data ends (uncompressed BMP, TGA, PNG), the rest is
// not read, and the run is the run on the picture alone, in either role.
TEST_F(Truncated, TrailingBytesAreNotReadWhereTheFormatTellsTheEnd)
{
   // Chunks past the first 4 KiB, where the walk to IEND reads on.
   ASSERT_TRUE(run_tool("convert -seed 3 -size 200x150 plasma: PNG24:'" + dir->file("large.png") + "'"));
   for (const char *name : {"netpbm.bmp", "magick.bmp", "rgb24.bmp", "netpbm.tga", "magick.tga", "rgb.tga",
                            "rgb-rle.tga", "netpbm.png", "magick.png", "large.png"}) {
      const std::string longer = std::string("trailing-") + name;
      const std::vector<uint8_t> bytes = read_bytes(dir->file(name));
      write_bytes(dir->file(longer), bytes);
      ASSERT_EQ(truncate(dir->file(longer).c_str(), static_cast<off_t>(bytes.size()) + (256 << 20)), 0);
      for (const bool depth : {true, false}) {
         const std::string label = std::string(name) + (depth ? " as depth" : " as repeat");
         std::vector<uint8_t> outputs[2];
         for (int i = 0; i < 2; i++) {
            const std::string picture = i ? longer : name;
            const std::vector<std::string> args =
                depth ? std::vector<std::string>{"--batch", picture, "out.bmp", "1"}
                      : std::vector<std::string>{"--batch", "netpbm.bmp", "out.bmp", picture};
            const RunResult r = run_batch(args, dir->path);
            ASSERT_EQ(r.status, 0) << label << (i ? " with trailing bytes: " : ": ") << r.err;
            outputs[i] = read_bytes(dir->file("out.bmp"));
            unlink(dir->file("out.bmp").c_str());
         }
         EXPECT_FALSE(outputs[0].empty()) << label;
         EXPECT_TRUE(outputs[0] == outputs[1]) << label << ": the trailing bytes change the stereogram";
      }
      unlink(dir->file(longer).c_str());
   }
}

// The whole files, each with its last row at its very end (or the PCX
// palette, or PNG's closing chunk), read as netpbm reads them: paletted
// pictures index the colours netpbm sees, true colour gives their grey
// level as the depth picture.
TEST_F(Truncated, WholeFilesLoadAsNetpbmReadsThem)
{
   for (const Fixture &f : all_fixtures()) {
      const std::string path = dir->file(f.name), ext = file_extension(f.name);
      const std::vector<uint8_t> bytes = read_bytes(path);
      const size_t end = uncompressed_end(ext, bytes);
      if (end) {
         EXPECT_EQ(end, bytes.size()) << f.name << ": the pixels are not last";
      }
      const RgbPicture want = read_with_netpbm_tools(path);
      ASSERT_FALSE(want.empty()) << f.name;
      PALETTE pal;
      start_palette(pal);
      std::string reason;
      BITMAP *got = load_picture(path, f.paletted ? PictureRole::Repeat : PictureRole::Depth, pal, &reason);
      ASSERT_NE(got, nullptr) << f.name << ": " << reason;
      ASSERT_EQ(got->w, want.w) << f.name;
      ASSERT_EQ(got->h, want.h) << f.name;
      int wrong = 0;
      for (int y = 0; y < got->h; y++)
         for (int x = 0; x < got->w; x++) {
            const uint8_t *c = &want.rgb[(static_cast<size_t>(y) * want.w + x) * 3];
            const int v = getpixel(got, x, y);
            const bool same = f.paletted ? pal[v].r == c[0] >> 2 && pal[v].g == c[1] >> 2 && pal[v].b == c[2] >> 2
                                         : v == (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
            if (!same && wrong++ < 3)
               ADD_FAILURE() << f.name << ": pixel (" << x << ", " << y << ") is " << v;
         }
      destroy_bitmap(got);
   }
}

// In the Colour role (a true-colour run's pattern or texture) every file
// gives exactly the colours netpbm reads in it, 8 bits a component: a
// paletted one the colours its file stores, not the library's 6-bit
// entries; a PNG without a gamma correction; and leaves the palette alone.
TEST_F(Truncated, TheColourRoleGivesTheColoursNetpbmReads)
{
   for (const Fixture &f : all_fixtures()) {
      const std::string path = dir->file(f.name);
      const RgbPicture want = read_with_netpbm_tools(path);
      ASSERT_FALSE(want.empty()) << f.name;
      PALETTE pal, before;
      start_palette(pal);
      memcpy(before, pal, sizeof pal);
      std::string reason;
      BITMAP *got = load_picture(path, PictureRole::Colour, pal, &reason);
      ASSERT_NE(got, nullptr) << f.name << ": " << reason;
      EXPECT_EQ(bitmap_color_depth(got), 32) << f.name;
      ASSERT_EQ(got->w, want.w) << f.name;
      ASSERT_EQ(got->h, want.h) << f.name;
      int wrong = 0;
      for (int y = 0; y < got->h; y++)
         for (int x = 0; x < got->w; x++) {
            const uint8_t *c = &want.rgb[(static_cast<size_t>(y) * want.w + x) * 3];
            const int v = getpixel(got, x, y);
            if ((getr32(v) != c[0] || getg32(v) != c[1] || getb32(v) != c[2]) && wrong++ < 3)
               ADD_FAILURE() << f.name << ": pixel (" << x << ", " << y << ") is " << getr32(v) << ","
                             << getg32(v) << "," << getb32(v) << ", netpbm reads " << int(c[0]) << ","
                             << int(c[1]) << "," << int(c[2]);
         }
      EXPECT_EQ(memcmp(pal, before, sizeof pal), 0) << f.name;
      destroy_bitmap(got);
   }
}

namespace {

// An 8-bit 4 x 2 BMP whose colour table holds only 4 entries.
std::vector<uint8_t> four_colour_bmp()
{
   std::vector<uint8_t> b = {'B', 'M'};
   le32(b, 14 + 40 + 16 + 8);
   le32(b, 0);
   le32(b, 14 + 40 + 16);
   for (uint32_t v : {40u, 4u, 2u})
      le32(b, v);
   b.insert(b.end(), {1, 0, 8, 0});
   for (uint32_t v : {0u, 8u, 2835u, 2835u, 4u, 0u})
      le32(b, v);
   // blue, green, red, unused
   b.insert(b.end(), {40, 100, 200, 0, 12, 8, 4, 0, 255, 255, 255, 0, 0, 0, 0, 0});
   b.insert(b.end(), {0, 1, 2, 3, 3, 2, 1, 0});
   return b;
}

void be(std::vector<uint8_t> &b, uint32_t v, int bytes)
{
   for (int i = bytes - 1; i >= 0; i--)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A chunky 4 x 2 LBM with a colour map of 4 entries.
std::vector<uint8_t> four_colour_lbm()
{
   std::vector<uint8_t> chunks = {'B', 'M', 'H', 'D'};
   be(chunks, 20, 4);
   for (uint32_t v : {4u, 2u, 0u, 0u})
      be(chunks, v, 2);
   chunks.insert(chunks.end(), {8, 0, 0, 0, 0, 0, 1, 1});
   be(chunks, 4, 2);
   be(chunks, 2, 2);
   chunks.insert(chunks.end(), {'C', 'M', 'A', 'P'});
   be(chunks, 12, 4);
   chunks.insert(chunks.end(), {200, 0, 0, 0, 200, 0, 0, 0, 200, 80, 80, 80});
   chunks.insert(chunks.end(), {'B', 'O', 'D', 'Y'});
   be(chunks, 8, 4);
   chunks.insert(chunks.end(), {0, 1, 2, 1, 2, 1, 0, 0});
   std::vector<uint8_t> b = {'F', 'O', 'R', 'M'};
   be(b, static_cast<uint32_t>(chunks.size() + 4), 4);
   b.insert(b.end(), {'P', 'B', 'M', ' '});
   b.insert(b.end(), chunks.begin(), chunks.end());
   return b;
}

std::string palette_difference(const RGB *a, const RGB *b)
{
   for (int i = 0; i < 256; i++)
      if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b)
         return "entry " + std::to_string(i) + ": " + std::to_string(a[i].r) + "," +
                std::to_string(a[i].g) + "," + std::to_string(a[i].b) + " vs " +
                std::to_string(b[i].r) + "," + std::to_string(b[i].g) + "," + std::to_string(b[i].b);
   return "";
}

}  // namespace

// Whatever the format, the picture and the palette come out exactly as the
// library's own reader gives them in this process, entries the file does not
// define keeping the caller's values.
TEST(LoadPicture, MatchesThePlainLibraryReader)
{
   TempDir dir;
   BITMAP *source = pattern_picture(37, 23);
   BITMAP *wide = pattern_picture(16384, 1);
   const struct {
      const char *name;
      std::function<void(const std::string &)> make;
      bool exact;  // pixels as `source` (or `wide`) holds them
   } cases[] = {
      {"a.bmp", [&](const std::string &p) { save_with_library(p, source); }, true},
      {"a.pcx", [&](const std::string &p) { save_with_library(p, source); }, true},
      {"a.tga", [&](const std::string &p) { save_with_library(p, source); }, true},
      {"a.png", [&](const std::string &p) { save_with_library(p, source); }, true},
      {"WIDE.BMP", [&](const std::string &p) { save_with_library(p, wide); }, true},
      {"true.bmp", [&](const std::string &p) { save_with_library(p, source, 24); }, false},
      {"true.png", [&](const std::string &p) { save_with_library(p, source, 32); }, false},
      {"four.bmp", [](const std::string &p) { write_bytes(p, four_colour_bmp()); }, false},
      {"four.lbm", [](const std::string &p) { write_bytes(p, four_colour_lbm()); }, false},
      // A text chunk with a wrong checksum: libpng warns on standard error
      // and reads on.
      {"warned.png",
       [&](const std::string &p) {
          save_with_library(p, source);
          std::vector<uint8_t> b = read_bytes(p);
          const uint8_t text[] = {0, 0, 0, 5, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 'd', 0, 0, 0, 0};
          b.insert(b.begin() + 33, text, text + sizeof text);  // after the header chunk
          write_bytes(p, b);
       },
       true},
   };
   for (const auto &c : cases) {
      const std::string path = dir.file(c.name);
      c.make(path);
      PALETTE plain, ours;
      pattern_palette(plain, 40);
      pattern_palette(ours, 40);
      BITMAP *expected = load_bitmap(path.c_str(), plain);
      ASSERT_NE(expected, nullptr) << c.name;
      std::string reason;
      BITMAP *got = load_checked(path, PictureRole::Repeat, ours, &reason);
      ASSERT_NE(got, nullptr) << c.name << ": " << reason;
      EXPECT_EQ(bitmap_color_depth(got), 8) << c.name;
      EXPECT_TRUE(same_pixels(got, expected)) << c.name;
      if (c.exact) {
         EXPECT_TRUE(same_pixels(got, got->w == wide->w ? wide : source)) << c.name;
      }
      EXPECT_EQ(palette_difference(ours, plain), "") << c.name;
      destroy_bitmap(expected);
      destroy_bitmap(got);
   }
   destroy_bitmap(source);
   destroy_bitmap(wide);
}

TEST(LoadPicture, FileWithFewColoursChangesOnlyThoseEntries)
{
   TempDir dir;
   write_bytes(dir.file("four.bmp"), four_colour_bmp());
   PALETTE pal, before;
   pattern_palette(pal, 11);
   memcpy(before, pal, sizeof pal);
   std::string reason;
   BITMAP *got = load_checked(dir.file("four.bmp"), PictureRole::Depth, pal, &reason);
   ASSERT_NE(got, nullptr) << reason;
   const int colours[4][3] = {{50, 25, 10}, {1, 2, 3}, {63, 63, 63}, {0, 0, 0}};
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(pal[i].r, colours[i][0]) << i;
      EXPECT_EQ(pal[i].g, colours[i][1]) << i;
      EXPECT_EQ(pal[i].b, colours[i][2]) << i;
   }
   EXPECT_EQ(memcmp(pal + 4, before + 4, 252 * sizeof(RGB)), 0);
   EXPECT_EQ(getpixel(got, 0, 0), 3);  // bottom row first in the file
   EXPECT_EQ(getpixel(got, 3, 1), 3);
   destroy_bitmap(got);
}

// Each refusal comes with its own reason and leaves the palette alone.
TEST(LoadPicture, RefusesWithAReason)
{
   TempDir dir;
   BITMAP *source = pattern_picture(16, 8);
   save_with_library(dir.file("a.bmp"), source);
   save_with_library(dir.file("a.pcx"), source);
   save_with_library(dir.file("a.tga"), source);
   save_with_library(dir.file("a.png"), source);
   write_bytes(dir.file("a.lbm"), four_colour_lbm());
   destroy_bitmap(source);
   write_bytes(dir.file("photo.jpg"), read_bytes(dir.file("a.bmp")));
   write_bytes(dir.file("photo.gif"), read_bytes(dir.file("a.bmp")));
   ASSERT_TRUE(run_tool("convert '" + dir.file("a.bmp") + "' '" + dir.file("a.jpg") + "'"));
   std::vector<uint8_t> jpeg = read_bytes(dir.file("a.jpg"));
   size_t frame = 2;
   while (frame + 1 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0))
      frame += 2 + get_be16(&jpeg[frame + 2]);
   ASSERT_LT(frame + 9, jpeg.size());
   mkdir(dir.file("folder.bmp").c_str(), 0755);

   // A copy of `from` with `bytes` put at `offset`, as a header field.
   const auto patched = [&](const char *from, const char *to, size_t offset,
                            std::vector<uint8_t> bytes) {
      std::vector<uint8_t> b = read_bytes(dir.file(from));
      std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(offset));
      write_bytes(dir.file(to), b);
      return std::string(to);
   };
   // A copy of `from` with three bytes that begin no marker put at `offset`.
   const auto with_stray_bytes = [&](const char *from, const char *to, size_t offset) {
      std::vector<uint8_t> b = read_bytes(dir.file(from));
      b.insert(b.begin() + static_cast<long>(offset), {0x00, 0x12, 0x34});
      write_bytes(dir.file(to), b);
      return std::string(to);
   };
   const std::string larger = "the picture is larger than 16384 x 16384";
   const std::string damaged = "the picture's data is damaged";
   const struct {
      std::string name;
      std::string reason;
   } cases[] = {
      {"missing.bmp", "the file cannot be opened: No such file or directory"},
      {"folder.bmp", "the file cannot be opened: Is a directory"},
      {"photo.gif", "the picture's format is not supported (use .bmp, .lbm, .pcx, .tga, .png, .jpg, .jpeg, .pbm, .pgm, .ppm, .pam or .pnm)"},
      {"photo.jpg", damaged},  // a BMP by another name
      {patched("a.jpg", "tall.jpg", frame + 5, {0x40, 0x01}), larger},       // 16385 high
      {with_stray_bytes("tall.jpg", "tall-stray.jpg", frame), larger},     // its reader passes over them
      {patched("a.jpg", "flat.jpg", frame + 5, {0, 0}), damaged},            // 0 high
      {patched("a.bmp", "wide.bmp", 18, {0x01, 0x40, 0, 0}), larger},         // 16385 wide
      {patched("a.bmp", "empty.bmp", 18, {0, 0, 0, 0}), damaged},             // 0 wide
      {patched("a.tga", "tall.tga", 14, {0x01, 0x40}), larger},               // 16385 high
      {patched("a.pcx", "backwards.pcx", 4, {32, 0}), damaged},              // ends before it starts
      {patched("a.pcx", "unsigned.pcx", 0, {0, 5, 1, 8, 0, 0, 0, 0, 0xFF, 0xFF}),
       larger},  // no signature byte, which the reader ignores, and 65536 wide
      {patched("a.png", "huge.png", 16, {0, 0x0F, 0x42, 0x40}), larger},      // a million wide
      {patched("a.lbm", "tall.lbm", 22, {0x40, 0x01}), larger},               // 16385 high
      {patched("a.png", "bad.png", 29, {0, 0, 0, 0}), damaged},               // header checksum wrong
   };
   for (const auto &c : cases) {
      PALETTE pal, before;
      pattern_palette(pal, 3);
      memcpy(before, pal, sizeof pal);
      std::string reason;
      EXPECT_EQ(load_checked(dir.file(c.name), PictureRole::Repeat, pal, &reason), nullptr) << c.name;
      EXPECT_EQ(reason, c.reason) << c.name;
      EXPECT_EQ(memcmp(pal, before, sizeof pal), 0) << c.name;
   }
}
