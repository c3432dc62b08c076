// PNG: every colour type, read by loadpng (16-bit grey by libpng, which
// rounds where loadpng truncates) with its gamma correction fixed, and
// written by loadpng.
#include "pictures/formats/png.h"

#include <allegro.h>
#include <loadpng.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "pictures/descriptor_sink.h"
#include "pictures/formats/kit.h"
#include "pictures/memory_source.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

/* ---- files loadpng gets wrong, put right or read here ---- */

bool without_png_transparency(const std::vector<uint8_t> &file, std::vector<uint8_t> *opaque)
{
   if (file.size() < 33 || memcmp(file.data(), kPngSignature, 8) != 0 || file[25] != 3)
      return false;
   std::vector<uint8_t> out(file.begin(), file.begin() + 8);
   bool dropped = false;
   size_t at = 8;
   while (at + 12 <= file.size()) {
      const uint64_t length = get_be32(&file[at]);
      if (length > file.size() - at - 12)
         return false;  // the chunks do not add up: leave the file to the reader
      const size_t end = at + 12 + static_cast<size_t>(length);
      if (memcmp(&file[at + 4], "tRNS", 4) != 0)
         out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(end));
      else
         dropped = true;
      at = end;
   }
   if (!dropped)
      return false;
   out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
   opaque->swap(out);
   return true;
}

namespace {

struct PngSource {
   const std::vector<uint8_t> *bytes;
   size_t pos;
};

void png_from_memory(png_structp png, png_bytep out, size_t count)
{
   PngSource &src = *static_cast<PngSource *>(png_get_io_ptr(png));
   if (count > src.bytes->size() - src.pos)
      png_error(png, "the data ends early");
   memcpy(out, src.bytes->data() + src.pos, count);
   src.pos += count;
}

void png_quiet(png_structp, png_const_charp)
{
}

// The 16-bit samples, read with a jump back here on any libpng error; no
// object with a destructor is made between setjmp and the end.
bool read_grey16_rows(png_structp png, png_infop info, std::vector<uint8_t> *samples, int *w,
                      int *h, std::vector<png_bytep> *rows)
{
   if (setjmp(png_jmpbuf(png)))
      return false;
   png_read_info(png, info);
   const int type = png_get_color_type(png, info);
   if (png_get_bit_depth(png, info) != 16 || (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_GRAY_ALPHA))
      return false;
   const png_uint_32 width = png_get_image_width(png, info);
   const png_uint_32 height = png_get_image_height(png, info);
   if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
      return false;
   if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_strip_alpha(png);
   png_set_interlace_handling(png);
   png_read_update_info(png, info);
   if (png_get_rowbytes(png, info) != size_t{width} * 2)
      return false;
   samples->resize(size_t{width} * height * 2);
   rows->resize(height);
   for (png_uint_32 y = 0; y < height; y++)
      (*rows)[y] = samples->data() + size_t{y} * width * 2;
   png_read_image(png, rows->data());
   *w = static_cast<int>(width);
   *h = static_cast<int>(height);
   return true;
}

}  // namespace

bool read_grey16_png(const std::vector<uint8_t> &file, int *w, int *h, std::vector<uint8_t> *levels)
{
   levels->clear();
   if (file.size() < 33 || memcmp(file.data(), kPngSignature, 8) != 0 || file[24] != 16 ||
       (file[25] != 0 && file[25] != 4))
      return false;
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet, png_quiet);
   if (!png)
      return false;
   png_infop info = png_create_info_struct(png);
   PngSource src{&file, 0};
   std::vector<uint8_t> samples;
   std::vector<png_bytep> rows;
   bool ok = false;
   if (info) {
      png_set_read_fn(png, &src, png_from_memory);
      ok = read_grey16_rows(png, info, &samples, w, h, &rows);
   }
   png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
   if (!ok)
      return false;
   levels->resize(samples.size() / 2);
   for (size_t i = 0; i < levels->size(); i++) {
      const unsigned v = unsigned{samples[2 * i]} << 8 | samples[2 * i + 1];
      (*levels)[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
   }
   return true;
}

