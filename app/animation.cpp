#include "app/animation.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures/gif_writer.h"
#include "pictures/formats.h"
#include "pictures/load.h"
#include "pictures/save.h"

namespace {

std::nullptr_t fail(AnimationFailure *failure, bool writing, const std::string &path,
                    const std::string &reason)
{
   failure->writing = writing;
   failure->path = path;
   failure->reason = reason;
   return nullptr;
}

bool failed(AnimationFailure *failure, const std::string &path, const std::string &reason)
{
   fail(failure, true, path, reason);
   return false;
}

bool same_colours(const RGB *a, const RGB *b)
{
   for (int i = 0; i < 256; i++)
      if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b)
         return false;
   return true;
}

std::string size_text(int w, int h)
{
   return std::to_string(w) + " x " + std::to_string(h);
}

/* ---- the GIF ---- */

bool write_gif(const AnimationOutput &output, int count, const RGB *palette, int delayMs,
               const FrameMaker &make, AnimationFailure *failure)
{
   bool frameFailed = false;
   const FileWriter write = [&](int fd) -> std::string {
      GifWriter *writer = nullptr;
      std::string reason;
      for (int k = 0; k < count; k++) {
         BITMAP *frame = make(k, failure);
         if (!frame) {
            frameFailed = true;
            break;
         }
         if (!writer) {
            writer = gif_open(fd, frame->w, frame->h, palette, delayMs, &reason);
            if (!writer)
               return reason;
         }
         if (!gif_add_frame(writer, frame))
            break;
      }
      if (!writer)
         return frameFailed ? "a frame could not be made" : "the animation has no frames";
      const bool closed = gif_close(writer, &reason);
      if (frameFailed)
         return "a frame could not be made";
      return closed ? "" : reason;
   };
   std::string reason;
   if (save_file(output.path, write, &reason))
      return true;
   if (!frameFailed)
      fail(failure, true, output.path, reason);
   return false;
}

/* ---- numbered pictures ---- */

// While the pictures wait in their hidden directory, a signal that ends the
// run removes them first, then ends it as it would have. save_picture's own
// handler, installed over this one while it writes, hands the signal on.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction previousActions[kEndingCount];
bool caught[kEndingCount];
const char *const *volatile stagedNames = nullptr;
volatile size_t stagedCount = 0;
const char *volatile stagingDir = nullptr;

void remove_staging_and_end(int sig)
{
   const char *const *names = stagedNames;
   for (size_t i = 0; names && i < stagedCount; i++)
      unlink(names[i]);
   if (const char *dir = stagingDir)
      rmdir(dir);
   for (size_t i = 0; i < kEndingCount; i++)
      if (kEndingSignals[i] == sig)
         sigaction(sig, &previousActions[i], nullptr);
   raise(sig);
}

sigset_t ending_signals()
{
   sigset_t set;
   sigemptyset(&set);
   for (int sig : kEndingSignals)
      sigaddset(&set, sig);
   return set;
}

