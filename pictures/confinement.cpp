#include "pictures/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <loadpng.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pictures/formats.h"
#include "pictures/bitmap_block.h"
#include "process/huge_pages.h"
#include "pictures/guarded_heap.h"
#include "process/library_config.h"
#include "pictures/limits.h"
#include "pictures/memory_source.h"
#include "pictures/reader_walk.h"
#include "pictures/sanitizer.h"
#include "pictures/write_all.h"
#include "process/signals.h"


extern char **environ;

namespace {

const char kMarker[] = "DWEAVER_DECODE";
const int kAnswerFd = 3;
const int kPictureFd = 4;  // the picture file, opened by the loading process
const uint32_t kAnswerMagic = 0x58505744;  // "DWPX"
const uint32_t kStoppedMagic = 0x53505744;  // "DWPS"
const uint32_t kLimitMagic = 0x4c505744;  // "DWPL"

// How a decoder process ends.
enum DecoderExit {
   kExitDone = 0,
   kExitDamaged = 2,
   kExitNoMemory = 3,
   kExitNoSandbox = 4,
   kExitStopped = 5,
   kExitTruncated = 6,
   // A reason the decoder gave, as kExitReason + its number.
   kExitReason = 32,
};

// What comes first on the answer pipe; w * h pixel values follow, row by row.
struct AnswerHeader {
   uint32_t magic;
   int32_t w;
   int32_t h;
   uint8_t defined[256];
   uint8_t rgb[256][3];
   uint8_t greyLevels;
};

// What a decoder stopped by its filter sends in place of an answer: the
// system call it was stopped at.
struct StoppedAt {
   uint32_t magic;
   int32_t call;
   uint32_t arch;
};

// What a decoder that could not set one of its limits sends in place of an
// answer: which one, and the errno.
struct LimitNotSet {
   uint32_t magic;
   int32_t resource;
   int32_t err;
};

// The bounds a decoder process runs under for a claimed pixel count.
struct DecodeLimits {
   long long cpuSeconds;
   long long addressSpaceBytes;
   long long wallSeconds;
};

DecodeLimits decode_limits(long long claimedPixels)
{
   const long long pixels = claimedPixels > 0 ? claimedPixels : 0;
   DecodeLimits limits;
   limits.cpuSeconds = 2 + (pixels >> 24);
   // The library's own bitmap, a true-colour one it converts from, and the
   // copy sent back.
   limits.addressSpaceBytes = (256LL << 20) + 8 * pixels;
   limits.wallSeconds = 10 + 2 * (pixels >> 24);
   return limits;
}

/* ---- the decoder process ---- */

#ifndef DWEAVER_ASAN
// A crash after the reader has run out of data is the file ending early;
// one after a failed allocation is a shortage of memory; any other is the
// file's doing.
void on_fault(int)
{
   _exit(memory_reader_ended_early() ? kExitTruncated : errno == ENOMEM ? kExitNoMemory : kExitDamaged);
}
#endif

bool catch_faults()
{
#ifndef DWEAVER_ASAN
   static char stack[64 * 1024];
   stack_t alt = {};
   alt.ss_sp = stack;
   alt.ss_size = sizeof stack;
   if (sigaltstack(&alt, nullptr) != 0)
      return false;
   struct sigaction sa = {};
   sa.sa_handler = on_fault;
   sa.sa_flags = SA_ONSTACK;
   sigemptyset(&sa.sa_mask);
   return sigaction(SIGSEGV, &sa, nullptr) == 0 && sigaction(SIGBUS, &sa, nullptr) == 0;
#else
   return true;
#endif
}

// A system call the filter does not allow is a fault of this program, not
// of the file: the call is sent back to be named, and the process ends.
void on_stray_call(int, siginfo_t *info, void *)
{
   const StoppedAt stopped = {kStoppedMagic, info->si_syscall, info->si_arch};
   // Written whole or not at all: it is smaller than a pipe's atomic write.
   // Straight to the kernel: a sanitizer's wrappers of write and _exit may
   // make calls of their own, which would meet the filter again here.
   syscall(SYS_write, kAnswerFd, &stopped, sizeof stopped);
   syscall(SYS_exit_group, kExitStopped);
}

bool report_stray_calls()
{
   struct sigaction sa = {};
   sa.sa_sigaction = on_stray_call;
   sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
   sigemptyset(&sa.sa_mask);
   return sigaction(SIGSYS, &sa, nullptr) == 0;
}

// A limit above the hard limit in force (as `ulimit -t 2` sets one) cannot
// be set, so the decoder's are brought down to it. Returns 0 or the errno.
int set_limit(int resource, rlim_t soft, rlim_t hard)
{
   struct rlimit now;
   if (getrlimit(resource, &now) == 0) {
      hard = std::min(hard, now.rlim_max);
      soft = std::min(soft, hard);
   }
   const struct rlimit limit = {soft, hard};
   return setrlimit(resource, &limit) == 0 ? 0 : errno;
}

// `fileBytes`: how much the decoder may write to a file, which it does only
// to the memory file it hands the LBM reader. Reports a limit it could not
// set on the answer pipe.
bool apply_limits(long long claimedPixels, off_t fileBytes)
{
   const DecodeLimits limits = decode_limits(claimedPixels);
   const rlim_t cpu = static_cast<rlim_t>(limits.cpuSeconds);
   const rlim_t written = static_cast<rlim_t>(fileBytes);
   struct Limit {
      int resource;
      rlim_t soft, hard;
   };
   std::vector<Limit> wanted = {{RLIMIT_CPU, cpu, cpu + 1}, {RLIMIT_CORE, 0, 0}, {RLIMIT_FSIZE, written, written}};
#ifndef DWEAVER_ASAN
   // The sanitizer reserves terabytes of address space up front.
   const rlim_t bytes = static_cast<rlim_t>(limits.addressSpaceBytes);
   wanted.push_back({RLIMIT_AS, bytes, bytes});
#endif
   for (const Limit &l : wanted)
      if (const int err = set_limit(l.resource, l.soft, l.hard)) {
         const LimitNotSet report = {kLimitMagic, l.resource, err};
         write_all(kAnswerFd, &report, sizeof report);
         return false;
      }
   return true;
}

// Where the kernel has Landlock, no file on any file system can be opened:
// the LBM reader, which takes only a file name, must be allowed to open
// files, and the one it opens is a memory file, which belongs to no file
// system Landlock rules over. Without Landlock the filter's read-only
// opening is the bound.
void open_no_file()
{
   const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0,
                            LANDLOCK_CREATE_RULESET_VERSION);
   if (abi < 1)
      return;
   struct landlock_ruleset_attr ruleset = {};
   ruleset.handled_access_fs =
       LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
       LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
       LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
       LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
       LANDLOCK_ACCESS_FS_MAKE_SYM;
   const int fd = static_cast<int>(
       syscall(__NR_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
   if (fd < 0)
      return;
   syscall(__NR_landlock_restrict_self, fd, 0);
   close(fd);
}

// Only what decoding and returning the answer needs: the picture is in
// memory already; memory that is never executable, writes to the answer pipe
// and to standard error (which is /dev/null; libpng warns there). For the
// one reader that takes only a file name: making a memory file, writing to
// it, and opening files for reading. Files above the picture's number can
// then be only those opened for reading and memory files. The C library's
// qsort, which the library's palette generation calls when it brings a
// true-colour picture down to 256 colours, asks sysinfo for the memory size
// once its array is large. Any other call traps.
bool confine(bool byName)
{
   if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
      return false;
   if (byName)
      open_no_file();
   scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_TRAP);
   if (!ctx)
      return false;
   const scmp_datum_t notReadOnly = O_ACCMODE | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);
   const int plain[] = {
      SCMP_SYS(read),       SCMP_SYS(pread64), SCMP_SYS(readv),   SCMP_SYS(lseek),
      SCMP_SYS(fstat),      SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(munmap),
      SCMP_SYS(mremap),     SCMP_SYS(brk),     SCMP_SYS(madvise), SCMP_SYS(close),
      SCMP_SYS(exit),       SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(futex),
      SCMP_SYS(getrandom),  SCMP_SYS(sigaltstack), SCMP_SYS(sysinfo),
   };
   int rc = 0;
   for (int call : plain)
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
#ifdef DWEAVER_ASAN
   // In the sanitizer build a crash inside the library is the sanitizer's
   // to report, and its report makes calls of its own: they are let through
   // there, so that the crash ends as the crash it is.
   for (int call : {SCMP_SYS(ioctl), SCMP_SYS(getpid)})
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
#endif
   if (byName) {
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                             SCMP_A1(SCMP_CMP_MASKED_EQ, notReadOnly, 0));
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, notReadOnly, 0));
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(memfd_create), 1,
                             SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(MFD_CLOEXEC)));
      rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                             SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(kPictureFd), 0));
   }
   rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
   rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
   rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                          SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(kAnswerFd), 0));
   rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                          SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(2), 0));
   if (rc == 0)
      rc = seccomp_load(ctx);
   seccomp_release(ctx);
   return rc == 0;
}

