#include "app/picture_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/picture_header.h"
#include "app/sandbox.h"

std::string file_extension(const std::string &path)
{
   const size_t slash = path.find_last_of('/');
   const size_t dot = path.find_last_of('.');
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
      return "";
   std::string ext = path.substr(dot + 1);
   for (char &c : ext)
      if (c >= 'A' && c <= 'Z')
         c = static_cast<char>(c - 'A' + 'a');
   return ext;
}

// The library's readers trust the file: a header can make them allocate
// gigabytes, and damaged data can make them write past their buffers. So the
// header's claimed size is checked here first, and the library reads the
// file in a confined process of its own.
BITMAP *load_picture(const std::string &path, PictureRole role, RGB *palette, std::string *reason)
{
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) {
      *reason = std::string("the file cannot be opened: ") + strerror(errno);
      return nullptr;
   }
   struct stat st;
   const bool known = fstat(fd, &st) == 0;
   if (!known || !S_ISREG(st.st_mode)) {
      const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
      close(fd);
      *reason = std::string("the file cannot be opened: ") +
                (err ? strerror(err) : "it is not a regular file");
      return nullptr;
   }
   const std::string ext = file_extension(path);
   if (!is_readable_format(ext)) {
      close(fd);
      *reason = kReasonUnsupported;
      return nullptr;
   }
   // The decoder reads this same descriptor, so the file checked here is the
   // file decoded, whatever happens to the name meanwhile.
   const HeaderClaim claim = read_header_claim(fd, ext);
   const std::string refusal = refuse_claim(claim);
   if (!refusal.empty()) {
      close(fd);
      *reason = refusal;
      return nullptr;
   }
   BITMAP *picture =
       decode_in_sandbox(path, fd, role, claim.known ? claim.w * claim.h : 0, palette, reason);
   close(fd);
   return picture;
}

static bool is_writable_format(const std::string &ext)
{
   return ext == "bmp" || ext == "pcx" || ext == "tga" || ext == "png";
}

static mode_t mode_for_new_file(const std::string &path)
{
   struct stat st;
   if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return st.st_mode & 0777;  // no set-id or sticky bits on the new file
   const mode_t mask = umask(0);
   umask(mask);
   return 0666 & ~mask;
}

// The file a write to `path` lands in: through symbolic links, the file they
// name, whether or not it exists yet, as writing in place would do.
static std::string write_target(const std::string &path)
{
   std::string target = path;
   for (int hops = 0; hops < 40; hops++) {
      struct stat st;
      if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
         break;
      char link[PATH_MAX];
      const ssize_t n = readlink(target.c_str(), link, sizeof link);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
         break;
      std::string next(link, static_cast<size_t>(n));
      const size_t slash = target.find_last_of('/');
      if (next[0] != '/' && slash != std::string::npos)
         next = target.substr(0, slash + 1) + next;
      target = next;
   }
   return target;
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

bool save_picture(const std::string &requested, BITMAP *picture, const RGB *palette,
                  std::string *reason)
{
   const std::string ext = file_extension(requested);
   if (!is_writable_format(ext)) {
      *reason = "pictures can only be written as .bmp, .pcx, .tga or .png";
      return false;
   }
   const std::string path = write_target(requested);
   // Renaming would replace even a file this process may not write to.
   if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
      *reason = std::string("the write failed: ") + strerror(errno);
      return false;
   }

   // The library truncates its target before writing and does not report a
   // failed final flush, so it writes a temporary file beside the target,
   // which replaces the target only once the whole file is known to be on disk.
   const size_t slash = path.find_last_of('/');
   const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
   // The library chooses the format by the name's extension.
   const std::string suffix = requested.substr(requested.size() - ext.size() - 1);
   std::string name = dir + "/.dweaver-XXXXXX" + suffix;
   std::vector<char> tmp(name.begin(), name.end());
   tmp.push_back('\0');
   const int fd = mkstemps(tmp.data(), static_cast<int>(suffix.size()));
   if (fd < 0) {
      *reason = std::string("cannot create a file there: ") + strerror(errno);
      return false;
   }
   fchmod(fd, mode_for_new_file(path));
   close(fd);

   errno = 0;
   const int failed = save_bitmap(tmp.data(), picture, palette);
   int err = errno;
   if (!failed && !err) {
      const int check = open(tmp.data(), O_RDONLY);
      if (check < 0 || fsync(check) != 0)
         err = errno ? errno : EIO;
      if (check >= 0)
         close(check);
   }
   if (failed || err || rename(tmp.data(), path.c_str()) != 0) {
      if (!err)
         err = errno ? errno : EIO;
      unlink(tmp.data());
      *reason = std::string("the write failed: ") + strerror(err);
      return false;
   }
   sync_directory(dir);
   return true;
}
