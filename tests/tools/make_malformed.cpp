// Writes the regression corpus of hostile picture files: one small file for
// each way a file has been found to break the library's readers.
//
//   make_malformed DIR
//
// Every file is built here byte by byte, so the corpus needs no fixtures.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/bytes.h"

namespace {

typedef std::vector<uint8_t> Bytes;





void text(Bytes &b, const char *s)
{
   while (*s)
      b.push_back(static_cast<uint8_t>(*s++));
}

void repeat(Bytes &b, const Bytes &unit, int times)
{
   for (int i = 0; i < times; i++)
      b.insert(b.end(), unit.begin(), unit.end());
}

// A grey colour table of `count` entries, 4 bytes each (BMP) or 3 (others).
Bytes grey_table(int count, int entrySize)
{
   Bytes t;
   for (int i = 0; i < count; i++) {
      for (int c = 0; c < 3; c++)
         t.push_back(static_cast<uint8_t>(i));
      if (entrySize == 4)
         t.push_back(0);
   }
   return t;
}

/* ---- BMP ---- */

Bytes bmp(int32_t w, int32_t h, int bpp, int compression, int colours, const Bytes &data)
{
   const uint32_t offset = 14 + 40 + 4 * colours;
   Bytes b;
   text(b, "BM");
   le32(b, offset + static_cast<uint32_t>(data.size()));
   le32(b, 0);
   le32(b, offset);
   le32(b, 40);
   le32(b, static_cast<uint32_t>(w));
   le32(b, static_cast<uint32_t>(h));
   le16(b, 1);
   le16(b, bpp);
   le32(b, compression);
   le32(b, static_cast<uint32_t>(data.size()));
   le32(b, 2835);
   le32(b, 2835);
   le32(b, colours);
   le32(b, 0);
   const Bytes table = grey_table(colours, 4);
   b.insert(b.end(), table.begin(), table.end());
   b.insert(b.end(), data.begin(), data.end());
   return b;
}

// 400 runs of 255 pixels of `value` and the end mark, 802 bytes.
Bytes bmp_rle8_runs(int32_t w, int32_t h, uint8_t value)
{
   Bytes data;
   repeat(data, {255, value}, 400);
   repeat(data, {0, 1}, 1);
   return bmp(w, h, 8, 1, 256, data);
}

// Runs far more than the 8 x 2 picture holds.
Bytes bmp_rle8_overflow()
{
   return bmp_rle8_runs(8, 2, 0xAB);
}

// Delta escapes moving the position past the end of the first row, then
// runs written from there.
Bytes bmp_rle8_delta()
{
   Bytes data;
   repeat(data, {0, 2, 4, 0}, 2);
   repeat(data, {8, 0xCD}, 4);
   repeat(data, {0, 1}, 1);
   return bmp(8, 2, 8, 1, 256, data);
}

Bytes bmp_rle4_overflow()
{
   Bytes data;
   repeat(data, {255, 0x12}, 400);
   repeat(data, {0, 1}, 1);
   return bmp(8, 2, 4, 2, 16, data);
}

// 62 bytes claiming 40000 x 40000 at 1 bit a pixel.
Bytes bmp_huge()
{
   return bmp(40000, 40000, 1, 0, 2, Bytes());
}

// 65536 x 65537 pixels: the product overflows a 32-bit int.
Bytes bmp_int_overflow()
{
   return bmp(65536, 65537, 1, 0, 2, Bytes());
}

// 54 bytes claiming 16384 x 16384 at 3 bits a pixel, a depth no BMP has:
// the library's reader makes a blank picture of that size.
Bytes bmp_bits_3()
{
   return bmp(16384, 16384, 3, 0, 0, Bytes());
}

// The OS/2 header at 0 bits a pixel.
Bytes os2_bits_0()
{
   Bytes b;
   text(b, "BM");
   le32(b, 26);
   le32(b, 0);
   le32(b, 26);
   le32(b, 12);
   le16(b, 16384);
   le16(b, 16384);
   le16(b, 1);
   le16(b, 0);
   return b;
}

// A sound 8 x 8 picture with 2 planes, and one whose pixel data is said to
// start at the beginning of the file.
Bytes bmp_planes_2()
{
   Bytes b = bmp(8, 8, 8, 0, 256, Bytes(64, 5));
   b[26] = 2;
   return b;
}

Bytes bmp_offset_0()
{
   Bytes b = bmp(8, 8, 8, 0, 256, Bytes(64, 5));
   b[10] = b[11] = 0;
   return b;
}

// The same runs for 16384 x 16384: the end mark leaves all but the first
// few rows out.
Bytes bmp_rle_claims_much()
{
   return bmp_rle8_runs(16384, 16384, 7);
}

/* ---- TGA ---- */

Bytes tga_header(int cmapType, int imageType, int cmapLength, int cmapBits, int w, int h, int bpp)
{
   Bytes b;
   b.push_back(0);
   b.push_back(static_cast<uint8_t>(cmapType));
   b.push_back(static_cast<uint8_t>(imageType));
   le16(b, 0);
   le16(b, cmapLength);
   b.push_back(static_cast<uint8_t>(cmapBits));
   le16(b, 0);
   le16(b, 0);
   le16(b, w);
   le16(b, h);
   b.push_back(static_cast<uint8_t>(bpp));
   b.push_back(0);
   return b;
}

// A colour map of 1000 entries, where the reader keeps at most 256.
Bytes tga_colormap_overflow()
{
   Bytes b = tga_header(1, 1, 1000, 24, 2, 2, 8);
   const Bytes map = grey_table(1000, 3);
   b.insert(b.end(), map.begin(), map.end());
   repeat(b, {1, 2, 3, 4}, 1);
   return b;
}

// Run-length packets of 128 pixels each for a 2 x 2 picture.
Bytes tga_rle_past_end()
{
   Bytes b = tga_header(1, 9, 256, 24, 2, 2, 8);
   const Bytes map = grey_table(256, 3);
   b.insert(b.end(), map.begin(), map.end());
   repeat(b, {0xFF, 0x07}, 200);
   return b;
}

// TGA files have no signature, so any bytes are taken for one; these hold
// a small size where the header keeps it and noise everywhere else.
Bytes tga_garbage()
{
   Bytes b;
   uint32_t state = 12345;
   for (int i = 0; i < 600; i++) {
      state = state * 1103515245 + 12345;
      b.push_back(static_cast<uint8_t>(state >> 16));
   }
   b[12] = 40;
   b[13] = 0;
   b[14] = 30;
   b[15] = 0;
   return b;
}

// Image type 138: run-length true colour (10) with the top bit set, and data
// enough for the claimed 2048 x 2048 pixels.
Bytes tga_type_138()
{
   Bytes b = tga_header(0, 138, 0, 0, 2048, 2048, 24);
   repeat(b, {0xFF, 1, 2, 3}, 2048 * 2048 / 128);
   return b;
}

/* ---- PCX ---- */

Bytes pcx_header(int xmin, int ymin, int xmax, int ymax, int bytesPerLine)
{
   Bytes b;
   b.push_back(10);
   b.push_back(5);
   b.push_back(1);
   b.push_back(8);
   le16(b, xmin);
   le16(b, ymin);
   le16(b, xmax);
   le16(b, ymax);
   le16(b, 72);
   le16(b, 72);
   b.resize(b.size() + 48, 0);
   b.push_back(0);
   b.push_back(1);
   le16(b, bytesPerLine);
   le16(b, 1);
   b.resize(128, 0);
   return b;
}

// The window's end before its start: the reader takes -989 x -989.
Bytes pcx_negative()
{
   Bytes b = pcx_header(990, 990, 0, 0, 2);
   repeat(b, {0xC1, 0}, 16);
   b.push_back(12);
   const Bytes pal = grey_table(256, 3);
   b.insert(b.end(), pal.begin(), pal.end());
   return b;
}

// 65536 rows of 65535 bytes each and no data.
Bytes pcx_huge_no_data()
{
   return pcx_header(0, 0, 65534, 65535, 65535);
}

/* ---- LBM ---- */

void chunk(Bytes &b, const char *id, const Bytes &body)
{
   text(b, id);
   be32(b, static_cast<uint32_t>(body.size()));
   b.insert(b.end(), body.begin(), body.end());
   if (body.size() & 1)
      b.push_back(0);
}

Bytes bmhd(int w, int h, int planes, int compression)
{
   Bytes b;
   be16(b, w);
   be16(b, h);
   be16(b, 0);
   be16(b, 0);
   b.push_back(static_cast<uint8_t>(planes));
   b.push_back(0);
   b.push_back(static_cast<uint8_t>(compression));
   b.push_back(0);
   be16(b, 0);
   b.push_back(1);
   b.push_back(1);
   be16(b, w);
   be16(b, h);
   return b;
}

Bytes form(const char *type, const Bytes &chunks)
{
   Bytes b;
   text(b, "FORM");
   be32(b, static_cast<uint32_t>(chunks.size() + 4));
   text(b, type);
   b.insert(b.end(), chunks.begin(), chunks.end());
   return b;
}

// ByteRun1 runs of 128 bytes where a plane's row holds 2.
Bytes lbm_byterun_overflow()
{
   Bytes chunks, body;
   chunk(chunks, "BMHD", bmhd(8, 2, 8, 1));
   chunk(chunks, "CMAP", grey_table(256, 3));
   repeat(body, {0x81, 0xAA}, 400);
   chunk(chunks, "BODY", body);
   return form("ILBM", chunks);
}

// A chunky (PBM) picture 3 pixels wide: its rows are padded to even length.
Bytes lbm_odd_width_pbm()
{
   Bytes chunks, body;
   chunk(chunks, "BMHD", bmhd(3, 3, 8, 0));
   chunk(chunks, "CMAP", grey_table(256, 3));
   repeat(body, {1, 2, 3, 0}, 3);
   chunk(chunks, "BODY", body);
   return form("PBM ", chunks);
}

// A colour map of 1000 entries.
Bytes lbm_colormap_overflow()
{
   Bytes chunks, body;
   chunk(chunks, "BMHD", bmhd(4, 2, 8, 0));
   chunk(chunks, "CMAP", grey_table(1000, 3));
   repeat(body, {0, 0}, 16);
   chunk(chunks, "BODY", body);
   return form("ILBM", chunks);
}

// A chunk claiming nearly 4 GB in a file of a few dozen bytes.
Bytes lbm_huge_chunk()
{
   Bytes chunks;
   chunk(chunks, "BMHD", bmhd(4, 2, 8, 0));
   text(chunks, "ANNO");
   be32(chunks, 0xFFFFFFF0u);
   text(chunks, "abcd");
   return form("ILBM", chunks);
}

// No planes, or 200: the reader takes the count as a signed byte, reads no
// planes, and would make up a quarter of a gigapixel from a few bytes.
Bytes lbm_planes(int planes)
{
   Bytes chunks;
   chunk(chunks, "BMHD", bmhd(16384, 16384, planes, 1));
   chunk(chunks, "CMAP", grey_table(4, 3));
   chunk(chunks, "BODY", Bytes(2, 0x80));
   return form("ILBM", chunks);
}

// A BODY of 4 bytes where the rows take 32: the reader would read on into
// the chunk behind it.
Bytes lbm_short_body()
{
   Bytes chunks;
   chunk(chunks, "BMHD", bmhd(16, 2, 8, 0));
   chunk(chunks, "CMAP", grey_table(256, 3));
   chunk(chunks, "BODY", Bytes(4, 1));
   chunk(chunks, "ANNO", Bytes(40, 'x'));
   return form("ILBM", chunks);
}

/* ---- PNG ---- */

uint32_t crc32(const uint8_t *p, size_t n)
{
   uint32_t c = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++) {
      c ^= p[i];
      for (int k = 0; k < 8; k++)
         c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
   }
   return c ^ 0xFFFFFFFFu;
}

