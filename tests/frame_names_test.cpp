// Numbered frame names: which names are accepted, what each number expands
// to, and where a sequence starts and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/frame_names.h"
#include "tests/test_files.h"

TEST(FrameNames, ExpandsTheOneNumber)
{
   struct Case {
      const char *name;
      int number;
      const char *expected;
   };
   // A number wider than its padding is written whole, so 1234 under %03d gives walk-1234.png.
   // Each %% becomes a single percent sign and starts no directive: in dir%%d the d is plain text,
   // and the only number in that name is %010d, which pads 42 to ten digits.
   const Case cases[] = {
       {"walk-%03d.png", 7, "walk-007.png"},
       {"walk-%03d.png", 1234, "walk-1234.png"},
       {"f%d.bmp", 0, "f0.bmp"},
       {"f%d.bmp", 45, "f45.bmp"},
       {"%d", 3, "3"},
       {"100%%/%02d%%.tga", 5, "100%/05%.tga"},
       {"dir%%d/x%010d.pcx", 42, "dir%d/x0000000042.pcx"},
   };
   for (const Case &c : cases) {
      NumberedName name;
      std::string reason;
      // These two stop the test on failure, since expanding a name that did not parse would prove
      // nothing.
      ASSERT_TRUE(holds_number(c.name)) << c.name;
      ASSERT_TRUE(parse_numbered_name(c.name, &name, &reason)) << c.name << ": " << reason;
      EXPECT_EQ(frame_name(name, c.number), c.expected) << c.name;
   }
}

TEST(FrameNames, RefusesEveryOtherDirective)
{
   struct Case {
      const char *name;
      const char *reason;
   };
   // Every refusal ends with this same hint, so the table holds just the part that varies.
   const char kTail[] = " (as walk-%03d.png or f%d.bmp)";
   // The directive quoted in a reason runs up to its conversion letter, or to the end of the name:
   // a%03.png is refused for %03.p, and a% for a bare %. A valid number earlier in the name does
   // not excuse a later directive, as a%d%s shows. %011d here and %010d among the accepted names
   // hold the upper width limit from both sides.
   const Case cases[] = {
       {"walk.png", "a frame name must hold a number"},
       {"50%%.png", "a frame name must hold a number"},
       {"a%db%d.png", "a frame name holds one number, not two"},
       {"a%s.png", "the only directive a frame name may hold is %d or %0Nd, not %s"},
       {"a%n.png", "the only directive a frame name may hold is %d or %0Nd, not %n"},
       {"a%x.png", "the only directive a frame name may hold is %d or %0Nd, not %x"},
       {"a%3d.png", "the only directive a frame name may hold is %d or %0Nd, not %3d"},
       {"a%-3d.png", "the only directive a frame name may hold is %d or %0Nd, not %-3d"},
       {"a%ld.png", "the only directive a frame name may hold is %d or %0Nd, not %ld"},
       {"a%d%s", "the only directive a frame name may hold is %d or %0Nd, not %s"},
       {"a%*d.png", "the only directive a frame name may hold is %d or %0Nd, not %*d"},
       {"a%+.2lld", "the only directive a frame name may hold is %d or %0Nd, not %+.2lld"},
       {"a%", "the only directive a frame name may hold is %d or %0Nd, not %"},
       {"a%0d.png", "a frame number is %d or %0Nd with N from 1 to 10, not %0d"},
       {"a%00d.png", "a frame number is %d or %0Nd with N from 1 to 10, not %00d"},
       {"a%011d.png", "a frame number is %d or %0Nd with N from 1 to 10, not %011d"},
       {"a%0999999999d.png", "a frame number is %d or %0Nd with N from 1 to 10, not %0999999999d"},
       {"a%03.png", "the only directive a frame name may hold is %d or %0Nd, not %03.p"},
   };
   for (const Case &c : cases) {
      NumberedName name;
      std::string reason;
      EXPECT_FALSE(parse_numbered_name(c.name, &name, &reason)) << c.name;
      EXPECT_EQ(reason, std::string(c.reason) + kTail) << c.name;
   }
   // An escaped percent is no number here either, in step with the reason the parser gives for the
   // same name.
   EXPECT_FALSE(holds_number("50%%.png"));
   EXPECT_FALSE(holds_number("plain.gif"));
}

