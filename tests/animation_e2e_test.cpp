// A display run of an animation under Xvfb: the frames are built, then play
// in a loop, read back from the window itself, until a key ends the run and
// the files are written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_files.h"

namespace {


// The display's top-left w x h pixels, where the window stands on a display
// with no window manager, through ImageMagick and netpbm.
Rgb screenshot(int w, int h)
{
   const std::string ppm = capture("import -display " + test_display() +
                                   " -window root -depth 8 ppm:- 2>/dev/null | pamcut 0 0 " + std::to_string(w) +
                                   " " + std::to_string(h) + " 2>/dev/null | ppmtoppm 2>/dev/null");
   Rgb shot;
   int maxval = 0, used = 0;
   if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &shot.w, &shot.h, &maxval, &used) != 3 || maxval != 255 ||
       ppm.size() < static_cast<size_t>(used) + 1 + static_cast<size_t>(shot.w) * shot.h * 3)
      return Rgb();
   shot.px.assign(ppm.begin() + used + 1, ppm.begin() + used + 1 + shot.w * shot.h * 3);
   return shot;
}

// The pixels where two pictures of one size differ.
std::set<int> differences(const Rgb &a, const Rgb &b)
{
   std::set<int> at;
   for (int i = 0; i < a.w * a.h; i++)
      if (a.px[i * 3] != b.px[i * 3] || a.px[i * 3 + 1] != b.px[i * 3 + 1] ||
          a.px[i * 3 + 2] != b.px[i * 3 + 2])
         at.insert(i);
   return at;
}

// Depth frame k: a raised square that moves right by 20 pixels a frame.
void make_frame(const std::string &path, int k)
{
   Rgb depth;
   depth.w = 120;
   depth.h = 60;
   for (int y = 0; y < depth.h; y++)
      for (int x = 0; x < depth.w; x++) {
         const uint8_t v = x >= 10 + 20 * k && x < 50 + 20 * k && y >= 10 && y < 50 ? 4 : 0;
         depth.px.insert(depth.px.end(), {v, v, v});
      }
   FILE *f = fopen((path + ".ppm").c_str(), "wb");
   fprintf(f, "P6\n%d %d\n255\n", depth.w, depth.h);
   fwrite(depth.px.data(), 1, depth.px.size(), f);
   fclose(f);
   ASSERT_EQ(shell("ppmtopgm '" + path + ".ppm' | pnmtopng > '" + path + "'"), 0);
}

// A display run on two depth frames, d0.png and d1.png, made in `dir`; the
// test acts on its window itself.
Invocation run_on_two_frames(const std::string &dir, const std::vector<std::string> &args)
{
   make_frame(dir + "/d0.png", 0);
   make_frame(dir + "/d1.png", 1);
   Invocation inv;
   inv.args = args;
   inv.cwd = dir;
   inv.action = UserAction::Nothing;
   return inv;
}

// Runs `inv` and, once its window is there, presses a key to end the
// playing, then does `after` to the window. Gives the window, "" when it
// never appeared.
std::string run_and_end_playing(const Invocation &inv, RunResult *result,
                                const std::function<void(const std::string &window)> &after = nullptr)
{
   std::thread runner([&] { *result = run_binary(inv); });
   const std::string window = wait_for_window(10);
   if (!window.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      press_key(window);
      if (after)
         after(window);
   }
   runner.join();
   return window;
}

}  // namespace

