// Numbers appended to a picture file being built, in either byte order;
// pictures/formats/kit.h reads them back.
#pragma once

#include <cstdint>
#include <vector>

inline void le16(std::vector<uint8_t> &b, uint32_t v)
{
   b.push_back(static_cast<uint8_t>(v));
   b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void le32(std::vector<uint8_t> &b, uint32_t v)
{
   le16(b, v & 0xFFFF);
   le16(b, v >> 16);
}

inline void be16(std::vector<uint8_t> &b, uint32_t v)
{
   b.push_back(static_cast<uint8_t>(v >> 8));
   b.push_back(static_cast<uint8_t>(v));
}

inline void be32(std::vector<uint8_t> &b, uint32_t v)
{
   be16(b, v >> 16);
   be16(b, v & 0xFFFF);
}
