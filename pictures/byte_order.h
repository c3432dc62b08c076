// Numbers stored in picture files: little-endian (BMP, PCX, TGA) and
// big-endian (LBM, PNG). Callers check that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The PNG file signature.
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