// Screenshots taken while the frames play show them taking turns: two of
// them differ exactly where the two written frames do. A key then ends
// the run, which writes the frames and ends with status 0.
TEST(AnimationDisplay, FramesPlayUntilAKeyThenAreWritten)
{
   const TempDir temp;
   const std::string dir = temp.path;
   const Invocation inv = run_on_two_frames(dir, {"--frames", "--delay", "400", "d%d.png", "out-%d.bmp", "42"});
   RunResult result;
   std::thread runner([&] { result = run_binary(inv); });

   const std::string window = wait_for_window(10);
   const int w = 120 + 120 / 12, h = 60;
   std::vector<Rgb> shots;
   bool writtenEarly = false;
   if (!window.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int i = 0; i < 8; i++) {
         shots.push_back(screenshot(w, h));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      writtenEarly = file_exists(dir + "/out-0.bmp");
      press_key(window);
   }
   runner.join();
   ASSERT_FALSE(window.empty()) << "the program's window never appeared: " << result.out
                                << result.err;
   EXPECT_FALSE(writtenEarly) << "the frames were written while they played";
   EXPECT_TRUE(result.exited);
   EXPECT_EQ(result.status, 0) << result.out << result.err;

   const Rgb frame0 = read_with_netpbm(dir + "/out-0.bmp"), frame1 = read_with_netpbm(dir + "/out-1.bmp");
   ASSERT_EQ(frame0.w, w);
   ASSERT_EQ(frame1.w, w);
   const std::set<int> expected = differences(frame0, frame1);
   ASSERT_FALSE(expected.empty());
   // The display is refreshed a band of rows at a time, so a screenshot may
   // catch a frame half drawn; two whole ones must be among them.
   bool tookTurns = false;
   for (size_t i = 0; i < shots.size(); i++) {
      ASSERT_EQ(shots[i].w, w) << "screenshot " << i;
      for (size_t j = 0; j < i && !tookTurns; j++)
         tookTurns = differences(shots[j], shots[i]) == expected;
   }
   EXPECT_TRUE(tookTurns) << "no two screenshots differ where the frames do";
}

// When the files cannot be written after the frames have played, the
// message is shown and the run waits for a key, as after any failure on a
// display; the existing name is left as it was.
TEST(AnimationDisplay, AWriteFailureAfterPlayingIsWaitedOn)
{
   const TempDir temp;
   const std::string dir = temp.path;
   ASSERT_EQ(symlink("/dev/full", (dir + "/out.gif").c_str()), 0);
   Invocation inv = run_on_two_frames(dir, {"--frames", "d%d.png", "out.gif", "42"});
   inv.action = UserAction::PressKey;
   // The first key ends the playing; run_binary presses the second once the
   // message is out.
   RunResult result;
   ASSERT_FALSE(run_and_end_playing(inv, &result).empty()) << "the program's window never appeared";
   EXPECT_EQ(result.out, "Error writing file out.gif\n");
   EXPECT_EQ(result.err, "dweaver: out.gif: the write failed: No space left on device\n");
   EXPECT_TRUE(result.waited) << "the run ended without waiting on its message";
   EXPECT_EQ(result.status, 1);
}

// The display lost while the numbered frames are written ends the run with
// that one reason: the write cut short by the clean-up is not reported too.
// The first frame's fsync lasts two seconds and the clean-up's removal of
// the staging folder three, so the write meets the clean-up under way.
TEST(AnimationDisplay, ADisplayLostWhileTheFramesAreWrittenSaysOnlyThat)
{
   const TempDir temp;
   const std::string dir = temp.path;
   Invocation inv = run_on_two_frames(dir, {"--frames", "d%d.png", "out-%d.bmp", "42", "3"});
   inv.env = preloading(SLOW_FSYNC);
   inv.env.push_back("SLOW_FSYNC_SECONDS=2");
   inv.env.push_back("SLOW_RMDIR_SECONDS=3");
   RunResult result;
   const std::string window = run_and_end_playing(inv, &result, [](const std::string &window) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      shell("DISPLAY=" + test_display() + " xdotool windowkill " + window + " >/dev/null 2>&1");
   });
   ASSERT_FALSE(window.empty()) << "the program's window never appeared";
   EXPECT_EQ(result.out, "");
   EXPECT_EQ(result.err, "dweaver: the connection to the display was lost\n");
   EXPECT_EQ(result.status, 1);
   EXPECT_FALSE(file_exists(dir + "/out-0.bmp"));
   EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
}
