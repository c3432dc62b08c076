// Binary PGM and PPM pictures (maxval up to 255) read for the measuring
// tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct Picture {
   int w = 0, h = 0;
   std::vector<uint32_t> px;  // one value per pixel: grey, or r << 16 | g << 8 | b
   // There is no bounds check: x = w reads the first pixel of the next row, so callers must keep x
   // within 0..w - 1.
   uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

inline int read_number(FILE *f)
{
   int c = fgetc(f);
   while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (c == '#')
         while (c != '\n' && c != EOF)
            c = fgetc(f);
      c = fgetc(f);
   }
   int v = -1;
   while (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      // Giving up past 1048576 keeps the next v * 10 + 9 well inside an int.
      if (v > 1 << 20)
         return -1;
      // The character that ends the number is consumed too. After maxval that is the one
      // whitespace byte before the pixel data, so fread then starts exactly on the first sample.
      c = fgetc(f);
   }
   return v;
}

inline bool read_pnm(const char *path, Picture *p)
{
   FILE *f = fopen(path, "rb");
   if (!f)
      return false;
   char magic[2] = {};
   const bool known = fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
   const int channels = magic[1] == '6' ? 3 : 1;
   p->w = known ? read_number(f) : -1;
   p->h = known ? read_number(f) : -1;
   const int maxval = known ? read_number(f) : -1;
   if (p->w < 1 || p->h < 1 || maxval < 1 || maxval > 255) {
      fclose(f);
      return false;
   }
   std::vector<unsigned char> bytes(static_cast<size_t>(p->w) * p->h * channels);
   const bool full = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
   fclose(f);
   p->px.resize(static_cast<size_t>(p->w) * p->h);
   for (size_t i = 0; i < p->px.size(); i++)
      p->px[i] = channels == 1 ? bytes[i]
                               : uint32_t{bytes[3 * i]} << 16 | uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
   // Too few bytes give false, yet p already has the new size, with 0 for the samples not read.
   return full;
}
