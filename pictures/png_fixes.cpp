/*
 * Two helpers for PNG files held in memory. One copies a paletted file without its tRNS chunks,
 * working on the chunk layout alone; the other decodes a 16-bit grey file through libpng and
 * scales its samples to 8 bits. Both look at fixed places in the header first and return false for
 * files of another kind.
 */
#include "pictures/png_fixes.h"

#include <png.h>

#include <cstring>

#include "pictures/byte_order.h"
#include "pictures/limits.h"

bool without_png_transparency(const std::vector<uint8_t> &file, std::vector<uint8_t> *opaque)
{
   // The 33 bytes are the signature (8) and the whole IHDR chunk (25), so byte 25, the colour
   // type, can be read; 3 is paletted.
   if (file.size() < 33 || memcmp(file.data(), kPngSignature, 8) != 0 || file[25] != 3)
      return false;
   std::vector<uint8_t> out(file.begin(), file.begin() + 8);
   bool dropped = false;
   size_t at = 8;
   // Each chunk has 12 bytes besides its data: length, type and CRC. Having them all here keeps
   // the subtraction below from wrapping.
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
   // Fewer than 12 bytes can be left over, and they are kept as they are.
   out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
   opaque->swap(out);
   return true;
}

namespace {

struct PngSource {
   const std::vector<uint8_t> *bytes;
   size_t pos;
};

// png_error does not return: it jumps back to the setjmp in read_grey16_rows, so the copy never
// runs past the vector.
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
   // Brings the row size up to date with the transformations, so they must all be set before it.
   png_read_update_info(png, info);
   // libpng writes this many bytes through each row pointer, so it has to match the two bytes a
   // pixel the buffer is laid out for.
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
   // Byte 24 is the bit depth; colour types 0 and 4 are grey without and with alpha.
   if (file.size() < 33 || memcmp(file.data(), kPngSignature, 8) != 0 || file[24] != 16 ||
       (file[25] != 0 && file[25] != 4))
      return false;
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet, png_quiet);
   if (!png)
      return false;
   png_infop info = png_create_info_struct(png);
   PngSource src{&file, 0};
   // Owned here, outside the function that calls setjmp, so they are freed as usual after an
   // error.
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
      // Samples are big-endian. Adding half the divisor rounds to the nearest level: 0x7FFF gives
      // 127 and 0x8000 gives 128.
      const unsigned v = unsigned{samples[2 * i]} << 8 | samples[2 * i + 1];
      (*levels)[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
   }
   return true;
}
