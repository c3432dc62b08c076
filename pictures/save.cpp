#include "pictures/save.h"

#include <loadpng.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures/descriptor_sink.h"
#include "pictures/formats.h"
#include "pictures/reasons.h"
#include "pictures/replace_all.h"
#include "pictures/standard_streams.h"
#include "pictures/write_all.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "process/unfinished_output.h"

/* ---- writing ---- */

// Writes the picture's file onto `fd`. Returns "" or the reason it failed.
// The library's writers write a 32-bit picture with an alpha channel where
// the format holds one, so a true-colour picture goes to them as 24 bits.
static std::string write_picture_file(int fd, const std::string &ext, BITMAP *picture,
                                      const RGB *palette)
{
   if (bitmap_color_depth(picture) != 32)
      return find_format(ext)->write(fd, picture, palette);
   BITMAP *colours = create_bitmap_ex(24, picture->w, picture->h);
   if (!colours)
      return write_failure(ENOMEM);
   blit(picture, colours, 0, 0, 0, 0, picture->w, picture->h);
   const std::string reason = find_format(ext)->write(fd, colours, palette);
   destroy_bitmap(colours);
   return reason;
}

/* ---- the target ---- */

// The file a write to `path` lands in: through symbolic links, the file they
// name, whether or not it exists yet, as writing in place would do. Returns
// 0 or the errno a plain write would meet.
static int write_target(const std::string &path, std::string *target)
{
   *target = path;
   // The system's own limit on links followed in one lookup.
   for (int hops = 0; hops <= 40; hops++) {
      struct stat st;
      if (lstat(target->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
         return 0;
      if (hops == 40)
         return ELOOP;
      char link[PATH_MAX];
      const ssize_t n = readlink(target->c_str(), link, sizeof link);
      if (n < 0)
         return errno;
      if (n == 0 || static_cast<size_t>(n) >= sizeof link)
         return ENAMETOOLONG;
      std::string next(link, static_cast<size_t>(n));
      const size_t slash = target->find_last_of('/');
      if (next[0] != '/' && slash != std::string::npos)
         next = target->substr(0, slash + 1) + next;
      *target = next;
   }
   return ELOOP;
}

// Makes a rename in `dir` last through a crash.
static void sync_directory(const std::string &dir)
{
   const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd >= 0) {
      fsync(fd);
      close(fd);
   }
}

// A FIFO or a device is written as a plain write would write it: in place,
// so the node stays what it is.
static bool write_in_place(int probe, const FileWriter &write, std::string *reason)
{
   // Reopened through the descriptor that was checked, so a name changed
   // meanwhile cannot send the write elsewhere.
   const std::string name = "/proc/self/fd/" + std::to_string(probe);
   const int fd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
   if (fd < 0) {
      *reason = write_failure(errno);
      return false;
   }
   *reason = write(fd);
   if (close(fd) != 0 && reason->empty())
      *reason = write_failure(errno);
   return reason->empty();
}

// The library truncates its target before writing, so the file is written
// beside the target under a temporary name, which replaces the target only
// once the whole file is known to be on disk.
static bool replace_file(const std::string &requested, bool exists, mode_t mode,
                         const FileWriter &write, std::string *reason)
{
   std::string path;
   const int unreachable = write_target(requested, &path);
   if (unreachable) {
      *reason = write_failure(unreachable);
      return false;
   }
   // Renaming would replace even a file this process may not write to.
   if (exists && access(path.c_str(), W_OK) != 0) {
      *reason = write_failure(errno);
      return false;
   }
   const size_t slash = path.find_last_of('/');
   const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
   const std::string ext = file_extension(requested);
   const std::string suffix = ext.empty() ? "" : requested.substr(requested.size() - ext.size() - 1);
   const std::string name = dir + "/.dweaver-XXXXXX" + suffix;
   std::vector<char> tmp(name.begin(), name.end());
   tmp.push_back('\0');

   guard_unfinished_output();
   sigset_t before = hold_ending_signals();
   const int fd = mkstemps(tmp.data(), static_cast<int>(suffix.size()));
   const int createErr = errno;
   if (fd >= 0)
      set_unfinished_file(tmp.data());
   release_held_signals(before);
   if (fd < 0) {
      release_unfinished_output_guard();
      *reason = reason_text(Reason::CannotCreate, strerror(createErr));
      return false;
   }

   fchmod(fd, mode);
   *reason = write(fd);
   if (reason->empty() && fsync(fd) != 0)
      *reason = write_failure(errno);
   if (close(fd) != 0 && reason->empty())
      *reason = write_failure(errno);

   before = hold_ending_signals();
   if (reason->empty() && rename(tmp.data(), path.c_str()) != 0)
      *reason = write_failure(errno);
   if (!reason->empty())
      unlink(tmp.data());
   set_unfinished_file(nullptr);
   release_held_signals(before);
   release_unfinished_output_guard();

   if (!reason->empty())
      return false;
   sync_directory(dir);
   return true;
}

// The copy of what `in` holds from its current offset onto `out`: "" or
// the reason it failed.
static std::string copy_bytes(int in, int out)
{
   char buffer[65536];
   for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return write_failure(errno);
      if (n == 0)
         return "";
      if (const int err = write_all(out, buffer, static_cast<size_t>(n)))
         return write_failure(err);
   }
}

