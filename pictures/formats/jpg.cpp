// JPEG: read by libjpeg-turbo, the library having no reader of its own;
// grey files give their levels, colour ones 24-bit pixels that a repeat
// picture brings down to 8 bits as the library brings down its own
// true-colour files. Not written.
#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "pictures/formats/kit.h"

namespace {

const uint8_t kStartOfImage[2] = {0xFF, 0xD8};

// A start-of-frame marker: C0 to CF but for the Huffman and arithmetic
// tables (C4, CC) and the reserved C8.
bool is_frame_marker(int m)
{
   return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

/* ---- the header's claim ---- */

// The offset of the first 0xFF byte at or after `at`, or `size`.
long long next_ff(int fd, long long at, long long size)
{
   uint8_t chunk[4096];
   while (at < size) {
      const size_t n = static_cast<size_t>(std::min<long long>(sizeof chunk, size - at));
      if (!read_at(fd, at, chunk, n))
         return size;
      if (const void *ff = memchr(chunk, 0xFF, n))
         return at + (static_cast<const uint8_t *>(ff) - chunk);
      at += static_cast<long long>(n);
   }
   return size;
}

// The markers from the start of the file up to the frame header, which
// holds the size; a file that is not JPEG, or has no frame header before
// its first scan, gives an unknown claim.
HeaderClaim jpg_claim(int fd, long long size)
{
   HeaderClaim c;
   if (!starts_as(fd, size, kStartOfImage, 2))
      return c;
   c.leastBytes = 4;  // the start and end of the image
   long long at = 2;
   uint8_t b[9];
   while (at + 4 <= size && read_at(fd, at, b, 4)) {
      // The reader passes over stray bytes before a marker (with a
      // warning), so the claim looks past them too.
      if (b[0] != 0xFF) {
         at = next_ff(fd, at + 1, size);
         continue;
      }
      const int marker = b[1];
      if (marker == 0xFF) {  // fill bytes before a marker
         at++;
         continue;
      }
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
         at += 2;
         continue;
      }
      if (marker == 0xD9 || marker == 0xDA)
         return c;
      const long long length = get_be16(b + 2);
      if (is_frame_marker(marker)) {
         if (length < 8 || !read_at(fd, at + 4, b, 5))
            return c;
         const long long least = at + 2 + length + 2;
         c = claim_of(get_be16(b + 3), get_be16(b + 1));
         c.leastBytes = least;
         return c;
      }
      if (length < 2)
         return c;
      at += 2 + length;
   }
   needs(c, at + 4);
   return c;
}

/* ---- the reader ---- */

// libjpeg's source, the file in memory; what it asks for past the end is
// the data ending early, which the library's end-of-image stands in for so
// that libjpeg stops.
struct Source {
   jpeg_source_mgr manager;
   const std::vector<uint8_t> *file;
   bool ranOut;
};

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void init_source(j_decompress_ptr)
{
}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
   Source *s = reinterpret_cast<Source *>(cinfo->src);
   s->ranOut = true;
   s->manager.next_input_byte = kEndOfImage;
   s->manager.bytes_in_buffer = 2;
   return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
   Source *s = reinterpret_cast<Source *>(cinfo->src);
   if (count <= 0)
      return;
   if (static_cast<size_t>(count) > s->manager.bytes_in_buffer) {
      fill_input_buffer(cinfo);
      return;
   }
   s->manager.next_input_byte += count;
   s->manager.bytes_in_buffer -= static_cast<size_t>(count);
}

void term_source(j_decompress_ptr)
{
}

// Errors jump back to the reader; warnings of corrupt data are counted,
// the others (an unknown JFIF revision or Adobe transform) are not.
struct Errors {
   jpeg_error_mgr manager;
   jmp_buf back;
   bool corrupt;
};

void on_error(j_common_ptr cinfo)
{
   longjmp(reinterpret_cast<Errors *>(cinfo->err)->back, 1);
}

void on_message(j_common_ptr cinfo, int level)
{
   if (level >= 0)
      return;
   switch (cinfo->err->msg_code) {
   case JWRN_ARITH_BAD_CODE:
   case JWRN_BOGUS_PROGRESSION:
   case JWRN_EXTRANEOUS_DATA:
   case JWRN_HIT_MARKER:
   case JWRN_HUFF_BAD_CODE:
   case JWRN_MUST_RESYNC:
   case JWRN_NOT_SEQUENTIAL:
   case JWRN_TOO_MUCH_DATA:
      reinterpret_cast<Errors *>(cinfo->err)->corrupt = true;
      break;
   default:
      break;
   }
}

void no_output(j_common_ptr)
{
}

// An Adobe CMYK or YCCK file, as Adobe's programs and ImageMagick write
// them, stores each ink inverted: full ink is 0.
int from_ink(int c, int k)
{
   return (c * k + 127) / 255;
}

