// Pictures written by ImageMagick, netpbm and libpng (through pnmtopng),
// loaded through load_picture as a run loads them (the depth picture, then
// the repeat picture into the same palette), each compared pixel for pixel
// and entry for entry with what the library gives when
// tests/tools/reference_load loads the same file (or a twin the library
// reads correctly) directly, unconfined. The sources have colours enough and
// size enough to take the library's longer paths; each format's cases are
// in its own test file.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/load_checked.h"
#include "tests/test_files.h"
#include "tests/bytes.h"

namespace library_reference {


// What one load gives: the 8-bit values and the palette after it.
struct Loaded {
   int w = 0;
   int h = 0;
   std::vector<uint8_t> values;
   RGB palette[256] = {};
};

// The library's own results for a run's two pictures, from reference_load.
inline std::vector<Loaded> reference(const std::string &depth, const std::string &repeat)
{
   std::vector<Loaded> out;
   const std::string command =
       std::string(REFERENCE_LOAD) + " '" + depth + "'" + (repeat.empty() ? "" : " '" + repeat + "'");
   FILE *p = popen(command.c_str(), "r");
   if (!p) {
      ADD_FAILURE() << "cannot run " << command;
      return out;
   }
   for (;;) {
      Loaded l;
      if (fscanf(p, "%d %d", &l.w, &l.h) != 2 || fgetc(p) != '\n')
         break;
      l.values.resize(static_cast<size_t>(l.w) * l.h);
      uint8_t entries[768];
      if (fread(l.values.data(), 1, l.values.size(), p) != l.values.size() ||
          fread(entries, 1, sizeof entries, p) != sizeof entries)
         break;
      for (int i = 0; i < 256; i++)
         l.palette[i] = RGB{entries[3 * i], entries[3 * i + 1], entries[3 * i + 2], 0};
      out.push_back(l);
   }
   const int status = pclose(p);
   EXPECT_EQ(status, 0) << command;
   EXPECT_EQ(out.size(), repeat.empty() ? 1u : 2u) << command;
   return out;
}

// Loads through the program's entry into `palette`, as a run does.
inline Loaded load_as_run(const std::string &path, PictureRole role, RGB *palette)
{
   Loaded l;
   std::string reason;
   BITMAP *b = load_checked(path, role, palette, &reason);
   if (!b) {
      ADD_FAILURE() << path << ": " << reason;
      return l;
   }
   l.w = b->w;
   l.h = b->h;
   for (int y = 0; y < b->h; y++)
      l.values.insert(l.values.end(), b->line[y], b->line[y] + b->w);
   destroy_bitmap(b);
   memcpy(l.palette, palette, sizeof l.palette);
   return l;
}

inline void expect_same(const Loaded &got, const Loaded &want, const std::string &label)
{
   if (got.values.empty())
      return;  // refused, and reported
   ASSERT_EQ(got.w, want.w) << label;
   ASSERT_EQ(got.h, want.h) << label;
   int wrong = 0;
   for (size_t i = 0; i < want.values.size(); i++)
      if (got.values[i] != want.values[i] && wrong++ < 5)
         ADD_FAILURE() << label << ": pixel (" << i % want.w << ", " << i / want.w << ") is "
                       << int(got.values[i]) << ", the library gives " << int(want.values[i]);
   EXPECT_EQ(wrong, 0) << label << ": pixels differ";
   for (int i = 0; i < 256; i++) {
      const RGB &a = got.palette[i], &b = want.palette[i];
      if (a.r != b.r || a.g != b.g || a.b != b.b) {
         ADD_FAILURE() << label << ": palette entry " << i << " is " << int(a.r) << "," << int(a.g)
                       << "," << int(a.b) << ", the library gives " << int(b.r) << "," << int(b.g)
                       << "," << int(b.b);
         break;
      }
   }
}

inline bool has_colour_entry(const RGB *palette)
{
   for (int i = 0; i < 256; i++)
      if (palette[i].r != palette[i].g || palette[i].g != palette[i].b)
         return true;
   return false;
}

inline bool is_default_palette(const RGB *palette)
{
   for (int i = 0; i < 256; i++)
      if (palette[i].r != default_palette[i].r || palette[i].g != default_palette[i].g ||
          palette[i].b != default_palette[i].b)
         return false;
   return true;
}

// ---- sources, made here ----

inline std::string pnm(const char *magic, int w, int h, int channels, int (*f)(int x, int y, int c))
{
   std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         for (int c = 0; c < channels; c++)
            s += static_cast<char>(f(x, y, c));
   return s;
}

inline void write_text(const std::string &path, const std::string &text)
{
   write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A colour for every pixel of an 80 x 120 picture (9600 of them): the
// library's palette generation then sorts far more than a few colours.
inline int colours(int x, int y, int c)
{
   return c == 0 ? x * 255 / 79 % 256 : c == 1 ? y * 255 / 119 % 256 : (x * y + 3 * x) % 256;
}

inline int big_colours(int x, int y, int c)
{
   return c == 0 ? x * 255 / 639 : c == 1 ? y * 255 / 479 : (x * y + 3 * x) % 256;
}

// 252 colours in blocks, for the paletted formats.
inline int few(int x, int y, int c)
{
   return c == 0 ? x * 6 / 80 * 51 : c == 1 ? y * 7 / 120 * 42 : (x / 5 + y / 9) % 6 * 51;
}

inline int big_few(int x, int y, int c)
{
   return few(x / 8, y / 4, c);
}

// 16 colours, and 2.
inline int sixteen(int x, int y, int c)
{
   return c == 0 ? x * 4 / 80 * 85 : c == 1 ? (y / 30 % 2) * 200 + 20 : (x / 10 + y / 15) % 2 * 230;
}

inline int two(int x, int y, int c)
{
   const bool on = (x / 7 + y / 5) % 2;
   return c == 0 ? (on ? 200 : 20) : c == 1 ? (on ? 30 : 90) : (on ? 60 : 180);
}

inline int grey(int x, int y, int)
{
   return (x * 3 + y * 2 + x * y / 40) % 256;
}

inline int alpha(int x, int y, int)
{
   return (x * 7 + y) % 256;
}

inline int one_bit(int x, int y, int)
{
   return (x / 3 + y / 4) % 2;
}

inline int four_bits(int x, int y, int)
{
   return (x / 5 + y / 8) % 16;
}

struct Case {
   const char *file;
   const char *make;   // shell command in the directory; "" when made in code
   const char *twin;   // the same picture as a file the library reads correctly
   std::string makeTwin;
   bool depth = true;  // read as a depth picture too
};

class LibraryReference : public ::testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      if (!have_commands("convert pnmtopng ppmtobmp ppmtopcx pamtotga ppmtoilbm pamdepth"))
         return;
      dir = new TempDir;
      write_text(dir->file("c.ppm"), pnm("P6", 80, 120, 3, colours));
      write_text(dir->file("big.ppm"), pnm("P6", 640, 480, 3, big_colours));
      write_text(dir->file("q.ppm"), pnm("P6", 80, 120, 3, few));
      write_text(dir->file("bigq.ppm"), pnm("P6", 640, 480, 3, big_few));
      write_text(dir->file("q16.ppm"), pnm("P6", 80, 120, 3, sixteen));
      write_text(dir->file("q2.ppm"), pnm("P6", 80, 120, 3, two));
      write_text(dir->file("g.pgm"), pnm("P5", 80, 120, 1, grey));
      write_text(dir->file("a.pgm"), pnm("P5", 80, 120, 1, alpha));
      std::string g1 = pnm("P5", 80, 120, 1, one_bit), g4 = pnm("P5", 80, 120, 1, four_bits);
      g1.replace(g1.find("\n255\n"), 5, "\n1\n");
      g4.replace(g4.find("\n255\n"), 5, "\n15\n");
      write_text(dir->file("g1.pgm"), g1);
      write_text(dir->file("g4.pgm"), g4);
      // A paletted depth picture for the files read only as repeat pictures.
      run("ppmtobmp -bpp 8 q.ppm > start.bmp");
      run("pamdepth 65535 g.pgm > g16.pgm && pamdepth 65535 c.ppm > c16.ppm");
      run("convert c.ppm a.pgm -alpha off -compose CopyOpacity -composite PAM:ca.pam");
   }

