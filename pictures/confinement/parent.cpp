// The loading process's side of decoding: the decoder process started,
// its answer read, the process reaped.
#include "pictures/confinement.h"

#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures/bitmap_block.h"
#include "pictures/confinement/policy.h"
#include "pictures/confinement/protocol.h"
#include "pictures/limits.h"
#include "process/huge_pages.h"
#include "process/signals.h"

extern char **environ;

namespace {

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

// Red, green and blue for each pixel of a 32-bit `picture`, row by row.
ReadResult read_colours(int fd, BITMAP *picture, long long deadline)
{
   std::vector<uint8_t> row(3 * static_cast<size_t>(picture->w));
   for (int y = 0; y < picture->h; y++) {
      const ReadResult r = read_exactly(fd, row.data(), row.size(), deadline);
      if (r != ReadResult::Done)
         return r;
      uint32_t *to = reinterpret_cast<uint32_t *>(picture->line[y]);
      for (int x = 0; x < picture->w; x++)
         to[x] = static_cast<uint32_t>(makecol32(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
   }
   return ReadResult::Done;
}

// Waits for the decoder to end until `deadline`, then kills it: on its
// process descriptor where the kernel gives one, otherwise by short naps.
// Returns the wait status, and whether it had to be killed.
int reap(pid_t pid, int pidfd, long long deadline, bool *killed)
{
   int status = 0;
   for (;;) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR))
         return status;
      const long long left = deadline - now_ms();
      if (left <= 0)
         break;
      if (pidfd >= 0) {
         struct pollfd pfd = {pidfd, POLLIN, 0};
         poll(&pfd, 1, static_cast<int>(std::min(left, 1000LL)));
      } else {
         const struct timespec pause = {0, 1000000};
         nanosleep(&pause, nullptr);
      }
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
   const size_t markerLength = strlen(kDecoderMarker);
   for (char **e = environ; *e; e++)
      if (strncmp(*e, kDecoderMarker, markerLength) != 0 || (*e)[markerLength] != '=')
         env.push_back(*e);
   env.push_back(std::string(kDecoderMarker) + "=" + marker);
   return env;
}

// `pictureFd` and `answerFd` are above both numbers they move to.
pid_t start_decoder(const std::string &path, int pictureFd, PictureRole role, long long claimedPixels,
                    const RGB *palette, int answerFd, std::string *detail)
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
   std::string name = kDecoderName;
   char *argv[] = {&name[0], const_cast<char *>(path.c_str()),
                   const_cast<char *>(role_text(role)),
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

// A reason as a decoder sent it; Reason::Damaged for a number that names
// none (the decoder is the file's to command once it reads it).
Reason received_reason(int32_t number)
{
   const Reason reason = static_cast<Reason>(number);
   switch (reason) {
   case Reason::None:
      break;
   case Reason::Unsupported:
   case Reason::NotWritable:
   case Reason::CannotOpen:
   case Reason::NotBmp:
   case Reason::BmpUnsupported:
   case Reason::BmpOs2v2:
   case Reason::BmpJpeg:
   case Reason::BmpPng:
   case Reason::TgaGrey16:
   case Reason::PcxUnsupported:
   case Reason::IlbmDeep:
   case Reason::IlbmHam:
   case Reason::IlbmDirect:
   case Reason::PamUnsupported:
   case Reason::Damaged:
   case Reason::EndsEarly:
   case Reason::TooLarge:
   case Reason::LargerThanLimit:
   case Reason::Memory:
   case Reason::TooLong:
   case Reason::Confined:
   case Reason::ReaderNotStarted:
   case Reason::WriteFailed:
   case Reason::CannotCreate:
      return reason;
   }
   return Reason::Damaged;
}

// What a failure the decoder sent says: its reason, and the system call
// the confinement stopped or the bound that could not be set.
Reason reason_sent(const Failure &failure, std::string *detail)
{
   const Reason reason = received_reason(failure.reason);
   if (reason == Reason::Confined && failure.call >= 0) {
      char *name = seccomp_syscall_resolve_num_arch(failure.arch, failure.call);
      *detail = name ? name : "number " + std::to_string(failure.call);
      free(name);
   } else if (reason == Reason::ReaderNotStarted && failure.resource >= 0) {
      const char *what = failure.resource == RLIMIT_CPU     ? "CPU time"
                         : failure.resource == RLIMIT_AS    ? "address space"
                         : failure.resource == RLIMIT_FSIZE ? "file size"
                                                            : "core file size";
      *detail = std::string("its ") + what + " could not be limited: " + strerror(failure.err);
   }
   return reason;
}

// Why a decoder that sent no failure ended without a picture: a signal, a
// failure met while it sent the picture, or an exit of its own.
Reason reason_by_its_end(int status)
{
   if (WIFEXITED(status) && WEXITSTATUS(status) >= kLateFailureStatus)
      return received_reason(WEXITSTATUS(status) - kLateFailureStatus);
   if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      if (sig == SIGSYS)
         return Reason::Confined;
      return sig == SIGXCPU || sig == SIGKILL ? Reason::TooLong : Reason::Damaged;
   }
   return Reason::Damaged;
}

}  // namespace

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
   // Not reaped yet, so the number cannot name another process.
   const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

   const long long deadline = now_ms() + decode_limits(claimedPixels).wallSeconds * 1000;
   BITMAP *picture = nullptr;
   bool complete = false, noMemoryHere = false, failed = false;
   AnswerHeader header = {};
   Failure failure;
   // The first four bytes tell a picture from a failure.
   ReadResult r = read_exactly(fds[0], &header.magic, sizeof header.magic, deadline);
   if (r == ReadResult::Done && header.magic == kFailureMagic) {
      static_assert(offsetof(Failure, reason) == sizeof failure.magic, "the magic comes first");
      r = read_exactly(fds[0], &failure.reason, sizeof failure - sizeof failure.magic, deadline);
      failed = r == ReadResult::Done;
   } else if (r == ReadResult::Done && header.magic == kPictureMagic) {
      static_assert(offsetof(AnswerHeader, w) == sizeof header.magic, "the magic comes first");
      r = read_exactly(fds[0], &header.w, sizeof header - sizeof header.magic, deadline);
   }
   const int channels = role == PictureRole::Colour ? 3 : 1;
   if (r == ReadResult::Done && header.magic == kPictureMagic && header.w > 0 && header.h > 0 &&
       header.w <= kMaxPictureSide && header.h <= kMaxPictureSide && header.channels == channels) {
      picture = create_bitmap_ex(channels == 3 ? 32 : 8, header.w, header.h);
      if (picture && channels == 1)
         prefer_huge_pages(picture->dat, static_cast<size_t>(header.w) * header.h);
      if (!picture) {
         noMemoryHere = true;
      } else {
         if (channels == 3)
            r = read_colours(fds[0], picture, deadline);
         else if (unsigned char *block = bitmap_block(picture))
            r = read_exactly(fds[0], block, static_cast<size_t>(header.w) * header.h, deadline);
         else
            for (int y = 0; y < header.h && r == ReadResult::Done; y++)
               r = read_exactly(fds[0], picture->line[y], static_cast<size_t>(header.w), deadline);
         char extra;
         complete = r == ReadResult::Done && read_exactly(fds[0], &extra, 1, deadline) == ReadResult::Ended;
      }
   }
   const bool timedOut = r == ReadResult::TimedOut;
   close(fds[0]);

   bool killed = false;
   const int status = reap(pid, pidfd, timedOut ? 0 : deadline, &killed);
   if (pidfd >= 0)
      close(pidfd);
   if (complete && !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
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
   *reason = noMemoryHere          ? Reason::Memory
             : killed || timedOut  ? Reason::TooLong
             : failed              ? reason_sent(failure, detail)
                                   : reason_by_its_end(status);
   return nullptr;
}
