// IFF pictures (ILBM, PBM) being built: chunks and ByteRun1 rows.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/bytes.h"

// A chunk of `data` under `id`, padded to even length.
inline void iff_chunk(std::vector<uint8_t> &b, const char *id, const std::vector<uint8_t> &data)
{
   b.insert(b.end(), id, id + 4);
   be32(b, static_cast<uint32_t>(data.size()));
   b.insert(b.end(), data.begin(), data.end());
   if (data.size() & 1)
      b.push_back(0);
}

// ByteRun1: runs of equal bytes as (1 - n, byte), the rest as literals.
inline void pack_byterun1(std::vector<uint8_t> &out, const std::vector<uint8_t> &row)
{
   size_t i = 0;
   while (i < row.size()) {
      size_t run = 1;
      while (i + run < row.size() && run < 128 && row[i + run] == row[i])
         run++;
      if (run >= 2) {
         out.push_back(static_cast<uint8_t>(257 - run));
         out.push_back(row[i]);
         i += run;
         continue;
      }
      size_t lit = 1;
      while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1]))
         lit++;
      out.push_back(static_cast<uint8_t>(lit - 1));
      out.insert(out.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + lit));
      i += lit;
   }
}

// A row of a BODY, ByteRun1 or as it is.
inline void put_row(std::vector<uint8_t> &body, const std::vector<uint8_t> &row, bool packed)
{
   if (packed)
      pack_byterun1(body, row);
   else
      body.insert(body.end(), row.begin(), row.end());
}

// The FORM of `type` ("ILBM" or "PBM ") holding a BMHD, a CMAP and a BODY.
inline std::vector<uint8_t> iff_picture(const char *type, const std::vector<uint8_t> &header,
                                        const std::vector<uint8_t> &colours, const std::vector<uint8_t> &body)
{
   std::vector<uint8_t> form(type, type + 4);
   iff_chunk(form, "BMHD", header);
   iff_chunk(form, "CMAP", colours);
   iff_chunk(form, "BODY", body);
   std::vector<uint8_t> file;
   iff_chunk(file, "FORM", form);
   return file;
}
