#include "app/failure.h"

#include <unistd.h>

#include <cstdio>

namespace {

bool quiet = false;
bool progressShown = false;

}  // namespace

Failure failed_opening(const std::string &path, const std::string &reason)
{
   return {"Error opening file " + path + "\n", path, reason};
}

Failure failed_writing(const std::string &path, const std::string &reason)
{
   return {"Error writing file " + path + "\n", path, reason};
}

Failure failed(const std::string &message)
{
   return {message, "", ""};
}

int report(const Failure &failure)
{
   end_progress();
   fputs(failure.message.c_str(), stdout);
   fflush(stdout);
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

void tell(const std::string &text)
{
   end_progress();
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
   if (!progressShown)
      return;
   fputs("\r\033[K", stderr);
   fflush(stderr);
   progressShown = false;
}