void png_chunk(Bytes &b, const char *id, const Bytes &body)
{
   be32(b, static_cast<uint32_t>(body.size()));
   const size_t start = b.size();
   text(b, id);
   b.insert(b.end(), body.begin(), body.end());
   be32(b, crc32(&b[start], b.size() - start));
}

// A signature and a header, with no pixel data.
Bytes png_no_data(uint32_t w, uint32_t h)
{
   Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   Bytes ihdr;
   be32(ihdr, w);
   be32(ihdr, h);
   ihdr.push_back(8);
   ihdr.push_back(0);
   ihdr.push_back(0);
   ihdr.push_back(0);
   ihdr.push_back(0);
   png_chunk(b, "IHDR", ihdr);
   png_chunk(b, "IEND", Bytes());
   return b;
}

/* ---- truncated files ---- */

Bytes cut(Bytes b, size_t size)
{
   b.resize(size);
   return b;
}

// A sound 8 x 8 picture, to cut short.
Bytes bmp_sound()
{
   return bmp(8, 8, 8, 0, 256, Bytes(64, 5));
}

Bytes pcx_sound()
{
   Bytes b = pcx_header(0, 0, 7, 7, 8);
   repeat(b, {0xC8, 3}, 8);
   b.push_back(12);
   const Bytes pal = grey_table(256, 3);
   b.insert(b.end(), pal.begin(), pal.end());
   return b;
}

