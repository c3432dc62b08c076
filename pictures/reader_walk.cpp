#include "pictures/reader_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pictures/byte_order.h"

namespace {

// A read position in a file held in memory; `take` fails, taking nothing,
// where fewer than `n` bytes are left.
struct Cursor {
   const std::vector<uint8_t> &bytes;
   uint64_t at;

   bool take(uint64_t n)
   {
      if (n > bytes.size() - at)
         return false;
      at += n;
      return true;
   }
   bool done() const { return at >= bytes.size(); }
};

bool is_id(const std::vector<uint8_t> &b, size_t at, const char *id)
{
   return memcmp(&b[at], id, 4) == 0;
}

// 8-bit planes, one (paletted) or three: the kinds the library's PCX reader
// takes.
bool pcx_read_kind(const std::vector<uint8_t> &f)
{
   return f.size() >= 128 && f[3] == 8 && (f[65] == 1 || f[65] == 3);
}

// Goes through the run-length data of a PCX the library reads as netpbm
// does: one stream of runs, a run going on from the end of one line into
// the next. Returns the offset just past the data, 0 where it runs past the
// end of the file. `*crosses` tells whether a run goes on into the next
// line; `split`, when given, receives the data coded again with each run cut
// where a line ends, as the library reads it.
uint64_t walk_pcx_runs(const std::vector<uint8_t> &f, bool *crosses, std::vector<uint8_t> *split)
{
   const long long height = static_cast<long long>(get_le16(&f[10])) - get_le16(&f[6]) + 1;
   const uint64_t line = static_cast<uint64_t>(get_le16(&f[66])) * f[65];
   const uint64_t total = height > 0 ? static_cast<uint64_t>(height) * line : 0;
   *crosses = false;
   uint64_t at = 128;
   for (uint64_t x = 0; x < total;) {
      if (at >= f.size())
         return 0;
      uint8_t value = f[at++];
      uint64_t count = 1;
      if ((value & 0xC0) == 0xC0) {
         if (at >= f.size())
            return 0;
         count = value & 0x3F;
         value = f[at++];
      }
      while (count > 0 && x < total) {
         const uint64_t part = std::min(count, line - x % line);
         if (part < count && x + part < total)
            *crosses = true;
         if (split && part == 1 && value < 0xC0) {
            split->push_back(value);
         } else if (split) {
            split->push_back(static_cast<uint8_t>(0xC0 | part));
            split->push_back(value);
         }
         x += part;
         count -= part;
      }
   }
   return at;
}

}  // namespace

uint64_t pcx_pixels_end(const std::vector<uint8_t> &file)
{
   bool crosses = false;
   return pcx_read_kind(file) ? walk_pcx_runs(file, &crosses, nullptr) : 0;
}

bool rewrite_pcx(const std::vector<uint8_t> &file, std::vector<uint8_t> *rewritten, Reason *reason)
{
   rewritten->clear();
   if (!pcx_read_kind(file))
      return true;
   const auto refuse = [&](Reason why) {
      *reason = why;
      return false;
   };
   bool crosses = false;
   const uint64_t end = walk_pcx_runs(file, &crosses, nullptr);
   if (end == 0)
      return refuse(Reason::EndsEarly);
   // The library looks for the byte 12 anywhere behind the pixels, and
   // takes what a read past the end gives it for the colours.
   if (file[65] == 1) {
      if (end == file.size())
         return refuse(Reason::EndsEarly);
      if (file[end] != 12)
         return refuse(Reason::Damaged);
      if (file.size() - end - 1 < 768)
         return refuse(Reason::EndsEarly);
   }
   if (crosses) {
      rewritten->assign(file.begin(), file.begin() + 128);
      walk_pcx_runs(file, &crosses, rewritten);
      rewritten->insert(rewritten->end(), file.begin() + static_cast<long>(end), file.end());
   }
   return true;
}

