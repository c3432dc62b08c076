#include "pictures/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "pictures/reasons.h"
#include "pictures/write_all.h"

namespace {

const size_t kBufferSize = 64 * 1024;

std::string gif_error(int code)
{
   return std::string("the GIF could not be made: ") + GifErrorString(code);
}

int hundredths(int delayMs)
{
   return (delayMs + 5) / 10;
}

const char *refusal(int width, int height, int delayMs)
{
   if (width < 1 || height < 1 || width > 65535 || height > 65535)
      return "a GIF is 1 to 65535 pixels on a side";
   if (delayMs < 0 || delayMs > kGifMaxDelayMs)
      return "a GIF frame is shown for 0 to 655.35 seconds";
   return nullptr;
}

/* ---- the file ---- */

void fail(GifWriter *w, const std::string &reason)
{
   if (w->reason.empty())
      w->reason = reason;
}

void fail_write(GifWriter *w, int err)
{
   fail(w, reason_text(Reason::WriteFailed, strerror(err)));
}

void flush(GifWriter *w)
{
   if (w->reason.empty())
      if (const int err = write_all(w->fd, w->out.data(), w->out.size()))
         fail_write(w, err);
   w->out.clear();
}

void put(GifWriter *w, const unsigned char *bytes, size_t n)
{
   w->out.insert(w->out.end(), bytes, bytes + n);
   if (w->out.size() >= kBufferSize)
      flush(w);
}

int put_bytes(GifFileType *gif, const GifByteType *bytes, int n)
{
   GifWriter *w = static_cast<GifWriter *>(gif->UserData);
   put(w, bytes, static_cast<size_t>(n));
   return w->reason.empty() ? n : 0;
}

// After a failure the writer stops calling giflib, whose encoder state is
// then unknown; only gif_close frees it. A failed write has already been
// recorded with its errno; giflib only knows that its output came up short.
bool ok(GifWriter *w, int result)
{
   if (result != GIF_OK)
      fail(w, gif_error(w->gif->Error));
   return w->reason.empty();
}

bool put_loop_forever(GifWriter *w)
{
   static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
   // Sub-block 1, then the loop count, 16 bits little-endian: 0 is for ever.
   static const GifByteType kLoop[] = {1, 0, 0};
   return ok(w, EGifPutExtensionLeader(w->gif, APPLICATION_EXT_FUNC_CODE)) &&
          ok(w, EGifPutExtensionBlock(w->gif, sizeof kApplication, kApplication)) &&
          ok(w, EGifPutExtensionBlock(w->gif, sizeof kLoop, kLoop)) &&
          ok(w, EGifPutExtensionTrailer(w->gif));
}

bool start(GifWriter *w, const uint8_t (*rgb)[3])
{
   int code = 0;
   w->gif = EGifOpen(w, put_bytes, &code);
   if (!w->gif) {
      fail(w, gif_error(code));
      return false;
   }
   // giflib writes "GIF87a" unless told otherwise, and 87a has no extensions.
   EGifSetGifVersion(w->gif, true);
   GifColorType colours[256];
   for (int i = 0; i < 256; i++) {
      colours[i].Red = rgb[i][0];
      colours[i].Green = rgb[i][1];
      colours[i].Blue = rgb[i][2];
   }
   ColorMapObject *map = GifMakeMapObject(256, colours);
   if (!map) {
      fail(w, gif_error(E_GIF_ERR_NOT_ENOUGH_MEM));
      return false;
   }
   const bool described = ok(w, EGifPutScreenDesc(w->gif, w->width, w->height, 8, 0, map));
   GifFreeMapObject(map);
   return described && put_loop_forever(w) && (flush(w), w->reason.empty());
}

void finish(GifWriter *w)
{
   if (w->gif) {
      int code = 0;
      if (EGifCloseFile(w->gif, &code) != GIF_OK)
         fail(w, gif_error(code));
      w->gif = nullptr;
   }
   if (w->reason.empty())
      flush(w);
}

/* ---- one frame ---- */

struct Rect {
   int x = 0, y = 0, w = 0, h = 0;
};

// The smallest rectangle holding every pixel of `frame` that differs from
// `previous`; empty when none does.
Rect changed(BITMAP *previous, BITMAP *frame)
{
   const size_t w = static_cast<size_t>(frame->w);
   int top = -1, bottom = -1, left = frame->w, right = -1;
   for (int y = 0; y < frame->h; y++) {
      const unsigned char *a = previous->line[y], *b = frame->line[y];
      if (memcmp(a, b, w) == 0)
         continue;
      if (top < 0)
         top = y;
      bottom = y;
      int x = 0;
      while (a[x] == b[x])
         x++;
      left = std::min(left, x);
      x = frame->w - 1;
      while (a[x] == b[x])
         x--;
      right = std::max(right, x);
   }
   Rect r;
   if (top >= 0) {
      r.x = left;
      r.y = top;
      r.w = right - left + 1;
      r.h = bottom - top + 1;
   }
   return r;
}

// The lowest index no changed pixel of `r` takes, or -1 when they take all.
int unused_index(BITMAP *previous, BITMAP *frame, const Rect &r)
{
   bool used[256] = {};
   for (int y = r.y; y < r.y + r.h; y++) {
      const unsigned char *a = previous->line[y], *b = frame->line[y];
      for (int x = r.x; x < r.x + r.w; x++)
         if (a[x] != b[x])
            used[b[x]] = true;
   }
   for (int i = 0; i < 256; i++)
      if (!used[i])
         return i;
   return -1;
}

int collect(GifFileType *gif, const GifByteType *bytes, int n)
{
   std::vector<unsigned char> *into = static_cast<std::vector<unsigned char> *>(gif->UserData);
   into->insert(into->end(), bytes, bytes + n);
   return n;
}

// How the unchanged pixels of a frame after the first are written: as they
// are, or as the transparent index where they stand in a run along the row
// of at least so many (shorter runs among changed pixels break strings
// that repeat along the row, and cost more than they save).
const int kOpaque = 0;
const int kRuns[] = {1, 4};

// The pixels of row y of frame `r` as they are written, into `row`.
void written_row(BITMAP *previous, BITMAP *frame, const Rect &r, int y, int transparent, int run,
                 GifPixelType *row)
{
   const unsigned char *now = frame->line[y] + r.x;
   memcpy(row, now, static_cast<size_t>(r.w));
   if (run == kOpaque)
      return;
   const unsigned char *before = previous->line[y] + r.x;
   for (int x = 0; x < r.w;) {
      int end = x;
      while (end < r.w && now[end] == before[end])
         end++;
      if (end - x >= run)
         memset(row + x, transparent, static_cast<size_t>(end - x));
      x = end > x ? end : x + 1;
   }
}

// The image data's codes start one bit wider than the largest index they
// carry needs, and at least 3 bits wide.
int bits_for(int largest)
{
   int bits = 2;
   while ((1 << bits) <= largest)
      bits++;
   return bits;
}

// Frame `r` of `frame`, its unchanged pixels written as `run` says,
// encoded by an encoder of its own whose header is left out. Its screen is
// described only for giflib to take the image data's code size from: a map
// just large enough for the indices the frame is written with, so that a
// frame of few colours takes short codes (the file keeps its one map of 256
// entries, in which every index is looked up).
bool encode(BITMAP *previous, BITMAP *frame, const Rect &r, int transparent, int run, int delay,
            std::vector<unsigned char> *out, std::string *reason)
{
   std::vector<GifPixelType> pixels(static_cast<size_t>(r.w) * r.h);
   int largest = 0;
   for (int y = 0; y < r.h; y++)
      written_row(previous, frame, r, r.y + y, transparent, run, pixels.data() + static_cast<size_t>(y) * r.w);
   for (GifPixelType v : pixels)
      largest = std::max(largest, static_cast<int>(v));
   const int bits = bits_for(largest);
   std::vector<unsigned char> bytes;
   int code = 0;
   GifFileType *gif = EGifOpen(&bytes, collect, &code);
   if (!gif) {
      *reason = gif_error(code);
      return false;
   }
   GifColorType colours[256] = {};
   ColorMapObject *map = GifMakeMapObject(1 << bits, colours);
   const bool mapped = map != nullptr;
   bool good = mapped && EGifPutScreenDesc(gif, frame->w, frame->h, bits, 0, map) == GIF_OK;
   GifFreeMapObject(map);
   const size_t header = bytes.size();
   GraphicsControlBlock control = {};
   control.DisposalMode = DISPOSE_DO_NOT;
   control.UserInputFlag = false;
   control.DelayTime = delay;
   control.TransparentColor = run == kOpaque ? NO_TRANSPARENT_COLOR : transparent;
   GifByteType block[4];
   const size_t size = EGifGCBToExtension(&control, block);
   good = good && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), block) == GIF_OK &&
          EGifPutImageDesc(gif, r.x, r.y, r.w, r.h, false, nullptr) == GIF_OK;
   // EGifPutLine masks the pixels it is given in place, which are ours.
   for (int y = 0; good && y < r.h; y++)
      good = EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * r.w, r.w) == GIF_OK;
   if (!good)
      *reason = gif_error(mapped ? gif->Error : E_GIF_ERR_NOT_ENOUGH_MEM);
   EGifCloseFile(gif, &code);
   // What follows the image is the file's end, the trailer byte alone.
   if (good && (bytes.size() <= header + 1 || bytes.back() != ';')) {
      *reason = gif_error(E_GIF_ERR_DATA_TOO_BIG);
      good = false;
   }
   if (good)
      out->assign(bytes.begin() + static_cast<long>(header), bytes.end() - 1);
   return good;
}