Bytes tga_sound()
{
   Bytes b = tga_header(1, 1, 256, 24, 8, 8, 8);
   const Bytes map = grey_table(256, 3);
   b.insert(b.end(), map.begin(), map.end());
   b.resize(b.size() + 64, 9);
   return b;
}

Bytes lbm_sound()
{
   Bytes chunks;
   chunk(chunks, "BMHD", bmhd(8, 8, 8, 0));
   chunk(chunks, "CMAP", grey_table(256, 3));
   chunk(chunks, "BODY", Bytes(64, 4));
   return form("PBM ", chunks);
}

/* ---- large claims on a few bytes ---- */

// 16384 x 16384 true colour, run-length coded: 22 bytes, where at least
// 4 MiB of packets must follow the header.
Bytes tga_rle_claims_much()
{
   Bytes b = tga_header(0, 10, 0, 0, 16384, 16384, 24);
   repeat(b, {0xFF, 1, 2, 3}, 1);
   return b;
}

Bytes bmp_claims_much()
{
   return bmp(16384, 16384, 8, 0, 256, Bytes(2000, 7));
}

Bytes pcx_claims_much()
{
   Bytes b = pcx_header(0, 0, 16383, 16383, 16384);
   repeat(b, {0xFF, 4}, 100);
   return b;
}

