// Animated GIFs written frame by frame, read back by decoders that share no
// code with the writer: ImageMagick for the frames' colours and timing, and
// giflib's own dump (gifbuild -d) for the file's structure and pixel indices.
#include <allegro.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/gif_writer.h"
#include "tests/test_files.h"

namespace {

using Frame = std::vector<uint8_t>;  // w * h palette indices, row-major


bool have_decoders()
{
   return have_commands("convert identify gifbuild");
}

int widen(int v)
{
   return v << 2 | v >> 4;
}

// 256 colours that all differ, with components across the whole 0..63.
void distinct_palette(RGB *pal)
{
   for (int i = 0; i < 256; i++) {
      pal[i].r = static_cast<unsigned char>(i & 63);
      pal[i].g = static_cast<unsigned char>((i >> 6) * 21);
      pal[i].b = static_cast<unsigned char>(63 - (i * 5 & 63));
      pal[i].filler = 0;
   }
}

// An "F" that is the same neither mirrored nor flipped.
Frame letter_f(uint8_t ink, uint8_t paper, bool mirrored)
{
   static const char *const kRows[] = {"#####.", "#.....", "####..", "#.....", "#....."};
   Frame f;
   for (const char *row : kRows)
      for (int x = 0; x < 6; x++)
         f.push_back(row[mirrored ? 5 - x : x] == '#' ? ink : paper);
   return f;
}

Frame pattern(int w, int h, int shift)
{
   Frame f;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         f.push_back(static_cast<uint8_t>((x * 7 + y * 13 + shift * 31) & 255));
   return f;
}

// Data the compressor cannot shrink: its code table fills and restarts
// many times, and one frame is more than the writer buffers.
Frame noise(int w, int h, uint32_t seed)
{
   Frame f;
   for (int i = 0; i < w * h; i++) {
      seed = seed * 1103515245u + 12345u;
      f.push_back(static_cast<uint8_t>(seed >> 16));
   }
   return f;
}

// An 8-bit bitmap holding `frame` as a sub-bitmap of a wider and taller one,
// so that its rows are not w apart in memory.
// A frame as the writer takes it: a bitmap of its own, or a sub-bitmap set
// in from its parent's edges.
struct FrameBitmap {
   BITMAP *parent = nullptr;
   BITMAP *frame;
   FrameBitmap(const Frame &f, int w, int h, bool inParent = false)
   {
      if (inParent) {
         parent = create_bitmap_ex(8, w + 5, h + 3);
         clear_to_color(parent, 77);
         frame = create_sub_bitmap(parent, 2, 1, w, h);
      } else {
         frame = create_bitmap_ex(8, w, h);
      }
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++)
            putpixel(frame, x, y, f[static_cast<size_t>(y) * w + x]);
   }
   ~FrameBitmap()
   {
      destroy_bitmap(frame);
      if (parent)
         destroy_bitmap(parent);
   }
};

// Adds `f` after `before` (null for the first frame), each as a bitmap.
bool add_frame(GifWriter *writer, const Frame *before, const Frame &f, int w, int h, bool inParent = false)
{
   FrameBitmap b(f, w, h, inParent);
   if (!before)
      return gif_add_frame(writer, nullptr, b.frame);
   FrameBitmap a(*before, w, h, !inParent);
   return gif_add_frame(writer, a.frame, b.frame);
}

