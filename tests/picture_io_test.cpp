// Loading through the confined decoder process, and the writer that only
// ever replaces a file by a complete one.
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "pictures/load.h"
#include "pictures/save.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/test_files.h"
#include "tests/bytes.h"

namespace {

BITMAP *pattern_picture(int w, int h)
{
   BITMAP *b = create_bitmap_ex(8, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         putpixel(b, x, y, (x * 7 + y * 13) & 255);
   return b;
}

void pattern_palette(RGB *pal, int seed)
{
   for (int i = 0; i < 256; i++) {
      pal[i].r = static_cast<unsigned char>((i + seed) & 63);
      pal[i].g = static_cast<unsigned char>((i * 3 + seed) & 63);
      pal[i].b = static_cast<unsigned char>((255 - i + seed) & 63);
      pal[i].filler = 0;
   }
}

void save(const std::string &path, BITMAP *b, int depth = 8)
{
   PALETTE pal;
   pattern_palette(pal, 5);
   BITMAP *out = b;
   if (depth != 8) {
      select_palette(pal);
      out = create_bitmap_ex(depth, b->w, b->h);
      blit(b, out, 0, 0, 0, 0, b->w, b->h);
      unselect_palette();
   }
   ASSERT_EQ(save_bitmap(path.c_str(), out, pal), 0) << path;
   if (out != b)
      destroy_bitmap(out);
}


// An 8-bit 4 x 2 BMP whose colour table holds only 4 entries.
std::vector<uint8_t> four_colour_bmp()
{
   std::vector<uint8_t> b = {'B', 'M'};
   le32(b, 14 + 40 + 16 + 8);
   le32(b, 0);
   le32(b, 14 + 40 + 16);
   for (uint32_t v : {40u, 4u, 2u})
      le32(b, v);
   b.insert(b.end(), {1, 0, 8, 0});
   for (uint32_t v : {0u, 8u, 2835u, 2835u, 4u, 0u})
      le32(b, v);
   // blue, green, red, unused
   b.insert(b.end(), {40, 100, 200, 0, 12, 8, 4, 0, 255, 255, 255, 0, 0, 0, 0, 0});
   b.insert(b.end(), {0, 1, 2, 3, 3, 2, 1, 0});
   return b;
}

void be(std::vector<uint8_t> &b, uint32_t v, int bytes)
{
   for (int i = bytes - 1; i >= 0; i--)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A chunky 4 x 2 LBM with a colour map of 4 entries.
std::vector<uint8_t> four_colour_lbm()
{
   std::vector<uint8_t> chunks = {'B', 'M', 'H', 'D'};
   be(chunks, 20, 4);
   for (uint32_t v : {4u, 2u, 0u, 0u})
      be(chunks, v, 2);
   chunks.insert(chunks.end(), {8, 0, 0, 0, 0, 0, 1, 1});
   be(chunks, 4, 2);
   be(chunks, 2, 2);
   chunks.insert(chunks.end(), {'C', 'M', 'A', 'P'});
   be(chunks, 12, 4);
   chunks.insert(chunks.end(), {200, 0, 0, 0, 200, 0, 0, 0, 200, 80, 80, 80});
   chunks.insert(chunks.end(), {'B', 'O', 'D', 'Y'});
   be(chunks, 8, 4);
   chunks.insert(chunks.end(), {0, 1, 2, 1, 2, 1, 0, 0});
   std::vector<uint8_t> b = {'F', 'O', 'R', 'M'};
   be(b, static_cast<uint32_t>(chunks.size() + 4), 4);
   b.insert(b.end(), {'P', 'B', 'M', ' '});
   b.insert(b.end(), chunks.begin(), chunks.end());
   return b;
}

bool same_pixels(BITMAP *a, BITMAP *b)
{
   if (a->w != b->w || a->h != b->h)
      return false;
   for (int y = 0; y < a->h; y++)
      if (memcmp(a->line[y], b->line[y], static_cast<size_t>(a->w)) != 0)
         return false;
   return true;
}

std::string palette_difference(const RGB *a, const RGB *b)
{
   for (int i = 0; i < 256; i++)
      if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b)
         return "entry " + std::to_string(i) + ": " + std::to_string(a[i].r) + "," +
                std::to_string(a[i].g) + "," + std::to_string(a[i].b) + " vs " +
                std::to_string(b[i].r) + "," + std::to_string(b[i].g) + "," + std::to_string(b[i].b);
   return "";
}

}  // namespace

// Whatever the format, the picture and the palette come out exactly as the
// library's own reader gives them in this process, entries the file does not
// define keeping the caller's values.
TEST(LoadPicture, MatchesThePlainLibraryReader)
{
   TempDir dir;
   BITMAP *source = pattern_picture(37, 23);
   BITMAP *wide = pattern_picture(16384, 1);
   const struct {
      const char *name;
      std::function<void(const std::string &)> make;
      bool exact;  // pixels as `source` (or `wide`) holds them
   } cases[] = {
      {"a.bmp", [&](const std::string &p) { save(p, source); }, true},
      {"a.pcx", [&](const std::string &p) { save(p, source); }, true},
      {"a.tga", [&](const std::string &p) { save(p, source); }, true},
      {"a.png", [&](const std::string &p) { save(p, source); }, true},
      {"WIDE.BMP", [&](const std::string &p) { save(p, wide); }, true},
      {"true.bmp", [&](const std::string &p) { save(p, source, 24); }, false},
      {"true.png", [&](const std::string &p) { save(p, source, 32); }, false},
      {"four.bmp", [](const std::string &p) { write_bytes(p, four_colour_bmp()); }, false},
      {"four.lbm", [](const std::string &p) { write_bytes(p, four_colour_lbm()); }, false},
      // A text chunk with a wrong checksum: libpng warns on standard error
      // and reads on.
      {"warned.png",
       [&](const std::string &p) {
          save(p, source);
          std::vector<uint8_t> b = read_bytes(p);
          const uint8_t text[] = {0, 0, 0, 5, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 'd', 0, 0, 0, 0};
          b.insert(b.begin() + 33, text, text + sizeof text);  // after the header chunk
          write_bytes(p, b);
       },
       true},
   };
   for (const auto &c : cases) {
      const std::string path = dir.file(c.name);
      c.make(path);
      PALETTE plain, ours;
      pattern_palette(plain, 40);
      pattern_palette(ours, 40);
      BITMAP *expected = load_bitmap(path.c_str(), plain);
      ASSERT_NE(expected, nullptr) << c.name;
      std::string reason;
      BITMAP *got = load_checked(path, PictureRole::Repeat, ours, &reason);
      ASSERT_NE(got, nullptr) << c.name << ": " << reason;
      EXPECT_EQ(bitmap_color_depth(got), 8) << c.name;
      EXPECT_TRUE(same_pixels(got, expected)) << c.name;
      if (c.exact) {
         EXPECT_TRUE(same_pixels(got, got->w == wide->w ? wide : source)) << c.name;
      }
      EXPECT_EQ(palette_difference(ours, plain), "") << c.name;
      destroy_bitmap(expected);
      destroy_bitmap(got);
   }
   destroy_bitmap(source);
   destroy_bitmap(wide);
}

TEST(LoadPicture, FileWithFewColoursChangesOnlyThoseEntries)
{
   TempDir dir;
   write_bytes(dir.file("four.bmp"), four_colour_bmp());
   PALETTE pal, before;
   pattern_palette(pal, 11);
   memcpy(before, pal, sizeof pal);
   std::string reason;
   BITMAP *got = load_checked(dir.file("four.bmp"), PictureRole::Depth, pal, &reason);
   ASSERT_NE(got, nullptr) << reason;
   const int colours[4][3] = {{50, 25, 10}, {1, 2, 3}, {63, 63, 63}, {0, 0, 0}};
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(pal[i].r, colours[i][0]) << i;
      EXPECT_EQ(pal[i].g, colours[i][1]) << i;
      EXPECT_EQ(pal[i].b, colours[i][2]) << i;
   }
   EXPECT_EQ(memcmp(pal + 4, before + 4, 252 * sizeof(RGB)), 0);
   EXPECT_EQ(getpixel(got, 0, 0), 3);  // bottom row first in the file
   EXPECT_EQ(getpixel(got, 3, 1), 3);
   destroy_bitmap(got);
}

