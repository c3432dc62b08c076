// Writes small valid IFF pictures (planar ILBM and chunky PBM, packed and
// unpacked, 1 to 8 bit planes) into a directory, as the LBM fuzzer's
// starting corpus:
//   make_lbm_seeds DIR
// Each palette has an even number of entries (2 to 256), so that no chunk
// needs a pad byte: the library's reader does not skip one after the
// palette, and then takes the next chunk's name for a length.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/iff_writing.h"

namespace {

using Bytes = std::vector<uint8_t>;



Bytes picture(bool chunky, int w, int h, int planes, bool packed)
{
   const int colours = 1 << planes;
   Bytes header;
   be16(header, static_cast<unsigned>(w));
   be16(header, static_cast<unsigned>(h));
   be16(header, 0);
   be16(header, 0);
   header.push_back(static_cast<uint8_t>(planes));
   header.push_back(0);                  // no mask
   header.push_back(packed ? 1 : 0);
   header.push_back(0);
   be16(header, 0);                     // transparent colour
   header.push_back(10);                 // aspect
   header.push_back(11);
   be16(header, static_cast<unsigned>(w));
   be16(header, static_cast<unsigned>(h));

   Bytes palette;
   for (int i = 0; i < colours; i++) {
      palette.push_back(static_cast<uint8_t>(i * 255 / (colours > 1 ? colours - 1 : 1)));
      palette.push_back(static_cast<uint8_t>(i * 37));
      palette.push_back(static_cast<uint8_t>(255 - i * 255 / (colours > 1 ? colours - 1 : 1)));
   }

   Bytes body;
   const size_t rowBytes = chunky ? static_cast<size_t>((w + 1) & ~1) : static_cast<size_t>(((w + 15) / 16) * 2);
   for (int y = 0; y < h; y++) {
      std::vector<int> values(static_cast<size_t>(w));
      for (int x = 0; x < w; x++)
         values[static_cast<size_t>(x)] = ((x / 3) + y * 5) % colours;
      for (int plane = 0; plane < (chunky ? 1 : planes); plane++) {
         Bytes row(rowBytes, 0);
         for (int x = 0; x < w; x++) {
            if (chunky)
               row[static_cast<size_t>(x)] = static_cast<uint8_t>(values[static_cast<size_t>(x)]);
            else if (values[static_cast<size_t>(x)] & (1 << plane))
               row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
         }
         put_row(body, row, packed);
      }
   }

   return iff_picture(chunky ? "PBM " : "ILBM", header, palette, body);
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_lbm_seeds DIR\n");
      return 2;
   }
   struct Case {
      const char *name;
      bool chunky;
      int w, h, planes;
      bool packed;
   };
   const Case cases[] = {
      {"ilbm-1plane", false, 13, 7, 1, false},
      {"ilbm-1plane-packed", false, 16, 5, 1, true},
      {"ilbm-4planes", false, 21, 9, 4, false},
      {"ilbm-4planes-packed", false, 21, 9, 4, true},
      {"ilbm-8planes-packed", false, 33, 6, 8, true},
      {"ilbm-one-pixel", false, 1, 1, 1, false},
      {"pbm-8bit", true, 12, 6, 8, false},
      {"pbm-8bit-packed", true, 18, 7, 8, true},
   };
   for (const Case &c : cases) {
      const Bytes file = picture(c.chunky, c.w, c.h, c.planes, c.packed);
      const std::string path = std::string(argv[1]) + "/" + c.name + ".lbm";
      FILE *f = fopen(path.c_str(), "wb");
      if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
         perror(path.c_str());
         return 1;
      }
   }
   return 0;
}
