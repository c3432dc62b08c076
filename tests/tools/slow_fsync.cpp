// Preloaded into the program by the tests, this makes every fsync take five
// seconds, so that something can happen to a run while it writes its file.
#include <dlfcn.h>
#include <time.h>

extern "C" int fsync(int fd)
{
   using Fsync = int (*)(int);
   static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
   timespec pause = {5, 0};
   while (nanosleep(&pause, &pause) != 0) {
   }
   return real(fd);
}