namespace {

// The colour maps cut to whole entries; false when none needed it. The
// chunks are gone through as IFF lays them out, each padded to even length.
bool cut_colour_maps(std::vector<uint8_t> &file)
{
   std::vector<uint8_t> out(file.begin(), file.begin() + 12);
   bool changed = false;
   size_t at = 12;
   while (at + 8 <= file.size()) {
      const uint64_t length = get_be32(&file[at + 4]);
      const uint64_t padded = length + (length & 1);
      if (padded > file.size() - at - 8)
         break;
      const uint64_t kept = is_id(file, at, "CMAP") ? length / 3 * 3 : padded;
      out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8 + kept));
      if (kept != padded) {
         put_be32(&out[out.size() - kept - 4], static_cast<uint32_t>(kept));
         changed = true;
      }
      at += 8 + padded;
   }
   if (!changed)
      return false;
   out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
   // The FORM's claim, less what was cut: it may claim more than the file
   // holds, and that is to be seen still.
   const uint32_t claimed = get_be32(&file[4]), removed = static_cast<uint32_t>(file.size() - out.size());
   put_be32(&out[4], claimed > removed ? claimed - removed : 0);
   file.swap(out);
   return true;
}

// Why the library's reader cannot read an ILBM, by its header and the chunks
// before its body; Reason::None where it can. It takes the plane count as a
// signed byte, so for 0 planes or 128 to 255 it reads none and makes up a
// picture of the header's size. Hold-and-modify colours (HAM in the CAMG
// chunk's display mode) and direct colour (a DCOL chunk) it reads as indices
// into the colour map.
Reason ilbm_refusal(const std::vector<uint8_t> &file)
{
   const int planes = static_cast<signed char>(file[28]);
   if (planes <= 0)
      return Reason::Damaged;
   for (uint64_t at = 40; at + 8 <= file.size() && !is_id(file, at, "BODY");) {
      const uint64_t length = get_be32(&file[at + 4]);
      if (is_id(file, at, "CAMG") && length >= 4 && at + 12 <= file.size() && (get_be32(&file[at + 8]) & 0x800))
         return Reason::IlbmHam;
      if (is_id(file, at, "DCOL"))
         return Reason::IlbmDirect;
      at += 8 + length + (length & 1);
   }
   return planes > 8 ? Reason::IlbmDeep : Reason::None;
}

enum class Walk { Read, EndsEarly, Damaged, Incomplete };

// Where the reader finds the pixels: the BODY chunk, and in it each row of
// each plane, the mask plane's among them.
struct Body {
   struct Row {
      uint64_t from, to;  // its first byte, and past its last
      bool mask;
   };
   uint64_t chunk = 0;
   int count = 0;
   std::vector<Row> rows;
};

// A row's bytes, padded to even length: a byte a pixel, or a bit.
unsigned row_bytes(bool chunky, unsigned w)
{
   const unsigned bytes = chunky ? w : (w + 7) / 8;
   return bytes + (bytes & 1);
}

// One row of `rowBytes` bytes at the cursor, uncompressed or ByteRun1, as
// the reader takes it; false where it would pass the end of the file.
bool take_row(Cursor &c, unsigned rowBytes, bool byteRun)
{
   if (!byteRun)
      return c.take(rowBytes);
   for (unsigned i = 0; i < rowBytes;) {
      if (c.done())
         return false;
      const uint8_t n = c.bytes[static_cast<size_t>(c.at++)];
      if (n < 128) {
         if (!c.take(n + 1u))
            return false;
         i += n + 1u;
      } else if (n > 128) {
         if (!c.take(1))
            return false;
         i += 257u - n;
      }
   }
   return true;
}

// The library's reader going through `file` from the chunk behind the
// 20-byte BMHD: each chunk by the reader's rules, until it has both a
// colour map and the pixels or has reached the end of the file. With
// `masked`, each row's planes are followed by a mask plane's row, which
// `body` records.
Walk walk_as_the_reader(const std::vector<uint8_t> &file, bool chunky, int planes, bool masked, bool byteRun,
                        unsigned w, unsigned h, Body *body)
{
   Cursor c{file, 40};
   bool colours = false, pixels = false;
   do {
      if (c.at + 8 > file.size())
         return Walk::EndsEarly;
      const size_t id = static_cast<size_t>(c.at);
      const uint64_t length = get_be32(&file[id + 4]);
      c.at += 8;
      if (is_id(file, id, "CMAP")) {
         if (!c.take(length / 3 * 3))
            return Walk::EndsEarly;
         colours = true;
      } else if (is_id(file, id, "BODY")) {
         // The reader reads the rows the header's size calls for, whatever
         // length the chunk states: rows that run on past the chunk into
         // what follows it are damage.
         Cursor rows{file, c.at};
         if (masked && body->count > 0)
            return Walk::Damaged;
         body->chunk = id;
         body->count++;
         body->rows.clear();
         const unsigned rowBytes = row_bytes(chunky, w);
         const int rowsPerLine = chunky ? 1 : planes + (masked ? 1 : 0);
         for (unsigned y = 0; y < h; y++)
            for (int p = 0; p < rowsPerLine; p++) {
               const uint64_t start = rows.at;
               if (!take_row(rows, rowBytes, byteRun))
                  return Walk::EndsEarly;
               body->rows.push_back({start, rows.at, masked && p == planes});
            }
         if (rows.at - c.at > length)
            return Walk::Damaged;
         c.at = rows.at;
         pixels = true;
      } else if (!c.take(length + (length & 1))) {
         return Walk::EndsEarly;
      }
   } while (!(colours && pixels) && !c.done());
   return colours && pixels ? Walk::Read : Walk::Incomplete;
}

