// Animations through the real binary in batch: sequences of depth frames
// made with netpbm, each output frame checked against a single run on its
// depth frame, the GIF read back by ImageMagick, and every refusal with its
// message, its status and nothing written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/netpbm.h"
#include "tests/run_dweaver.h"
#include "tests/test_files.h"

namespace {


// Frame k of a moving block: a raised square that steps right by 3 pixels
// a frame over a lower plateau, on a w x h grey picture.
void make_frame(const std::string &path, int w, int h, int k)
{
   const std::string pgm = path + ".pgm";
   FILE *f = fopen(pgm.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fprintf(f, "P5\n%d %d\n255\n", w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         const bool block = x >= 4 + 3 * k && x < 12 + 3 * k && y >= 5 && y < 14;
         fputc(block ? 2 : x > w / 2 ? 1 : 0, f);
      }
   fclose(f);
   const std::string ext = path.substr(path.rfind('.') + 1);
   const std::string tool = ext == "bmp" ? "ppmtobmp -bpp 8" : "pnmtopng";
   ASSERT_TRUE(run_tool(tool + " '" + pgm + "' > '" + path + "'")) << path;
   remove(pgm.c_str());
}

std::string name_of(const std::string &pattern, int n)
{
   char name[256];
   snprintf(name, sizeof name, pattern.c_str(), n);
   return name;
}

// ImageMagick's frames of a GIF, each drawn over the ones before, as 8-bit
// RGB.
std::vector<std::vector<uint8_t>> gif_frames(const std::string &path)
{
   const std::string ppm = capture("convert '" + path + "' -coalesce ppm:- 2>/dev/null");
   std::vector<std::vector<uint8_t>> frames;
   size_t at = 0;
   int w = 0, h = 0, maxval = 0, used = 0;
   while (at < ppm.size() &&
          sscanf(ppm.c_str() + at, "P6 %d %d %d%n", &w, &h, &maxval, &used) == 3) {
      at += static_cast<size_t>(used) + 1;
      const size_t bytes = static_cast<size_t>(w) * h * 3;
      if (ppm.size() < at + bytes)
         break;
      frames.emplace_back(ppm.begin() + static_cast<long>(at),
                          ppm.begin() + static_cast<long>(at + bytes));
      at += bytes;
   }
   return frames;
}

}  // namespace

// Frame k of every animation is, byte for byte or colour for colour, what a
// single run on depth frame k with the same arguments writes, whether the
// frames are built one at a time, on two threads or on every core; and the
// files are the same, byte for byte, either way.
TEST(AnimationRun, EachFrameIsASingleRunOnItsDepthFrame)
{
   struct Case {
      const char *what;
      const char *input;  // printf pattern, as the binary reads it
      std::vector<int> present;
      std::vector<std::string> args;  // between the input and the output
      const char *output;
      std::vector<std::string> more;  // after the output
      int first, count;
      const char *said;
   };
   const std::vector<Case> cases = {
       {"BMP frames from 0, seeded, to a GIF", "f-%03d.bmp", {0, 1, 2}, {"--delay", "250"},
        "anim.gif", {"42"}, 0, 3,
        "dweaver: 3 frames read, f-000.bmp to f-002.bmp; f-003.bmp does not exist\n"},
       {"PNG frames from 1, unseeded, to numbered PNG", "f%d.png", {1, 2, 3}, {}, "out-%02d.png",
        {}, 1, 3, "dweaver: 3 frames read, f1.png to f3.png; f4.png does not exist\n"},
       {"a gap after frame 1, linked with guides, to numbered BMP", "g-%d.bmp", {0, 1, 3},
        {"--linked", "--guides"}, "o%d.bmp", {"7", "4"}, 0, 2,
        "dweaver: 2 frames read, g-0.bmp to g-1.bmp; g-2.bmp does not exist, so g-3.bmp and any "
        "after it are not read\n"},
       {"PNG frames from 0, inverted, to a GIF", "p%02d.png", {0, 1}, {"--invert", "--depth=2"},
        "p.gif", {"-9"}, 0, 2, "dweaver: 2 frames read, p00.png to p01.png; p02.png does not exist\n"},
       {"ten PNG frames, linked, to a GIF", "t%d.png", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {"--linked"}, "t.gif",
        {"5", "4"}, 0, 10, "dweaver: 10 frames read, t0.png to t9.png; t10.png does not exist\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      for (int n : c.present)
         make_frame(dir.file(name_of(c.input, n)), 36, 20, n);
      const bool gif = std::string(c.output).find('%') == std::string::npos;
      const std::string ext = std::string(c.output).substr(std::string(c.output).rfind('.') + 1);
      std::vector<std::vector<uint8_t>> singles;
      for (int k = 0; k < c.count; k++) {
         const std::string single = gif ? "single.bmp" : "single." + ext;
         std::vector<std::string> one = {"--batch"};
         one.insert(one.end(), c.args.begin(), c.args.end());
         if (one.size() > 1 && one[1] == "--delay")
            one.erase(one.begin() + 1, one.begin() + 3);
         one.push_back(name_of(c.input, c.first + k));
         one.push_back(single);
         one.insert(one.end(), c.more.begin(), c.more.end());
         const DweaverRun alone = run_dweaver(one, dir.path);
         ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
         singles.push_back(gif ? read_with_netpbm_tools(dir.file(single)).rgb : read_bytes(dir.file(single)));
         ASSERT_FALSE(singles.back().empty());
      }
      std::vector<std::vector<uint8_t>> firstFiles;
      for (const std::vector<std::string> &jobs :
           {std::vector<std::string>{"--jobs", "1"}, std::vector<std::string>{"--jobs=2"}, std::vector<std::string>{}}) {
         SCOPED_TRACE(jobs.empty() ? "every core" : jobs[0] + (jobs.size() > 1 ? " " + jobs[1] : ""));
         std::vector<std::string> args = {"--batch", "--frames", c.input};
         args.insert(args.end(), jobs.begin(), jobs.end());
         args.insert(args.end(), c.args.begin(), c.args.end());
         args.push_back(c.output);
         args.insert(args.end(), c.more.begin(), c.more.end());
         const DweaverRun run = run_dweaver(args, dir.path);
         ASSERT_EQ(run.status, 0) << run.out << run.err;
         EXPECT_EQ(run.out, "");
         EXPECT_EQ(run.err, c.said);

         std::vector<std::vector<uint8_t>> files;
         if (gif) {
            const std::string path = dir.file(c.output);
            files.push_back(read_bytes(path));
            const std::vector<std::vector<uint8_t>> decoded = gif_frames(path);
            ASSERT_EQ(decoded.size(), static_cast<size_t>(c.count));
            const std::string delay = c.args.size() > 1 && c.args[0] == "--delay" ? "25" : "10";
            std::string info;
            for (int k = 0; k < c.count; k++)
               info += delay + "|";
            EXPECT_EQ(capture("identify -format '%T|' '" + path + "'"), info);
            EXPECT_NE(capture("identify -verbose '" + path + "'").find("Iterations: 0"), std::string::npos);
            for (int k = 0; k < c.count; k++)
               EXPECT_EQ(decoded[static_cast<size_t>(k)], singles[static_cast<size_t>(k)]) << "frame " << c.first + k;
         } else {
            for (int k = 0; k < c.count; k++) {
               files.push_back(read_bytes(dir.file(name_of(c.output, c.first + k))));
               EXPECT_EQ(files.back(), singles[static_cast<size_t>(k)]) << "frame " << c.first + k;
            }
            EXPECT_NE(access(dir.file(name_of(c.output, c.first + c.count)).c_str(), F_OK), 0);
         }
         if (firstFiles.empty())
            firstFiles = files;
         EXPECT_TRUE(files == firstFiles) << "the files differ from those of --jobs 1";
      }
   }
}

// A sequence that cannot be made in full is refused with the frame named,
// status 1, and every output name left as it was.
// A numbered output name that is a link or a FIFO is written as a single
// run writes it: through the link, which stays, and into the FIFO in place.
// Depth values past the strip are warned about in whichever frame they are
// found, once for each frame that reaches further than those before it.
TEST(AnimationRun, DepthWarningsCoverEveryFrame)
{
   TempDir dir;
   // 80 pixels wide: a strip of 6 at the default 12 columns.
   for (const auto &frame : {std::make_pair(0, "0.1"), std::make_pair(1, "0"), std::make_pair(2, "0.9"),
                             std::make_pair(3, "0.5")})
      ASSERT_TRUE(run_tool("pgmmake " + std::string(frame.second) + " 80 50 | pnmtopng > " +
                           dir.file(name_of("e%d.png", frame.first))));
   const DweaverRun run = run_dweaver({"--batch", "--frames", "e%d.png", "o.gif", "3"}, dir.path);
   EXPECT_EQ(run.status, 0) << run.out;
   const std::string past = " but the strip is only 6 pixels wide, so parts of the picture will not "
                            "show; try --depth 2\n";
   EXPECT_EQ(run.err, "dweaver: warning: depth values reach 26 in e0.png" + past +
                          "dweaver: warning: depth values reach 230 in e2.png" + past +
                          "dweaver: 4 frames read, e0.png to e3.png; e4.png does not exist\n");
}

// A delay that cannot be kept is said: for numbered pictures in batch it
// changes nothing, and in a GIF, which keeps hundredths of a second, 1 to 4
// ms become no delay at all. Any other is taken without a word.
TEST(AnimationRun, ADelayThatCannotBeKeptIsSaid)
{
   TempDir dir;
   make_frame(dir.file("f0.png"), 36, 20, 0);
   const std::string numbered =
       "dweaver: warning: --delay is how long a GIF shows each frame, and numbered pictures keep no "
       "time, so it changes nothing in a batch run\n";
   auto none = [](const char *ms) {
      return "dweaver: warning: a GIF keeps its delays in hundredths of a second, so --delay " +
             std::string(ms) + " becomes a delay of 0, which viewers may show at a pace of their own; "
             "give at least 5\n";
   };
   const struct {
      const char *out;
      const char *ms;
      std::string warning;
      const char *hundredths;  // read back from the GIF
   } cases[] = {
       {"o-%d.png", "500", numbered, ""}, {"o.gif", "500", "", "50"}, {"o.gif", "4", none("4"), "0"},
       {"o.gif", "1", none("1"), "0"},    {"o.gif", "5", "", "1"},     {"o.gif", "0", "", "0"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.out) + ", " + c.ms + " ms");
      const DweaverRun run = run_dweaver({"--batch", "--frames", "--delay", c.ms, "f%d.png", c.out, "3", "2"}, dir.path);
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.err, c.warning + "dweaver: 1 frame read, f0.png; f1.png does not exist\n");
      if (*c.hundredths) {
         EXPECT_EQ(capture("identify -format '%T' '" + dir.file(c.out) + "'"), c.hundredths);
      }
   }
}