TEST(FrameNames, SequenceRunsFromZeroOrOneToTheFirstGap)
{
   struct Case {
      // The numbers whose files exist. With no sequence, first is -1 and count 0.
      std::set<int> present;
      int first, count;
      const char *said;
   };
   // The message looks one number past the gap. With 0, 2 and 3 present the gap is 1 and f-02.bmp
   // exists, so the unread files are mentioned; with 0, 1 and 4 the gap is 2 and 3 is absent as
   // well, so frame 4 goes unmentioned. A sequence starting at 2 is not found, as only 0 and 1 can
   // be first.
   const Case cases[] = {
       {{0, 1, 2}, 0, 3, "3 frames read, f-00.bmp to f-02.bmp; f-03.bmp does not exist"},
       {{1, 2, 3}, 1, 3, "3 frames read, f-01.bmp to f-03.bmp; f-04.bmp does not exist"},
       {{0}, 0, 1, "1 frame read, f-00.bmp; f-01.bmp does not exist"},
       {{0, 2, 3}, 0, 1,
        "1 frame read, f-00.bmp; f-01.bmp does not exist, so f-02.bmp and any after it are not "
        "read"},
       {{1, 2, 4, 5}, 1, 2,
        "2 frames read, f-01.bmp to f-02.bmp; f-03.bmp does not exist, so f-04.bmp and any after "
        "it are not read"},
       {{0, 1, 4}, 0, 2, "2 frames read, f-00.bmp to f-01.bmp; f-02.bmp does not exist"},
       {{2, 3}, -1, 0, "no frames: neither f-00.bmp nor f-01.bmp exists"},
       {{}, -1, 0, "no frames: neither f-00.bmp nor f-01.bmp exists"},
   };
   NumberedName name;
   std::string reason;
   ASSERT_TRUE(parse_numbered_name("f-%02d.bmp", &name, &reason));
   for (const Case &c : cases) {
      std::set<std::string> files;
      for (int n : c.present)
         files.insert(frame_name(name, n));
      // The set stands in for the disk. Its names come from frame_name, so they match the paths
      // asked for only if find_frames expands numbers the same way.
      const FrameRun run = find_frames(name, [&](const std::string &path) {
         return files.count(path) ? FrameLookup::There : FrameLookup::Missing;
      });
      EXPECT_EQ(run.first, c.first) << c.said;
      EXPECT_EQ(run.count, c.count) << c.said;
      // No such files are on disk, so what is said about the name after the gap has to come from
      // the run itself.
      EXPECT_EQ(describe_frames(name, run), c.said);
   }
}

// A name whose lookup fails (as every name in a folder that may not be
// searched does) ends the sequence as its last frame, whose reading then
// gives the reason, rather than being counted past for ever.
TEST(FrameNames, ALookupThatFailsEndsTheSequenceThere)
{
   NumberedName name;
   std::string reason;
   ASSERT_TRUE(parse_numbered_name("f%d.png", &name, &reason));
   // With 1 and 2 present and failures from 3 on, 0 is missing, the run starts at 1, and the
   // failed 3 counts as its last frame: first 1, count 3.
   const struct {
      std::set<int> present;  // the others fail from `failFrom` on, or are missing
      int failFrom, first, count;
   } cases[] = {
       {{}, 0, 0, 1},
       {{}, 1, 1, 1},
       {{0, 1}, 2, 0, 3},
       {{1, 2}, 3, 1, 3},
   };
   for (const auto &c : cases) {
      std::vector<int> asked;
      const FrameRun run = find_frames(name, [&](const std::string &path) {
         // Skips the leading f; atoi then stops at the dot.
         const int n = atoi(path.c_str() + 1);
         asked.push_back(n);
         if (c.present.count(n))
            return FrameLookup::There;
         return n >= c.failFrom ? FrameLookup::Failed : FrameLookup::Missing;
      });
      EXPECT_EQ(run.first, c.first) << c.failFrom;
      EXPECT_EQ(run.count, c.count) << c.failFrom;
      // Every number from failFrom on fails, so a search that carried on past a failure would have
      // no gap to stop it. For 0 and 1 present, at most five lookups are allowed.
      EXPECT_LE(asked.size(), static_cast<size_t>(c.first + c.count + 2)) << c.failFrom;
   }
}

// A file there but unreadable is a frame (whose loading then fails); a
// dangling link or a missing directory is a gap; a loop of links or a name
// too long is a lookup that failed.
TEST(FrameNames, LookupSaysThereMissingOrFailed)
{
   TempDir dir;
   write_bytes(dir.file("locked"), {1});
   chmod(dir.file("locked").c_str(), 0);
   // Only existence is asked, so neither a file without read permission nor, below, a directory is
   // turned away.
   EXPECT_EQ(look_up_frame(dir.file("locked")), FrameLookup::There);
   EXPECT_EQ(look_up_frame(dir.path), FrameLookup::There);
   EXPECT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
   EXPECT_EQ(look_up_frame(dir.file("dangling")), FrameLookup::Missing);
   EXPECT_EQ(look_up_frame(dir.file("absent")), FrameLookup::Missing);
   // Here locked is a regular file used as a directory, so the path cannot exist whatever the
   // permissions.
   EXPECT_EQ(look_up_frame(dir.file("locked/below")), FrameLookup::Missing);
   // The link names itself, so following it never reaches a file.
   EXPECT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
   EXPECT_EQ(look_up_frame(dir.file("loop/f0.png")), FrameLookup::Failed);
   // 305 characters, beyond the 255 that common file systems allow for one name.
   EXPECT_EQ(look_up_frame(dir.file(std::string(300, 'x') + "0.png")), FrameLookup::Failed);
}
