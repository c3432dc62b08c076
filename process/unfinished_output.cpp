/*
 * Keeps borrowed pointers to the names of files and a folder still being written, so that a signal
 * handler can delete them with unlink and rmdir alone, both async-signal-safe.
 */
#include "process/unfinished_output.h"

#include <unistd.h>

namespace {

// Read by a signal handler, so set only with the ending signals held.
const char *volatile temporaryName = nullptr;
const char *const *volatile stagedNames = nullptr;
volatile size_t stagedCount = 0;
const char *volatile stagingDir = nullptr;

}  // namespace

void set_unfinished_file(const char *path)
{
   temporaryName = path;
}

void set_unfinished_folder(const char *dir, const char *const *names, size_t count)
{
   stagedNames = names;
   stagedCount = names ? count : 0;
   stagingDir = dir;
}

void remove_unfinished_output()
{
   if (const char *name = temporaryName)
      unlink(name);
   const char *const *names = stagedNames;
   for (size_t i = 0; names && i < stagedCount; i++)
      unlink(names[i]);
   // rmdir removes only an empty folder, so the staged files go first.
   if (const char *dir = stagingDir)
      rmdir(dir);
}
