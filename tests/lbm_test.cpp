// LBM files of the kinds their writers make that the library's reader
// misreads on its own (netpbm's colour maps of an odd length, brushes with a
// mask plane, rows whose padding is set, pictures without a colour map),
// each compared pixel for pixel with netpbm's reading of the same file; the
// chunks as the reader goes through them; the kinds no reader here takes
// (HAM, direct colour and deep ILBMs), refused as not supported by the real
// binary; the rewrite on hostile files; and the library's own reading of
// the kinds it reads.
#include <allegro.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pictures/formats/lbm.h"
#include "tests/bytes.h"
#include "tests/iff_writing.h"
#include "tests/library_reference.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/netpbm_reading.h"
#include "tests/e2e_support.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kEndsEarly = "the picture's data ends early";
const std::string kDamaged = "the picture's data is damaged";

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

void put_be(Bytes &b, uint32_t v, int bytes)
{
   for (int k = bytes - 1; k >= 0; k--)
      b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

Bytes chunk(const char *id, const Bytes &body)
{
   Bytes b(id, id + 4);
   put_be(b, static_cast<uint32_t>(body.size()), 4);
   b.insert(b.end(), body.begin(), body.end());
   if (body.size() & 1)
      b.push_back(0);
   return b;
}

// A 4 x 2 picture, one byte a pixel (PBM), uncompressed or ByteRun1.
Bytes bmhd(int compression)
{
   Bytes b;
   for (uint32_t v : {4u, 2u, 0u, 0u})
      put_be(b, v, 2);
   b.insert(b.end(), {8, 0, static_cast<uint8_t>(compression), 0, 0, 0, 1, 1});
   put_be(b, 4, 2);
   put_be(b, 2, 2);
   return b;
}

// A FORM of `chunks` after the header, claiming `extra` bytes more than it
// holds.
Bytes form(const std::vector<Bytes> &chunks, uint32_t extra = 0)
{
   Bytes body = {'P', 'B', 'M', ' '};
   for (const Bytes &c : chunks)
      body.insert(body.end(), c.begin(), c.end());
   Bytes b = {'F', 'O', 'R', 'M'};
   put_be(b, static_cast<uint32_t>(body.size()) + extra, 4);
   b.insert(b.end(), body.begin(), body.end());
   return b;
}

// An iff_picture without its colour map, the FORM's length to match.
Bytes without_colour_map(Bytes file)
{
   EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 44), "CMAP");
   const size_t length = 8 + (size_t(file[44]) << 24 | file[45] << 16 | file[46] << 8 | file[47]);
   file.erase(file.begin() + 40, file.begin() + 40 + long(length + (length & 1)));
   const uint32_t form = uint32_t(file.size() - 8);
   for (int k = 0; k < 4; k++)
      file[4 + k] = uint8_t(form >> (24 - 8 * k));
   return file;
}

}  // namespace

// netpbm writes an odd number of colours as a colour map of odd length and
// a pad byte, which the library's reader would take for the start of the
// next chunk. In either role, the pixels index the colours netpbm reads.
TEST(LbmColourMaps, NetpbmsOfAnOddNumberOfColours)
{
   TempDir dir;
   for (const int colours : {3, 5, 7})
      for (const char *options : {"", "-nocompress"}) {
         const std::string label = std::to_string(colours) + " colours " + options;
         RgbPicture source;
         source.w = 11;
         source.h = 6;
         for (int i = 0; i < source.w * source.h; i++) {
            const int c = (i * 5 + i / 11) % colours;
            source.rgb.insert(source.rgb.end(), {uint8_t(40 * c + 3), uint8_t(250 - 30 * c), uint8_t(c * c * 5)});
         }
         ASSERT_TRUE(write_ppm(dir.file("odd.ppm"), source));
         const std::string lbm = dir.file("odd.lbm");
         ASSERT_TRUE(run_tool(std::string("ppmtoilbm ") + options + " '" + dir.file("odd.ppm") + "' > '" + lbm + "'"));
         const std::vector<uint8_t> bytes = read_bytes(lbm);
         const uint8_t cmapLength[8] = {'C', 'M', 'A', 'P', 0, 0, 0, uint8_t(3 * colours)};
         ASSERT_NE(std::search(bytes.begin(), bytes.end(), cmapLength, cmapLength + 8), bytes.end()) << label;
         const RgbPicture want = read_with_netpbm_tools(lbm);
         ASSERT_EQ(want.w, source.w) << label;
         for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
            PALETTE pal;
            pattern_palette(pal, 7);
            std::string reason;
            BITMAP *got = load_picture(lbm, role, pal, &reason);
            ASSERT_NE(got, nullptr) << label << ": " << reason;
            ASSERT_EQ(got->w, want.w);
            ASSERT_EQ(got->h, want.h);
            int wrong = 0;
            for (int i = 0; i < got->w * got->h; i++) {
               const int v = getpixel(got, i % got->w, i / got->w);
               const uint8_t *c = &want.rgb[static_cast<size_t>(i) * 3];
               if (v >= colours || pal[v].r != c[0] >> 2 || pal[v].g != c[1] >> 2 || pal[v].b != c[2] >> 2)
                  wrong++;
            }
            EXPECT_EQ(wrong, 0) << label << (role == PictureRole::Depth ? " as depth" : " as repeat");
            destroy_bitmap(got);
         }
      }
}