int create_file(const std::string &path)
{
   return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// What gifbuild -d says of a file.
struct DumpFrame {
   bool control = false;
   int disposal = -1;
   std::string userInput;
   int delay = -1;
   int transparent = 0;
   int left = -1, top = -1, w = 0, h = 0;
   bool localMap = false;
   Frame pixels;
};
struct Dump {
   int w = 0, h = 0;
   std::vector<std::array<int, 3>> map;
   int loop = -1;  // no NETSCAPE2.0 block
   std::vector<DumpFrame> frames;
};

Dump gifbuild_dump(const std::string &path)
{
   Dump d;
   std::istringstream in(capture("gifbuild -d '" + path + "' 2>&1"));
   std::string line;
   DumpFrame pending;
   while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string a, b, c;
      words >> a >> b;
      if (a == "screen" && b == "width")
         words >> d.w;
      else if (a == "screen" && b == "height")
         words >> d.h;
      else if (a == "rgb") {
         std::array<int, 3> rgb = {std::stoi(b), 0, 0};
         words >> rgb[1] >> rgb[2];
         if (d.frames.empty())
            d.map.push_back(rgb);
         else
            d.frames.back().localMap = true;
      } else if (a == "netscape" && b == "loop")
         words >> d.loop;
      else if (a == "graphics" && b == "control")
         pending.control = true;
      else if (a == "disposal")
         words >> pending.disposal;
      else if (a == "user")
         words >> c >> pending.userInput;
      else if (a == "delay")
         pending.delay = std::stoi(b);
      else if (a == "transparent")
         words >> pending.transparent;
      else if (a == "image" && b == "#") {
         d.frames.push_back(pending);
         pending = DumpFrame();
      } else if (a == "image" && b == "left")
         words >> d.frames.back().left;
      else if (a == "image" && b == "top")
         words >> d.frames.back().top;
      else if (a == "image" && b == "bits") {
         DumpFrame &f = d.frames.back();
         words >> f.w >> c >> f.h;
         for (int y = 0; y < f.h && std::getline(in, line); y++)
            for (size_t x = 0; x + 1 < line.size(); x += 2)
               f.pixels.push_back(static_cast<uint8_t>(std::stoi(line.substr(x, 2), nullptr, 16)));
      }
   }
   return d;
}

// The frames ImageMagick decodes, each drawn over the ones before, as 8-bit
// RGB.
std::vector<std::vector<uint8_t>> imagemagick_frames(const std::string &path, int *w, int *h)
{
   const std::string ppm = capture("convert '" + path + "' -coalesce ppm:- 2>/dev/null");
   std::vector<std::vector<uint8_t>> frames;
   size_t at = 0;
   while (at < ppm.size()) {
      int maxval = 0, used = 0;
      if (sscanf(ppm.c_str() + at, "P6 %d %d %d%n", w, h, &maxval, &used) != 3 || maxval != 255)
         break;
      at += static_cast<size_t>(used) + 1;
      const size_t bytes = static_cast<size_t>(*w) * *h * 3;
      if (ppm.size() < at + bytes)
         break;
      frames.emplace_back(ppm.begin() + static_cast<long>(at), ppm.begin() + static_cast<long>(at + bytes));
      at += bytes;
   }
   return frames;
}

std::vector<uint8_t> colours_of(const Frame &f, const RGB *pal)
{
   std::vector<uint8_t> out;
   for (uint8_t i : f)
      out.insert(out.end(), {uint8_t(widen(pal[i].r)), uint8_t(widen(pal[i].g)), uint8_t(widen(pal[i].b))});
   return out;
}

off_t size_of(int fd)
{
   struct stat st;
   return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Writes `frames` to `fd` and gives the first failure's reason, or "".
std::string write_animation(int fd, int w, int h, const RGB *pal, int delayMs,
                            const std::vector<Frame> &frames)
{
   std::string reason;
   GifWriter *writer = gif_open(fd, w, h, pal, delayMs, &reason);
   if (!writer)
      return reason;
   for (size_t k = 0; k < frames.size(); k++)
      add_frame(writer, k ? &frames[k - 1] : nullptr, frames[k], w, h);
   return gif_close(writer, &reason) ? "" : reason;
}

}  // namespace

// What a frame after the first must hold, worked out from the two frames:
// the smallest rectangle around the pixels that change (one pixel at (0, 0)
// when none does), and the lowest index no changed pixel of it takes.
struct Change {
   int left = 0, top = 0, w = 1, h = 1;
   int unused = -1;
};

Change change_between(const Frame &a, const Frame &b, int w, int h)
{
   int left = w, right = -1, top = h, bottom = -1;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         if (a[y * w + x] != b[y * w + x]) {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
         }
   Change c;
   if (right < 0)
      return c;
   c = {left, top, right - left + 1, bottom - top + 1, -1};
   std::vector<bool> used(256);
   for (int y = top; y <= bottom; y++)
      for (int x = left; x <= right; x++)
         if (a[y * w + x] != b[y * w + x])
            used[b[y * w + x]] = true;
   for (int i = 255; i >= 0; i--)
      if (!used[i])
         c.unused = i;
   return c;
}