// netpbm writes an odd number of colours as a colour map of odd length and
// a pad byte, which the library's reader would take for the start of the
// next chunk. In either role, the pixels index the colours netpbm reads.
TEST(LoadPicture, NetpbmLbmWithAnOddNumberOfColours)
{
   TempDir dir;
   for (const int colours : {3, 5, 7})
      for (const char *options : {"", "-nocompress"}) {
         const std::string label = std::to_string(colours) + " colours " + options;
         RgbPicture source;
         source.w = 11;
         source.h = 6;
         for (int i = 0; i < source.w * source.h; i++) {
            const int c = (i * 5 + i / 11) % colours;
            source.rgb.insert(source.rgb.end(), {uint8_t(40 * c + 3), uint8_t(250 - 30 * c), uint8_t(c * c * 5)});
         }
         ASSERT_TRUE(write_ppm(dir.file("odd.ppm"), source));
         const std::string lbm = dir.file("odd.lbm");
         ASSERT_TRUE(run_tool(std::string("ppmtoilbm ") + options + " '" + dir.file("odd.ppm") + "' > '" + lbm + "'"));
         const std::vector<uint8_t> bytes = read_bytes(lbm);
         const uint8_t cmapLength[8] = {'C', 'M', 'A', 'P', 0, 0, 0, uint8_t(3 * colours)};
         ASSERT_NE(std::search(bytes.begin(), bytes.end(), cmapLength, cmapLength + 8), bytes.end()) << label;
         const RgbPicture want = read_with_netpbm_tools(lbm);
         ASSERT_EQ(want.w, source.w) << label;
         for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
            PALETTE pal;
            pattern_palette(pal, 7);
            std::string reason;
            BITMAP *got = load_picture(lbm, role, pal, &reason);
            ASSERT_NE(got, nullptr) << label << ": " << reason;
            ASSERT_EQ(got->w, want.w);
            ASSERT_EQ(got->h, want.h);
            int wrong = 0;
            for (int i = 0; i < got->w * got->h; i++) {
               const int v = getpixel(got, i % got->w, i / got->w);
               const uint8_t *c = &want.rgb[static_cast<size_t>(i) * 3];
               if (v >= colours || pal[v].r != c[0] >> 2 || pal[v].g != c[1] >> 2 || pal[v].b != c[2] >> 2)
                  wrong++;
            }
            EXPECT_EQ(wrong, 0) << label << (role == PictureRole::Depth ? " as depth" : " as repeat");
            destroy_bitmap(got);
         }
      }
}

