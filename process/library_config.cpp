#include "process/library_config.h"

#include <allegro.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An empty value hides the setting from the library, so it looks for no
// translation file (another file its reader would trust).
const char kNoLanguage[] = "[system]\nlanguage =\n";

bool usable(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string in_directory(std::string dir, const char *name)
{
   if (dir.empty() || dir.back() != '/')
      dir += '/';
   return dir + name;
}

std::string ignore_config(const std::string &path, const std::string &why)
{
   use_no_library_config();
   return path + ": ignored as the library's configuration: " + why;
}

// Reads the whole file, at most kMaxLibraryConfigBytes of it; the reason
// when that is not possible.
std::string read_config(const std::string &path, std::string *bytes)
{
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
   if (fd < 0)
      return strerror(errno);
   struct stat st;
   std::string why;
   if (fstat(fd, &st) != 0)
      why = strerror(errno);
   else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
   else if (st.st_size > kMaxLibraryConfigBytes)
      why = "larger than " + std::to_string(kMaxLibraryConfigBytes / 1024) + " KiB";
   // One byte more than allowed shows a file that grew since.
   std::vector<char> buffer(static_cast<size_t>(kMaxLibraryConfigBytes) + 1);
   size_t got = 0;
   while (why.empty() && got < buffer.size()) {
      const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         why = strerror(errno);
      if (n <= 0)
         break;
      got += static_cast<size_t>(n);
   }
   close(fd);
   if (why.empty() && got > static_cast<size_t>(kMaxLibraryConfigBytes))
      why = "larger than " + std::to_string(kMaxLibraryConfigBytes / 1024) + " KiB";
   if (why.empty())
      bytes->assign(buffer.data(), got);
   return why;
}

// The file the library would read: allegro.cfg beside the program, in the
// directory $ALLEGRO names or in $HOME, then $HOME/.allegrorc,
// /etc/allegro.cfg, /etc/allegrorc, the first of these that exists and is
// not a directory. Empty when there is none.
std::string find_library_config()
{
   std::vector<std::string> candidates;
   char exe[PATH_MAX];
   const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   if (n > 0) {
      std::string dir(exe, static_cast<size_t>(n));
      candidates.push_back(in_directory(dir.substr(0, dir.find_last_of('/') + 1), "allegro.cfg"));
   }
   if (const char *allegro = getenv("ALLEGRO"))
      candidates.push_back(in_directory(allegro, "allegro.cfg"));
   if (const char *home = getenv("HOME")) {
      candidates.push_back(in_directory(home, "allegro.cfg"));
      candidates.push_back(in_directory(home, ".allegrorc"));
   }
   candidates.push_back("/etc/allegro.cfg");
   candidates.push_back("/etc/allegrorc");
   for (const std::string &path : candidates)
      if (usable(path))
         return path;
   return "";
}

}  // namespace

bool is_config_text(const std::string &bytes)
{
   const size_t size = bytes.size();
   for (size_t i = 0; i < size;) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c < 0x80) {
         if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
         if (c == 0x7F)
            return false;
         i++;
         continue;
      }
      // Lead bytes of two, three and four byte sequences up to U+10FFFF; the
      // library's own decoder also takes five and six, and loops for ever
      // writing some of them back.
      int follow;
      unsigned long code;
      if (c >= 0xC2 && c <= 0xDF) {
         follow = 1;
         code = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
         follow = 2;
         code = c & 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
         follow = 3;
         code = c & 0x07;
      } else {
         return false;
      }
      if (size - i <= static_cast<size_t>(follow))
         return false;
      for (int k = 1; k <= follow; k++) {
         const unsigned char f = static_cast<unsigned char>(bytes[i + k]);
         if ((f & 0xC0) != 0x80)
            return false;
         code = code << 6 | (f & 0x3F);
      }
      const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
      if (code < least[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
         return false;
      i += static_cast<size_t>(follow) + 1;
   }
   return true;
}

void use_no_library_config()
{
   // Named before the library starts, the file is what it reads when it
   // starts instead of looking for one; /dev/null reads as empty.
   set_config_file("/dev/null");
}

std::string use_checked_library_config()
{
   override_config_data(kNoLanguage, sizeof kNoLanguage - 1);
   const std::string path = find_library_config();
   if (path.empty()) {
      use_no_library_config();
      return "";
   }
   std::string bytes;
   std::string why = read_config(path, &bytes);
   if (why.empty() && !is_config_text(bytes))
      why = "not a text file";
   if (!why.empty())
      return ignore_config(path, why);
   // The library reads the bytes checked here, whatever happens to the file
   // meanwhile. The descriptor stays open for the rest of the run.
   const int fd = memfd_create("allegro.cfg", MFD_CLOEXEC);
   if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      const std::string reason = fd < 0 ? strerror(errno) : "it could not be copied";
      if (fd >= 0)
         close(fd);
      return ignore_config(path, reason);
   }
   set_config_file(("/proc/self/fd/" + std::to_string(fd)).c_str());
   return "";
}