// Decodes into `picture`, made here: 8 bits of grey levels, or 24 bits of
// colour. No object with a destructor lives between setjmp and the end.
// False with `picture` null where libjpeg gave up (its memory freed by
// jpeg_destroy_decompress).
bool decode(jpeg_decompress_struct *cinfo, Errors *errors, BITMAP **picture, JSAMPLE **row, bool *noMemory)
{
   if (setjmp(errors->back))
      return false;
   jpeg_read_header(cinfo, TRUE);
   const bool grey = cinfo->num_components == 1;
   const bool ink = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
   cinfo->out_color_space = grey ? JCS_GRAYSCALE : ink ? JCS_CMYK : JCS_RGB;
   jpeg_start_decompress(cinfo);
   const int w = static_cast<int>(cinfo->output_width), h = static_cast<int>(cinfo->output_height);
   if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide)
      return false;
   *picture = create_bitmap_ex(grey ? 8 : 24, w, h);
   *row = static_cast<JSAMPLE *>(malloc(static_cast<size_t>(w) * 4));
   if (!*picture || !*row) {
      *noMemory = true;
      return false;
   }
   while (cinfo->output_scanline < cinfo->output_height) {
      const int y = static_cast<int>(cinfo->output_scanline);
      JSAMPROW rows[1] = {grey ? (*picture)->line[y] : *row};
      if (jpeg_read_scanlines(cinfo, rows, 1) != 1)
         return false;
      if (grey)
         continue;
      for (int x = 0; x < w; x++) {
         const JSAMPLE *p = *row + (ink ? 4 : 3) * x;
         const int r = ink ? from_ink(p[0], p[3]) : p[0];
         const int g = ink ? from_ink(p[1], p[3]) : p[1];
         const int b = ink ? from_ink(p[2], p[3]) : p[2];
         _putpixel24(*picture, x, y, makecol24(r, g, b));
      }
   }
   jpeg_finish_decompress(cinfo);
   return true;
}

// A depth picture comes back at its own depth: 8-bit grey levels or 24-bit
// colour. A repeat picture is brought to the colour depth in force as the
// library's readers bring theirs, a colour one with a palette the library
// generates, a grey one with the library's 6-bit grey ramp as its palette.
BITMAP *read_jpg(const std::vector<uint8_t> &file, PictureRole role, RGB *palette, Reason *reason,
                 FilePalette *stored)
{
   jpeg_decompress_struct cinfo;
   Errors errors;
   cinfo.err = jpeg_std_error(&errors.manager);
   errors.manager.error_exit = on_error;
   errors.manager.emit_message = on_message;
   errors.manager.output_message = no_output;
   errors.corrupt = false;
   jpeg_create_decompress(&cinfo);
   Source source;
   source.manager.init_source = init_source;
   source.manager.fill_input_buffer = fill_input_buffer;
   source.manager.skip_input_data = skip_input_data;
   source.manager.resync_to_restart = jpeg_resync_to_restart;
   source.manager.term_source = term_source;
   source.manager.next_input_byte = file.data();
   source.manager.bytes_in_buffer = file.size();
   source.file = &file;
   source.ranOut = false;
   cinfo.src = &source.manager;

   BITMAP *picture = nullptr;
   JSAMPLE *row = nullptr;
   bool noMemory = false;
   const bool decoded = decode(&cinfo, &errors, &picture, &row, &noMemory);
   jpeg_destroy_decompress(&cinfo);
   free(row);
   if (!decoded || source.ranOut || errors.corrupt) {
      if (picture)
         destroy_bitmap(picture);
      *reason = source.ranOut ? Reason::EndsEarly : noMemory ? Reason::Memory : Reason::Damaged;
      return nullptr;
   }
   if (bitmap_color_depth(picture) == 8) {
      for (int i = 0; i < 256; i++) {
         palette[i] = RGB{static_cast<unsigned char>(i >> 2), static_cast<unsigned char>(i >> 2),
                          static_cast<unsigned char>(i >> 2), 0};
         if (stored)
            define_entry(stored, static_cast<size_t>(i), i, i, i);
      }
      return picture;
   }
   if (role == PictureRole::Repeat) {
      const int depth = _color_load_depth(24, FALSE);
      if (depth != 24)
         picture = _fixup_loaded_bitmap(picture, palette, depth);
      if (!picture)
         *reason = Reason::Memory;
   }
   return picture;
}

// A file of one component is grey.
bool jpg_holds_grey_levels(const uint8_t *head, size_t size)
{
   if (size < 4 || memcmp(head, kStartOfImage, 2) != 0)
      return false;
   for (size_t at = 2; at + 10 <= size;) {
      if (head[at] != 0xFF)
         return false;
      const int marker = head[at + 1];
      if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
         at += marker == 0xFF ? 1 : 2;
         continue;
      }
      if (is_frame_marker(marker))
         return head[at + 9] == 1;
      if (marker == 0xD9 || marker == 0xDA)
         return false;
      at += 2 + get_be16(head + at + 2);
   }
   return false;
}

// A JPEG begins with its start-of-image marker and the next marker.
bool begins_jpg(const uint8_t *head, size_t size)
{
   return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace

extern const PictureFormat jpg_format = {
   "jpg", jpg_claim, nullptr, read_jpg, jpg_holds_grey_levels, nullptr, false, 0, begins_jpg, "jpeg",
};