// A palette as an argument: two hexadecimal digits for each component.
std::string palette_text(const RGB *palette)
{
   static const char kDigits[] = "0123456789abcdef";
   std::string text;
   for (int i = 0; i < 256; i++)
      for (unsigned char c : {palette[i].r, palette[i].g, palette[i].b}) {
         text += kDigits[c >> 4];
         text += kDigits[c & 15];
      }
   return text;
}

bool parse_palette(const char *text, RGB *palette)
{
   if (strlen(text) != 256 * 6)
      return false;
   const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
   for (int i = 0; i < 256; i++) {
      unsigned char c[3];
      for (int k = 0; k < 3; k++, text += 2)
         c[k] = static_cast<unsigned char>(digit(text[0]) << 4 | digit(text[1]));
      palette[i].r = c[0];
      palette[i].g = c[1];
      palette[i].b = c[2];
      palette[i].filler = 0;
   }
   return true;
}

int decoder_main(int argc, char **argv)
{
   PALETTE start;
   if (argc != 5 || !parse_palette(argv[4], start))
      return kExitNoSandbox;
   const std::string ext = file_extension(argv[1]);
   const PictureRole role = strcmp(argv[2], "depth") == 0 ? PictureRole::Depth : PictureRole::Repeat;
   const long long claimedPixels = atoll(argv[3]);

   closefrom(kPictureFd + 1);
   use_no_library_config();
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return kExitNoSandbox;
   register_png_file_type();
   set_color_depth(8);
   struct stat st;
   if (fstat(kPictureFd, &st) != 0)
      return kExitNoSandbox;
   const PictureFormat *format = find_format(ext);
   const bool byName = format && format->readByName;
   // The filter goes in before the guarded heap starts, so that the many
   // small blocks libseccomp takes while it builds the filter cost no
   // mapping each.
   if (!apply_limits(claimedPixels, byName ? st.st_size + kLbmRewriteGrowth : 0) || !catch_faults() ||
       !report_stray_calls() || !confine(byName) || !start_guarded_heap())
      return kExitNoSandbox;
   // The file comes from the descriptor the loading process checked, read
   // whole.
   PictureFile file;
   try {
      if (!read_picture_file(kPictureFd, ext, &file))
         return kExitDamaged;
   } catch (const std::bad_alloc &) {
      return kExitNoMemory;
   }
   close(kPictureFd);

   // From here on the file is in charge of what happens.
   DecodedPicture *picture = new (std::nothrow) DecodedPicture;
   if (!picture)
      return kExitNoMemory;
   Reason reason = Reason::None;
   if (!decode_picture_from(file, role, start, picture, &reason))
      return kExitReason + static_cast<int>(reason);

   AnswerHeader header = {};
   header.magic = kAnswerMagic;
   header.w = picture->w;
   header.h = picture->h;
   header.greyLevels = picture->greyLevels;
   for (int i = 0; i < 256; i++) {
      header.defined[i] = picture->defined[i];
      header.rgb[i][0] = picture->palette[i].r;
      header.rgb[i][1] = picture->palette[i].g;
      header.rgb[i][2] = picture->palette[i].b;
   }
   if (write_all(kAnswerFd, &header, sizeof header) != 0 ||
       write_all(kAnswerFd, picture->pixels.data(), picture->pixels.size()) != 0)
      return kExitDamaged;
   return kExitDone;
}

