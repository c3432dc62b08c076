#include "pictures/file_extent.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pictures/byte_order.h"
#include "pictures/limits.h"

namespace {

bool read_at(int fd, long long offset, uint8_t *buf, size_t size)
{
   size_t done = 0;
   while (done < size) {
      const ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(offset + static_cast<long long>(done)));
      if (n <= 0)
         return false;
      done += static_cast<size_t>(n);
   }
   return true;
}

bool plausible(long long w, long long h)
{
   return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// The reader takes the colour table up to the pixel data's offset, or the
// three masks of a bitfields file behind the header, then the rows.
long long bmp_extent(int fd, long long size)
{
   uint8_t b[34];
   if (size < static_cast<long long>(sizeof b) || !read_at(fd, 0, b, sizeof b) || b[0] != 'B' || b[1] != 'M')
      return size;
   const long long offset = get_le32(b + 10);
   const uint32_t infoSize = get_le32(b + 14);
   long long w, h;
   unsigned bits;
   uint32_t compression = 0;
   if (infoSize == 12) {
      w = get_le16(b + 18);
      h = get_le16(b + 20);
      bits = get_le16(b + 24);
   } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124) {
      w = static_cast<int32_t>(get_le32(b + 18));
      h = static_cast<int32_t>(get_le32(b + 22));
      h = h < 0 ? -h : h;
      bits = get_le16(b + 28);
      compression = get_le32(b + 30);
   } else {
      return size;
   }
   if ((compression != 0 && compression != 3) || !plausible(w, h) ||
       (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
      return size;
   const long long start = std::max(offset, 14LL + infoSize + 12);
   return std::min(size, start + (w * bits + 31) / 32 * 4 * h);
}

// A run-length packet holds at least one pixel, but the library's reader
// takes a whole packet even where it runs past the end of a row: up to 128
// pixels more for each row.
long long tga_extent(int fd, long long size)
{
   uint8_t b[18];
   if (size < 18 || !read_at(fd, 0, b, sizeof b))
      return size;
   const long long w = get_le16(b + 12), h = get_le16(b + 14);
   const long long pixelBytes = (b[16] + 7) / 8;
   if ((b[2] & 7) < 1 || (b[2] & 7) > 3 || !pixelBytes || !plausible(w, h))
      return size;
   const long long colourMap = b[1] == 1 ? get_le16(b + 5) * ((b[7] + 7) / 8) : 0;
   const long long data = b[2] & 8 ? h * (w * (1 + pixelBytes) + 128 * pixelBytes) : w * h * pixelBytes;
   return std::min(size, 18 + b[0] + colourMap + data);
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

}  // namespace

long long picture_extent(int fd, const std::string &ext, long long size)
{
   if (ext == "bmp")
      return bmp_extent(fd, size);
   if (ext == "tga")
      return tga_extent(fd, size);
   if (ext == "png")
      return png_extent(fd, size);
   return size;
}