Bytes lbm_claims_much()
{
   Bytes chunks, body;
   chunk(chunks, "BMHD", bmhd(16384, 16384, 8, 1));
   chunk(chunks, "CMAP", grey_table(256, 3));
   repeat(body, {0x81, 0xAA}, 100);
   chunk(chunks, "BODY", body);
   return form("ILBM", chunks);
}

struct Entry {
   const char *name;
   Bytes bytes;
};

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_malformed DIR\n");
      return 2;
   }
   const Entry entries[] = {
      {"bmp_rle8_overflow.bmp", bmp_rle8_overflow()},
      {"bmp_rle8_delta.bmp", bmp_rle8_delta()},
      {"bmp_rle4_overflow.bmp", bmp_rle4_overflow()},
      {"bmp_huge.bmp", bmp_huge()},
      {"bmp_int_overflow.bmp", bmp_int_overflow()},
      {"tga_colormap_overflow.tga", tga_colormap_overflow()},
      {"tga_rle_past_end.tga", tga_rle_past_end()},
      {"tga_garbage.tga", tga_garbage()},
      {"pcx_negative.pcx", pcx_negative()},
      {"pcx_huge_no_data.pcx", pcx_huge_no_data()},
      {"lbm_byterun_overflow.lbm", lbm_byterun_overflow()},
      {"lbm_odd_width_pbm.lbm", lbm_odd_width_pbm()},
      {"lbm_colormap_overflow.lbm", lbm_colormap_overflow()},
      {"lbm_huge_chunk.lbm", lbm_huge_chunk()},
      {"lbm_no_planes.lbm", lbm_planes(0)},
      {"lbm_signed_planes.lbm", lbm_planes(200)},
      {"lbm_short_body.lbm", lbm_short_body()},
      {"png_huge.png", png_no_data(1000000, 1000000)},
      {"png_limit_no_data.png", png_no_data(16384, 16384)},
      {"bmp_truncated.bmp", cut(bmp_sound(), 30)},
      {"pcx_truncated.pcx", cut(pcx_sound(), 60)},
      {"tga_truncated.tga", cut(tga_sound(), 10)},
      {"lbm_truncated.lbm", cut(lbm_sound(), 20)},
      {"png_truncated.png", cut(png_no_data(8, 8), 20)},
      {"tga_rle_claims_much.tga", tga_rle_claims_much()},
      {"bmp_claims_much.bmp", bmp_claims_much()},
      {"pcx_claims_much.pcx", pcx_claims_much()},
      {"lbm_claims_much.lbm", lbm_claims_much()},
      {"bmp_bits_3.bmp", bmp_bits_3()},
      {"os2_bits_0.bmp", os2_bits_0()},
      {"bmp_planes_2.bmp", bmp_planes_2()},
      {"bmp_offset_0.bmp", bmp_offset_0()},
      {"bmp_rle_claims_much.bmp", bmp_rle_claims_much()},
      {"tga_type_138.tga", tga_type_138()},
   };
   for (const Entry &e : entries) {
      const std::string path = std::string(argv[1]) + "/" + e.name;
      FILE *f = fopen(path.c_str(), "wb");
      if (!f || fwrite(e.bytes.data(), 1, e.bytes.size(), f) != e.bytes.size() || fclose(f) != 0) {
         fprintf(stderr, "make_malformed: cannot write %s\n", path.c_str());
         return 1;
      }
   }
   return 0;
}