void guard_staging(const char *dir, const std::vector<const char *> &names)
{
   const sigset_t ending = ending_signals();
   sigset_t before;
   pthread_sigmask(SIG_BLOCK, &ending, &before);
   stagedNames = names.data();
   stagedCount = names.size();
   stagingDir = dir;
   struct sigaction sa = {};
   sa.sa_handler = remove_staging_and_end;
   sa.sa_mask = ending;
   for (size_t i = 0; i < kEndingCount; i++) {
      sigaction(kEndingSignals[i], nullptr, &previousActions[i]);
      caught[i] = (previousActions[i].sa_flags & SA_SIGINFO) ||
                  previousActions[i].sa_handler != SIG_IGN;
      if (caught[i])
         sigaction(kEndingSignals[i], &sa, nullptr);
   }
   pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void release_staging()
{
   const sigset_t ending = ending_signals();
   sigset_t before;
   pthread_sigmask(SIG_BLOCK, &ending, &before);
   for (size_t i = 0; i < kEndingCount; i++)
      if (caught[i])
         sigaction(kEndingSignals[i], &previousActions[i], nullptr);
   stagedNames = nullptr;
   stagedCount = 0;
   stagingDir = nullptr;
   pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

std::string write_failure(int err)
{
   return std::string("the write failed: ") + strerror(err);
}

// Whether a name is a plain place for a file: a regular file, or nothing
// yet. A link, a FIFO or a device is written as save_picture writes it.
bool plain_target(const std::string &target)
{
   struct stat st;
   return lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// Whether `staged` may replace `target`, or be written to what it leads to;
// a plain target gets the permissions it had.
std::string check_target(const std::string &target, const std::string &staged)
{
   struct stat st;
   if (!plain_target(target)) {
      if (stat(target.c_str(), &st) != 0)
         return errno == ENOENT ? "" : write_failure(errno);
      if (S_ISDIR(st.st_mode))
         return write_failure(EISDIR);
      if (S_ISSOCK(st.st_mode))
         return "the write failed: it is a socket";
      if (S_ISBLK(st.st_mode))
         return "the write failed: it is a block device";
      if (S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0)
         return write_failure(errno);
      return "";
   }
   if (lstat(target.c_str(), &st) != 0)
      return errno == ENOENT ? "" : write_failure(errno);
   // Renaming would replace even a file this process may not write to.
   if (access(target.c_str(), W_OK) != 0)
      return write_failure(errno);
   chmod(staged.c_str(), st.st_mode & 0777);
   return "";
}

// The staged file's bytes, written to `fd`.
std::string copy_staged(const std::string &staged, int fd)
{
   const int in = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
   if (in < 0)
      return write_failure(errno);
   char buffer[65536];
   std::string reason;
   for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0) {
         if (n < 0)
            reason = write_failure(errno);
         break;
      }
      for (ssize_t done = 0; done < n && reason.empty();) {
         const ssize_t m = write(fd, buffer + done, static_cast<size_t>(n - done));
         if (m < 0 && errno == EINTR)
            continue;
         if (m <= 0)
            reason = write_failure(m < 0 ? errno : EIO);
         else
            done += m;
      }
      if (!reason.empty())
         break;
   }
   close(in);
   return reason;
}

// Puts a staged picture in its place: renamed over a plain target, or
// written as save_picture writes to a link, a FIFO or a device.
std::string place(const std::string &staged, const std::string &target)
{
   if (plain_target(target))
      return rename(staged.c_str(), target.c_str()) == 0 ? "" : write_failure(errno);
   std::string reason;
   save_file(target, [&staged](int fd) { return copy_staged(staged, fd); }, &reason);
   return reason;
}

bool write_numbered(const AnimationOutput &output, int count, int firstNumber, const RGB *palette,
                    const FrameMaker &make, AnimationFailure *failure)
{
   const std::string &before = output.name.before;
   const size_t slash = before.find_last_of('/');
   const std::string dir =
       slash == std::string::npos ? "." : slash == 0 ? "/" : before.substr(0, slash);
   const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;

   std::string stage = dir + "/.dweaver-XXXXXX";
   if (!mkdtemp(&stage[0]))
      return failed(failure, frame_name(output.name, firstNumber),
                  std::string("cannot create a file there: ") + strerror(errno));
   std::vector<std::string> targets, staged;
   for (int k = 0; k < count; k++) {
      targets.push_back(frame_name(output.name, firstNumber + k));
      staged.push_back(stage + "/" + targets.back().substr(nameStart));
   }
   std::vector<const char *> stagedPointers;
   for (const std::string &s : staged)
      stagedPointers.push_back(s.c_str());
   guard_staging(stage.c_str(), stagedPointers);

   bool ok = true;
   for (int k = 0; ok && k < count; k++) {
      BITMAP *frame = make(k, failure);
      std::string reason;
      if (!frame)
         ok = false;
      else if (!save_picture(staged[k], frame, palette, &reason))
         ok = failed(failure, targets[k], reason);
   }
   for (int k = 0; ok && k < count; k++) {
      const std::string refused = check_target(targets[k], staged[k]);
      if (!refused.empty())
         ok = failed(failure, targets[k], refused);
   }
   for (int k = 0; ok && k < count; k++) {
      const std::string refused = place(staged[k], targets[k]);
      if (!refused.empty())
         ok = failed(failure, targets[k], refused);
   }

   for (const std::string &s : staged)
      unlink(s.c_str());
   rmdir(stage.c_str());
   release_staging();
   if (ok) {
      const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
         fsync(fd);
         close(fd);
      }
   }
   return ok;
}

}  // namespace

