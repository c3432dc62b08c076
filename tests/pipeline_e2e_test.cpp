// The real binary in a pipeline: "-" as its depth picture, its pattern or
// its output, the formats netpbm and its users hand around, the messages
// kept off a standard output that carries the picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_files.h"

namespace {

const std::string kBinary = DWEAVER_BINARY;

class Pipeline : public ::testing::Test {
 protected:
   void SetUp() override
   {
      if (!have_commands("pgmramp pamdepth pnmtopng pngtopnm pnmfile ppmtobmp ppmtopcx ppmtotga ppmtoilbm convert"))
         GTEST_SKIP() << "netpbm or ImageMagick is missing";
      dir = temp.path;
      // A depth map of the full range, a colour tile and a cut picture.
      ASSERT_EQ(in_dir("pgmramp -ellipse 90 60 | pnmtopng > depth.png"), 0);
      ASSERT_EQ(in_dir("ppmpat -gingham3 12 9 > tile.ppm"), 0);
      ASSERT_EQ(in_dir("pngtopnm depth.png | head -c 3000 > cut.pgm"), 0);
   }

   int in_dir(const std::string &command) const { return shell("cd '" + dir + "' && " + command); }

   // A batch run in the test's folder, standard input from `input` ("" for
   // /dev/null).
   RunResult batch(std::vector<std::string> args, const std::string &input = "") const
   {
      Invocation inv;
      inv.args = std::move(args);
      inv.args.insert(inv.args.begin(), "--batch");
      inv.display = false;
      inv.cwd = dir;
      inv.stdinFile = input.empty() ? "" : dir + "/" + input;
      return run_binary(inv);
   }

   TempDir temp;
   std::string dir;
};

}  // namespace

// The pipeline, for every format written: the bytes on standard
// output are those the same run writes to a file.
TEST_F(Pipeline, StandardInputToStandardOutputGivesTheFilesBytes)
{
   const std::string dweaver = "'" + kBinary + "' --batch --linked";
   EXPECT_EQ(capture("cd '" + dir + "' && pngtopnm depth.png | " + dweaver +
                     " - - 42 --format png 2>/dev/null | pngtopnm | pnmfile"),
             "stdin:\tPPM raw, 90 by 60  maxval 255\n");
   for (const char *format : {"bmp", "pcx", "tga", "png", "pgm", "ppm", "pam", "pnm"}) {
      SCOPED_TRACE(format);
      const std::string file = std::string("out.") + format, piped = std::string("piped.") + format;
      ASSERT_EQ(in_dir(dweaver + " depth.png " + file + " 42 2>/dev/null"), 0);
      ASSERT_EQ(in_dir("pngtopnm depth.png | " + dweaver + " - - 42 --format " + format + " > " + piped), 0);
      const std::string bytes = read_file(dir + "/" + file);
      EXPECT_FALSE(bytes.empty());
      EXPECT_TRUE(read_file(dir + "/" + piped) == bytes);
   }
   // A pattern on standard input, and --format over a name's extension.
   ASSERT_EQ(in_dir(dweaver + " depth.png pattern.bmp --pattern tile.ppm"), 0);
   ASSERT_EQ(in_dir(dweaver + " depth.png - --pattern - --format bmp < tile.ppm > piped.bmp"), 0);
   ASSERT_EQ(in_dir(dweaver + " depth.png named.png --pattern - --format bmp < tile.ppm"), 0);
   EXPECT_TRUE(read_file(dir + "/piped.bmp") == read_file(dir + "/pattern.bmp"));
   EXPECT_TRUE(read_file(dir + "/named.png") == read_file(dir + "/pattern.bmp"));
}

