// Preloaded into the program by the tests, this disturbs the calls
// CALL_FAULT names (one or more, separated by commas):
//   rename-fail:N  the Nth rename that puts a file in its final place (a new
//                  name outside the program's hidden .dweaver- files and
//                  folders) fails with EIO;
//   rename-term:N  the process is sent SIGTERM just before that rename;
//   noswap         renames that would swap two files fail with EINVAL, as
//                  on a file system that cannot swap;
//   setrlimit      every setrlimit fails with EPERM;
//   pread-short:N  the Nth pread of 64 KiB or more finds the file's end, as
//                  of a file cut short while it is read.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char *fault()
{
   const char *f = getenv("CALL_FAULT");
   return f ? f : "";
}

// Whether CALL_FAULT names `what`, and where its value begins.
const char *named(const char *what)
{
   const size_t length = strlen(what);
   for (const char *at = fault(); *at; at = strchr(at, ',') ? strchr(at, ',') + 1 : "")
      if (strncmp(at, what, length) == 0 && (at[length] == ':' || at[length] == ',' || !at[length]))
         return at + length;
   return nullptr;
}

// N when CALL_FAULT names "what:N"; otherwise 0.
int numbered(const char *what)
{
   const char *value = named(what);
   return value && *value == ':' ? atoi(value + 1) : 0;
}

// Whether this rename goes ahead; false, with errno set, when it is to fail.
bool rename_goes_ahead(const char *to)
{
   static int finalRenames = 0;
   if (strstr(to, "/.dweaver-") || strncmp(to, ".dweaver-", 9) == 0)
      return true;
   finalRenames++;
   if (numbered("rename-fail") == finalRenames) {
      errno = EIO;
      return false;
   }
   if (numbered("rename-term") == finalRenames)
      kill(getpid(), SIGTERM);
   return true;
}

template <typename F>
F real(const char *name)
{
   return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char *from, const char *to)
{
   static const auto call = real<int (*)(const char *, const char *)>("rename");
   return rename_goes_ahead(to) ? call(from, to) : -1;
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
   static const auto call = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
   if ((flags & RENAME_EXCHANGE) && named("noswap")) {
      errno = EINVAL;
      return -1;
   }
   return rename_goes_ahead(to) ? call(fromDir, from, toDir, to, flags) : -1;
}

// The sanitizers' runtime sets limits of its own before anything else can
// run, dlsym included, so the call goes on through prlimit.
extern "C" int setrlimit(__rlimit_resource_t resource, const struct rlimit *limit)
{
   if (named("setrlimit")) {
      errno = EPERM;
      return -1;
   }
   return prlimit(0, static_cast<__rlimit_resource>(resource), limit, nullptr);
}

namespace {

using Pread = ssize_t (*)(int, void *, size_t, off_t);

// Found as the library is loaded: a decoder reads under a filter.
Pread realPread = nullptr;

__attribute__((constructor)) void find_pread()
{
   realPread = real<Pread>("pread");
}

ssize_t short_pread(int fd, void *buf, size_t count, off_t offset)
{
   static int large = 0;
   if (count >= 65536 && numbered("pread-short") == ++large)
      return 0;
   return realPread(fd, buf, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
   return short_pread(fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t count, off_t offset)
{
   return short_pread(fd, buf, count, offset);
}
