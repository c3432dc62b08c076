// Runs the real binary (DWEAVER_BINARY) as a user runs it in batch: no
// display, standard input from /dev/null, its output and its errors kept.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/test_files.h"

extern char **environ;

struct DweaverRun {
   bool exited = false;
   int status = -1;
   std::string out;
   std::string err;
   double seconds = 0;
   // The largest resident size, the decoder process's included, as the
   // binary waits for it.
   long maxResidentKb = 0;
};

// What the binary is started with: its path and `args`, and the
// environment without DISPLAY, with leaks not looked for (a file let
// through makes a whole run, whose leaks are not a test's business in
// sanitizer builds). Not to be copied: `argv` and `env` point into it.
struct DweaverStart {
   std::vector<std::string> words;
   std::string noLeakCheck;
   std::vector<char *> argv, env;

   explicit DweaverStart(const std::vector<std::string> &args) : words{DWEAVER_BINARY}
   {
      words.insert(words.end(), args.begin(), args.end());
      for (std::string &w : words)
         argv.push_back(&w[0]);
      argv.push_back(nullptr);
      const char *asan = getenv("ASAN_OPTIONS");
      noLeakCheck = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
      env.push_back(&noLeakCheck[0]);
      for (char **e = environ; *e; e++)
         if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && strncmp(*e, "DISPLAY=", 8) != 0)
            env.push_back(*e);
      env.push_back(nullptr);
   }
   DweaverStart(const DweaverStart &) = delete;
   DweaverStart &operator=(const DweaverStart &) = delete;
};

inline DweaverRun run_dweaver(const std::vector<std::string> &args, const std::string &cwd)
{
   TempDir capture;
   const std::string out = capture.file("stdout"), err = capture.file("stderr");
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
   DweaverStart started(args);

   DweaverRun run;
   struct timespec start, end;
   clock_gettime(CLOCK_MONOTONIC, &start);
   pid_t pid;
   const int spawned = posix_spawn(&pid, DWEAVER_BINARY, &actions, nullptr, started.argv.data(), started.env.data());
   posix_spawn_file_actions_destroy(&actions);
   if (spawned != 0)
      return run;
   int status = 0;
   struct rusage usage = {};
   if (wait4(pid, &status, 0, &usage) != pid)
      return run;
   clock_gettime(CLOCK_MONOTONIC, &end);
   run.seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
   run.exited = WIFEXITED(status);
   run.status = run.exited ? WEXITSTATUS(status) : -1;
   run.maxResidentKb = usage.ru_maxrss;
   const std::vector<uint8_t> o = read_bytes(out), e = read_bytes(err);
   run.out.assign(o.begin(), o.end());
   run.err.assign(e.begin(), e.end());
   return run;
}