/* ---- the loading process ---- */

long long now_ms()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

enum class ReadResult { Done, Ended, TimedOut };

// Reads exactly `size` bytes, waiting no later than `deadline`.
ReadResult read_exactly(int fd, void *data, size_t size, long long deadline)
{
   char *p = static_cast<char *>(data);
   while (size > 0) {
      const long long left = deadline - now_ms();
      if (left <= 0)
         return ReadResult::TimedOut;
      struct pollfd pfd = {fd, POLLIN, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR)
         return ReadResult::Ended;
      if (ready <= 0)
         continue;
      const ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return ReadResult::Ended;
      p += n;
      size -= static_cast<size_t>(n);
   }
   return ReadResult::Done;
}

// Waits for the decoder to end until `deadline`, then kills it. Returns the
// wait status, and whether it had to be killed.
int reap(pid_t pid, long long deadline, bool *killed)
{
   int status = 0;
   for (;;) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR))
         return status;
      if (now_ms() >= deadline)
         break;
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
   }
   kill(pid, SIGKILL);
   *killed = true;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
   return status;
}

// The environment passed on, with the decoder marker set to `marker`.
std::vector<std::string> decoder_environment(const std::string &marker)
{
   std::vector<std::string> env;
   const size_t markerLength = strlen(kMarker);
   for (char **e = environ; *e; e++)
      if (strncmp(*e, kMarker, markerLength) != 0 || (*e)[markerLength] != '=')
         env.push_back(*e);
   env.push_back(std::string(kMarker) + "=" + marker);
   return env;
}

