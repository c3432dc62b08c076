#include "app/picture_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "app/decoder.h"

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

unsigned le16(const unsigned char *p)
{
   return p[0] | (p[1] << 8);
}

int32_t le32(const unsigned char *p)
{
   return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

unsigned be16(const unsigned char *p)
{
   return (p[0] << 8) | p[1];
}

uint32_t be32(const unsigned char *p)
{
   return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

HeaderClaim claim(long long w, long long h)
{
   HeaderClaim c;
   c.known = true;
   c.w = w;
   c.h = h;
   return c;
}

// Windows and OS/2 headers: the OS/2 one holds 16-bit sizes.
HeaderClaim bmp_claim(int fd)
{
   unsigned char b[26];
   if (!read_at(fd, 0, b, sizeof b) || b[0] != 'B' || b[1] != 'M')
      return HeaderClaim();
   const int32_t infoSize = le32(b + 14);
   if (infoSize == 12)
      return claim(le16(b + 18), le16(b + 20));
   // A negative height is a picture stored top-down.
   const long long h = le32(b + 22);
   return claim(le32(b + 18), h < 0 ? -h : h);
}

// The window's corners are unsigned 16-bit values; the reader takes the
// size as their difference plus one, so it can be zero or negative.
HeaderClaim pcx_claim(int fd)
{
   unsigned char b[12];
   // The library's reader does not look at the signature byte, so neither
   // does the check.
   if (!read_at(fd, 0, b, sizeof b))
      return HeaderClaim();
   return claim(static_cast<long long>(le16(b + 8)) - le16(b + 4) + 1,
                static_cast<long long>(le16(b + 10)) - le16(b + 6) + 1);
}

// No signature: any 18 bytes are a header.
HeaderClaim tga_claim(int fd)
{
   unsigned char b[18];
   if (!read_at(fd, 0, b, sizeof b))
      return HeaderClaim();
   return claim(le16(b + 12), le16(b + 14));
}

// The first BMHD chunk of the FORM, looked for among the chunks before the
// picture's body.
HeaderClaim lbm_claim(int fd)
{
   unsigned char b[12];
   if (!read_at(fd, 0, b, sizeof b) || memcmp(b, "FORM", 4) != 0)
      return HeaderClaim();
   struct stat st;
   if (fstat(fd, &st) != 0)
      return HeaderClaim();
   long long at = 12;
   for (int chunk = 0; chunk < 64 && at + 8 <= st.st_size; chunk++) {
      unsigned char head[8];
      if (!read_at(fd, at, head, sizeof head))
         break;
      if (memcmp(head, "BMHD", 4) == 0) {
         unsigned char size[4];
         if (!read_at(fd, at + 8, size, sizeof size))
            break;
         return claim(be16(size), be16(size + 2));
      }
      if (memcmp(head, "BODY", 4) == 0)
         break;
      const long long length = be32(head + 4);
      at += 8 + length + (length & 1);
   }
   return HeaderClaim();
}

HeaderClaim png_claim(int fd)
{
   static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   unsigned char b[24];
   if (!read_at(fd, 0, b, sizeof b) || memcmp(b, kSignature, 8) != 0 || memcmp(b + 12, "IHDR", 4) != 0)
      return HeaderClaim();
   return claim(be32(b + 16), be32(b + 20));
}

}  // namespace

HeaderClaim read_header_claim(int fd, const std::string &ext)
{
   if (ext == "bmp")
      return bmp_claim(fd);
   if (ext == "pcx")
      return pcx_claim(fd);
   if (ext == "tga")
      return tga_claim(fd);
   if (ext == "lbm")
      return lbm_claim(fd);
   if (ext == "png")
      return png_claim(fd);
   return HeaderClaim();
}

std::string refuse_claim(const HeaderClaim &claim)
{
   if (!claim.known)
      return "";
   if (claim.w <= 0 || claim.h <= 0)
      return kReasonDamaged;
   if (claim.w > kMaxPictureSide || claim.h > kMaxPictureSide || claim.w * claim.h > kMaxPicturePixels)
      return "the picture is larger than 16384 x 16384";
   return "";
}
