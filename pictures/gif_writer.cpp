#include "pictures/gif_writer.h"

#include <gif_lib.h>

#include <cstring>

#include "pictures/reasons.h"
#include "pictures/write_all.h"

namespace {

const size_t kBufferSize = 64 * 1024;

void fail(GifWriter *w, const std::string &reason)
{
   if (w->reason.empty())
      w->reason = reason;
}

void fail_write(GifWriter *w, int err)
{
   fail(w, reason_text(Reason::WriteFailed, strerror(err)));
}

void fail_gif(GifWriter *w, int code)
{
   // A failed write has already been recorded with its errno; giflib only
   // knows that its output function came up short.
   fail(w, std::string("the GIF could not be made: ") + GifErrorString(code));
}

void flush(GifWriter *w)
{
   if (w->reason.empty())
      if (const int err = write_all(w->fd, w->out.data(), w->out.size()))
         fail_write(w, err);
   w->out.clear();
}

int put_bytes(GifFileType *gif, const GifByteType *bytes, int n)
{
   GifWriter *w = static_cast<GifWriter *>(gif->UserData);
   w->out.insert(w->out.end(), bytes, bytes + n);
   if (w->out.size() >= kBufferSize)
      flush(w);
   return w->reason.empty() ? n : 0;
}

// After a failure the writer stops calling giflib, whose encoder state is
// then unknown; only gif_close frees it.
bool ok(GifWriter *w, int result)
{
   if (result != GIF_OK)
      fail_gif(w, w->gif->Error);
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

bool start(GifWriter *w, const RGB *palette)
{
   int code = 0;
   w->gif = EGifOpen(w, put_bytes, &code);
   if (!w->gif) {
      fail_gif(w, code);
      return false;
   }
   // giflib writes "GIF87a" unless told otherwise, and 87a has no extensions.
   EGifSetGifVersion(w->gif, true);
   GifColorType colours[256];
   for (int i = 0; i < 256; i++) {
      const int r = palette[i].r & 63, g = palette[i].g & 63, b = palette[i].b & 63;
      colours[i].Red = static_cast<GifByteType>(r << 2 | r >> 4);
      colours[i].Green = static_cast<GifByteType>(g << 2 | g >> 4);
      colours[i].Blue = static_cast<GifByteType>(b << 2 | b >> 4);
   }
   ColorMapObject *map = GifMakeMapObject(256, colours);
   if (!map) {
      fail_gif(w, E_GIF_ERR_NOT_ENOUGH_MEM);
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
         fail_gif(w, code);
      w->gif = nullptr;
   }
   if (w->reason.empty())
      flush(w);
}

bool put_frame_start(GifWriter *w)
{
   if (!w->reason.empty())
      return false;
   GraphicsControlBlock control = {};
   control.DisposalMode = DISPOSE_DO_NOT;
   control.UserInputFlag = false;
   control.DelayTime = w->delay;
   control.TransparentColor = NO_TRANSPARENT_COLOR;
   GifByteType block[4];
   const size_t size = EGifGCBToExtension(&control, block);
   return ok(w, EGifPutExtension(w->gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), block)) &&
          ok(w, EGifPutImageDesc(w->gif, 0, 0, w->width, w->height, false, nullptr));
}

// EGifPutLine masks the pixels of the line it is given in place, so each row
// goes through a copy of the writer's own.
bool put_row(GifWriter *w, const unsigned char *pixels)
{
   memcpy(w->row.data(), pixels, w->row.size());
   return ok(w, EGifPutLine(w->gif, w->row.data(), w->width));
}

bool end_frame(GifWriter *w)
{
   flush(w);
   if (!w->reason.empty())
      return false;
   w->frames++;
   return true;
}

const char *refusal(int width, int height, int delayMs)
{
   if (width < 1 || height < 1 || width > 65535 || height > 65535)
      return "a GIF is 1 to 65535 pixels on a side";
   if (delayMs < 0 || delayMs > kGifMaxDelayMs)
      return "a GIF frame is shown for 0 to 655.35 seconds";
   return nullptr;
}

}  // namespace

GifWriter *gif_open(int fd, int width, int height, const RGB *palette, int delayMs,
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
   w->delay = (delayMs + 5) / 10;
   w->out.reserve(kBufferSize + 256);
   w->row.resize(static_cast<size_t>(width));
   if (!start(w, palette)) {
      *reason = w->reason;
      finish(w);
      delete w;
      return nullptr;
   }
   return w;
}

bool gif_add_frame(GifWriter *w, BITMAP *frame)
{
   if (!frame || !is_memory_bitmap(frame) || bitmap_color_depth(frame) != 8 ||
       frame->w != w->width || frame->h != w->height)
      fail(w, "a frame must be an 8-bit memory bitmap of the animation's size");
   if (!put_frame_start(w))
      return false;
   for (int y = 0; y < w->height; y++)
      if (!put_row(w, frame->line[y]))
         return false;
   return end_frame(w);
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