// What the marker names: the loading process and the two descriptors it
// hands over, so that a marker alone, as a user's environment may hold one,
// starts no decoder.
struct DecoderMarker {
   long long parent = 0;
   unsigned long long answerPipe = 0;  // the answer pipe's inode
   unsigned long long pictureDev = 0;
   unsigned long long pictureIno = 0;
};

std::string marker_text(const DecoderMarker &m)
{
   return std::to_string(m.parent) + ":" + std::to_string(m.answerPipe) + ":" +
          std::to_string(m.pictureDev) + ":" + std::to_string(m.pictureIno);
}

bool parse_marker(const char *text, DecoderMarker *m)
{
   char end = 0;
   return sscanf(text, "%lld:%llu:%llu:%llu%c", &m->parent, &m->answerPipe, &m->pictureDev,
                 &m->pictureIno, &end) == 4 &&
          m->parent > 0;
}

// Whether this process holds the descriptors `m` names, as a decoder the
// loading process started does.
bool holds_marked_descriptors(const DecoderMarker &m)
{
   struct stat answer, picture;
   return fstat(kAnswerFd, &answer) == 0 && S_ISFIFO(answer.st_mode) &&
          answer.st_ino == m.answerPipe && fstat(kPictureFd, &picture) == 0 &&
          picture.st_dev == m.pictureDev && picture.st_ino == m.pictureIno;
}

// `pictureFd` and `answerFd` are above both numbers they move to.
pid_t start_decoder(const std::string &path, int pictureFd, PictureRole role,
                    long long claimedPixels, const RGB *palette, int answerFd, std::string *detail)
{
   DecoderMarker marker;
   marker.parent = getpid();
   struct stat answer, picture;
   if (fstat(answerFd, &answer) != 0 || fstat(pictureFd, &picture) != 0) {
      *detail = strerror(errno);
      return -1;
   }
   marker.answerPipe = answer.st_ino;
   marker.pictureDev = picture.st_dev;
   marker.pictureIno = picture.st_ino;

   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_adddup2(&actions, answerFd, kAnswerFd);
   posix_spawn_file_actions_adddup2(&actions, pictureFd, kPictureFd);

   posix_spawnattr_t attr;
   posix_spawnattr_init(&attr);
   // Every signal starts at its default, except that an ending signal the
   // program ignores (under nohup, or in a background job) is ignored by
   // the decoder too: a hang-up sent to the whole group must not end the
   // reading and pass for a damaged file.
   sigset_t none;
   sigemptyset(&none);
   const sigset_t defaults = child_default_signals();
   posix_spawnattr_setsigmask(&attr, &none);
   posix_spawnattr_setsigdefault(&attr, &defaults);
   posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

   const std::string pixels = std::to_string(claimedPixels);
   const std::string start = palette_text(palette);
   std::vector<std::string> env = decoder_environment(marker_text(marker));
   std::vector<char *> envp;
   for (std::string &e : env)
      envp.push_back(&e[0]);
   envp.push_back(nullptr);
   char name[] = "dweaver-decoder";
   char *argv[] = {name, const_cast<char *>(path.c_str()),
                   const_cast<char *>(role == PictureRole::Depth ? "depth" : "repeat"),
                   const_cast<char *>(pixels.c_str()), const_cast<char *>(start.c_str()), nullptr};

   pid_t pid = -1;
   const int err = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, envp.data());
   posix_spawn_file_actions_destroy(&actions);
   posix_spawnattr_destroy(&attr);
   if (err != 0) {
      *detail = strerror(err);
      return -1;
   }
   return pid;
}

