// Whether a signal is ignored: under nohup, or in a background job, the
// signals a user ends a run with may be, and stay so for the run.
#pragma once

#include <signal.h>

inline bool ignores(const struct sigaction &action)
{
   return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Whether this process ignores `sig` now.
inline bool signal_ignored(int sig)
{
   struct sigaction now;
   return sigaction(sig, nullptr, &now) == 0 && ignores(now);
}