namespace {

/* ---- the header's claim, the extent, the palette ---- */

HeaderClaim png_claim(int fd, long long size)
{
   HeaderClaim c;
   if (!starts_as(fd, size, kPngSignature, 8))
      return c;
   // The signature and the header chunk, which must come first.
   c.leastBytes = 8 + 25;
   unsigned char b[24];
   if (!read_at(fd, 0, b, sizeof b) || memcmp(b + 12, "IHDR", 4) != 0)
      return c;
   const long long least = c.leastBytes;
   c = claim_of(get_be32(b + 16), get_be32(b + 20));
   c.leastBytes = least;
   return c;
}

// libpng reads nothing after IEND. The chunk heads are read a block at a
// time, so a file of many small chunks costs few reads.
long long png_extent(int fd, long long size)
{
   uint8_t block[4096];
   long long blockAt = 0, blockLength = 0;
   if (size < 8 || !read_at(fd, 0, block, 8) || memcmp(block, kPngSignature, 8) != 0)
      return size;
   for (long long at = 8; at + 12 <= size;) {
      if (at < blockAt || at + 8 > blockAt + blockLength) {
         blockAt = at;
         blockLength = std::min<long long>(sizeof block, size - at);
         if (!read_at(fd, at, block, static_cast<size_t>(blockLength)))
            return size;
      }
      const uint8_t *head = block + (at - blockAt);
      const long long length = get_be32(head);
      if (length > 0x7FFFFFFF)
         return size;
      at += 12 + length;
      if (memcmp(head + 4, "IEND", 4) == 0)
         return std::min(size, at);
   }
   return size;
}

// An indexed PNG's PLTE chunk; the reader clears the entries it does not
// hold.
void read_png_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 33 || memcmp(f.data(), kPngSignature, 8) != 0 || f[25] != 3)
      return;
   for (size_t at = 8; at + 12 <= f.size();) {
      const uint32_t length = get_be32(&f[at]);
      if (length > f.size() - at - 12)
         return;
      if (memcmp(&f[at + 4], "PLTE", 4) == 0) {
         const size_t count = std::min<size_t>(length / 3, 256);
         for (size_t i = 0; i < 256; i++)
            if (i < count)
               define_entry(out, i, f[at + 8 + 3 * i], f[at + 9 + 3 * i], f[at + 10 + 3 * i]);
            else
               define_entry(out, i, 0, 0, 0);
         return;
      }
      at += 12 + static_cast<size_t>(length);
   }
}

/* ---- the reader, the grey rule and the writer ---- */

// An 8-bit bitmap holding `levels`, w * h of them row by row.
BITMAP *bitmap_of(const std::vector<uint8_t> &levels, int w, int h, Reason *reason)
{
   BITMAP *picture = create_bitmap_ex(8, w, h);
   if (!picture) {
      *reason = Reason::Memory;
      return nullptr;
   }
   for (int y = 0; y < h; y++)
      memcpy(picture->line[y], &levels[static_cast<size_t>(y) * w], static_cast<size_t>(w));
   return picture;
}

// A depth picture's levels are what the file stores, whatever gamma its
// gAMA chunk claims: loadpng's correction is off for it. A repeat picture's
// is fixed at the 2.2 loadpng takes when SCREEN_GAMMA is not set, so that a
// run gives the same picture in any environment. Transparency means nothing
// in a depth map or a pattern; without it an indexed PNG keeps its indices
// and its palette.
BITMAP *read_png(const std::vector<uint8_t> &file, PictureRole role, RGB *palette, Reason *reason,
                 FilePalette *stored)
{
   if (role == PictureRole::Depth) {
      int w = 0, h = 0;
      std::vector<uint8_t> levels;
      // 16-bit grey, rounded to 8 bits here: loadpng would truncate.
      if (read_grey16_png(file, &w, &h, &levels))
         return bitmap_of(levels, w, h, reason);
   }
   if (stored)
      read_png_palette(file, stored);
   std::vector<uint8_t> opaque;
   const bool dropped = without_png_transparency(file, &opaque);
   const double gamma = _png_screen_gamma;
   _png_screen_gamma = role == PictureRole::Depth ? 0.0 : 2.2;
   BITMAP *picture = read_from_memory(dropped ? opaque : file, load_png_pf, palette, reason);
   _png_screen_gamma = gamma;
   return picture;
}

bool png_holds_grey_levels(const uint8_t *head, size_t size)
{
   return size >= 26 && memcmp(head, kPngSignature, 8) == 0 && memcmp(head + 12, "IHDR", 4) == 0 &&
          (head[25] == 0 || head[25] == 4);
}

std::string write_png(int fd, BITMAP *picture, const RGB *palette)
{
   return write_by_name(fd, save_png, picture, palette);
}

}  // namespace

bool is_png(const uint8_t *head, size_t size)
{
   return size >= 8 && memcmp(head, kPngSignature, 8) == 0;
}

extern const PictureFormat png_format = {
   "png", png_claim, png_extent, read_png, png_holds_grey_levels, write_png, false, 0, is_png,
};