// The name of the system call a decoder was stopped at, from what it sent.
std::string stray_call_name(const StoppedAt &stopped)
{
   char *name = seccomp_syscall_resolve_num_arch(stopped.arch, stopped.call);
   const std::string text = name ? name : "number " + std::to_string(stopped.call);
   free(name);
   return text;
}

// What a decoder that could not set a limit said, for the reason.
std::string limit_not_set(const LimitNotSet &report)
{
   const char *what = report.resource == RLIMIT_CPU     ? "CPU time"
                      : report.resource == RLIMIT_AS    ? "address space"
                      : report.resource == RLIMIT_FSIZE ? "file size"
                                                        : "core file size";
   return std::string("its ") + what + " could not be limited: " + strerror(report.err);
}

// The reason for a decoder that ended without a complete answer; `stopped`
// is what it sent if its filter stopped it.
Reason failure_reason(int status, bool killed, const StoppedAt *stopped, std::string *detail)
{
   if (killed)
      return Reason::TooLong;
   if (WIFEXITED(status) && WEXITSTATUS(status) == kExitStopped && stopped) {
      *detail = stray_call_name(*stopped);
      return Reason::Confined;
   }
   if ((WIFEXITED(status) && WEXITSTATUS(status) == kExitStopped) ||
       (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS))
      return Reason::Confined;
   if (WIFSIGNALED(status))
      return WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL ? Reason::TooLong : Reason::Damaged;
   if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoMemory)
      return Reason::Memory;
   if (WIFEXITED(status) && WEXITSTATUS(status) == kExitTruncated)
      return Reason::EndsEarly;
   if (WIFEXITED(status) && WEXITSTATUS(status) > kExitReason &&
       WEXITSTATUS(status) <= kExitReason + static_cast<int>(Reason::CannotCreate))
      return static_cast<Reason>(WEXITSTATUS(status) - kExitReason);
   if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoSandbox)
      return Reason::ReaderNotStarted;
   return Reason::Damaged;
}

}  // namespace


int run_decoder_if_requested(int argc, char **argv)
{
   const char *text = getenv(kMarker);
   if (!text)
      return -1;
   DecoderMarker marker;
   if (argc < 1 || strcmp(argv[0], "dweaver-decoder") != 0 || !parse_marker(text, &marker) ||
       !holds_marked_descriptors(marker)) {
      // Not started by a loading process: a normal run, which passes no
      // such marker on.
      unsetenv(kMarker);
      return -1;
   }
   // Ends with the loading process, which alone reads the answer. The
   // parent may have gone before the request took hold.
   if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != marker.parent)
      _exit(kExitNoSandbox);
   // Never returns into main: the exit handlers would do what the confined
   // process may not.
   _exit(decoder_main(argc, argv));
}

