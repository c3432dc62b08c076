// What the user is told when a run fails or goes wrong: one record for every
// failure, printed in one place, with the warnings, the notes and the
// progress of long work.
#pragma once

#include <cstdio>
#include <string>

// A failure as it is said: the message on standard output (standard error
// once messages_to_standard_error is called) and, when a file is to blame,
// "dweaver: FILE: REASON" on standard error. "-" is named as "standard
// input" or "standard output".
struct Failure {
   std::string message;  // one line, with its line feed
   std::string path;     // the file to blame, or ""
   std::string reason;   // why, in one line
};

// A picture that could not be read, or a file that could not be written.
Failure failed_opening(const std::string &path, const std::string &reason);
Failure failed_writing(const std::string &path, const std::string &reason);
// A failure of no file's: its whole message, with its line feed.
Failure failed(const std::string &message);

// From now on the messages that go to standard output go to standard error:
// standard output is the picture's.
void messages_to_standard_error();
// Where the messages go: standard output, or standard error.
FILE *message_stream();

// Prints `failure` and returns the status of every failure, 1. A failure
// already said elsewhere (an empty record) prints nothing.
int report(const Failure &failure);

// "dweaver: warning: TEXT" on standard error: a run the rules allow whose
// picture will not be what the user hopes.
void warn(const std::string &text);

// "dweaver: TEXT" on standard error, once the output is out.
void note(const std::string &text);

// From now on no warning, note or progress is said; failures still are.
void keep_quiet();

// "dweaver: TEXT" on one line of standard error that the next replaces,
// when standard error is a terminal (and the run is not quiet): progress on
// long work. Anything else said first ends the line, as end_progress does.
void show_progress(const std::string &text);
void end_progress();
