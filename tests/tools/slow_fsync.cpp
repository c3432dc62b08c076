// Preloaded into the program by the tests, this makes the first fsync of a
// run take SLOW_FSYNC_SECONDS (5 when unset), so that something can happen
// to the run while it writes its file; and, when SLOW_RMDIR_SECONDS is set,
// the first rmdir wait that long before it is done, so that what the run
// does while its clean-up is under way shows.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void pause_for(const char *seconds)
{
   timespec pause = {atoi(seconds), 0};
   while (nanosleep(&pause, &pause) != 0) {
   }
}

extern "C" int fsync(int fd)
{
   using Fsync = int (*)(int);
   static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
   static bool paused = false;
   if (!paused) {
      paused = true;
      const char *seconds = getenv("SLOW_FSYNC_SECONDS");
      pause_for(seconds ? seconds : "5");
   }
   return real(fd);
}

extern "C" int rmdir(const char *path)
{
   using Rmdir = int (*)(const char *);
   static const Rmdir real = reinterpret_cast<Rmdir>(dlsym(RTLD_NEXT, "rmdir"));
   static bool paused = false;
   const char *seconds = getenv("SLOW_RMDIR_SECONDS");
   if (seconds && !paused) {
      paused = true;
      pause_for(seconds);
   }
   return real(path);
}
