/*
 * Builds the header and palette in one buffer, then reuses that buffer for batches of rows, each
 * handed to write_all in one piece. bmp_rows_fit must have accepted the picture and palette first:
 * the writer checks neither, and it divides by a stride that is zero for an empty picture.
 */
#include "pictures/bmp_rows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pictures/byte_order.h"
#include "pictures/write_all.h"

namespace {

}  // namespace

bool bmp_rows_fit(BITMAP *picture, const RGB *palette)
{
   if (!picture || !palette || bitmap_color_depth(picture) != 8 || picture->w <= 0 ||
       picture->h <= 0)
      return false;
   // _rgb_scale_6 has 64 entries, and the writer indexes it with these values.
   for (int i = 0; i < 256; i++)
      if (palette[i].r > 63 || palette[i].g > 63 || palette[i].b > 63)
         return false;
   return true;
}

int write_bmp_rows(int fd, BITMAP *picture, const RGB *palette)
{
   const uint32_t w = static_cast<uint32_t>(picture->w), h = static_cast<uint32_t>(picture->h);
   // Rounded up to whole four-byte groups: 13 pixels take 16 bytes.
   const uint32_t stride = (w + 3) / 4 * 4;
   const uint32_t dataOffset = 14 + 40 + 256 * 4;

   // Zero-filled, so the fields not set below, compression among them, read 0.
   std::vector<unsigned char> buffer(dataOffset);
   unsigned char *b = buffer.data();
   b[0] = 'B';
   b[1] = 'M';
   put_le32(b + 2, dataOffset + stride * h);
   put_le32(b + 10, dataOffset);
   put_le32(b + 14, 40);
   put_le32(b + 18, w);
   put_le32(b + 22, h);
   put_le16(b + 26, 1);
   put_le16(b + 28, 8);
   put_le32(b + 34, stride * h);
   put_le32(b + 38, 0xB12);  // 72 dots an inch, as the library states
   put_le32(b + 42, 0xB12);
   put_le32(b + 46, 256);
   put_le32(b + 50, 256);
   for (int i = 0; i < 256; i++) {
      unsigned char *entry = b + 54 + 4 * i;
      entry[0] = static_cast<unsigned char>(_rgb_scale_6[palette[i].b]);
      entry[1] = static_cast<unsigned char>(_rgb_scale_6[palette[i].g]);
      entry[2] = static_cast<unsigned char>(_rgb_scale_6[palette[i].r]);
   }
   if (const int err = write_all(fd, b, buffer.size()))
      return err;

   // A few hundred kilobytes of rows at a time.
   const uint32_t perChunk = std::max<uint32_t>(1, (256 * 1024) / stride);
   // Rows overwrite only their first w bytes, so this zero fill stays as padding through every
   // batch.
   buffer.assign(static_cast<size_t>(stride) * std::min(perChunk, h), 0);
   const bool inMemory = is_memory_bitmap(picture);
   for (uint32_t done = 0; done < h;) {
      const uint32_t n = std::min(perChunk, h - done);
      for (uint32_t k = 0; k < n; k++) {
         // The file's first row is the picture's last: with h 480, row 0 comes from y 479.
         const int y = static_cast<int>(h - 1 - (done + k));
         unsigned char *to = buffer.data() + static_cast<size_t>(k) * stride;
         if (inMemory)
            memcpy(to, picture->line[y], w);
         else
            for (uint32_t x = 0; x < w; x++)
               to[x] = static_cast<unsigned char>(getpixel(picture, static_cast<int>(x), y));
      }
      if (const int err = write_all(fd, buffer.data(), static_cast<size_t>(stride) * n))
         return err;
      done += n;
   }
   return 0;
}