// Each refusal comes with its own reason and leaves the palette alone.
TEST(LoadPicture, RefusesWithAReason)
{
   TempDir dir;
   BITMAP *source = pattern_picture(16, 8);
   save(dir.file("a.bmp"), source);
   save(dir.file("a.pcx"), source);
   save(dir.file("a.tga"), source);
   save(dir.file("a.png"), source);
   write_bytes(dir.file("a.lbm"), four_colour_lbm());
   destroy_bitmap(source);
   write_bytes(dir.file("photo.jpg"), read_bytes(dir.file("a.bmp")));
   mkdir(dir.file("folder.bmp").c_str(), 0755);

   // A copy of `from` with `bytes` put at `offset`, as a header field.
   const auto patched = [&](const char *from, const char *to, size_t offset,
                            std::vector<uint8_t> bytes) {
      std::vector<uint8_t> b = read_bytes(dir.file(from));
      std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(offset));
      write_bytes(dir.file(to), b);
      return std::string(to);
   };
   const std::string larger = "the picture is larger than 16384 x 16384";
   const std::string damaged = "the picture's data is damaged";
   const struct {
      std::string name;
      std::string reason;
   } cases[] = {
      {"missing.bmp", "the file cannot be opened: No such file or directory"},
      {"folder.bmp", "the file cannot be opened: Is a directory"},
      {"photo.jpg", "the picture's format is not supported (use .bmp, .lbm, .pcx, .tga or .png)"},
      {patched("a.bmp", "wide.bmp", 18, {0x01, 0x40, 0, 0}), larger},         // 16385 wide
      {patched("a.bmp", "empty.bmp", 18, {0, 0, 0, 0}), damaged},             // 0 wide
      {patched("a.tga", "tall.tga", 14, {0x01, 0x40}), larger},               // 16385 high
      {patched("a.pcx", "backwards.pcx", 4, {32, 0}), damaged},              // ends before it starts
      {patched("a.pcx", "unsigned.pcx", 0, {0, 5, 1, 8, 0, 0, 0, 0, 0xFF, 0xFF}),
       larger},  // no signature byte, which the reader ignores, and 65536 wide
      {patched("a.png", "huge.png", 16, {0, 0x0F, 0x42, 0x40}), larger},      // a million wide
      {patched("a.lbm", "tall.lbm", 22, {0x40, 0x01}), larger},               // 16385 high
      {patched("a.png", "bad.png", 29, {0, 0, 0, 0}), damaged},               // header checksum wrong
   };
   for (const auto &c : cases) {
      PALETTE pal, before;
      pattern_palette(pal, 3);
      memcpy(before, pal, sizeof pal);
      std::string reason;
      EXPECT_EQ(load_checked(dir.file(c.name), PictureRole::Repeat, pal, &reason), nullptr) << c.name;
      EXPECT_EQ(reason, c.reason) << c.name;
      EXPECT_EQ(memcmp(pal, before, sizeof pal), 0) << c.name;
   }
}

