/*
 * Measures and draws a two-mark guide band on a bitmap, and rewrites depth values in place. The
 * band height and the default mark size both come from one clamped size, so a caller reserving
 * rows and the drawing agree. Reversal takes its pivot from the picture's maximum, found by a row
 * scan that uses SSE2 where available, unless the full range is asked for.
 */
#include "stereo/viewing.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int guide_mark_size(int separation)
{
   // Integer division comes before the clamp: a separation of 100 gives 12, while 10 gives 1,
   // raised to 2.
   return std::clamp(separation / 8, 2, 16);
}

int guide_band_height(int separation)
{
   return 3 * guide_mark_size(separation);
}

static int brightness(const RGB &c)
{
   return 299 * c.r + 587 * c.g + 114 * c.b;
}

void draw_guides(BITMAP *view, int width, int separation, const RGB *palette, int top, int size)
{
   int darkest = 0, brightest = 0;
   for (int i = 1; i < PAL_SIZE; i++) {
      if (brightness(palette[i]) < brightness(palette[darkest]))
         darkest = i;
      if (brightness(palette[i]) > brightness(palette[brightest]))
         brightest = i;
   }
   // A true-colour view takes the entries' colours, widened as the writers
   // widen them.
   const auto value = [&](int i) {
      // Copying the top two of six bits into the low end makes 63 reach 255 (252 | 3) and keeps 0
      // at 0.
      const auto wide = [](int v) { return (v & 63) << 2 | (v & 63) >> 4; };
      return bitmap_color_depth(view) == 32 ? makecol32(wide(palette[i].r), wide(palette[i].g), wide(palette[i].b)) : i;
   };
   if (size <= 0)
      size = guide_mark_size(separation);
   rectfill(view, 0, top, width - 1, top + 3 * size - 1, value(darkest));
   // The pair spans separation + size pixels: width 640, separation 80 and size 10 put the marks
   // at 275 and 355, leaving 275 pixels on either side.
   const int left = (width - separation - size) / 2;
   for (const int x : {left, left + separation})
      rectfill(view, x, top + size, x + size - 1, top + 2 * size - 1, value(brightest));
}

namespace {

// SSE2 is part of every x86-64 processor; the compiler does not vectorise
// the plain loop at the build's optimisation level.
unsigned char largest_in(const unsigned char *p, size_t n)
{
   size_t i = 0;
   unsigned char top = 0;
#if defined(__SSE2__)
   if (n >= 16) {
      __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
      for (; i + 64 <= n; i += 64) {
         a = _mm_max_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
         b = _mm_max_epu8(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16)));
         c = _mm_max_epu8(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 32)));
         d = _mm_max_epu8(d, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 48)));
      }
      for (; i + 16 <= n; i += 16)
         a = _mm_max_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
      a = _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d));
      unsigned char lanes[16];
      _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), a);
      for (const unsigned char v : lanes)
         top = std::max(top, v);
   }
#endif
   // Takes the last n % 16 bytes after the vector loops, or the whole row without SSE2.
   for (; i < n; i++)
      top = std::max(top, p[i]);
   return top;
}

}  // namespace

int largest_value(BITMAP *picture)
{
   int top = 0;
   for (int y = 0; y < picture->h && top < 255; y++)
      top = std::max(top, static_cast<int>(largest_in(picture->line[y], static_cast<size_t>(picture->w))));
   return top;
}

void reverse_depth(BITMAP *depth, bool fullRange)
{
   // Found before the loop overwrites any pixel; being at least every value, it keeps the
   // subtraction from going below 0.
   const int top = fullRange ? 255 : largest_value(depth);
   for (int y = 0; y < depth->h; y++)
      for (int x = 0; x < depth->w; x++)
         depth->line[y][x] = static_cast<unsigned char>(top - depth->line[y][x]);
}

void scale_depth_values(std::vector<uint8_t> &values, bool invert, int depth)
{
   const int n = std::min(depth, 255);
   for (uint8_t &v : values) {
      int x = invert ? 255 - v : v;
      if (n >= 0)
         x = (x * n + 127) / 255;
      // With depth 2, 192 gives (384 + 127) / 255 = 2 and 128 gives 1; n never exceeds 255, so the
      // result fits a byte.
      v = static_cast<uint8_t>(x);
   }
}