BITMAP *decode_in_sandbox(const std::string &path, int fd, PictureRole role, long long claimedPixels,
                          const RGB *start, DecodedPicture *entries, Reason *reason,
                          std::string *detail)
{
   detail->clear();
   int fds[2];
   if (pipe2(fds, O_CLOEXEC) != 0) {
      *reason = Reason::ReaderNotStarted;
      *detail = strerror(errno);
      return nullptr;
   }
   // Fewer, larger reads of the pixels; the default size serves as well.
   fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
   // Above the numbers they move to, so that moving them there clears
   // close-on-exec and neither lands on the other.
   const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, kPictureFd + 1);
   const int pictureFd = fcntl(fd, F_DUPFD_CLOEXEC, kPictureFd + 1);
   close(fds[1]);
   if (writeEnd < 0 || pictureFd < 0) {
      const int err = errno;
      close(fds[0]);
      if (writeEnd >= 0)
         close(writeEnd);
      if (pictureFd >= 0)
         close(pictureFd);
      *reason = Reason::ReaderNotStarted;
      *detail = strerror(err);
      return nullptr;
   }
   const pid_t pid = start_decoder(path, pictureFd, role, claimedPixels, start, writeEnd, detail);
   close(writeEnd);
   close(pictureFd);
   if (pid < 0) {
      close(fds[0]);
      *reason = Reason::ReaderNotStarted;
      return nullptr;
   }

   const long long deadline = now_ms() + decode_limits(claimedPixels).wallSeconds * 1000;
   BITMAP *picture = nullptr;
   bool complete = false, noMemoryHere = false;
   AnswerHeader header = {};
   StoppedAt stopped = {};
   bool wasStopped = false;
   std::string notStarted;
   // The first four bytes tell an answer from a decoder's report.
   ReadResult r = read_exactly(fds[0], &header.magic, sizeof header.magic, deadline);
   if (r == ReadResult::Done && header.magic == kStoppedMagic) {
      static_assert(offsetof(StoppedAt, call) == sizeof stopped.magic, "the magic comes first");
      stopped.magic = header.magic;
      r = read_exactly(fds[0], &stopped.call, sizeof stopped - sizeof stopped.magic, deadline);
      wasStopped = r == ReadResult::Done;
   } else if (r == ReadResult::Done && header.magic == kLimitMagic) {
      LimitNotSet report = {};
      static_assert(offsetof(LimitNotSet, resource) == sizeof report.magic, "the magic comes first");
      r = read_exactly(fds[0], &report.resource, sizeof report - sizeof report.magic, deadline);
      if (r == ReadResult::Done)
         notStarted = limit_not_set(report);
   } else if (r == ReadResult::Done && header.magic == kAnswerMagic) {
      static_assert(offsetof(AnswerHeader, w) == sizeof header.magic, "the magic comes first");
      r = read_exactly(fds[0], &header.w, sizeof header - sizeof header.magic, deadline);
   }
   if (r == ReadResult::Done && header.magic == kAnswerMagic && header.w > 0 && header.h > 0 &&
       header.w <= kMaxPictureSide && header.h <= kMaxPictureSide) {
      picture = create_bitmap_ex(8, header.w, header.h);
      if (picture)
         prefer_huge_pages(picture->dat, static_cast<size_t>(header.w) * header.h);
      if (!picture) {
         noMemoryHere = true;
      } else {
         if (unsigned char *block = bitmap_block(picture))
            r = read_exactly(fds[0], block, static_cast<size_t>(header.w) * header.h, deadline);
         else
            for (int y = 0; y < header.h && r == ReadResult::Done; y++)
               r = read_exactly(fds[0], picture->line[y], static_cast<size_t>(header.w), deadline);
         char extra;
         complete = r == ReadResult::Done &&
                    read_exactly(fds[0], &extra, 1, deadline) == ReadResult::Ended;
      }
   }
   const bool timedOut = r == ReadResult::TimedOut;
   close(fds[0]);

   bool killed = false;
   const int status = reap(pid, timedOut ? 0 : deadline, &killed);
   const bool succeeded = !killed && WIFEXITED(status) && WEXITSTATUS(status) == kExitDone;
   if (complete && succeeded) {
      entries->w = header.w;
      entries->h = header.h;
      entries->greyLevels = header.greyLevels;
      for (int i = 0; i < 256; i++) {
         entries->defined[i] = header.defined[i];
         entries->palette[i] = RGB{static_cast<unsigned char>(header.rgb[i][0] & 63),
                                   static_cast<unsigned char>(header.rgb[i][1] & 63),
                                   static_cast<unsigned char>(header.rgb[i][2] & 63), 0};
      }
      return picture;
   }
   if (picture)
      destroy_bitmap(picture);
   *reason = noMemoryHere ? Reason::Memory
                          : failure_reason(status, killed || timedOut, wasStopped ? &stopped : nullptr,
                                           detail);
   if (*reason == Reason::ReaderNotStarted)
      *detail = notStarted;
   return nullptr;
}
