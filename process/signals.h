// The process's signal policy: the signals that end it, what it does before
// it ends by one, and which stay ignored.
#pragma once

#include <signal.h>

#include <vector>

// Every signal a handler can catch whose default action ends the process,
// the real-time ones included, but SIGXFSZ: a write ignores that one, so
// that passing the file-size limit fails as a write. (SIGKILL and SIGSTOP
// cannot be caught.)
const std::vector<int> &ending_signals();

// Whether `action` ignores its signal; whether this process ignores `sig`
// now. One ignored from the start (under nohup, in a background job) stays
// ignored: nothing here catches it, and children keep it ignored.
bool ignores(const struct sigaction &action);
bool signal_ignored(int sig);

// The ending signals this process does not ignore: the ones it ends by.
sigset_t signals_that_end();

// What a child is started with at the default action: every signal but the
// ending signals this process ignores.
sigset_t child_default_signals();

// Removes the unfinished output (unfinished_output.h), then ends the process
// by `sig` as its default action would. Safe in a signal handler.
void end_by_signal(int sig);

// From now on each signal in `ending` ends the process through
// end_by_signal, and every other ending signal is ignored: a library that
// set handlers of its own as it started loses them.
void end_by_signals(const sigset_t &ending);

// While output is unfinished: each ending signal this process does not
// ignore ends it through end_by_signal, and SIGXFSZ is ignored. Guards nest;
// the last one released puts back the actions there were before the first.
void guard_unfinished_output();
void release_unfinished_output_guard();

// Around a write that is to fail as a write does rather than end the
// process, as a filter writing to standard output treats its signals:
// SIGPIPE ignored (a pipe whose reader has gone gives EPIPE) and SIGXFSZ
// (past the file-size limit: EFBIG). Returns what to put back.
struct WriteSignals {
   struct sigaction pipe;
   struct sigaction fileSize;
};
WriteSignals ignore_write_signals();
void restore_write_signals(const WriteSignals &before);

// Holds every ending signal back from this thread until released: around a
// change to what is unfinished, or steps that must not be cut part way.
// Returns the signal mask to put back.
sigset_t hold_ending_signals();
void release_held_signals(const sigset_t &before);
