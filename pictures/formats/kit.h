// What the formats' files share: numbers as picture files store them
// (little-endian in BMP, PCX and TGA, big-endian in LBM and PNG; callers
// check that the bytes are there), reads of a header at an offset, the size
// a header claims, and netpbm's widening of a few bits to eight.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pictures/formats.h"
#include "pictures/limits.h"

inline uint16_t get_le16(const uint8_t *p)
{
   return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const uint8_t *p)
{
   return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t get_be16(const uint8_t *p)
{
   return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t get_be32(const uint8_t *p)
{
   return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
          static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void put_le16(uint8_t *p, uint16_t v)
{
   p[0] = static_cast<uint8_t>(v);
   p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_le32(uint8_t *p, uint32_t v)
{
   for (int k = 0; k < 4; k++)
      p[k] = static_cast<uint8_t>(v >> (8 * k));
}

inline void put_be32(uint8_t *p, uint32_t v)
{
   for (int k = 0; k < 4; k++)
      p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// Reads `size` bytes at `offset` of the open file `fd`; false unless all
// were read.
inline bool read_at(int fd, long long offset, void *buf, size_t size)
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

// Sizes a picture may have, for which the least data is worked out; others
// are refused anyway.
inline bool plausible(long long w, long long h)
{
   return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// A recognised header's claim of `w` x `h`.
inline HeaderClaim claim_of(long long w, long long h)
{
   HeaderClaim c;
   c.known = true;
   c.w = w;
   c.h = h;
   return c;
}

// What `claim` becomes for a file at least `bytes` long.
inline void needs(HeaderClaim &claim, long long bytes)
{
   if (bytes > claim.leastBytes)
      claim.leastBytes = bytes;
}

// Whether the file's first bytes, as many of `signature` as it holds, are
// that signature: an empty file is the start of any.
inline bool starts_as(int fd, long long size, const void *signature, size_t length)
{
   unsigned char b[8];
   const size_t n = size < static_cast<long long>(length) ? static_cast<size_t>(size) : length;
   return n == 0 || (read_at(fd, 0, b, n) && memcmp(b, signature, n) == 0);
}

// A 5 or 6-bit component widened to 8 bits as netpbm widens it:
// c * 255 / (2^bits - 1), rounded down.
inline int widen_as_netpbm(int c, int bits)
{
   return c * 255 / ((1 << bits) - 1);
}

// Entry `i` of a file's palette, as the file stores it.
inline void define_entry(FilePalette *out, size_t i, unsigned r, unsigned g, unsigned b)
{
   out->defined[i] = true;
   out->rgb[i][0] = static_cast<uint8_t>(r);
   out->rgb[i][1] = static_cast<uint8_t>(g);
   out->rgb[i][2] = static_cast<uint8_t>(b);
}
