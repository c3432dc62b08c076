#include "app/failure.h"

#include <cstdio>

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
   fputs(failure.message.c_str(), stdout);
   fflush(stdout);
   if (!failure.path.empty() || !failure.reason.empty())
      fprintf(stderr, "dweaver: %s: %s\n", failure.path.c_str(), failure.reason.c_str());
   return 1;
}

void warn(const std::string &text)
{
   fprintf(stderr, "dweaver: warning: %s\n", text.c_str());
}

void note(const std::string &text)
{
   fprintf(stderr, "dweaver: %s\n", text.c_str());
}
