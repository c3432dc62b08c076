// The least any run can cost on a picture: its file read and an output of
// as many bytes written and made durable, with plain system calls and
// nothing done to the bytes, in a process of its own.
//   plain_floor <input> <output> <bytes>
// It reads the input a megabyte at a time and writes what it read, over
// again once the input is used up, until `bytes` are written; then fsync.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
   if (argc != 4) {
      fputs("usage: plain_floor <input> <output> <bytes>\n", stderr);
      return 2;
   }
   const long long bytes = atoll(argv[3]);
   const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
   const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   if (in < 0 || out < 0 || bytes < 0) {
      fprintf(stderr, "plain_floor: %s\n", strerror(errno));
      return 1;
   }
   std::vector<char> buffer(1 << 20);
   size_t held = 0;
   bool ended = false;
   for (long long written = 0; written < bytes;) {
      if (!ended) {
         const ssize_t n = read(in, buffer.data(), buffer.size());
         if (n < 0) {
            fprintf(stderr, "plain_floor: %s: %s\n", argv[1], strerror(errno));
            return 1;
         }
         ended = n == 0;
         held = n > 0 ? static_cast<size_t>(n) : held;
      }
      if (held == 0)
         held = buffer.size();  // an empty input: zeros
      const size_t want = static_cast<size_t>(std::min<long long>(bytes - written, static_cast<long long>(held)));
      const ssize_t n = write(out, buffer.data(), want);
      if (n <= 0) {
         fprintf(stderr, "plain_floor: %s: %s\n", argv[2], strerror(errno));
         return 1;
      }
      written += n;
   }
   if (fsync(out) != 0 || close(out) != 0) {
      fprintf(stderr, "plain_floor: %s: %s\n", argv[2], strerror(errno));
      return 1;
   }
   close(in);
   return 0;
}