// `count` bytes of `value` as ByteRun1 packets.
void put_run(std::vector<uint8_t> &out, uint64_t count, uint8_t value)
{
   for (; count > 0;) {
      const uint64_t n = std::min<uint64_t>(count, 128);
      out.push_back(static_cast<uint8_t>(n == 1 ? 0 : 257 - n));
      out.push_back(value);
      count -= n;
   }
}

// What byte `k` of a plane's row of `rowBytes` keeps: the bits of its
// pixels, none past the row's `w`th (bytes past the row, where a run of the
// file's goes on, are left alone).
uint8_t kept_bits(uint8_t v, uint64_t k, unsigned w, unsigned rowBytes)
{
   if (k * 8 + 8 <= w || k >= rowBytes)
      return v;
   if (k * 8 >= w)
      return 0;
   return v & static_cast<uint8_t>(0xFF00 >> (w % 8));
}

// A plane's row from where the walk found it, the bits past its last pixel
// cleared: the reader writes a pixel for each set one, past the row's end
// and, on the last row, past the picture. A ByteRun1 run is cut where what
// it keeps changes. False, writing nothing, when no bit was set.
bool put_row_without_padding(const std::vector<uint8_t> &file, const Body::Row &row, unsigned w,
                             unsigned rowBytes, bool byteRun, std::vector<uint8_t> &out)
{
   const size_t start = out.size();
   bool changed = false;
   const auto put = [&](uint8_t v, uint64_t k) {
      const uint8_t kept = kept_bits(v, k, w, rowBytes);
      changed = changed || kept != v;
      out.push_back(kept);
   };
   if (!byteRun) {
      for (uint64_t k = 0; k < row.to - row.from; k++)
         put(file[static_cast<size_t>(row.from + k)], k);
   } else {
      for (uint64_t at = row.from, x = 0; at < row.to;) {
         const uint8_t n = file[static_cast<size_t>(at)];
         if (n < 128) {
            out.push_back(n);
            for (unsigned i = 0; i <= n; i++)
               put(file[static_cast<size_t>(at + 1 + i)], x++);
            at += n + 2u;
         } else if (n > 128) {
            const uint8_t v = file[static_cast<size_t>(at + 1)];
            const uint64_t count = 257u - n;
            for (uint64_t done = 0; done < count;) {
               const uint8_t kept = kept_bits(v, x + done, w, rowBytes);
               uint64_t same = 1;
               while (done + same < count && kept_bits(v, x + done + same, w, rowBytes) == kept)
                  same++;
               changed = changed || kept != v;
               put_run(out, same, kept);
               done += same;
            }
            x += count;
            at += 2;
         } else {
            out.push_back(n);
            at++;
         }
      }
   }
   if (!changed)
      out.resize(start);
   return changed;
}