// The chunks as the library's LBM reader goes through them: a colour map
// before or after the pixels, cut to whole entries, ByteRun1 no-ops; and
// where the file ends before the reader is done.
TEST(LbmChunks, AsTheReaderGoesThroughThem)
{
   TempDir dir;
   const Bytes head = chunk("BMHD", bmhd(0)), packedHead = chunk("BMHD", bmhd(1));
   const Bytes colours = chunk("CMAP", {252, 0, 0, 0, 128, 0, 8, 16, 24});
   const Bytes pixels = chunk("BODY", {0, 1, 2, 1, 2, 2, 0, 0});
   const std::vector<uint8_t> want = {0, 1, 2, 1, 2, 2, 0, 0};
   const struct {
      const char *name;
      Bytes file;
      std::string reason;  // "" where the picture loads as `want`
   } cases[] = {
      {"colour map first", form({head, colours, pixels}), ""},
      {"pixels first", form({head, pixels, colours}), ""},
      {"a colour map with a byte over",
       form({head, chunk("CMAP", {252, 0, 0, 0, 128, 0, 8, 16, 24, 99}), pixels}), ""},
      {"a colour map with a chunk before it", form({head, chunk("ANNO", {'h', 'i', '!'}), colours, pixels}), ""},
      {"ByteRun1 with no-ops",
       form({packedHead, colours, chunk("BODY", {0x80, 3, 0, 1, 2, 1, 0x80, 0xFF, 2, 0xFF, 0})}), ""},
      {"ends after the colour map, the FORM claiming more", form({head, colours}, 16), kEndsEarly},
      {"ends after the colour map, as the FORM says", form({head, colours}), kDamaged},
      {"a chunk running past the end", form({head, colours, Bytes{'A', 'N', 'N', 'O', 0, 0, 1, 0, 'x'}}),
       kEndsEarly},
      {"a ByteRun1 row running past the end", form({packedHead, colours, chunk("BODY", {0, 1, 2, 1, 2, 9})}),
       kEndsEarly},
      {"a row more than the BODY says", form({head, colours, chunk("BODY", {0, 1, 2, 1, 2, 2})}), kEndsEarly},
      {"rows running on into the next chunk",
       form({head, colours, chunk("BODY", {0, 1, 2, 1}), chunk("ANNO", {2, 2, 0, 0})}), kDamaged},
      {"ends in the next chunk's name", [&] {
          Bytes b = form({head, colours});
          b.insert(b.end(), {'B', 'O'});
          return b;
       }(), kEndsEarly},
   };
   for (const auto &c : cases) {
      const std::string path = dir.file("chunks.lbm");
      write_bytes(path, c.file);
      for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
         EXPECT_EQ(refusal_in_this_process(path, role), c.reason) << c.name;
         if (!c.reason.empty())
            continue;
         DecodedPicture *got = new DecodedPicture;
         Reason reason = Reason::None;
         ASSERT_TRUE(decode_picture(path, role, got, &reason)) << c.name;
         EXPECT_EQ(got->pixels, want) << c.name;
         const int entries[3][3] = {{63, 0, 0}, {0, 32, 0}, {2, 4, 6}};
         for (int i = 0; i < 3; i++) {
            EXPECT_EQ(got->palette[i].r, entries[i][0]) << c.name << ": entry " << i;
            EXPECT_EQ(got->palette[i].g, entries[i][1]) << c.name << ": entry " << i;
            EXPECT_EQ(got->palette[i].b, entries[i][2]) << c.name << ": entry " << i;
         }
         delete got;
      }
   }
}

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
               EXPECT_EQ(netpbm_differences(dir, path, path, role, Values::Entries, &reason), 0)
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
               EXPECT_EQ(netpbm_differences(dir, path, path, role, Values::Entries, &reason), 0)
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
         const std::string path = dir.file("grey.lbm");
         write_bytes(path, without_colour_map(planar_ilbm(21, 5, planes, packed, false, false)));
         for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
            std::string reason;
            // As a depth picture the grey levels, as a pattern the colours.
            const Values values = role == PictureRole::Repeat ? Values::Entries : Values::Levels;
            EXPECT_EQ(netpbm_differences(dir, path, path, role, values, &reason), 0)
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
                               without_colour_map(planar_ilbm(17, 4, 1, true, false, false))};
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
         const RunResult r = run_batch(args, dir.path);
         ASSERT_TRUE(r.exited) << label;
         EXPECT_EQ(r.status, 1) << label;
         EXPECT_EQ(r.out, "Error opening file " + std::string(c.name) + "\n") << label;
         EXPECT_EQ(r.err, "dweaver: " + std::string(c.name) + ": " + c.reason + "\n") << label;
         EXPECT_NE(access(dir.file("out.bmp").c_str(), F_OK), 0) << label;
      }
   }
}

TEST_F(LibraryReference, Lbm)
{
   check({
       {"ilbm-8.lbm", "ppmtoilbm -maxplanes 8 -fixplanes 8 q.ppm > ilbm-8.lbm", "", ""},
       {"ilbm-8-raw.lbm", "ppmtoilbm -maxplanes 8 -fixplanes 8 -nocompress q.ppm > ilbm-8-raw.lbm", "", ""},
       {"big-ilbm-8.lbm", "ppmtoilbm -maxplanes 8 bigq.ppm > big-ilbm-8.lbm", "", ""},
       {"ilbm-4.lbm", "ppmtoilbm q16.ppm > ilbm-4.lbm", "", ""},
       {"ilbm-1.lbm", "ppmtoilbm q2.ppm > ilbm-1.lbm", "", ""},
       {"ilbm-grey.lbm", "ppmtoilbm -maxplanes 8 g.pgm > ilbm-grey.lbm", "", "", false},
   });
}
