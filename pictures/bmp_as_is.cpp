/*
 * Reads only header fields, each after a check that the file is long enough to hold it.
 */
#include "pictures/bmp_as_is.h"

namespace {

uint32_t get32(const std::vector<uint8_t> &f, size_t at)
{
   return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 |
          static_cast<uint32_t>(f[at + 2]) << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

}  // namespace

bool bmp_kept_as_is(const std::vector<uint8_t> &file)
{
   // The size field read next ends at byte 17.
   if (file.size() < 18 || file[0] != 'B' || file[1] != 'M')
      return false;
   const uint32_t headerSize = get32(file, 14);
   if (headerSize == 12)
      return true;
   if (headerSize != 40 || file.size() < 54)
      return false;
   // Signed, so 0xFFFFFFFF is -1, a top-down file, and fails.
   const int32_t height = static_cast<int32_t>(get32(file, 22));
   const uint32_t compression = get32(file, 30);
   return height > 0 && compression != 1 && compression != 2;
}
