#include "pictures/confinement/policy.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pictures/confinement.h"
#include "pictures/confinement/sanitizer.h"
#include "pictures/reasons.h"

namespace {

struct Bound {
   int resource;
   rlim_t soft, hard;
};

// A system call allowed with one of its arguments as it says.
struct Rule {
   int call;
   scmp_arg_cmp argument;
};

bool set_bounds(const std::vector<Bound> &bounds, Failure *failure);
bool no_new_privileges(Failure *failure);
void open_no_file();
bool allow_only(const std::vector<int> &calls, const std::vector<Rule> &rules, Failure *failure);

}  // namespace

DecodeLimits decode_limits(long long claimedPixels)
{
   const long long pixels = claimedPixels > 0 ? claimedPixels : 0;
   DecodeLimits limits;
   limits.cpuSeconds = 2 + (pixels >> 24);
   // The library's own bitmap, a true-colour one it converts from, and the
   // copy sent back.
   limits.addressSpaceBytes = (256LL << 20) + 8 * pixels;
   limits.wallSeconds = 10 + 2 * (pixels >> 24);
   return limits;
}

long long decoder_memory_bound(long long claimedPixels)
{
   return decode_limits(claimedPixels).addressSpaceBytes;
}

// The whole confinement, in the order it goes in.
bool confine_decoder(long long claimedPixels, bool byName, long long memoryFileBytes, Failure *failure)
{
   // Time and memory by the claimed size; files written only to the memory
   // file, if any.
   const DecodeLimits limits = decode_limits(claimedPixels);
   const rlim_t cpu = static_cast<rlim_t>(limits.cpuSeconds);
   const rlim_t written = static_cast<rlim_t>(memoryFileBytes);
   std::vector<Bound> bounds = {{RLIMIT_CPU, cpu, cpu + 1}, {RLIMIT_CORE, 0, 0}, {RLIMIT_FSIZE, written, written}};
#ifndef DWEAVER_ASAN
   // The sanitizer reserves terabytes of address space up front.
   const rlim_t memory = static_cast<rlim_t>(limits.addressSpaceBytes);
   bounds.push_back({RLIMIT_AS, memory, memory});
#endif
   if (!set_bounds(bounds, failure) || !no_new_privileges(failure))
      return false;

   // A reader by name may open files, but where the kernel has Landlock no
   // file on any file system (its memory file belongs to none); elsewhere
   // the filter's read-only opening is the bound.
   if (byName)
      open_no_file();

   // Then only what decoding and the answer need: the picture is in memory
   // already. The C library's qsort, which the library's palette generation
   // calls when it brings a true-colour picture down to 256 colours, asks
   // sysinfo for the memory size once its array is large.
   std::vector<int> calls = {
      SCMP_SYS(read),    SCMP_SYS(pread64),      SCMP_SYS(readv),      SCMP_SYS(lseek),
      SCMP_SYS(fstat),   SCMP_SYS(newfstatat),   SCMP_SYS(statx),      SCMP_SYS(munmap),
      SCMP_SYS(mremap),  SCMP_SYS(brk),          SCMP_SYS(madvise),    SCMP_SYS(close),
      SCMP_SYS(exit),    SCMP_SYS(exit_group),   SCMP_SYS(rt_sigreturn), SCMP_SYS(futex),
      SCMP_SYS(getrandom), SCMP_SYS(sigaltstack), SCMP_SYS(sysinfo),
   };
   // Memory that is never executable; writes to the answer pipe and to
   // standard error (which is /dev/null; libpng warns there).
   std::vector<Rule> rules = {
      {SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)},
      {SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)},
      {SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(kAnswerFd))},
      {SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, 2)},
   };
   // A reader by name: files opened for reading, its memory file made and
   // written. Descriptors above the picture's can be only those.
   const scmp_datum_t notReadOnly = O_ACCMODE | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);
   if (byName)
      rules.insert(rules.end(), {
         {SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, notReadOnly, 0)},
         {SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, notReadOnly, 0)},
         {SCMP_SYS(memfd_create), SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(MFD_CLOEXEC))},
         {SCMP_SYS(write), SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(kPictureFd))},
      });
#ifdef DWEAVER_ASAN
   // In the sanitizer build a crash inside the library is the sanitizer's
   // to report, and its report makes calls of its own: they are let through
   // there, so that the crash ends as the crash it is.
   calls.insert(calls.end(), {SCMP_SYS(ioctl), SCMP_SYS(getpid)});
#endif
   // Any other call traps, and is reported (child.cpp).
   return allow_only(calls, rules, failure);
}

namespace {

Failure not_started()
{
   Failure f;
   f.reason = static_cast<int32_t>(Reason::ReaderNotStarted);
   return f;
}

// A bound above the hard limit in force (as `ulimit -t 2` sets one) cannot
// be set, so each is brought down to it.
bool set_bounds(const std::vector<Bound> &bounds, Failure *failure)
{
   for (Bound b : bounds) {
      struct rlimit now;
      if (getrlimit(b.resource, &now) == 0) {
         b.hard = std::min(b.hard, now.rlim_max);
         b.soft = std::min(b.soft, b.hard);
      }
      const struct rlimit limit = {b.soft, b.hard};
      if (setrlimit(b.resource, &limit) != 0) {
         *failure = not_started();
         failure->resource = b.resource;
         failure->err = errno;
         return false;
      }
   }
   return true;
}

bool no_new_privileges(Failure *failure)
{
   if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      return true;
   *failure = not_started();
   return false;
}

// Landlock's rules for every access to files there is, with no rule that
// allows one; nothing where the kernel does not have it.
void open_no_file()
{
   const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
   if (abi < 1)
      return;
   struct landlock_ruleset_attr ruleset = {};
   ruleset.handled_access_fs =
       LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
       LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
       LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
       LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
       LANDLOCK_ACCESS_FS_MAKE_SYM;
   const int fd = static_cast<int>(syscall(__NR_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
   if (fd < 0)
      return;
   syscall(__NR_landlock_restrict_self, fd, 0);
   close(fd);
}

// A filter that lets `calls` through whatever their arguments, and the
// calls of `rules` with an argument as they say, and traps every other.
bool allow_only(const std::vector<int> &calls, const std::vector<Rule> &rules, Failure *failure)
{
   scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_TRAP);
   int rc = ctx ? 0 : -1;
   for (const int call : calls)
      if (rc == 0)
         rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
   for (const Rule &rule : rules)
      if (rc == 0)
         rc = seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, rule.call, 1, &rule.argument);
   if (rc == 0)
      rc = seccomp_load(ctx);
   if (ctx)
      seccomp_release(ctx);
   if (rc != 0)
      *failure = not_started();
   return rc == 0;
}

}  // namespace
