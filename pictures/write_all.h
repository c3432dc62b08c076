// Writing a whole buffer to a descriptor, through short writes and signals.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// 0 once all `size` bytes are written, otherwise the errno of the write
// that failed (EIO for one that wrote nothing).
inline int write_all(int fd, const void *data, size_t size)
{
   const char *p = static_cast<const char *>(data);
   while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n > 0) {
         p += n;
         size -= static_cast<size_t>(n);
      } else if (n == 0) {
         return EIO;
      } else if (errno != EINTR) {
         return errno;
      }
   }
   return 0;
}