// Standard output gets the file only once it is whole, so that a writer
// that fails part way sends nothing: it is written into memory first, then
// passed on as it is. A reader that has gone, or the file-size limit, then
// fail the write as any write fails.
static bool write_standard_output(const FileWriter &write, std::string *reason)
{
   if (standard_stream_closed(STDOUT_FILENO)) {
      *reason = write_failure(EBADF);
      return false;
   }
   const WriteSignals before = ignore_write_signals();
   const int staged = memfd_create("standard output", MFD_CLOEXEC);
   if (staged < 0) {
      *reason = reason_text(Reason::CannotCreate, strerror(errno));
   } else {
      *reason = write(staged);
      if (reason->empty() && lseek(staged, 0, SEEK_SET) != 0)
         *reason = write_failure(errno);
      if (reason->empty())
         *reason = copy_bytes(staged, STDOUT_FILENO);
      close(staged);
   }
   restore_write_signals(before);
   return reason->empty();
}

// What a name whose kind `st` tells is refused for: "" for a regular file, a
// FIFO or a character device.
static std::string kind_refusal(const struct stat &st)
{
   if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
      return "";
   if (S_ISDIR(st.st_mode))
      return write_failure(EISDIR);
   if (S_ISSOCK(st.st_mode))
      return reason_text(Reason::WriteFailed, "it is a socket");
   if (S_ISBLK(st.st_mode))
      return reason_text(Reason::WriteFailed, "it is a block device");
   return reason_text(Reason::WriteFailed, "it is not a regular file");
}

const PictureFormat *writable_format(const std::string &ext, std::string *reason)
{
   const PictureFormat *format = find_format(ext);
   if (format && format->write)
      return format;
   *reason = reason_text(Reason::NotWritable, format_list(FormatUse::Write));
   return nullptr;
}

bool save_picture(const std::string &requested, BITMAP *picture, const RGB *palette,
                  std::string *reason, const std::string &formatExt)
{
   const std::string ext = formatExt.empty() ? file_extension(requested) : formatExt;
   if (!writable_format(ext, reason))
      return false;
   return save_file(
       requested, [&](int fd) { return write_picture_file(fd, ext, picture, palette); }, reason);
}

bool save_file(const std::string &requested, const FileWriter &write, std::string *reason)
{
   if (is_standard_stream(requested))
      return write_standard_output(write, reason);
   // What the name leads to, through any links, without opening it: opening
   // a FIFO waits for a reader, and opening a device may act on it.
   const int probe = open(requested.c_str(), O_PATH | O_CLOEXEC);
   if (probe < 0) {
      if (errno != ENOENT) {
         *reason = write_failure(errno);
         return false;
      }
      const mode_t mask = umask(0);
      umask(mask);
      return replace_file(requested, false, 0666 & ~mask, write, reason);
   }
   struct stat st;
   if (fstat(probe, &st) != 0) {
      *reason = write_failure(errno);
      close(probe);
      return false;
   }
   bool written = false;
   *reason = kind_refusal(st);
   if (!reason->empty())
      written = false;
   else if (S_ISREG(st.st_mode))
      // No set-id or sticky bits on the new file.
      written = replace_file(requested, true, st.st_mode & 0777, write, reason);
   else
      written = write_in_place(probe, write, reason);
   close(probe);
   return written;
}

/* ---- what a save would be refused for, told before ---- */

// Whether a file can be made in `dir`, as the temporary file beside an
// output or the hidden folder of numbered ones is: "" or the reason.
static std::string creation_refusal(const std::string &dir)
{
   if (access(dir.c_str(), W_OK | X_OK) != 0)
      return reason_text(Reason::CannotCreate, strerror(errno));
   return "";
}

