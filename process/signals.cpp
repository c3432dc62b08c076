/*
 * Catches or holds back the signals whose default action ends a process, so that unfinished output
 * is removed before the process goes. A guard installs a handler that cleans up and then lets the
 * signal end the process as usual, and its release puts the earlier actions back. Holding blocks
 * the same signals around a short step, such as creating a file and recording its name. Actions
 * belong to the whole process, whereas the mask belongs to the calling thread.
 */
#include "process/signals.h"

#include <pthread.h>

#include "process/unfinished_output.h"

namespace {

std::vector<int> list_ending_signals()
{
   std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                            SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                            SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};
#ifdef SIGSTKFLT
   list.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
   list.push_back(SIGPWR);
#endif
   // The real-time range is read at run time, since the C library may reserve some of these
   // signals for itself.
   for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
      list.push_back(sig);
   return list;
}

sigset_t set_of(const std::vector<int> &signals)
{
   sigset_t set;
   sigemptyset(&set);
   for (const int sig : signals)
      sigaddset(&set, sig);
   return set;
}

void set_action(int sig, void (*handler)(int), struct sigaction *before = nullptr)
{
   struct sigaction action = {};
   action.sa_handler = handler;
   // A second ending signal waits while the first one's clean-up runs.
   action.sa_mask = set_of(ending_signals());
   sigaction(sig, &action, before);
}

// Guards nest: replace_file inside save_pictures_together takes this from 1 to 2 and back, and
// only the outermost pair saves and restores actions.
int guards = 0;
struct sigaction actionsBefore[NSIG];
bool caught[NSIG];
struct sigaction fileSizeActionBefore;

}  // namespace

const std::vector<int> &ending_signals()
{
   static const std::vector<int> list = list_ending_signals();
   return list;
}

bool ignores(const struct sigaction &action)
{
   // The flag is tested first because sa_handler may share storage with sa_sigaction.
   return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

bool signal_ignored(int sig)
{
   struct sigaction now;
   return sigaction(sig, nullptr, &now) == 0 && ignores(now);
}

sigset_t signals_that_end()
{
   sigset_t set;
   sigemptyset(&set);
   for (const int sig : ending_signals())
      if (!signal_ignored(sig))
         sigaddset(&set, sig);
   return set;
}

sigset_t child_default_signals()
{
   sigset_t set;
   sigfillset(&set);
   for (const int sig : ending_signals())
      if (signal_ignored(sig))
         sigdelset(&set, sig);
   return set;
}

void end_by_signal(int sig)
{
   remove_unfinished_output();
   struct sigaction fallback = {};
   fallback.sa_handler = SIG_DFL;
   sigaction(sig, &fallback, nullptr);
   sigset_t one;
   sigemptyset(&one);
   sigaddset(&one, sig);
   // A signal is blocked while its handler runs, so without this the raise would stay pending
   // until the handler returned.
   pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
   raise(sig);
}

void end_by_signals(const sigset_t &ending)
{
   for (const int sig : ending_signals())
      set_action(sig, sigismember(&ending, sig) ? end_by_signal : SIG_IGN);
}

void guard_unfinished_output()
{
   if (guards++ > 0)
      return;
   for (const int sig : ending_signals()) {
      sigaction(sig, nullptr, &actionsBefore[sig]);
      // A signal ignored at this point, as SIGHUP is under nohup, stays ignored.
      caught[sig] = !ignores(actionsBefore[sig]);
      if (caught[sig])
         set_action(sig, end_by_signal);
   }
   // Past the file-size limit a write then fails with EFBIG, reported as
   // any failed write, rather than ending the process.
   struct sigaction ignore = {};
   ignore.sa_handler = SIG_IGN;
   sigaction(SIGXFSZ, &ignore, &fileSizeActionBefore);
}

void release_unfinished_output_guard()
{
   if (--guards > 0)
      return;
   sigaction(SIGXFSZ, &fileSizeActionBefore, nullptr);
   for (const int sig : ending_signals())
      if (caught[sig])
         sigaction(sig, &actionsBefore[sig], nullptr);
}

WriteSignals ignore_write_signals()
{
   struct sigaction ignore = {};
   ignore.sa_handler = SIG_IGN;
   WriteSignals before;
   sigaction(SIGPIPE, &ignore, &before.pipe);
   sigaction(SIGXFSZ, &ignore, &before.fileSize);
   return before;
}

void restore_write_signals(const WriteSignals &before)
{
   sigaction(SIGPIPE, &before.pipe, nullptr);
   sigaction(SIGXFSZ, &before.fileSize, nullptr);
}

sigset_t hold_ending_signals()
{
   const sigset_t ending = set_of(ending_signals());
   sigset_t before;
   pthread_sigmask(SIG_BLOCK, &ending, &before);
   return before;
}

void release_held_signals(const sigset_t &before)
{
   // Restoring the saved mask, rather than unblocking, keeps an outer hold in force when holds
   // nest.
   pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