// A reader that makes a system call the decoder's filter does not allow (a
// stand-in for the PCX reader, preloaded into the decoder) stops the
// decoder: the reason names the call, in either role, and says it is the
// confinement's doing rather than the file's.
TEST(LoadPicture, StopByTheConfinementNamesTheSystemCall)
{
   TempDir dir;
   BITMAP *source = pattern_picture(16, 8);
   save(dir.file("a.pcx"), source);
   destroy_bitmap(source);
   const char *asan = getenv("ASAN_OPTIONS");
   const std::string asanBefore = asan ? asan : "";
   setenv("LD_PRELOAD", STRAY_CALL, 1);
   // A sanitizer's runtime otherwise insists on being loaded first.
   setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
   for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
      PALETTE pal, before;
      pattern_palette(pal, 3);
      memcpy(before, pal, sizeof pal);
      std::string reason;
      EXPECT_EQ(load_picture(dir.file("a.pcx"), role, pal, &reason), nullptr);
      EXPECT_EQ(reason, "the picture reader was stopped by its confinement at system call getppid");
      EXPECT_EQ(memcmp(pal, before, sizeof pal), 0);
   }
   unsetenv("LD_PRELOAD");
   if (asan)
      setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
   else
      unsetenv("ASAN_OPTIONS");
}

namespace {

const std::vector<uint8_t> kOldContent = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

}  // namespace

