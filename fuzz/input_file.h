// The file a fuzz target hands each input through, as a picture file of
// its extension is read: made once in DWEAVER_FUZZ_TMPDIR (/dev/shm where
// it can be written, or /tmp), removed as the target ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_input {

inline std::string &path()
{
   static std::string p;
   return p;
}

inline void remove_file()
{
   if (!path().empty())
      unlink(path().c_str());
}

// The open file, named `stem`-PID.`ext`; ends the process when it cannot
// be made.
inline int open_file(const std::string &stem, const std::string &ext)
{
   const char *dir = getenv("DWEAVER_FUZZ_TMPDIR");
   if (!dir || !*dir)
      dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
   path() = std::string(dir) + "/" + stem + "-" + std::to_string(getpid()) + "." + ext;
   const int fd = open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   if (fd < 0) {
      perror(path().c_str());
      exit(1);
   }
   atexit(remove_file);
   return fd;
}

// The file's content replaced by `data`.
inline bool write_input(int fd, const uint8_t *data, size_t size)
{
   if (ftruncate(fd, 0) != 0)
      return false;
   size_t done = 0;
   while (done < size) {
      const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0)
         return false;
      done += static_cast<size_t>(n);
   }
   return true;
}

}  // namespace fuzz_input