// `file` with its rows as the reader is to take them: a mask plane's rows
// dropped, and a plane's row with bits set past its last pixel written
// again without them; the BODY's, the FORM's and the BMHD's account of them
// to match. Left as it is when no row needs it. Each row grows by 6 bytes at
// most (a run cut in four).
void rewrite_rows(std::vector<uint8_t> &file, const Body &body, unsigned w, unsigned rowBytes, bool chunky,
                  bool byteRun)
{
   if (body.rows.empty())
      return;
   const bool padded = !chunky && w < rowBytes * 8;
   const uint64_t first = body.rows.front().from, last = body.rows.back().to;
   std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<long>(first));
   out.reserve(file.size());
   bool changed = false, masked = false;
   for (const Body::Row &row : body.rows) {
      if (row.mask) {
         changed = masked = true;
      } else if (padded && put_row_without_padding(file, row, w, rowBytes, byteRun, out)) {
         changed = true;
      } else {
         out.insert(out.end(), file.begin() + static_cast<long>(row.from), file.begin() + static_cast<long>(row.to));
      }
   }
   if (!changed)
      return;
   const int64_t grown = static_cast<int64_t>(out.size() - first) - static_cast<int64_t>(last - first);
   out.insert(out.end(), file.begin() + static_cast<long>(last), file.end());
   const auto add = [&](size_t at) {
      const int64_t v = static_cast<int64_t>(get_be32(&out[at])) + grown;
      put_be32(&out[at], static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)));
   };
   add(4);
   add(body.chunk + 4);
   if (masked)
      out[29] = 0;
   file.swap(out);
}

// Whether a chunk of type `id` is among the FORM's, as IFF lays them out.
bool holds_chunk(const std::vector<uint8_t> &file, const char *id)
{
   for (uint64_t at = 12; at + 8 <= file.size();) {
      if (is_id(file, static_cast<size_t>(at), id))
         return true;
      const uint64_t length = get_be32(&file[static_cast<size_t>(at) + 4]);
      at += 8 + length + (length & 1);
   }
   return false;
}

// A picture without a colour map is grey, as netpbm reads it: entry i of
// 2^planes is i * 255 / (2^planes - 1), rounded down. The map goes in right
// behind the BMHD.
void add_grey_colour_map(std::vector<uint8_t> &file, int planes)
{
   const unsigned n = 1u << planes;
   std::vector<uint8_t> chunk = {'C', 'M', 'A', 'P', 0, 0, 0, 0};
   put_be32(&chunk[4], 3 * n);
   for (unsigned i = 0; i < n; i++)
      chunk.insert(chunk.end(), 3, static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1)));
   file.insert(file.begin() + 40, chunk.begin(), chunk.end());
   put_be32(&file[4], get_be32(&file[4]) + static_cast<uint32_t>(chunk.size()));
}

}  // namespace

bool rewrite_lbm(std::vector<uint8_t> &file, Reason *reason)
{
   const auto refuse = [&](Reason why) {
      *reason = why;
      return false;
   };
   if (file.size() < 12)
      return file.size() >= 4 && is_id(file, 0, "FORM") ? refuse(Reason::EndsEarly) : true;
   if (!is_id(file, 0, "FORM") || !(is_id(file, 8, "ILBM") || is_id(file, 8, "PBM ")))
      return true;
   if (file.size() < 20)
      return refuse(Reason::EndsEarly);
   if (!is_id(file, 12, "BMHD") || get_be32(&file[16]) != 20)
      return true;
   if (file.size() < 40)
      return refuse(Reason::EndsEarly);
   const bool chunky = is_id(file, 8, "PBM ");
   if (!chunky) {
      const Reason kind = ilbm_refusal(file);
      if (kind != Reason::None)
         return refuse(kind);
   }
   // The reader takes the plane count and the compression as plain chars.
   const int planes = static_cast<signed char>(file[28]);
   const int compression = static_cast<signed char>(file[30]);
   if (planes > 8 || (compression != 0 && compression != 1))
      return true;
   // Paint programs store a brush's mask as a plane behind each row's; the
   // reader knows of none and would take it for the next row's first.
   const bool masked = !chunky && file[29] == 1;

   std::vector<uint8_t> cut = file;
   cut_colour_maps(cut);
   const unsigned w = get_be16(&file[20]), h = get_be16(&file[22]);
   const bool formCut = static_cast<uint64_t>(get_be32(&cut[4])) + 8 > cut.size();
   if (!formCut && planes >= 1 && !holds_chunk(cut, "CMAP"))
      add_grey_colour_map(cut, planes);
   Body body;
   switch (walk_as_the_reader(cut, chunky, planes, masked, compression == 1, w, h, &body)) {
   case Walk::Read:
      if (masked || !chunky)
         rewrite_rows(cut, body, w, row_bytes(chunky, w), chunky, compression == 1);
      file.swap(cut);
      return true;
   case Walk::EndsEarly:
      return refuse(Reason::EndsEarly);
   case Walk::Damaged:
      return refuse(Reason::Damaged);
   case Walk::Incomplete:
      break;
   }
   return refuse(formCut ? Reason::EndsEarly : Reason::Damaged);
}