// Each animation, read back, holds exactly its frames: ImageMagick's frames
// drawn over the ones before, and the frames giflib's dump gives drawn so
// by the test itself, are each frame's colours and indices. The file has
// the 256 map entries widened from 6 bits, the delay, endless looping, and
// no map of any frame's own. The first frame is whole and opaque; each
// after it the rectangle around what changed, left in place for the next,
// its changed pixels as they are and the transparent index, when there is
// one, the lowest no changed pixel takes. Odd-numbered frames go in as
// sub-bitmaps, the others as bitmaps of their own.
TEST(GifWriter, FramesReadBackExactly)
{
   if (!have_decoders())
      GTEST_SKIP() << "ImageMagick or giflib-tools missing";
   struct Case {
      const char *name;
      int w, h;
      std::vector<Frame> frames;
      int delayMs;
      int hundredths;
      std::vector<bool> transparent;  // for each frame after the first
   };
   Frame everyIndex(256), reversed(256);
   for (int i = 0; i < 256; i++) {
      everyIndex[i] = static_cast<uint8_t>(i);
      reversed[i] = static_cast<uint8_t>(255 - i);
   }
   // Noise with two far corners changed: the rectangle is the whole frame,
   // which its unchanged pixels make far smaller as one transparent index.
   Frame corners = noise(301, 250, 1);
   corners[0] ^= 1;
   corners[301 * 250 - 1] ^= 1;
   const std::vector<Case> cases = {
       {"F, mirrored, recoloured, again", 6, 5,
        {letter_f(200, 3, false), letter_f(200, 3, true), letter_f(3, 255, false), letter_f(3, 255, false)},
        40, 4, {false, false, false}},
       {"one pixel, one frame", 1, 1, {{255}}, 1000, 100, {}},
       // Every index changes: none is left for transparency.
       {"every index in a 1 x 256 column", 1, 256, {everyIndex, reversed}, 15, 2, {false}},
       {"every index in a 256 x 1 row", 256, 1, {reversed, everyIndex}, 0, 0, {false}},
       {"37 x 23 pattern", 37, 23, {pattern(37, 23, 0), pattern(37, 23, 1), pattern(37, 23, 2)}, 14, 1,
        {false, false}},
       {"301 x 250 noise, two corners changed", 301, 250, {noise(301, 250, 1), corners, noise(301, 250, 2)},
        70, 7, {true, false}},
   };
   PALETTE pal;
   distinct_palette(pal);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      const std::string path = dir.file("out.gif");
      std::string reason;
      const int fd = create_file(path);
      GifWriter *writer = gif_open(fd, c.w, c.h, pal, c.delayMs, &reason);
      ASSERT_NE(writer, nullptr) << reason;
      off_t written = size_of(fd);
      for (size_t i = 0; i < c.frames.size(); i++) {
         ASSERT_TRUE(add_frame(writer, i ? &c.frames[i - 1] : nullptr, c.frames[i], c.w, c.h, i % 2 == 1));
         // Each frame reaches the file as it is added.
         const off_t now = size_of(fd);
         EXPECT_GT(now, written) << "frame " << i;
         written = now;
      }
      ASSERT_TRUE(gif_close(writer, &reason)) << reason;
      close(fd);

      // Extensions are a GIF89a feature.
      const std::vector<uint8_t> bytes = read_bytes(path);
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");

      std::string expectedInfo;
      for (size_t i = 0; i < c.frames.size(); i++)
         expectedInfo += std::to_string(c.frames.size()) + " " + std::to_string(c.hundredths) + "|";
      EXPECT_EQ(capture("identify -format '%n %T|' '" + path + "'"), expectedInfo);
      EXPECT_NE(capture("identify -verbose '" + path + "'").find("Iterations: 0"), std::string::npos);

      int w = 0, h = 0;
      const auto decoded = imagemagick_frames(path, &w, &h);
      ASSERT_EQ(decoded.size(), c.frames.size());
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      for (size_t i = 0; i < decoded.size(); i++)
         EXPECT_EQ(decoded[i], colours_of(c.frames[i], pal)) << "frame " << i;

      const Dump dump = gifbuild_dump(path);
      EXPECT_EQ(dump.w, c.w);
      EXPECT_EQ(dump.h, c.h);
      ASSERT_EQ(dump.map.size(), 256u);
      for (int i = 0; i < 256; i++) {
         const std::array<int, 3> want = {widen(pal[i].r), widen(pal[i].g), widen(pal[i].b)};
         EXPECT_EQ(dump.map[i], want) << "map entry " << i;
      }
      EXPECT_EQ(dump.loop, 0);
      ASSERT_EQ(dump.frames.size(), c.frames.size());
      Frame canvas(static_cast<size_t>(c.w) * c.h);
      for (size_t i = 0; i < dump.frames.size(); i++) {
         const DumpFrame &f = dump.frames[i];
         SCOPED_TRACE("frame " + std::to_string(i));
         EXPECT_TRUE(f.control);
         EXPECT_EQ(f.disposal, 1);
         EXPECT_EQ(f.userInput, "off");
         EXPECT_EQ(f.delay, c.hundredths);
         EXPECT_FALSE(f.localMap);
         Change want = {0, 0, c.w, c.h, -1};
         if (i > 0) {
            want = change_between(c.frames[i - 1], c.frames[i], c.w, c.h);
            if (!c.transparent[i - 1])
               want.unused = -1;
         }
         EXPECT_EQ(f.left, want.left);
         EXPECT_EQ(f.top, want.top);
         ASSERT_EQ(f.w, want.w);
         ASSERT_EQ(f.h, want.h);
         EXPECT_EQ(f.transparent, want.unused);
         ASSERT_EQ(f.pixels.size(), static_cast<size_t>(f.w) * f.h);
         for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
               const size_t at = static_cast<size_t>(f.top + y) * c.w + f.left + x;
               const int v = f.pixels[static_cast<size_t>(y) * f.w + x];
               if (v != f.transparent)
                  canvas[at] = static_cast<uint8_t>(v);
               if (i > 0 && c.frames[i][at] != c.frames[i - 1][at]) {
                  EXPECT_EQ(v, c.frames[i][at]) << "a changed pixel at " << f.left + x << ", " << f.top + y;
               }
            }
         EXPECT_EQ(canvas, c.frames[i]);
      }
   }
}