// Whatever the file's format, standard input is read as the file is, in
// either role; what is no picture, or an empty input, is refused as a file
// of it would be, "standard input" named.
TEST_F(Pipeline, StandardInputIsReadAsItsFileIs)
{
   ASSERT_EQ(in_dir("{ pngtopnm depth.png > d.pgm && pamdepth 65535 d.pgm > d16.pgm && "
                    "pgmtoppm white d.pgm > d.ppm && pamtopam < tile.ppm > tile.pam && "
                    "pnmtoplainpnm d.pgm > plain.pgm && pgmtopbm -threshold d.pgm > d.pbm && "
                    "ppmtobmp -bpp 8 d.ppm > d.bmp && ppmtopcx -8bit d.ppm > d.pcx && "
                    "ppmtotga -mono d.pgm > d.tga && ppmtotga -rgb tile.ppm > tile.tga && "
                    "ppmtoilbm tile.ppm > tile.lbm && pnmtopng tile.ppm > tile.png && "
                    "ppmtobmp -bpp 24 tile.ppm > tile.bmp && ppmtopcx -24bit tile.ppm > tile.pcx && "
                    "pnmtojpeg tile.ppm > tile.jpg; }"
                    " 2>/dev/null"),
             0);
   for (const char *file : {"depth.png", "d.pgm", "d16.pgm", "d.ppm", "plain.pgm", "d.pbm", "d.bmp", "d.pcx",
                            "d.tga", "tile.ppm", "tile.pam", "tile.tga", "tile.lbm", "tile.png", "tile.bmp",
                            "tile.pcx", "tile.jpg"}) {
      SCOPED_TRACE(file);
      const RunResult named = batch({file, "named.bmp", "7"});
      const RunResult piped = batch({"-", "piped.bmp", "7"}, file);
      ASSERT_EQ(named.status, 0) << named.err;
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_TRUE(read_file(dir + "/piped.bmp") == read_file(dir + "/named.bmp"));
      batch({"--pattern", file, "depth.png", "named.bmp"});
      const RunResult pattern = batch({"--pattern", "-", "depth.png", "piped.bmp"}, file);
      EXPECT_EQ(pattern.status, 0) << pattern.err;
      EXPECT_TRUE(read_file(dir + "/piped.bmp") == read_file(dir + "/named.bmp"));
   }

   ASSERT_EQ(in_dir("printf 'depth\\n' > text.txt && convert depth.png d.gif && "
                    ": > empty"),
             0);
   const std::string unsupported = "dweaver: standard input: the picture's format is not supported (use .bmp, "
                                   ".lbm, .pcx, .tga, .png, .jpg, .jpeg, .pbm, .pgm, .ppm, .pam or .pnm)\n";
   const struct {
      const char *input;
      std::string err;
   } refused[] = {
      {"text.txt", unsupported},
      {"d.gif", unsupported},
      {"empty", "dweaver: standard input: the picture's data ends early\n"},
      {"cut.pgm", "dweaver: standard input: the picture's data ends early\n"},
   };
   for (const auto &c : refused) {
      const RunResult r = batch({"-", "out.bmp"}, c.input);
      EXPECT_EQ(r.status, 1) << c.input;
      EXPECT_EQ(r.out, "Error opening file standard input\n") << c.input;
      EXPECT_EQ(r.err, c.err) << c.input;
      EXPECT_FALSE(file_exists(dir + "/out.bmp")) << c.input;
   }
}

// Each frame reloads the pattern; from standard input it is the same
// picture every time.
TEST_F(Pipeline, APatternOnStandardInputServesEveryFrame)
{
   ASSERT_EQ(in_dir("for k in 0 1 2; do pgmramp -ellipse 40 30 | pamdepth $((5 + k)) | pamdepth 255 > f$k.pgm; "
                    "done"),
             0);
   ASSERT_EQ(batch({"--frames", "--pattern", "tile.ppm", "f%d.pgm", "named.gif"}).status, 0);
   const RunResult piped = batch({"--frames", "--pattern", "-", "f%d.pgm", "-"}, "tile.ppm");
   EXPECT_EQ(piped.status, 0) << piped.err;
   EXPECT_TRUE(piped.out == read_file(dir + "/named.gif"));
}

// With the picture on standard output, every failure says its message on
// standard error and sends nothing: the reader of the pipe sees an empty
// picture, the terminal the reason.
TEST_F(Pipeline, AFailedRunSendsNothingAndSaysWhyOnStandardError)
{
   const std::string usage = "\nSyntax: dweaver <Image> (Out File) (Repeated Image) (Columns) (Rows)\n";
   const struct {
      std::vector<std::string> args;
      std::string input;  // standard input, a file of the test's folder
      int status;
      std::string err;    // how standard error begins
      bool display = false;
      std::vector<std::string> env = {};
   } cases[] = {
      {{"--batch", "--bogus", "depth.png", "-"}, "", 1, "Error: unknown option --bogus\n" + usage},
      {{"--batch", "depth.png", "-", "1", "2", "3", "4"}, "", 0, usage},
      {{"--batch", "--depth", "300", "depth.png", "-"}, "", 1, "Error: --depth needs a whole number from 0 to 255"},
      {{"--batch", "depth.png", "-", "1", "0"}, "", 1, "Error: (Columns) and (Rows) must be 1 or more\n"},
      {{"--batch", "--linked", "depth.png", "-", "1", "500"}, "", 1, "Error: with --linked, (Columns)"},
      {{"--batch", "missing.png", "-"}, "", 1,
       "Error opening file missing.png\ndweaver: missing.png: the file cannot be opened"},
      {{"--batch", "cut.pgm", "-"}, "", 1,
       "Error opening file cut.pgm\ndweaver: cut.pgm: the picture's data ends early\n"},
      {{"--batch", "depth.png", "-", "missing.ppm"}, "", 1, "Error opening file missing.ppm\n"},
      {{"--batch", "-", "-"}, "cut.pgm", 1,
       "Error opening file standard input\ndweaver: standard input: the picture's data ends early\n"},
      {{"--batch", "--pattern", "-", "-", "-"}, "tile.ppm", 1,
       "Error: <Image> and --pattern cannot both be read from standard input (-): it holds one picture\n"},
      {{"--batch", "depth.png", "-", "--format", "lbm"}, "", 1,
       "Error writing file standard output\ndweaver: standard output: pictures can only be written as "},
      {{"--batch", "depth.png", "-", "--format", "gif"}, "", 1,
       "Error writing file standard output\ndweaver: standard output: pictures can only be written as .bmp, .pcx, "
       ".tga, .png, .pgm, .ppm, .pam or .pnm; use --frames to write an animation\n"},
      {{"--batch", "--frames", "depth.png", "-"}, "", 1, "Error opening file depth.png\n"},
      {{"--batch", "--frames", "f%d.png", "-", "--format", "png"}, "", 1,
       "Error: an animation is written as a .gif, or as numbered pictures (out-%03d.png)\n"},
      {{"depth.png", "-"}, "", 1, "***Error: VESA not detected!\ndweaver: no X display could be opened"},
      {{"depth.png", "-"}, "", 1, "***Error: VESA not detected!\ndweaver: the display could not be set", true,
       {"ALLEGRO=cfg"}},
      {{"missing.png", "-"}, "", 1, "Error opening file missing.png\n", true},
      {{"depth.png", "-"}, "", 1, "Error: not enough memory for a 97 x 60 picture\n", true,
       preloading(NO_SUB_BITMAP)},
   };
   ASSERT_EQ(in_dir("mkdir -p cfg && printf '[graphics]\\ngfx_card = DGA2\\n' > cfg/allegro.cfg"), 0);
   for (const auto &c : cases) {
      std::string label;
      for (const std::string &a : c.args)
         label += a + " ";
      Invocation inv;
      inv.args = c.args;
      inv.display = c.display;
      inv.env = c.env;
      inv.cwd = dir;
      inv.stdinFile = c.input.empty() ? "" : dir + "/" + c.input;
      inv.waitWindow = true;
      const RunResult r = run_binary(inv);
      EXPECT_TRUE(r.exited) << label;
      EXPECT_EQ(r.status, c.status) << label << r.err;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << label << "\n" << r.err;
   }
}

