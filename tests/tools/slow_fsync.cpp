// Preloaded into the program by the tests, this makes the first fsync of a
// run take SLOW_FSYNC_SECONDS (5 when unset), so that something can happen
// to the run while it writes its file.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

extern "C" int fsync(int fd)
{
   using Fsync = int (*)(int);
   static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
   static bool paused = false;
   if (!paused) {
      paused = true;
      const char *seconds = getenv("SLOW_FSYNC_SECONDS");
      timespec pause = {seconds ? atoi(seconds) : 5, 0};
      while (nanosleep(&pause, &pause) != 0) {
      }
   }
   return real(fd);
}
