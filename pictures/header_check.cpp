#include "pictures/header_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pictures/byte_order.h"

namespace {

// Reads up to `size` bytes at `offset`; returns false unless all were read.
bool read_at(int fd, long long offset, void *buf, size_t size)
{
   size_t done = 0;
   while (done < size) {
      const ssize_t n = pread(fd, static_cast<char *>(buf) + done, size - done,
                              static_cast<off_t>(offset + static_cast<long long>(done)));
      if (n <= 0)
         return false;
      done += static_cast<size_t>(n);
   }
   return true;
}

int32_t get_le32s(const unsigned char *p)
{
   return static_cast<int32_t>(get_le32(p));
}

HeaderClaim claim(long long w, long long h)
{
   HeaderClaim c;
   c.known = true;
   c.w = w;
   c.h = h;
   return c;
}

// Sizes for which the least data is worked out; others are refused anyway.
bool plausible(long long w, long long h)
{
   return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// Whether the file's first bytes, as many of `signature` as it holds, are
// that signature: an empty file is the start of any.
bool starts_as(int fd, long long size, const char *signature, size_t length)
{
   unsigned char b[8];
   const size_t n = size < static_cast<long long>(length) ? static_cast<size_t>(size) : length;
   return n == 0 || (read_at(fd, 0, b, n) && memcmp(b, signature, n) == 0);
}

// What `claim` becomes for a file at least `bytes` long.
void needs(HeaderClaim &claim, long long bytes)
{
   if (bytes > claim.leastBytes)
      claim.leastBytes = bytes;
}

}  // namespace

// Windows and OS/2 headers: the OS/2 one holds 16-bit sizes.
HeaderClaim bmp_claim(int fd, long long size)
{
   HeaderClaim c;
   if (!starts_as(fd, size, "BM", 2))
      return c;
   c.leastBytes = 26;
   unsigned char b[34];
   if (!read_at(fd, 0, b, 26))
      return c;
   const int32_t infoSize = get_le32s(b + 14);
   const long long offset = static_cast<uint32_t>(get_le32s(b + 10));
   unsigned bits = 0;
   int32_t compression = -1;
   if (infoSize == 12) {
      c = claim(get_le16(b + 18), get_le16(b + 20));
      bits = get_le16(b + 24);
      compression = 0;
   } else {
      // A negative height is a picture stored top-down.
      const long long h = get_le32s(b + 22);
      c = claim(get_le32s(b + 18), h < 0 ? -h : h);
      if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124) {
         needs(c, 14 + infoSize);
         if (read_at(fd, 0, b, 34)) {
            bits = get_le16(b + 28);
            compression = get_le32s(b + 30);
         }
      }
   }
   needs(c, 26);
   // Uncompressed and bitfields data: whole rows of 32-bit words.
   if ((compression == 0 || compression == 3) && plausible(c.w, c.h) &&
       (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
      needs(c, offset + (c.w * bits + 31) / 32 * 4 * c.h);
   // Run-length data codes each row on its own, two bytes making up to 255
   // pixels. Its escapes that leave pixels out (ends of rows and of the
   // picture, moves; netpbm takes none of them) would let a few bytes make
   // a picture of any size, so the file must hold runs enough for every pixel.
   if (((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) && plausible(c.w, c.h))
      needs(c, offset + c.h * ((c.w + 254) / 255 * 2));
   return c;
}

// The fewest bytes of PCX run-length data that make `n` bytes: a count byte
// and a value make up to 63, a single byte below 0xC0 makes one.
static long long least_pcx_data(long long n)
{
   return n / 63 * 2 + std::min(n % 63, 2LL);
}

// The window's corners are unsigned 16-bit values; the reader takes the
// size as their difference plus one, so it can be zero or negative.
HeaderClaim pcx_claim(int fd, long long size)
{
   unsigned char b[128];
   HeaderClaim c;
   // The library's reader does not look at the signature byte, so neither
   // does the check.
   if (read_at(fd, 0, b, 12))
      c = claim(static_cast<long long>(get_le16(b + 8)) - get_le16(b + 4) + 1,
                static_cast<long long>(get_le16(b + 10)) - get_le16(b + 6) + 1);
   c.leastBytes = 128;
   if (size < 128 || !read_at(fd, 0, b, sizeof b))
      return c;
   // The reader takes 8-bit planes, one or three of them, the runs going on
   // from line to line; one plane is followed by a 12 and 256 colours.
   const unsigned planes = b[65];
   if (b[3] == 8 && (planes == 1 || planes == 3) && plausible(c.w, c.h))
      needs(c, 128 + least_pcx_data(c.h * get_le16(b + 66) * planes) + (planes == 1 ? 769 : 0));
   return c;
}

// No signature: any 18 bytes are a header.
HeaderClaim tga_claim(int fd, long long size)
{
   unsigned char b[18];
   HeaderClaim c;
   c.leastBytes = 18;
   if (size < 18 || !read_at(fd, 0, b, sizeof b))
      return c;
   c = claim(get_le16(b + 12), get_le16(b + 14));
   const unsigned entryBits = b[7];
   // Colour map entries of 15, 16, 24 and 32 bits are read; none of any
   // other size is skipped.
   const long long entryBytes = entryBits == 15 || entryBits == 16 ? 2 : entryBits == 24 ? 3 : entryBits == 32 ? 4 : 0;
   const long long head = 18 + b[0] + (b[1] == 1 ? get_le16(b + 5) * entryBytes : 0);
   needs(c, head);
   const unsigned type = b[2] & 7, bpp = b[16];
   const long long pixelBytes = bpp == 8 ? 1 : bpp == 15 || bpp == 16 ? 2 : bpp == 24 ? 3 : bpp == 32 ? 4 : 0;
   if (type >= 1 && type <= 3 && pixelBytes && plausible(c.w, c.h)) {
      const long long pixels = c.w * c.h;
      // A run-length packet is a count byte and one pixel for up to 128.
      needs(c, head + (b[2] & 8 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes));
   }
   return c;
}

// The first BMHD chunk of the FORM, looked for among the chunks before the
// picture's body, and the body: each plane of each row, uncompressed or
// ByteRun1, in which a run of two bytes makes up to 128.
HeaderClaim lbm_claim(int fd, long long size)
{
   HeaderClaim c;
   if (!starts_as(fd, size, "FORM", 4))
      return c;
   c.leastBytes = 12;
   unsigned char b[12];
   if (!read_at(fd, 0, b, sizeof b))
      return c;
   const bool chunky = memcmp(b + 8, "PBM ", 4) == 0;
   bool found = false;
   unsigned char bmhd[20];
   long long at = 12;
   for (int chunk = 0; chunk < 64 && at + 8 <= size; chunk++) {
      unsigned char head[8];
      if (!read_at(fd, at, head, sizeof head))
         break;
      if (memcmp(head, "BMHD", 4) == 0 && !found) {
         needs(c, at + 8 + sizeof bmhd);
         if (!read_at(fd, at + 8, bmhd, sizeof bmhd))
            return c;
         const long long least = c.leastBytes;
         c = claim(get_be16(bmhd), get_be16(bmhd + 2));
         c.leastBytes = least;
         found = true;
      }
      if (memcmp(head, "BODY", 4) == 0) {
         if (!found || !plausible(c.w, c.h) || bmhd[8] > 8 || bmhd[10] > 1)
            break;
         long long rowBytes = chunky ? c.w : (c.w + 7) / 8;
         rowBytes += rowBytes & 1;
         // A mask plane (masking 1) follows each row's planes.
         const long long rows = c.h * (chunky ? 1 : bmhd[8] + (bmhd[9] == 1 ? 1 : 0));
         needs(c, at + 8 + rows * (bmhd[10] == 1 ? (rowBytes + 127) / 128 * 2 : rowBytes));
         break;
      }
      const long long length = get_be32(head + 4);
      at += 8 + length + (length & 1);
   }
   return c;
}

HeaderClaim png_claim(int fd, long long size)
{
   static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
   HeaderClaim c;
   if (!starts_as(fd, size, kSignature, 8))
      return c;
   // The signature and the header chunk, which must come first.
   c.leastBytes = 8 + 25;
   unsigned char b[24];
   if (!read_at(fd, 0, b, sizeof b) || memcmp(b + 12, "IHDR", 4) != 0)
      return c;
   const long long least = c.leastBytes;
   c = claim(get_be32(b + 16), get_be32(b + 20));
   c.leastBytes = least;
   return c;
}

Reason refuse_claim(const HeaderClaim &claim)
{
   if (claim.known) {
      if (claim.w <= 0 || claim.h <= 0)
         return Reason::Damaged;
      if (claim.w > kMaxPictureSide || claim.h > kMaxPictureSide)
         return Reason::LargerThanLimit;
   }
   if (claim.fileBytes < claim.leastBytes)
      return Reason::EndsEarly;
   return Reason::None;
}