// Milliseconds become hundredths of a second rounded to the nearest, a half
// rounding up, to the largest delay a GIF holds.
TEST(GifWriter, DelayRoundsToTheNearestHundredth)
{
   if (!have_decoders())
      GTEST_SKIP() << "ImageMagick missing";
   PALETTE pal;
   distinct_palette(pal);
   const int cases[][2] = {{0, 0},   {4, 0},     {5, 1},     {14, 1},
                           {15, 2},  {995, 100}, {1004, 100}, {kGifMaxDelayMs, 65535}};
   for (const auto &c : cases) {
      TempDir dir;
      const std::string path = dir.file("d.gif");
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(write_animation(fd, 1, 1, pal, c[0], {{7}}), "") << c[0] << " ms";
      close(fd);
      EXPECT_EQ(capture("identify -format '%T' '" + path + "'"), std::to_string(c[1])) << c[0] << " ms";
   }
}

// A write that fails at any point, the last byte included, is reported with
// the system's own error.
TEST(GifWriter, FailedWritesGiveTheirErrno)
{
   PALETTE pal;
   distinct_palette(pal);
   const std::vector<Frame> frames = {noise(300, 250, 5), pattern(300, 250, 1)};
   auto expect_failure = [&](const char *what, int err, const std::function<int()> &make_fd) {
      const std::string want = std::string("the write failed: ") + strerror(err);
      const int status = in_child([&]() {
         signal(SIGPIPE, SIG_IGN);
         signal(SIGXFSZ, SIG_IGN);
         const std::string reason = write_animation(make_fd(), 300, 250, pal, 40, frames);
         if (reason != want)
            fprintf(stderr, "%s: \"%s\"\n", what, reason.c_str());
         return reason == want;
      });
      EXPECT_EQ(status, 0) << what << ": not \"" << want << "\"";
   };
   expect_failure("a full disk", ENOSPC, []() { return open("/dev/full", O_WRONLY); });
   expect_failure("a pipe nobody reads", EPIPE, []() {
      int ends[2];
      if (pipe(ends) != 0)
         return -1;
      close(ends[0]);
      return ends[1];
   });
   expect_failure("a descriptor open for reading", EBADF, []() { return open("/dev/null", O_RDONLY); });

   TempDir dir;
   const std::string path = dir.file("limit.gif");
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   ASSERT_EQ(write_animation(fd, 300, 250, pal, 40, frames), "");
   close(fd);
   const long size = static_cast<long>(read_bytes(path).size());
   // Room for nothing, part of the header, part of the first frame, all but
   // the second frame's end, all but the closing byte.
   for (long room : {0L, 10L, size / 3, size - 10, size - 1}) {
      const std::string what = "a file size limit of " + std::to_string(room);
      expect_failure(what.c_str(), EFBIG, [&]() {
         const struct rlimit limit = {static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
         setrlimit(RLIMIT_FSIZE, &limit);
         return open(path.c_str(), O_WRONLY | O_TRUNC);
      });
   }
}

// What the writer refuses, each with its reason; after a refused frame
// nothing more is written and gif_close gives the first reason.
TEST(GifWriter, RefusesWhatAGifCannotHold)
{
   PALETTE pal;
   distinct_palette(pal);
   TempDir dir;
   const char *const kSize = "a GIF is 1 to 65535 pixels on a side";
   const char *const kDelay = "a GIF frame is shown for 0 to 655.35 seconds";
   struct Refusal {
      int w, h, delayMs;
      const char *reason;
   };
   const int refused = create_file(dir.file("r.gif"));
   for (const Refusal &r : {Refusal{0, 5, 40, kSize}, Refusal{5, 0, 40, kSize}, Refusal{65536, 1, 40, kSize},
                            Refusal{1, 65536, 40, kSize}, Refusal{-3, 2, 40, kSize}, Refusal{6, 5, -1, kDelay},
                            Refusal{6, 5, kGifMaxDelayMs + 1, kDelay}}) {
      std::string reason;
      EXPECT_EQ(gif_open(refused, r.w, r.h, pal, r.delayMs, &reason), nullptr);
      EXPECT_EQ(reason, r.reason) << r.w << " x " << r.h << ", " << r.delayMs << " ms";
   }
   EXPECT_EQ(size_of(refused), 0);
   close(refused);

   std::string reason;

   const char *const kFrame = "a frame must be an 8-bit memory bitmap of the animation's size";
   BITMAP *narrow = create_bitmap_ex(8, 5, 5);
   BITMAP *deep = create_bitmap_ex(32, 6, 5);
   BITMAP *right = create_bitmap_ex(8, 6, 5);
   clear_to_color(narrow, 1);
   clear_to_color(deep, 1);
   clear_to_color(right, 1);
   for (BITMAP *wrong : {narrow, deep, static_cast<BITMAP *>(nullptr)}) {
      const int fd = create_file(dir.file("f.gif"));
      GifWriter *writer = gif_open(fd, 6, 5, pal, 40, &reason);
      ASSERT_NE(writer, nullptr) << reason;
      ASSERT_TRUE(gif_add_frame(writer, nullptr, right));
      const long before = static_cast<long>(read_bytes(dir.file("f.gif")).size());
      EXPECT_FALSE(gif_add_frame(writer, right, wrong));
      EXPECT_FALSE(gif_add_frame(writer, right, right));
      EXPECT_FALSE(gif_close(writer, &reason));
      EXPECT_EQ(reason, kFrame);
      EXPECT_EQ(static_cast<long>(read_bytes(dir.file("f.gif")).size()), before);
      close(fd);
   }
   destroy_bitmap(narrow);
   destroy_bitmap(deep);
   destroy_bitmap(right);

   const int fd = create_file(dir.file("e.gif"));
   GifWriter *empty = gif_open(fd, 6, 5, pal, 40, &reason);
   ASSERT_NE(empty, nullptr) << reason;
   EXPECT_FALSE(gif_close(empty, &reason));
   EXPECT_EQ(reason, "the animation has no frames");
   close(fd);
}