TEST(SavePicture, ReplacesTheFileWithACompleteOne)
{
   TempDir dir;
   BITMAP *picture = pattern_picture(40, 30);
   PALETTE pal;
   pattern_palette(pal, 9);
   for (const char *name : {"out.bmp", "out.pcx", "out.tga", "out.png"}) {
      write_bytes(dir.file(name), kOldContent);
      chmod(dir.file(name).c_str(), 0640);
      std::string reason;
      ASSERT_TRUE(save_picture(dir.file(name), picture, pal, &reason)) << name << ": " << reason;
      PALETTE back;
      BITMAP *read = load_bitmap(dir.file(name).c_str(), back);
      ASSERT_NE(read, nullptr) << name;
      EXPECT_TRUE(same_pixels(read, picture)) << name;
      destroy_bitmap(read);
      struct stat st;
      stat(dir.file(name).c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
   }
   EXPECT_EQ(dir.names(), (std::set<std::string>{"out.bmp", "out.pcx", "out.tga", "out.png"}));

   // Through a symbolic link the file it names is written and the link
   // stays, whether that file exists yet or not.
   write_bytes(dir.file("out.bmp"), kOldContent);
   ASSERT_EQ(symlink("out.bmp", dir.file("link.bmp").c_str()), 0);
   ASSERT_EQ(symlink("new.bmp", dir.file("dangling.bmp").c_str()), 0);
   for (const char *link : {"link.bmp", "dangling.bmp"}) {
      std::string reason;
      ASSERT_TRUE(save_picture(dir.file(link), picture, pal, &reason)) << reason;
      struct stat st;
      ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
   }
   for (const char *name : {"out.bmp", "new.bmp"}) {
      PALETTE back;
      BITMAP *read = load_bitmap(dir.file(name).c_str(), back);
      ASSERT_NE(read, nullptr) << name;
      EXPECT_TRUE(same_pixels(read, picture)) << name;
      destroy_bitmap(read);
   }
   destroy_bitmap(picture);
}

// With the disk full at any point of the write, the old file stays byte for
// byte and no temporary file is left.
TEST(SavePicture, DiskFullLeavesTheOldFile)
{
   TempDir dir;
   BITMAP *picture = pattern_picture(64, 64);
   PALETTE pal;
   pattern_palette(pal, 2);
   for (const char *name : {"out.bmp", "out.pcx", "out.tga", "out.png"}) {
      std::string reason;
      ASSERT_TRUE(save_picture(dir.file(name), picture, pal, &reason)) << reason;
      const long size = static_cast<long>(read_bytes(dir.file(name)).size());
      ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
      // Room for nothing, for part of the header, for all but the last byte.
      for (long room : {0L, 10L, size / 2, size - 1}) {
         write_bytes(dir.file(name), kOldContent);
         const int status = in_child([&]() {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string why;
            return save_picture(dir.file(name), picture, pal, &why) ||
                   why != "the write failed: File too large";
         });
         EXPECT_EQ(status, 1) << name << " with room for " << room;
         EXPECT_EQ(read_bytes(dir.file(name)), kOldContent) << name << " with room for " << room;
         EXPECT_EQ(dir.names(), std::set<std::string>{name}) << name << " with room for " << room;
      }
      unlink(dir.file(name).c_str());
   }
   destroy_bitmap(picture);
}

// Permissions are checked as an ordinary user: root writes anywhere, so a
// test run as root drops to the "nobody" user in the child.
TEST(SavePicture, NoPermissionLeavesTheOldFile)
{
   TempDir dir;
   ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
   BITMAP *picture = pattern_picture(8, 8);
   PALETTE pal;
   pattern_palette(pal, 1);
   mkdir(dir.file("locked").c_str(), 0755);
   mkdir(dir.file("open").c_str(), 0777);
   write_bytes(dir.file("locked/out.bmp"), kOldContent);
   write_bytes(dir.file("open/out.bmp"), kOldContent);
   chmod(dir.file("locked").c_str(), 0555);
   chmod(dir.file("open/out.bmp").c_str(), 0444);
   for (const char *name : {"locked/out.bmp", "open/out.bmp"}) {
      const int status = in_child([&]() {
         if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(77);
         std::string why;
         return save_picture(dir.file(name), picture, pal, &why) ||
                why.find("Permission denied") == std::string::npos;
      });
      if (status == 77)
         GTEST_SKIP() << "cannot drop root privileges here";
      EXPECT_EQ(status, 1) << name;
      EXPECT_EQ(read_bytes(dir.file(name)), kOldContent) << name;
   }
   EXPECT_EQ(dir.names("locked"), std::set<std::string>{"out.bmp"});
   EXPECT_EQ(dir.names("open"), std::set<std::string>{"out.bmp"});
   chmod(dir.file("locked").c_str(), 0755);
   destroy_bitmap(picture);
}

namespace {

// Pixels that compress badly, so that every format's file is larger than
// 64 KB.
BITMAP *noisy_picture(int w, int h)
{
   BITMAP *b = create_bitmap_ex(8, w, h);
   uint32_t state = 12345;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         state = state * 1103515245u + 12345u;
         putpixel(b, x, y, static_cast<int>((state >> 16) & 255));
      }
   return b;
}

// The file the library's own save_bitmap writes.
std::vector<uint8_t> library_file(const std::string &ext, BITMAP *picture, const RGB *pal)
{
   TempDir dir;
   const std::string path = dir.file("library." + ext);
   EXPECT_EQ(save_bitmap(path.c_str(), picture, pal), 0) << ext;
   return read_bytes(path);
}

mode_t lstat_mode(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A terminal that passes bytes unchanged: its master side and its name.
struct RawTerminal {
   int master = -1;
   int slave = -1;
   std::string name;
   RawTerminal()
   {
      master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
         return;
      name = ptsname(master);
      // Held open, so that the master side does not end when the writer
      // closes its own descriptor.
      slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      struct termios t;
      if (slave >= 0 && tcgetattr(slave, &t) == 0) {
         cfmakeraw(&t);
         tcsetattr(slave, TCSANOW, &t);
      }
   }
   ~RawTerminal()
   {
      close(slave);
      close(master);
   }
};

int open_fifo_reader(const std::string &path)
{
   return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

// A FIFO, or a terminal reached through a link, is written in place, and
// whatever the target the bytes are those the library's own writer puts in
// a file.
TEST(SavePicture, WritesTheLibrarysBytesToFilesFifosAndTerminals)
{
   TempDir dir;
   BITMAP *picture = noisy_picture(301, 250);
   PALETTE pal;
   pattern_palette(pal, 4);
   RawTerminal terminal;
   ASSERT_GE(terminal.slave, 0) << "no terminal to write to";
   std::set<std::string> names;
   for (const std::string ext : {"bmp", "pcx", "tga", "png"}) {
      const std::vector<uint8_t> expected = library_file(ext, picture, pal);
      ASSERT_GT(expected.size(), 65536u) << ext;
      const std::string file = "out." + ext, fifo = "pipe." + ext, tty = "tty." + ext;
      names.insert({file, fifo, tty});

      write_bytes(dir.file(file), kOldContent);
      std::string reason;
      ASSERT_TRUE(save_picture(dir.file(file), picture, pal, &reason)) << ext << ": " << reason;
      EXPECT_TRUE(read_bytes(dir.file(file)) == expected) << ext << ": the file differs";

      ASSERT_EQ(mkfifo(dir.file(fifo).c_str(), 0644), 0);
      const int fifoEnd = open_fifo_reader(dir.file(fifo));
      Collector fromFifo(fifoEnd);
      EXPECT_TRUE(save_picture(dir.file(fifo), picture, pal, &reason)) << fifo << ": " << reason;
      EXPECT_TRUE(fromFifo.finish() == expected) << fifo << ": " << fromFifo.bytes.size() << " bytes";
      close(fifoEnd);
      EXPECT_TRUE(S_ISFIFO(lstat_mode(dir.file(fifo)))) << fifo;

      ASSERT_EQ(symlink(terminal.name.c_str(), dir.file(tty).c_str()), 0);
      Collector fromTerminal(terminal.master);
      EXPECT_TRUE(save_picture(dir.file(tty), picture, pal, &reason)) << tty << ": " << reason;
      EXPECT_TRUE(fromTerminal.finish() == expected) << tty << ": " << fromTerminal.bytes.size()
                                                     << " bytes";
      EXPECT_TRUE(S_ISLNK(lstat_mode(dir.file(tty)))) << tty;
   }
   EXPECT_EQ(dir.names(), names);
   destroy_bitmap(picture);
}

// A device node is never replaced, not even by root: a link to a null
// device of the test's own leaves link and node as they were. A FIFO is
// written by a user who may not create files beside it, as no file is made.
TEST(SavePicture, DevicesAndFifosStayWhatTheyAre)
{
   TempDir dir;
   ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
   BITMAP *picture = noisy_picture(40, 30);
   PALETTE pal;
   pattern_palette(pal, 6);
   std::string reason;
   if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
      ASSERT_EQ(symlink("null", dir.file("null.bmp").c_str()), 0);
      EXPECT_TRUE(save_picture(dir.file("null.bmp"), picture, pal, &reason)) << reason;
      struct stat st;
      ASSERT_EQ(stat(dir.file("null").c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
      EXPECT_TRUE(S_ISLNK(lstat_mode(dir.file("null.bmp"))));
   } else {
      std::cout << "no device node can be made here: only the FIFO is tried\n";
   }

   mkdir(dir.file("shared").c_str(), 0755);
   ASSERT_EQ(mkfifo(dir.file("shared/pipe.png").c_str(), 0666), 0);
   chmod(dir.file("shared/pipe.png").c_str(), 0666);
   chmod(dir.file("shared").c_str(), 0555);
   const int fifoEnd = open_fifo_reader(dir.file("shared/pipe.png"));
   const pid_t pid = fork();
   if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
         _exit(77);
      std::string why;
      _exit(save_picture(dir.file("shared/pipe.png"), picture, pal, &why) ? 0 : 1);
   }
   // Started after the fork: a child forked beside a running thread may
   // find a lock that thread held (the sanitizers' allocator) never freed.
   Collector fromFifo(fifoEnd);
   int wstatus = 0;
   waitpid(pid, &wstatus, 0);
   const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
   const std::vector<uint8_t> got = fromFifo.finish();
   close(fifoEnd);
   chmod(dir.file("shared").c_str(), 0755);
   if (status == 77)
      GTEST_SKIP() << "cannot drop root privileges here";
   EXPECT_EQ(status, 0);
   EXPECT_TRUE(got == library_file("png", picture, pal)) << got.size() << " bytes";
   EXPECT_TRUE(S_ISFIFO(lstat_mode(dir.file("shared/pipe.png"))));
   EXPECT_EQ(dir.names("shared"), std::set<std::string>{"pipe.png"});
   destroy_bitmap(picture);
}

// What is neither a file nor a FIFO nor a character device, and names that
// lead nowhere, are refused with the reason a plain write would meet, and
// nothing in the directory changes.
TEST(SavePicture, RefusesWhatCannotBeWrittenAndChangesNothing)
{
   TempDir dir;
   BITMAP *picture = pattern_picture(8, 8);
   PALETTE pal;
   pattern_palette(pal, 7);
   mkdir(dir.file("folder.bmp").c_str(), 0755);
   const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un addr = {};
   addr.sun_family = AF_UNIX;
   snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.file("socket.bmp").c_str());
   ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
   // A block device number no driver has, should it ever be opened.
   const bool disk = mknod(dir.file("disk.bmp").c_str(), S_IFBLK | 0666, makedev(240, 0)) == 0;
   symlink("loop-b.png", dir.file("loop-a.png").c_str());
   symlink("loop-a.png", dir.file("loop-b.png").c_str());
   // link1 -> end.tga, link2 -> link1, ...: the system follows 40 links.
   write_bytes(dir.file("end.tga"), kOldContent);
   for (int i = 1; i <= 41; i++) {
      const std::string to = i == 1 ? "end.tga" : "link" + std::to_string(i - 1) + ".tga";
      symlink(to.c_str(), dir.file("link" + std::to_string(i) + ".tga").c_str());
   }

   const std::string loop = "the write failed: Too many levels of symbolic links";
   const struct {
      std::string name;
      std::string reason;
   } cases[] = {
      {"folder.bmp", "the write failed: Is a directory"},
      {"socket.bmp", "the write failed: it is a socket"},
      {"disk.bmp", "the write failed: it is a block device"},
      {"loop-a.png", loop},
      {"link41.tga", loop},
   };
   std::map<std::string, mode_t> before;
   for (const std::string &name : dir.names())
      before[name] = lstat_mode(dir.file(name));
   for (const auto &c : cases) {
      if (c.name == "disk.bmp" && !disk)
         continue;
      std::string reason;
      EXPECT_FALSE(save_picture(dir.file(c.name), picture, pal, &reason)) << c.name;
      EXPECT_EQ(reason, c.reason) << c.name;
   }
   std::map<std::string, mode_t> after;
   for (const std::string &name : dir.names())
      after[name] = lstat_mode(dir.file(name));
   EXPECT_EQ(after, before);
   EXPECT_EQ(read_bytes(dir.file("end.tga")), kOldContent);

   // One link fewer is a name that can be written.
   std::string reason;
   ASSERT_TRUE(save_picture(dir.file("link40.tga"), picture, pal, &reason)) << reason;
   EXPECT_TRUE(read_bytes(dir.file("end.tga")) == library_file("tga", picture, pal));
   EXPECT_TRUE(S_ISLNK(lstat_mode(dir.file("link1.tga"))));
   close(sock);
   destroy_bitmap(picture);
}

// A full file system, made as root with a small tmpfs, gives its own reason
// and leaves the old file and no temporary one.
TEST(SavePicture, FullFileSystemGivesTheSystemsReason)
{
   TempDir dir;
   const std::string disk = dir.file("disk");
   mkdir(disk.c_str(), 0755);
   if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
   BITMAP *picture = noisy_picture(400, 300);
   PALETTE pal;
   pattern_palette(pal, 8);
   for (const char *name : {"out.bmp", "out.pcx", "out.tga", "out.png"}) {
      write_bytes(disk + "/" + name, kOldContent);
      std::string reason;
      EXPECT_FALSE(save_picture(disk + "/" + name, picture, pal, &reason)) << name;
      EXPECT_EQ(reason, "the write failed: No space left on device") << name;
      EXPECT_EQ(read_bytes(disk + "/" + name), kOldContent) << name;
      EXPECT_EQ(dir.names("disk"), std::set<std::string>{name}) << name;
      unlink((disk + "/" + name).c_str());
   }
   umount2(disk.c_str(), MNT_DETACH);
   destroy_bitmap(picture);
}
