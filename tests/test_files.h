// Scratch directories and whole-file reads and writes for the tests.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Whether every command in the space-separated `names` is on the PATH
// (`command -v a b c` answers for some of them only).
inline bool have_commands(const std::string &names)
{
   const std::string check = "for c in " + names + "; do command -v \"$c\" >/dev/null || exit 1; done";
   const std::string line = "sh -c '" + check + "' >/dev/null 2>&1";
   return system(line.c_str()) == 0;
}

// A fresh directory, removed with its contents at the end of the test.
struct TempDir {
   std::string path;
   TempDir()
   {
      char name[] = "/tmp/dweaver-test-XXXXXX";
      path = mkdtemp(name);
   }
   ~TempDir()
   {
      const std::string command = "rm -rf '" + path + "'";
      if (system(command.c_str()) != 0) {
      }
   }
   std::string file(const std::string &name) const { return path + "/" + name; }
   // The names in the directory, or in its subdirectory `sub`.
   std::set<std::string> names(const std::string &sub = "") const
   {
      std::set<std::string> found;
      if (DIR *d = opendir(sub.empty() ? path.c_str() : file(sub).c_str())) {
         while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
               found.insert(e->d_name);
         closedir(d);
      }
      return found;
   }
};

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_file(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a shell command prints on its standard output.
inline std::string capture(const std::string &command)
{
   std::string out;
   if (FILE *p = popen(command.c_str(), "r")) {
      char buf[65536];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
         out.append(buf, n);
      pclose(p);
   }
   return out;
}

// Runs `body` in a child process and returns its exit status, or -1 when
// it did not exit normally.
inline int in_child(const std::function<bool()> &body)
{
   fflush(nullptr);
   const pid_t pid = fork();
   if (pid == 0)
      _exit(body() ? 0 : 1);
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
   std::ofstream out(path, std::ios::binary);
   out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads, in a thread of its own so that a writer never waits, whatever
// arrives on the reading end of a FIFO or on a terminal's master side, until
// the writers are gone or, once finish() is called, nothing more comes.
struct Collector {
   int fd;
   std::atomic<bool> finishing{false};
   std::vector<uint8_t> bytes;
   std::thread reader;
   explicit Collector(int readFd) : fd(readFd), reader([this] { run(); }) {}
   ~Collector()
   {
      if (reader.joinable())
         finish();
   }
   void run()
   {
      for (;;) {
         pollfd p = {fd, POLLIN, 0};
         const int ready = poll(&p, 1, 100);
         if (ready > 0) {
            uint8_t buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
               bytes.insert(bytes.end(), buf, buf + n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
               return;
         } else if (ready == 0 && finishing) {
            return;
         }
      }
   }
   // Everything written before the call.
   std::vector<uint8_t> finish()
   {
      finishing = true;
      reader.join();
      return bytes;
   }
};