bool usable(BITMAP *b)
{
   return b && is_memory_bitmap(b) && bitmap_color_depth(b) == 8;
}

}  // namespace

GifWriter *gif_open(int fd, int width, int height, const RGB *palette, int delayMs,
                    std::string *reason)
{
   uint8_t colours[256][3];
   for (int i = 0; i < 256; i++) {
      const int r = palette[i].r & 63, g = palette[i].g & 63, b = palette[i].b & 63;
      colours[i][0] = static_cast<uint8_t>(r << 2 | r >> 4);
      colours[i][1] = static_cast<uint8_t>(g << 2 | g >> 4);
      colours[i][2] = static_cast<uint8_t>(b << 2 | b >> 4);
   }
   return gif_open_colours(fd, width, height, colours, delayMs, reason);
}

GifWriter *gif_open_colours(int fd, int width, int height, const uint8_t (*colours)[3], int delayMs,
                            std::string *reason)
{
   if (const char *refused = refusal(width, height, delayMs)) {
      *reason = refused;
      return nullptr;
   }
   GifWriter *w = new GifWriter;
   w->fd = fd;
   w->width = width;
   w->height = height;
   w->delayMs = delayMs;
   w->out.reserve(kBufferSize + 256);
   if (!start(w, colours)) {
      *reason = w->reason;
      finish(w);
      delete w;
      return nullptr;
   }
   return w;
}

