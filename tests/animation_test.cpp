// Writing an animation: every name is left as it was unless all frames were
// made and written.
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/animation.h"
#include "pictures/formats.h"
#include "tests/test_files.h"

namespace {

// Frames made on demand; `failAt` makes that one fail.
struct Maker {
   BITMAP *frame = create_bitmap_ex(8, 7, 5);
   int failAt = -1;
   std::vector<int> asked;
   ~Maker() { destroy_bitmap(frame); }
   FrameMaker make()
   {
      return [this](int k, MadeFrame *made, Failure *failure) {
         asked.push_back(k);
         if (k == failAt) {
            *failure = failed_opening("depth-" + std::to_string(k), "unreadable");
            return false;
         }
         clear_to_color(frame, k + 1);
         made->picture = frame;
         return true;
      };
   }
};

AnimationOutput output_for(const std::string &name)
{
   AnimationOutput out;
   std::string reason;
   EXPECT_TRUE(parse_animation_output(name, file_extension(name), &out, &reason)) << name << ": " << reason;
   return out;
}

}  // namespace

TEST(Animation, OutputNames)
{
   struct Case {
      const char *name;
      bool ok, gif;
      const char *reason;
   };
   const Case cases[] = {
       {"walk.gif", true, true, ""},
       {"WALK.GIF", true, true, ""},
       {"out-%03d.png", true, false, ""},
       {"dir/f%d.BMP", true, false, ""},
       {"walk.png", false, false,
        "an animation is written as a .gif, or as numbered pictures (out-%03d.png)"},
       {"f%d.gif", false, false, "numbered frames can only be written as .bmp, .pcx, .tga, .png, .pgm, .ppm, .pam or .pnm"},
       {"f%d.lbm", false, false, "numbered frames can only be written as .bmp, .pcx, .tga, .png, .pgm, .ppm, .pam or .pnm"},
       {"d%d/f.png", false, false,
        "the number of an output frame must be in its file name, not a directory"},
       {"f%s.png", false, false,
        "the only directive a frame name may hold is %d or %0Nd, not %s (as walk-%03d.png or "
        "f%d.bmp)"},
   };
   for (const Case &c : cases) {
      AnimationOutput out;
      std::string reason;
      EXPECT_EQ(parse_animation_output(c.name, file_extension(c.name), &out, &reason), c.ok) << c.name;
      EXPECT_EQ(reason, c.reason) << c.name;
      if (c.ok) {
         EXPECT_EQ(out.gif, c.gif) << c.name;
      }
   }
   // The format asked for by --format (or gif for "-") over the name's.
   const struct {
      const char *name, *format;
      bool ok, gif;
   } formats[] = {
       {"-", "gif", true, true},
       {"walk.bin", "gif", true, true},
       {"out-%03d.png", "ppm", true, false},
       {"-", "png", false, false},
       {"walk.gif", "png", false, false},
   };
   for (const auto &c : formats) {
      AnimationOutput out;
      std::string reason;
      EXPECT_EQ(parse_animation_output(c.name, c.format, &out, &reason), c.ok) << c.name << " " << c.format;
      if (c.ok) {
         EXPECT_EQ(out.gif, c.gif) << c.name;
         EXPECT_EQ(out.format, c.format) << c.name;
      }
   }
}

// A frame that cannot be made stops the animation at once: the frames after
// it are never asked for, and every output name keeps what it held.
TEST(Animation, FailedFrameLeavesEveryNameAsItWas)
{
   PALETTE pal = {};
   for (const char *name : {"anim.gif", "out-%02d.png", "out-%d.bmp"}) {
      SCOPED_TRACE(name);
      TempDir dir;
      const AnimationOutput out = output_for(dir.file(name));
      const std::vector<std::string> existing =
          out.gif ? std::vector<std::string>{out.path}
                  : std::vector<std::string>{frame_name(out.name, 1), frame_name(out.name, 2)};
      for (const std::string &path : existing)
         write_bytes(path, {'o', 'l', 'd'});
      Maker maker;
      maker.failAt = 2;
      Failure failure;
      EXPECT_FALSE(write_animation(out, 4, 1, pal, 100, maker.make(), &failure));
      EXPECT_EQ(failure.message, "Error opening file depth-2\n");
      EXPECT_EQ(failure.path, "depth-2");
      EXPECT_EQ(maker.asked, (std::vector<int>{0, 1, 2}));
      for (const std::string &path : existing)
         EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'})) << path;
      EXPECT_EQ(dir.names().size(), existing.size());
   }
}

// Numbered pictures replace their names only once all are written: a name
// that cannot be replaced (a directory, a file the user may not write)
// fails the whole animation before any is renamed. Replaced files keep
// their permissions.
TEST(Animation, NumberedFramesReplaceTheirNamesTogether)
{
   PALETTE pal = {};
   TempDir dir;
   const AnimationOutput out = output_for(dir.file("f%d.bmp"));
   write_bytes(dir.file("f0.bmp"), {'o', 'l', 'd'});
   chmod(dir.file("f0.bmp").c_str(), 0640);
   mkdir(dir.file("f2.bmp").c_str(), 0755);
   Maker maker;
   Failure failure;
   EXPECT_FALSE(write_animation(out, 3, 0, pal, 100, maker.make(), &failure));
   EXPECT_EQ(failure.message, "Error writing file " + dir.file("f2.bmp") + "\n");
   EXPECT_EQ(failure.path, dir.file("f2.bmp"));
   EXPECT_EQ(failure.reason, "the write failed: Is a directory");
   EXPECT_EQ(read_bytes(dir.file("f0.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
   EXPECT_EQ(dir.names(), (std::set<std::string>{"f0.bmp", "f2.bmp"}));

   // Through a link to a full disk: that write fails before any name is
   // replaced, whatever its number.
   rmdir(dir.file("f2.bmp").c_str());
   ASSERT_EQ(symlink("/dev/full", dir.file("f2.bmp").c_str()), 0);
   EXPECT_FALSE(write_animation(out, 3, 0, pal, 100, maker.make(), &failure));
   EXPECT_EQ(failure.message, "Error writing file " + dir.file("f2.bmp") + "\n");
   EXPECT_EQ(failure.path, dir.file("f2.bmp"));
   EXPECT_EQ(failure.reason, "the write failed: No space left on device");
   EXPECT_EQ(read_bytes(dir.file("f0.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
   EXPECT_EQ(dir.names(), (std::set<std::string>{"f0.bmp", "f2.bmp"}));
   unlink(dir.file("f2.bmp").c_str());

   ASSERT_TRUE(write_animation(out, 3, 0, pal, 100, maker.make(), &failure)) << failure.reason;
   EXPECT_EQ(dir.names(), (std::set<std::string>{"f0.bmp", "f1.bmp", "f2.bmp"}));
   struct stat st;
   ASSERT_EQ(stat(dir.file("f0.bmp").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
   std::string reason;
   PALETTE back;
   for (int k = 0; k < 3; k++) {
      BITMAP *b = load_bitmap(frame_name(out.name, k).c_str(), back);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(getpixel(b, 6, 4), k + 1);
      destroy_bitmap(b);
   }

   // A directory the frames cannot be written in.
   const AnimationOutput nowhere = output_for(dir.file("missing/f%d.png"));
   EXPECT_FALSE(write_animation(nowhere, 2, 0, pal, 100, maker.make(), &failure));
   EXPECT_EQ(failure.message, "Error writing file " + dir.file("missing/f0.png") + "\n");
   EXPECT_EQ(failure.path, dir.file("missing/f0.png"));
   EXPECT_EQ(failure.reason, "cannot create a file there: No such file or directory");
}