BITMAP *open_sequence(const std::string &pattern, RGB *palette, FrameSequence *sequence,
                      AnimationFailure *failure)
{
   FrameSequence s;
   std::string reason;
   if (!parse_numbered_name(pattern, &s.name, &reason))
      return fail(failure, false, pattern, reason);
   s.run = find_frames(s.name, frame_exists);
   if (s.run.first < 0)
      return fail(failure, false, pattern, describe_frames(s.name, s.run));
   memcpy(s.start, palette, sizeof(PALETTE));
   const std::string path = frame_name(s.name, s.run.first);
   BITMAP *first = load_picture(path, PictureRole::Depth, palette, &reason);
   if (!first)
      return fail(failure, false, path, reason);
   memcpy(s.colours, palette, sizeof(PALETTE));
   s.w = first->w;
   s.h = first->h;
   *sequence = s;
   return first;
}

BITMAP *load_frame(const FrameSequence &sequence, int index, AnimationFailure *failure)
{
   const std::string path = frame_name(sequence.name, sequence.run.first + index);
   PALETTE palette;
   memcpy(palette, sequence.start, sizeof palette);
   std::string reason;
   BITMAP *frame = load_picture(path, PictureRole::Depth, palette, &reason);
   if (!frame)
      return fail(failure, false, path, reason);
   if (!sequence.pattern.empty()) {
      BITMAP *pattern = load_picture(sequence.pattern, PictureRole::Repeat, palette, &reason);
      if (!pattern) {
         destroy_bitmap(frame);
         return fail(failure, false, sequence.pattern, reason);
      }
      destroy_bitmap(pattern);
   }
   const std::string first = frame_name(sequence.name, sequence.run.first);
   if (frame->w != sequence.w || frame->h != sequence.h)
      reason = "the frame is " + size_text(frame->w, frame->h) + ", but the first frame, " +
               first + ", is " + size_text(sequence.w, sequence.h);
   else if (!same_colours(palette, sequence.colours))
      reason = "the frame's colours differ from the first frame's (" + first +
               "): all frames are made with one palette";
   if (!reason.empty()) {
      destroy_bitmap(frame);
      return fail(failure, false, path, reason);
   }
   return frame;
}

bool parse_animation_output(const std::string &path, AnimationOutput *output, std::string *reason)
{
   AnimationOutput out;
   out.path = path;
   const std::string ext = file_extension(path);
   if (holds_number(path)) {
      if (!parse_numbered_name(path, &out.name, reason))
         return false;
      if (out.name.after.find('/') != std::string::npos) {
         *reason = "the number of an output frame must be in its file name, not a directory";
         return false;
      }
      if (ext != "bmp" && ext != "pcx" && ext != "tga" && ext != "png") {
         *reason = "numbered frames can only be written as .bmp, .pcx, .tga or .png";
         return false;
      }
   } else if (ext == "gif") {
      out.gif = true;
   } else {
      *reason = "an animation is written as a .gif, or as numbered pictures (out-%03d.png)";
      return false;
   }
   *output = out;
   return true;
}

bool write_animation(const AnimationOutput &output, int count, int firstNumber,
                     const RGB *palette, int delayMs, const FrameMaker &make,
                     AnimationFailure *failure)
{
   if (output.gif)
      return write_gif(output, count, palette, delayMs, make, failure);
   return write_numbered(output, count, firstNumber, palette, make, failure);
}
