// Writing a whole buffer to a descriptor, through short writes and signals.
#pragma once

#include <fcntl.h>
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

// As write_all, a large buffer in pieces of a few megabytes, each handed to
// the disk as soon as it is written (sync_file_range), so that the fsync
// that makes the file complete finds little left to wait for. A descriptor
// that is no file (a pipe) is written just the same.
inline int write_all_early(int fd, const void *data, size_t size)
{
   const size_t piece = size_t{8} << 20;
   const off_t start = lseek(fd, 0, SEEK_CUR);
   const char *p = static_cast<const char *>(data);
   for (size_t done = 0; done < size;) {
      const size_t n = size - done < piece ? size - done : piece;
      if (const int err = write_all(fd, p + done, n))
         return err;
      if (start >= 0)
         sync_file_range(fd, start + static_cast<off_t>(done), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
      done += n;
   }
   return 0;
}