   static void TearDownTestSuite()
   {
      delete dir;
      dir = nullptr;
   }

   void SetUp() override
   {
      if (!dir)
         GTEST_SKIP() << "netpbm or ImageMagick is missing";
   }

   static void run(const std::string &command)
   {
      ASSERT_EQ(std::system(("cd '" + dir->path + "' && " + command + " 2>/dev/null").c_str()), 0)
          << command;
   }

   // Each file as a run reads it: as the depth picture (or after the
   // paletted start.bmp) and then as the repeat picture.
   static void check(const std::vector<Case> &cases)
   {
      for (const Case &c : cases) {
         SCOPED_TRACE(c.file);
         if (*c.make)
            run(c.make);
         if (!c.makeTwin.empty())
            run(c.makeTwin);
         const std::string file = dir->file(c.file);
         const std::string twin = *c.twin ? dir->file(c.twin) : file;
         const std::string depth = c.depth ? file : dir->file("start.bmp");
         const std::vector<Loaded> want = reference(c.depth ? twin : depth, twin);
         if (want.size() != 2)
            continue;
         if (!is_default_palette(want[0].palette)) {
            // A depth picture whose palette is all grey is read differently.
            ASSERT_TRUE(has_colour_entry(want[0].palette)) << "the fixture's palette is grey";
         }

         PALETTE palette = {};
         expect_same(load_as_run(depth, PictureRole::Depth, palette), want[0],
                     std::string(c.file) + " (depth)");
         expect_same(load_as_run(file, PictureRole::Repeat, palette), want[1],
                     std::string(c.file) + " (repeat)");
      }
   }

   static inline TempDir *dir = nullptr;
};

}  // namespace library_reference

using library_reference::LibraryReference;
