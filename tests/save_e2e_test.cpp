// Numbered pictures written together through the real binary: the old
// ones are replaced all or none, whatever fails or comes meanwhile, and
// nothing of the write is left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_files.h"

namespace {

const int kFrames = 5;

std::string numbered(const std::string &prefix, int k, const std::string &ext = ".bmp")
{
   return prefix + std::to_string(k) + ext;
}

std::string old_content(int k)
{
   return "old frame " + std::to_string(k);
}

class FramesTogether : public ::testing::Test {
 protected:
   void SetUp() override { make_frames(temp.path); }

   // Depth frames f0.png .. f4.png, each a plane of its own depth (0 to 10,
   // less than the strip width of 13 at 3 columns), and
   // the old outputs o0.bmp .. o4.bmp in `dir`.
   static void make_frames(const std::string &dir)
   {
      for (int k = 0; k < kFrames; k++) {
         ASSERT_EQ(shell("pgmmake 0.0" + std::to_string(k) + " 40 30 | pnmtopng > '" + dir + "/" +
                         numbered("f", k, ".png") + "'"),
                   0);
         write_old(dir, k);
      }
   }

   static void write_old(const std::string &dir, int k)
   {
      FILE *f = fopen((dir + "/" + numbered("o", k)).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(old_content(k).c_str(), f);
      fclose(f);
   }

   Invocation frames_run(const std::string &dir) const
   {
      Invocation inv;
      inv.args = {"--batch", "--frames", "f%d.png", "o%d.bmp", "42", "3"};
      inv.display = false;
      inv.cwd = dir;
      return inv;
   }

   // Which outputs hold their old bytes, and whether the rest hold what a
   // run that nothing disturbs writes.
   void expect_outputs(const std::string &dir, bool replaced, const std::string &label) const
   {
      for (int k = 0; k < kFrames; k++) {
         const std::string got = read_file(dir + "/" + numbered("o", k));
         if (replaced)
            EXPECT_TRUE(got == read_file(reference.file(numbered("o", k))))
                << label << ": frame " << k << " is not the new frame";
         else
            EXPECT_TRUE(got == old_content(k)) << label << ": frame " << k << " was replaced";
      }
      EXPECT_EQ(temporary_files(dir), std::vector<std::string>{}) << label;
   }

   void make_reference()
   {
      make_frames(reference.path);
      const RunResult r = run_binary(frames_run(reference.path));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
   }

   TempDir temp;
   TempDir reference;  // the same run, undisturbed
};

// A rename that fails part way, a frame the system will not let a rename
// replace, or a signal while the frames go in: the names are all replaced
// or none is, where files can be swapped and where they cannot.
TEST_F(FramesTogether, TheOldFramesAreReplacedAllOrNone)
{
   make_reference();
   const bool root = geteuid() == 0;
   const struct {
      const char *what;
      std::string fault;      // CALL_FAULT
      bool appendOnly;        // o3.bmp made append-only (as root)
      int signal;             // the run ends by it, every frame replaced
      std::string out, err;   // otherwise it says these: a failure, none
                              // replaced, when there is a message
   } cases[] = {
      {"the third rename fails", "rename-fail:3", false, 0, "Error writing file o2.bmp\n",
       "dweaver: o2.bmp: the write failed: Input/output error\n"},
      {"the last rename fails", "rename-fail:5", false, 0, "Error writing file o4.bmp\n",
       "dweaver: o4.bmp: the write failed: Input/output error\n"},
      {"a rename fails where files cannot be swapped", "noswap,rename-fail:4", false, 0,
       "Error writing file o3.bmp\n", "dweaver: o3.bmp: the write failed: Input/output error\n"},
      {"nothing fails where files cannot be swapped", "noswap", false, 0, "",
       "dweaver: 5 frames read, f0.png to f4.png; f5.png does not exist\n"},
      {"SIGTERM while the frames go in", "rename-term:2", false, SIGTERM, "", ""},
      {"an append-only frame", "", true, 0, "Error writing file o3.bmp\n",
       "dweaver: o3.bmp: the write failed: Operation not permitted\n"},
   };
   for (const auto &c : cases) {
      for (int k = 0; k < kFrames; k++)
         write_old(temp.path, k);
      const std::string o3 = temp.file("o3.bmp");
      if (c.appendOnly && (!root || shell("chattr +a '" + o3 + "' 2>/dev/null") != 0)) {
         std::cout << "skipped: " << c.what << " (needs root and chattr)\n";
         continue;
      }
      Invocation inv = frames_run(temp.path);
      if (!c.fault.empty()) {
         inv.env = preloading(CALL_FAULTS);
         inv.env.push_back("CALL_FAULT=" + c.fault);
      }
      const RunResult r = run_binary(inv);
      if (c.appendOnly)
         shell("chattr -a '" + o3 + "'");
      if (c.signal) {
         EXPECT_FALSE(r.exited) << c.what << ": status " << r.status << " " << r.out << r.err;
         EXPECT_EQ(r.signal, c.signal) << c.what;
      } else {
         EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << c.what;
         EXPECT_EQ(r.out, c.out) << c.what;
         EXPECT_EQ(r.err, c.err) << c.what;
      }
      expect_outputs(temp.path, c.signal != 0 || c.out.empty(), c.what);
   }
}

// In a sticky shared folder (as /tmp) a rename may not replace another
// user's file, though that file may be written: the run is refused before
// any frame is replaced. Needs root, to own the files as two other users.
TEST_F(FramesTogether, AnotherUsersFrameInAStickyFolderIsRefusedBeforeAnyIsReplaced)
{
   if (geteuid() != 0 || !have_commands("setpriv"))
      GTEST_SKIP() << "needs root and setpriv";
   const std::string shared = temp.file("shared");
   ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
   ASSERT_EQ(chmod(temp.path.c_str(), 0755), 0);
   ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
   make_frames(shared);
   const uid_t user = 65534, other = 65533;
   for (int k = 0; k < kFrames; k++) {
      const std::string o = shared + "/" + numbered("o", k);
      ASSERT_EQ(chown(o.c_str(), k == 2 ? other : user, k == 2 ? other : user), 0);
      ASSERT_EQ(chmod(o.c_str(), 0666), 0);
   }
   Invocation inv = frames_run(shared);
   inv.through = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
   const RunResult r = run_binary(inv);
   EXPECT_EQ(r.status, 1) << r.out << r.err;
   EXPECT_EQ(r.out, "Error writing file o2.bmp\n");
   EXPECT_EQ(r.err, "dweaver: o2.bmp: the write failed: Operation not permitted\n");
   expect_outputs(shared, false, "sticky folder");
}

// An output this user may not write is refused before anything is read (the
// depth pictures named are not there at all): a folder it may not write in,
// for one picture or for numbered ones, and a file it may not replace.
TEST_F(FramesTogether, AnOutputThatCannotBeWrittenIsRefusedFirst)
{
   if (geteuid() != 0 || !have_commands("setpriv"))
      GTEST_SKIP() << "needs root and setpriv";
   ASSERT_EQ(chmod(temp.path.c_str(), 0777), 0);
   ASSERT_EQ(shell("cd '" + temp.path + "' && mkdir -m 755 closed && : > kept.png && chmod 444 kept.png"), 0);
   const struct {
      std::vector<std::string> args;
      std::string out, err;
   } cases[] = {
      {{"--batch", "missing.png", "closed/out.png"}, "Error writing file closed/out.png\n",
       "dweaver: closed/out.png: cannot create a file there: Permission denied\n"},
      {{"--batch", "--frames", "missing%d.png", "closed/o%d.bmp"}, "Error writing file closed/o%d.bmp\n",
       "dweaver: closed/o%d.bmp: cannot create a file there: Permission denied\n"},
      {{"--batch", "missing.png", "kept.png"}, "Error writing file kept.png\n",
       "dweaver: kept.png: the write failed: Permission denied\n"},
   };
   for (const auto &c : cases) {
      Invocation inv;
      inv.args = c.args;
      inv.display = false;
      inv.cwd = temp.path;
      inv.through = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      const RunResult r = run_binary(inv);
      EXPECT_EQ(r.status, 1) << c.args[1];
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
   }
}

// A signal that ends the run while the frames are staged removes them and
// their hidden folder, whichever signal it is, and the run ends by it.
TEST_F(FramesTogether, ASignalWhileTheFramesAreStagedLeavesNothingBehind)
{
   for (const int sig : {SIGTERM, SIGUSR1, SIGXCPU, SIGABRT, SIGSEGV}) {
      Invocation inv = frames_run(temp.path);
      // The first frame's write lasts a while, in the hidden folder.
      inv.env = preloading(SLOW_FSYNC);
      inv.env.push_back("SLOW_FSYNC_SECONDS=2");
      inv.signalAtTemporary = sig;
      const RunResult r = run_binary(inv);
      EXPECT_TRUE(r.signalled) << sig << ": no hidden folder was seen";
      EXPECT_FALSE(r.exited) << sig << ": status " << r.status;
      EXPECT_EQ(r.signal, sig);
      expect_outputs(temp.path, false, "signal " + std::to_string(sig));
   }
}

}  // namespace
