// The writer that only ever replaces a file by a complete one, writes FIFOs
// and devices in place and refuses what cannot be written, with the
// library's own bytes.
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

#include "pictures/save.h"
#include "tests/bytes.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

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