bool gif_encode_frame(BITMAP *previous, BITMAP *frame, int delayMs, GifFrame *encoded,
                      std::string *reason)
{
   if (!usable(frame) || (previous && (!usable(previous) || previous->w != frame->w || previous->h != frame->h))) {
      *reason = "a frame must be an 8-bit memory bitmap of the animation's size";
      return false;
   }
   if (const char *refused = refusal(frame->w, frame->h, delayMs)) {
      *reason = refused;
      return false;
   }
   try {
      encoded->width = frame->w;
      encoded->height = frame->h;
      Rect r;
      r.w = frame->w;
      r.h = frame->h;
      const int delay = hundredths(delayMs);
      if (!previous)
         return encode(nullptr, frame, r, -1, kOpaque, delay, &encoded->bytes, reason);
      r = changed(previous, frame);
      if (r.w == 0) {
         r.w = r.h = 1;
         return encode(previous, frame, r, -1, kOpaque, delay, &encoded->bytes, reason);
      }
      if (!encode(previous, frame, r, -1, kOpaque, delay, &encoded->bytes, reason))
         return false;
      const int transparent = unused_index(previous, frame, r);
      if (transparent < 0)
         return true;
      // Of the ways, the smallest; of two as small, the one tried first.
      for (int run : kRuns) {
         std::vector<unsigned char> clear;
         if (!encode(previous, frame, r, transparent, run, delay, &clear, reason))
            return false;
         if (clear.size() < encoded->bytes.size())
            encoded->bytes.swap(clear);
      }
      return true;
   } catch (const std::bad_alloc &) {
      *reason = gif_error(E_GIF_ERR_NOT_ENOUGH_MEM);
      return false;
   }
}

bool gif_put_frame(GifWriter *w, const GifFrame &frame)
{
   if (frame.width != w->width || frame.height != w->height || frame.bytes.empty())
      fail(w, "a frame must be an 8-bit memory bitmap of the animation's size");
   if (!w->reason.empty())
      return false;
   put(w, frame.bytes.data(), frame.bytes.size());
   flush(w);
   if (!w->reason.empty())
      return false;
   w->frames++;
   return true;
}

bool gif_add_frame(GifWriter *w, BITMAP *previous, BITMAP *frame)
{
   if (!w->reason.empty())
      return false;
   GifFrame encoded;
   std::string reason;
   if (!gif_encode_frame(previous, frame, w->delayMs, &encoded, &reason)) {
      fail(w, reason);
      return false;
   }
   return gif_put_frame(w, encoded);
}

bool gif_close(GifWriter *w, std::string *reason)
{
   if (w->frames == 0)
      fail(w, "the animation has no frames");
   finish(w);
   const bool done = w->reason.empty();
   if (!done)
      *reason = w->reason;
   delete w;
   return done;
}