static std::string folder_of(const std::string &path)
{
   const size_t slash = path.find_last_of('/');
   return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string save_refusal(const std::string &requested)
{
   if (is_standard_stream(requested)) {
      struct stat st;
      if (standard_stream_closed(STDOUT_FILENO) || fstat(STDOUT_FILENO, &st) != 0)
         return write_failure(EBADF);
      return "";
   }
   const int probe = open(requested.c_str(), O_PATH | O_CLOEXEC);
   struct stat st;
   if (probe < 0 && errno != ENOENT)
      return write_failure(errno);
   if (probe >= 0) {
      const bool known = fstat(probe, &st) == 0;
      const int err = errno;
      close(probe);
      if (!known)
         return write_failure(err);
      const std::string refused = kind_refusal(st);
      if (!refused.empty() || !S_ISREG(st.st_mode))
         return refused;
   }
   std::string path;
   if (const int unreachable = write_target(requested, &path))
      return write_failure(unreachable);
   if (probe >= 0 && access(path.c_str(), W_OK) != 0)
      return write_failure(errno);
   return creation_refusal(folder_of(path));
}

std::string save_together_refusal(const std::string &path)
{
   return creation_refusal(folder_of(path));
}

/* ---- pictures written together ---- */

namespace {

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
      const std::string refused = kind_refusal(st);
      if (!refused.empty())
         return refused;
      if (S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0)
         return write_failure(errno);
      return "";
   }
   // Refused here, before any name is replaced, rather than part way.
   if (const int refused = replace_refusal(target))
      return write_failure(refused);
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
   const std::string reason = copy_bytes(in, fd);
   close(in);
   return reason;
}

// Puts a staged picture in its place through a link, into a FIFO or a
// device, as save_picture writes to them.
std::string write_through(const std::string &staged, const std::string &target)
{
   std::string reason;
   save_file(target, [&staged](int fd) { return copy_staged(staged, fd); }, &reason);
   return reason;
}

void guard_staging(const char *dir, const std::vector<const char *> &names)
{
   const sigset_t before = hold_ending_signals();
   set_unfinished_folder(dir, names.data(), names.size());
   guard_unfinished_output();
   release_held_signals(before);
}

void release_staging()
{
   const sigset_t before = hold_ending_signals();
   release_unfinished_output_guard();
   set_unfinished_folder(nullptr, nullptr, 0);
   release_held_signals(before);
}

}  // namespace

bool save_pictures_together(const std::vector<std::string> &paths, const PictureSource &make,
                            const RGB *palette, size_t *failedAt, std::string *reason,
                            const std::string &formatExt)
{
   reason->clear();
   *failedAt = 0;
   if (paths.empty())
      return true;
   const std::string &first = paths[0];
   const size_t slash = first.find_last_of('/');
   const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);

   // From the folder's making until it is guarded, an ending signal waits,
   // so that none can leave it behind.
   const sigset_t beforeStaging = hold_ending_signals();
   std::string stage = dir + "/.dweaver-XXXXXX";
   if (!mkdtemp(&stage[0])) {
      const int err = errno;
      release_held_signals(beforeStaging);
      *reason = reason_text(Reason::CannotCreate, strerror(err));
      return false;
   }
   // Each picture under its own name, and a name for the old file where it
   // must be kept while the others go in; a picture's name has an extension,
   // so the two never meet.
   std::vector<std::string> staged, kept;
   for (size_t k = 0; k < paths.size(); k++) {
      staged.push_back(stage + "/" + paths[k].substr(paths[k].find_last_of('/') + 1));
      kept.push_back(stage + "/old-" + std::to_string(k));
   }
   std::vector<const char *> stagedPointers;
   for (const std::vector<std::string> *names : {&staged, &kept})
      for (const std::string &name : *names)
         stagedPointers.push_back(name.c_str());
   guard_staging(stage.c_str(), stagedPointers);
   release_held_signals(beforeStaging);

   bool ok = true;
   for (size_t k = 0; ok && k < paths.size(); k++) {
      *failedAt = k;
      BITMAP *picture = make(k);
      ok = picture && save_picture(staged[k], picture, palette, reason, formatExt);
   }
   for (size_t k = 0; ok && k < paths.size(); k++) {
      *failedAt = k;
      *reason = check_target(paths[k], staged[k]);
      ok = reason->empty();
   }
   // What is written through a link, to a FIFO or to a device can fail as
   // any write can, so it goes first; renames, which replace names, last,
   // all or none.
   std::vector<Replacement> moves;
   std::vector<size_t> moved;
   for (size_t k = 0; ok && k < paths.size(); k++) {
      if (plain_target(paths[k])) {
         moves.push_back({staged[k], paths[k], kept[k]});
         moved.push_back(k);
         continue;
      }
      *failedAt = k;
      *reason = write_through(staged[k], paths[k]);
      ok = reason->empty();
   }
   size_t at = 0;
   int err = 0;
   if (ok && !replace_all(moves, &at, &err)) {
      ok = false;
      *failedAt = moved[at];
      *reason = write_failure(err);
   }

   for (const char *name : stagedPointers)
      unlink(name);
   rmdir(stage.c_str());
   release_staging();
   if (ok)
      sync_directory(dir);
   return ok;
}