// A reader that has gone fails the write: status 1 and the reason, not an
// end by SIGPIPE; a closed standard output is refused before anything is
// read. The output as the depth picture itself (standard output appending
// to it) is refused as a named one is.
TEST_F(Pipeline, AGoneReaderOrAClosedOutputIsAFailedWrite)
{
   for (const std::vector<std::string> &args :
        std::vector<std::vector<std::string>>{{"--batch", "depth.png", "-", "42"},
                                              {"--batch", "--frames", "depth%d.png", "-", "--format", "gif"}}) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      close(ends[0]);
      if (args[1] == "--frames") {
         ASSERT_EQ(in_dir("cp depth.png depth1.png"), 0);
      }
      Invocation inv;
      inv.args = args;
      inv.display = false;
      inv.cwd = dir;
      inv.stdoutFd = ends[1];
      const RunResult r = run_binary(inv);
      close(ends[1]);
      EXPECT_TRUE(r.exited) << args[1] << ": signal " << r.signal;
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_NE(r.err.find("Error writing file standard output\ndweaver: standard output: the write failed: "
                           "Broken pipe\n"),
                std::string::npos)
          << r.err;
   }
   EXPECT_EQ(capture("cd '" + dir + "' && '" + kBinary + "' --batch depth.png - 2>&1 >&-; echo $?"),
             "Error writing file standard output\ndweaver: standard output: the write failed: Bad file "
             "descriptor\n1\n");
   const std::string depth = read_file(dir + "/depth.png");
   EXPECT_EQ(capture("cd '" + dir + "' && '" + kBinary + "' --batch depth.png - 2>&1 >>depth.png; echo $?"),
             "Error: the output standard output is the depth picture, which it would replace\n1\n");
   EXPECT_TRUE(read_file(dir + "/depth.png") == depth);
}

// On a display the picture goes to standard output once the key is pressed:
// the same bytes as a batch run's. A display lost before then sends nothing.
TEST_F(Pipeline, ADisplayRunSendsThePictureAfterTheKey)
{
   const RunResult batchRun = batch({"--linked", "depth.png", "-", "42", "--format", "ppm"});
   ASSERT_EQ(batchRun.status, 0) << batchRun.err;
   Invocation inv;
   inv.args = {"--linked", "depth.png", "-", "42", "--format", "ppm"};
   inv.cwd = dir;
   inv.waitWindow = true;
   const RunResult shown = run_binary(inv);
   EXPECT_TRUE(shown.waited);
   EXPECT_EQ(shown.status, 0) << shown.err;
   EXPECT_TRUE(shown.out == batchRun.out) << shown.out.size() << " bytes, not " << batchRun.out.size();

   inv.action = UserAction::KillClient;
   const RunResult lost = run_binary(inv);
   EXPECT_EQ(lost.status, 1);
   EXPECT_EQ(lost.out, "");
   EXPECT_NE(lost.err.find("dweaver: the connection to the display was lost\n"), std::string::npos) << lost.err;
}
