/*
 * Builds failure records and prints them, along with warnings, notes and a one-line progress
 * display. Three flags shared by the whole process steer this: whether to stay quiet, which stream
 * the messages take, and whether a progress line is on screen. The functions that print a failure,
 * warning or note first call end_progress, so their text starts on a clean line.
 */
#include "app/failure.h"

#include <unistd.h>

#include <cstdio>

#include "pictures/standard_streams.h"

namespace {

bool quiet = false;
bool progressShown = false;
bool toStandardError = false;

}  // namespace

Failure failed_opening(const std::string &path, const std::string &reason)
{
   const std::string name = is_standard_stream(path) ? "standard input" : path;
   return {"Error opening file " + name + "\n", name, reason};
}

Failure failed_writing(const std::string &path, const std::string &reason)
{
   const std::string name = is_standard_stream(path) ? "standard output" : path;
   return {"Error writing file " + name + "\n", name, reason};
}

Failure failed(const std::string &message)
{
   return {message, "", ""};
}

void messages_to_standard_error()
{
   toStandardError = true;
}

FILE *message_stream()
{
   return toStandardError ? stderr : stdout;
}

int report(const Failure &failure)
{
   end_progress();
   fputs(failure.message.c_str(), message_stream());
   // Standard output may be buffered while standard error is not, so without this flush the reason
   // below could appear before its message.
   fflush(message_stream());
   if (!failure.path.empty() || !failure.reason.empty())
      fprintf(stderr, "dweaver: %s: %s\n", failure.path.c_str(), failure.reason.c_str());
   return 1;
}

void warn(const std::string &text)
{
   end_progress();
   if (!quiet)
      fprintf(stderr, "dweaver: warning: %s\n", text.c_str());
}

void note(const std::string &text)
{
   end_progress();
   if (!quiet)
      fprintf(stderr, "dweaver: %s\n", text.c_str());
}

void keep_quiet()
{
   quiet = true;
}

void show_progress(const std::string &text)
{
   if (quiet || !isatty(STDERR_FILENO))
      return;
   // Back to the line's start, the text, the rest of the line cleared.
   fprintf(stderr, "\rdweaver: %s\033[K", text.c_str());
   fflush(stderr);
   progressShown = true;
}

void end_progress()
{
   // The flag is set only after show_progress has found a terminal, so these control codes stay
   // out of redirected output.
   if (!progressShown)
      return;
   fputs("\r\033[K", stderr);
   fflush(stderr);
   progressShown = false;
}