TEST(AnimationRun, NumberedOutputsFollowLinksAndWriteFifosInPlace)
{
   TempDir dir;
   for (int n : {0, 1, 2})
      make_frame(dir.file(name_of("f%d.bmp", n)), 36, 20, n);
   write_bytes(dir.file("real.bmp"), {});
   ASSERT_EQ(symlink("real.bmp", dir.file("o0.bmp").c_str()), 0);
   ASSERT_EQ(mkfifo(dir.file("o1.bmp").c_str(), 0644), 0);
   const int fifo = open(dir.file("o1.bmp").c_str(), O_RDONLY | O_NONBLOCK);
   ASSERT_GE(fifo, 0);
   Collector collected(fifo);
   const DweaverRun run = run_dweaver({"--batch", "--frames", "f%d.bmp", "o%d.bmp", "42"}, dir.path);
   ASSERT_EQ(run.status, 0) << run.out << run.err;
   const std::vector<uint8_t> throughFifo = collected.finish();
   close(fifo);

   struct stat st;
   ASSERT_EQ(lstat(dir.file("o0.bmp").c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
   ASSERT_EQ(lstat(dir.file("o1.bmp").c_str(), &st), 0);
   EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
   const std::vector<std::vector<uint8_t>> got = {read_bytes(dir.file("real.bmp")), throughFifo,
                                                  read_bytes(dir.file("o2.bmp"))};
   for (int k = 0; k < 3; k++) {
      const DweaverRun single =
          run_dweaver({"--batch", name_of("f%d.bmp", k), "single.bmp", "42"}, dir.path);
      ASSERT_EQ(single.status, 0) << single.err;
      EXPECT_EQ(got[k], read_bytes(dir.file("single.bmp"))) << "frame " << k;
   }
}

// Frames whose own palettes differ give the run one palette when the
// pattern brings all its colours: the animation is made, each frame as a
// single run makes it. Without the pattern the same frames are refused.
TEST(AnimationRun, APatternsColoursMakeTheRunsPalette)
{
   TempDir dir;
   ASSERT_TRUE(run_tool("cd '" + dir.path + "' && convert -size 30x20 xc:red -fill blue -draw "
                        "'rectangle 5,5 15,15' -type palette c0.bmp && convert -size 30x20 xc:red "
                        "-fill lime -draw 'rectangle 5,5 15,15' -type palette c1.bmp && convert "
                        "-size 20x15 gradient:red-blue tile.png"));
   DweaverRun run =
       run_dweaver({"--batch", "--frames", "--pattern", "tile.png", "c%d.bmp", "o%d.bmp"}, dir.path);
   ASSERT_EQ(run.status, 0) << run.out << run.err;
   for (int k = 0; k < 2; k++) {
      const DweaverRun single =
          run_dweaver({"--batch", "--pattern", "tile.png", name_of("c%d.bmp", k), "s.bmp"}, dir.path);
      ASSERT_EQ(single.status, 0) << single.err;
      EXPECT_EQ(read_bytes(dir.file(name_of("o%d.bmp", k))), read_bytes(dir.file("s.bmp"))) << k;
   }
   run = run_dweaver({"--batch", "--frames", "c%d.bmp", "p%d.bmp"}, dir.path);
   EXPECT_EQ(run.status, 1);
   EXPECT_NE(run.err.find("c1.bmp: the frame's colours differ"), std::string::npos) << run.err;
}

TEST(AnimationRun, RefusalsNameTheFrameAndWriteNothing)
{
   struct Case {
      const char *what;
      std::vector<std::string> args;
      const char *out;
      const char *err;
   };
   const std::vector<Case> cases = {
       {"a frame of another size", {"--frames", "s-%d.bmp", "out.gif"},
        "Error opening file s-1.bmp\n",
        "dweaver: s-1.bmp: the frame is 30 x 20, but the first frame, s-0.bmp, is 36 x 20\n"},
       {"a frame that cannot be read, to numbered frames", {"--frames", "b-%d.png", "out-%d.png"},
        "Error opening file b-2.png\n", "dweaver: b-2.png: the picture's data is damaged\n"},
       {"a frame that cannot be read, to a GIF", {"--frames", "b-%d.png", "out.gif"},
        "Error opening file b-2.png\n", "dweaver: b-2.png: the picture's data is damaged\n"},
       {"a frame with other colours", {"--frames", "c-%d.bmp", "out.gif"},
        "Error opening file c-1.bmp\n",
        "dweaver: c-1.bmp: the frame's colours differ from the first frame's (c-0.bmp): all "
        "frames are made with one palette\n"},
       {"frames behind a loop of links, whose every lookup fails",
        {"--frames", "loop/f%d.png", "out.gif"}, "Error opening file loop/f0.png\n",
        "dweaver: loop/f0.png: the file cannot be opened: Too many levels of symbolic links\n"},
       {"numbered outputs that are the depth frames, by another name",
        {"--frames", "g-%d.png", "./g-%d.png"},
        "Error: the output ./g-0.png is one of the depth frames, which it would replace\n", ""},
       {"a numbered output that is a depth frame of another number",
        {"--frames", "g-%d.png", "h-%d.png"},
        "Error: the output h-1.png is one of the depth frames, which it would replace\n", ""},
       {"a numbered output that is the repeated picture",
        {"--frames", "--pattern", "pat-1.png", "g-%d.png", "pat-%d.png"},
        "Error: the output pat-1.png is the repeated picture, which it would replace\n", ""},
       {"a GIF that is the repeated picture, by a link",
        {"--frames", "g-%d.png", "tile.gif", "pat-1.png"},
        "Error: the output tile.gif is the repeated picture, which it would replace\n", ""},
       {"no frame 0 or 1", {"--frames", "n-%d.png", "out.gif"}, "Error opening file n-%d.png\n",
        "dweaver: n-%d.png: no frames: neither n-0.png nor n-1.png exists\n"},
       {"no number in the name", {"--frames", "s-0.bmp", "out.gif"},
        "Error opening file s-0.bmp\n",
        "dweaver: s-0.bmp: a frame name must hold a number (as walk-%03d.png or f%d.bmp)\n"},
       {"a directive other than %d", {"--frames", "s-%s.bmp", "out.gif"},
        "Error opening file s-%s.bmp\n",
        "dweaver: s-%s.bmp: the only directive a frame name may hold is %d or %0Nd, not %s (as "
        "walk-%03d.png or f%d.bmp)\n"},
       {"an output neither GIF nor numbered", {"--frames", "s-%d.bmp", "out.bmp"},
        "Error: an animation is written as a .gif, or as numbered pictures (out-%03d.png)\n", ""},
       {"numbered GIFs", {"--frames", "s-%d.bmp", "out-%d.gif"},
        "Error: numbered frames can only be written as .bmp, .pcx, .tga, .png, .pgm, .ppm, .pam or .pnm\n", ""},
       {"--delay without --frames", {"--delay", "50", "s-0.bmp", "out.gif"},
        "Error: --delay goes only with --frames\n", ""},
       {"a delay too long", {"--frames", "--delay=655355", "s-%d.bmp", "out.gif"},
        "Error: --delay needs a whole number of milliseconds from 0 to 655354, not \"655355\"\n",
        ""},
       {"a negative delay", {"--frames", "--delay", "-1", "s-%d.bmp", "out.gif"},
        "Error: --delay needs a whole number of milliseconds from 0 to 655354, not \"-1\"\n", ""},
       {"a delay given twice", {"--frames", "--delay", "10", "s-%d.bmp", "out.gif", "--delay=20"},
        "Error: --delay can be given only once\n", ""},
   };
   TempDir dir;
   make_frame(dir.file("s-0.bmp"), 36, 20, 0);
   make_frame(dir.file("s-1.bmp"), 30, 20, 1);
   for (int k = 0; k < 4; k++)
      make_frame(dir.file(name_of("b-%d.png", k)), 36, 20, k);
   write_bytes(dir.file("b-2.png"), {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
   make_frame(dir.file("c-0.bmp"), 36, 20, 0);
   make_frame(dir.file("g-0.png"), 36, 20, 0);
   make_frame(dir.file("g-1.png"), 36, 20, 1);
   // A paletted frame whose colours are not grey.
   RgbPicture red;
   red.w = 36;
   red.h = 20;
   for (int i = 0; i < red.w * red.h; i++)
      red.rgb.insert(red.rgb.end(), {static_cast<uint8_t>(i % 3 ? 200 : 0), 0, 0});
   ASSERT_TRUE(write_ppm(dir.file("c.ppm"), red));
   ASSERT_TRUE(run_tool("ppmtobmp -bpp 8 " + dir.file("c.ppm") + " > " + dir.file("c-1.bmp")));
   remove(dir.file("c.ppm").c_str());
   write_bytes(dir.file("out.gif"), {'o', 'l', 'd'});
   write_bytes(dir.file("out-1.png"), {'o', 'l', 'd'});
   ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
   ASSERT_EQ(symlink("g-0.png", dir.file("h-1.png").c_str()), 0);
   make_frame(dir.file("pat-1.png"), 20, 20, 0);
   ASSERT_EQ(symlink("pat-1.png", dir.file("tile.gif").c_str()), 0);
   const std::set<std::string> before = dir.names();
   const std::vector<uint8_t> frame0 = read_bytes(dir.file("g-0.png"));
   const std::vector<uint8_t> pattern = read_bytes(dir.file("pat-1.png"));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> args = {"--batch"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const DweaverRun run = run_dweaver(args, dir.path);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, c.out);
      // After the line that counts the frames read, when there are any.
      const bool counted = run.err.find("frames read") != std::string::npos;
      EXPECT_EQ(counted ? run.err.substr(run.err.find('\n') + 1) : run.err, c.err);
      EXPECT_EQ(dir.names(), before);
      EXPECT_EQ(read_bytes(dir.file("out.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));
      EXPECT_EQ(read_bytes(dir.file("out-1.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
      EXPECT_EQ(read_bytes(dir.file("g-0.png")), frame0);
      EXPECT_EQ(read_bytes(dir.file("pat-1.png")), pattern);
   }
}

namespace {

// A batch run with standard error on a terminal of its own (raw, so that
// what is written arrives as it is): what the terminal showed.
std::string run_on_terminal(const std::vector<std::string> &args, const std::string &cwd, int *status)
{
   int master = -1, slave = -1;
   if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      return "(no terminal)";
   struct termios raw;
   tcgetattr(slave, &raw);
   cfmakeraw(&raw);
   tcsetattr(slave, TCSANOW, &raw);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_adddup2(&actions, slave, 2);
   posix_spawn_file_actions_addclose(&actions, master);
   posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
   DweaverStart started(args);
   pid_t pid = -1;
   const int spawned = posix_spawn(&pid, DWEAVER_BINARY, &actions, nullptr, started.argv.data(), started.env.data());
   posix_spawn_file_actions_destroy(&actions);
   close(slave);
   std::string shown;
   char chunk[4096];
   for (ssize_t n; spawned == 0 && (n = read(master, chunk, sizeof chunk)) > 0;)
      shown.append(chunk, static_cast<size_t>(n));
   close(master);
   int wstatus = 0;
   *status = spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
   return shown;
}

}  // namespace

// On a terminal each frame is told as it is written, on one line that the
// next replaces and that is cleared before anything else is said; the files
// are those of a run with no terminal. --quiet says nothing but errors.
TEST(AnimationRun, ProgressOnATerminalAndQuiet)
{
   TempDir dir;
   for (int k = 0; k < 3; k++)
      make_frame(dir.file(name_of("f%d.png", k)), 36, 20, k);
   const std::string said = "dweaver: 3 frames read, f0.png to f2.png; f3.png does not exist\n";
   int status = -1;
   std::string shown = run_on_terminal({"--batch", "--frames", "f%d.png", "t.gif", "7"}, dir.path, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(shown, "\rdweaver: frame 1 of 3\033[K\rdweaver: frame 2 of 3\033[K\rdweaver: frame 3 of 3\033[K"
                    "\r\033[K" + said);
   const DweaverRun piped = run_dweaver({"--batch", "--frames", "f%d.png", "p.gif", "7"}, dir.path);
   EXPECT_EQ(piped.err, said);
   EXPECT_EQ(read_bytes(dir.file("t.gif")), read_bytes(dir.file("p.gif")));

   // A warning in the middle ends the line, which the next frame starts again.
   for (int k = 0; k < 3; k++)
      ASSERT_TRUE(run_tool("pgmmake " + std::string(k == 1 ? "0.5" : "0") + " 80 50 | pnmtopng > " +
                           dir.file(name_of("w%d.png", k))));
   shown = run_on_terminal({"--batch", "--frames", "w%d.png", "w.gif", "7"}, dir.path, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(shown, "\rdweaver: frame 1 of 3\033[K\r\033[Kdweaver: warning: depth values reach 128 in w1.png but "
                    "the strip is only 6 pixels wide, so parts of the picture will not show; try --depth 2\n"
                    "\rdweaver: frame 2 of 3\033[K\rdweaver: frame 3 of 3\033[K\r\033[K"
                    "dweaver: 3 frames read, w0.png to w2.png; w3.png does not exist\n");

   EXPECT_EQ(run_on_terminal({"--batch", "--quiet", "--frames", "w%d.png", "q.gif", "7"}, dir.path, &status), "");
   EXPECT_EQ(status, 0);
   EXPECT_EQ(read_bytes(dir.file("q.gif")), read_bytes(dir.file("w.gif")));
   DweaverRun quiet = run_dweaver({"--batch", "--quiet", "w1.png", "q.png", "7"}, dir.path);
   EXPECT_EQ(quiet.status, 0);
   EXPECT_EQ(quiet.err, "");
   quiet = run_dweaver({"--batch", "--quiet", "missing.png", "q.png", "7"}, dir.path);
   EXPECT_EQ(quiet.status, 1);
   EXPECT_EQ(quiet.out, "Error opening file missing.png\n");
   EXPECT_EQ(quiet.err, "dweaver: missing.png: the file cannot be opened: No such file or directory\n");
}
