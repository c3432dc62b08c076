// Preloaded into a decoder by the tests, this stands in for the library's
// PCX reader and makes a system call the decoder's filter does not allow, as
// a library call that needs more than the filter gives would.
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void *load_pcx_pf(void *, void *)
{
   syscall(SYS_getppid);
   return nullptr;
}
