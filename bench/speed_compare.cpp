// Whole runs timed side by side on the same depth pictures, as the speed
// targets are set: dweaver --batch (the copy method, and the linked method
// at 4096 x 4096) against netpbm's pamstereogram doing the same job, random
// dots, and against a plain read and write of as many bytes (plain_floor);
// the extra cost of a display run of a big picture over a small one against
// the library's bare load_bitmap (library_floor); the peak memory of a batch
// run's two processes. Every figure is the median of runs taken in turn
// with the others, after one untimed round. It prints the figures and which
// targets hold, and fails on none: only when it cannot run at all (dweaver
// or a floor cannot be run, or a dweaver run goes wrong). Missing peers
// (pamstereogram, Xvfb, xdotool, ptrace) leave their figures out.
//
// Settings (environment):
//   DWEAVER_BENCH_RUNS       timed runs of each command (11)
//   DWEAVER_BENCH_HUGE_RUNS  timed runs at 16384 x 16384, where a run takes
//                            seconds (3)
//   DWEAVER_BENCH_SIZES      picture sides, square ("1024 4096 16384"); the
//                            16384 case is left out where the work
//                            directory has less than 2 GB free
//   DWEAVER_BENCH_DIR        where the work directory is made ($TMPDIR or /tmp)
//   DWEAVER_BENCH_BINARY     the dweaver to time (the one built beside this)
//   DWEAVER_BENCH_OLD        another dweaver, timed beside it as "before"
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const int kCropW = 640, kCropH = 480;  // the display run's window
const int kRunTimeoutMs = 600 * 1000;

std::vector<std::string> madeFiles;

[[noreturn]] void give_up(const std::string &reason)
{
   fprintf(stderr, "speed_compare: %s\n", reason.c_str());
   for (const std::string &f : madeFiles)
      unlink(f.c_str());
   exit(1);
}

double now_ms()
{
   timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string env_or(const char *name, const std::string &fallback)
{
   const char *v = getenv(name);
   return v && *v ? v : fallback;
}

std::vector<char *> c_strings(std::vector<std::string> &texts)
{
   std::vector<char *> out;
   for (std::string &t : texts)
      out.push_back(&t[0]);
   out.push_back(nullptr);
   return out;
}

bool on_path(const std::string &name)
{
   std::stringstream dirs(env_or("PATH", "/usr/bin:/bin"));
   std::string dir;
   while (std::getline(dirs, dir, ':'))
      if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
         return true;
   return false;
}

long long file_size(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string first_line(const std::string &path)
{
   std::ifstream in(path);
   std::string line;
   std::getline(in, line);
   return line;
}

// ---- the pictures

// A dome of height `top` over flat ground, radius 0.4 of the side, centred
// on a side x side square: row y from column x0 on, `w` values (flat ground
// past the square's right edge).
void dome_row(int side, int top, int y, int x0, int w, unsigned char *out)
{
   const double r = 0.4 * side, c = (side - 1) / 2.0;
   for (int k = 0; k < w; k++) {
      const int x = x0 + k;
      const double q = ((x - c) * (x - c) + (y - c) * (y - c)) / (r * r);
      out[k] = x < side && q < 1 ? static_cast<unsigned char>(std::lround(top * std::sqrt(1 - q))) : 0;
   }
}

long long bmp8_bytes(int w, int h)
{
   return 14 + 40 + 256 * 4 + static_cast<long long>((w + 3) / 4 * 4) * h;
}

void put32(unsigned char *p, uint32_t v)
{
   for (int k = 0; k < 4; k++)
      p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// A w x h crop of the dome at (x0, y0) as an 8-bit BMP with a grey
// palette, as the library writes one (bottom-up, rows padded to 4 bytes,
// 6-bit components widened), and, when `pgm` is given, as a PGM of
// `pgmExtra` more columns of flat ground whose maximum value is `top`.
void write_dome(int side, int top, int x0, int y0, int w, int h, const std::string &bmp, const std::string &pgm,
                int pgmExtra)
{
   madeFiles.push_back(bmp);
   FILE *b = fopen(bmp.c_str(), "wb");
   std::vector<unsigned char> head(14 + 40 + 1024, 0);
   head[0] = 'B';
   head[1] = 'M';
   put32(&head[2], static_cast<uint32_t>(bmp8_bytes(w, h)));
   put32(&head[10], 14 + 40 + 1024);
   put32(&head[14], 40);
   put32(&head[18], static_cast<uint32_t>(w));
   put32(&head[22], static_cast<uint32_t>(h));
   head[26] = 1;
   head[28] = 8;
   put32(&head[34], static_cast<uint32_t>((w + 3) / 4 * 4 * h));
   put32(&head[38], 0xB12);
   put32(&head[42], 0xB12);
   put32(&head[46], 256);
   put32(&head[50], 256);
   for (int i = 0; i < 256; i++) {
      const int v = i / 4;
      head[54 + 4 * i] = head[55 + 4 * i] = head[56 + 4 * i] = static_cast<unsigned char>(v << 2 | v >> 4);
   }
   bool ok = b && fwrite(head.data(), 1, head.size(), b) == head.size();
   std::vector<unsigned char> row((w + 3) / 4 * 4 + pgmExtra, 0);
   for (int k = 0; ok && k < h; k++) {
      dome_row(side, top, y0 + h - 1 - k, x0, w, row.data());
      ok = fwrite(row.data(), 1, (w + 3) / 4 * 4, b) == static_cast<size_t>((w + 3) / 4 * 4);
   }
   if (!b || fclose(b) != 0 || !ok)
      give_up(bmp + ": the picture cannot be written");
   if (pgm.empty())
      return;
   madeFiles.push_back(pgm);
   FILE *p = fopen(pgm.c_str(), "wb");
   ok = p && fprintf(p, "P5\n%d %d\n%d\n", w + pgmExtra, h, top) > 0;
   for (int y = 0; ok && y < h; y++) {
      dome_row(side, top, y0 + y, x0, w + pgmExtra, row.data());
      ok = fwrite(row.data(), 1, static_cast<size_t>(w + pgmExtra), p) == static_cast<size_t>(w + pgmExtra);
   }
   if (!p || fclose(p) != 0 || !ok)
      give_up(pgm + ": the picture cannot be written");
}

struct Picture {
   int side = 0;
   int strip = 0;  // dweaver's strip width with the default 12 columns
   int top = 0;    // the largest depth value
   std::string bmp;
   std::string pgm;      // the same values
   std::string widePgm;  // widened by the strip's width of flat ground
};

Picture make_picture(const std::string &dir, int side)
{
   Picture p;
   p.side = side;
   p.strip = side / 12;
   p.top = std::max(1, std::min(255, p.strip / 4));
   const std::string name = dir + "/depth-" + std::to_string(side);
   p.bmp = name + ".bmp";
   p.pgm = name + ".pgm";
   p.widePgm = name + "-wide.pgm";
   write_dome(side, p.top, 0, 0, side, side, p.bmp, p.widePgm, p.strip);
   write_dome(side, p.top, 0, 0, side, side, dir + "/unused.bmp", p.pgm, 0);
   unlink((dir + "/unused.bmp").c_str());
   return p;
}

std::string make_crop(const std::string &dir, const Picture &p)
{
   const std::string path = dir + "/depth-crop.bmp";
   write_dome(p.side, p.top, (p.side - kCropW) / 2, (p.side - kCropH) / 2, kCropW, kCropH, path, "", 0);
   return path;
}

// ---- running commands

struct Job {
   std::string name;
   std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
   std::string stdoutPath;         // empty: /dev/null
   std::string output;             // removed before each run, checked after
   long long outputBytes = 0;      // the size it must have; 0: any size above 0
   std::vector<std::string> env;   // NAME=VALUE added to ours
};

struct Outcome {
   bool ok = false;
   double ms = 0;
   std::string why;
};

int pidfd_open(pid_t pid)
{
   return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

pid_t spawn(const Job &job, const std::string &errPath, std::string *why)
{
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
   if (job.stdoutPath.empty())
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   else
      posix_spawn_file_actions_addopen(&actions, 1, job.stdoutPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
   posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                    0644);
   std::vector<std::string> args = job.argv;
   std::vector<char *> argv = c_strings(args);
   std::vector<std::string> env;
   for (char **e = environ; *e; e++)
      env.push_back(*e);
   env.insert(env.end(), job.env.begin(), job.env.end());
   std::vector<char *> envp = c_strings(env);
   pid_t pid = -1;
   const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
   posix_spawn_file_actions_destroy(&actions);
   if (err != 0) {
      *why = job.argv[0] + " cannot be started: " + strerror(err);
      return -1;
   }
   return pid;
}

// Waits up to `ms` for the process behind `pidfd` to end.
bool wait_end(int pidfd, int ms)
{
   pollfd p = {pidfd, POLLIN, 0};
   return poll(&p, 1, ms) > 0;
}

std::string status_text(int status)
{
   if (WIFEXITED(status))
      return "exit status " + std::to_string(WEXITSTATUS(status));
   if (WIFSIGNALED(status))
      return std::string("signal ") + strsignal(WTERMSIG(status));
   return "status " + std::to_string(status);
}

bool check_output(const Job &job, std::string *why)
{
   if (job.output.empty())
      return true;
   const long long size = file_size(job.output);
   if (size <= 0 || (job.outputBytes > 0 && size != job.outputBytes)) {
      *why = job.output + (size < 0 ? " was not written" : " has " + std::to_string(size) +
                                                               " bytes, not " +
                                                               std::to_string(job.outputBytes));
      return false;
   }
   return true;
}

// Wall time from just before the start to the end, as wait4 reports it.
Outcome run_once(const Job &job, const std::string &errPath)
{
   Outcome o;
   if (!job.output.empty())
      unlink(job.output.c_str());
   const double start = now_ms();
   const pid_t pid = spawn(job, errPath, &o.why);
   if (pid < 0)
      return o;
   const int pidfd = pidfd_open(pid);
   if (pidfd >= 0 && !wait_end(pidfd, kRunTimeoutMs)) {
      kill(pid, SIGKILL);
      o.why = "it did not end within " + std::to_string(kRunTimeoutMs / 1000) + " s";
   }
   int status = 0;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
   o.ms = now_ms() - start;
   if (pidfd >= 0)
      close(pidfd);
   if (!o.why.empty())
      return o;
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      const std::string line = first_line(errPath);
      o.why = status_text(status) + (line.empty() ? "" : ": " + line);
      return o;
   }
   o.ok = check_output(job, &o.why);
   if (!job.output.empty())
      unlink(job.output.c_str());
   return o;
}

struct Figure {
   std::vector<double> ms;
   bool failed = false;
   std::string why;
};

double median(std::vector<double> v)
{
   if (v.empty())
      return NAN;
   std::sort(v.begin(), v.end());
   const size_t n = v.size();
   return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The jobs take turns, so that a slow spell of the machine falls on all of
// them alike; the first round warms the file cache and is not counted.
std::vector<Figure> measure(const std::vector<Job> &jobs, int runs, const std::string &errPath)
{
   std::vector<Figure> figures(jobs.size());
   for (int round = 0; round <= runs; round++)
      for (size_t j = 0; j < jobs.size(); j++) {
         if (figures[j].failed)
            continue;
         const Outcome o = run_once(jobs[j], errPath);
         if (!o.ok) {
            figures[j].failed = true;
            figures[j].why = o.why;
            continue;
         }
         if (round > 0)
            figures[j].ms.push_back(o.ms);
      }
   return figures;
}

// ---- the display run

pid_t xvfbPid = -1;

void stop_xvfb()
{
   if (xvfbPid > 0) {
      kill(xvfbPid, SIGTERM);
      waitpid(xvfbPid, nullptr, 0);
      xvfbPid = -1;
   }
}

// ":N", or empty when there is no Xvfb to be had.
std::string start_xvfb()
{
   int fds[2];
   if (!on_path("Xvfb") || pipe(fds) != 0)
      return "";
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24",
                                    "-nolisten", "tcp", "-noreset"};
   std::vector<char *> argv = c_strings(args);
   if (posix_spawnp(&xvfbPid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
      xvfbPid = -1;
   posix_spawn_file_actions_destroy(&actions);
   close(fds[1]);
   std::string number;
   pollfd p = {fds[0], POLLIN, 0};
   char c;
   while (xvfbPid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
   close(fds[0]);
   if (number.empty()) {
      stop_xvfb();
      return "";
   }
   return ":" + number;
}

std::string capture(const std::string &command)
{
   std::string out;
   FILE *p = popen(command.c_str(), "r");
   if (!p)
      return out;
   char buf[256];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
   pclose(p);
   return out;
}

// Presses a key in the program's window, as a user ends a display run.
bool press_key(const std::string &display)
{
   if (!on_path("xdotool"))
      return false;
   const std::string prefix = "DISPLAY=" + display + " xdotool ";
   for (int attempt = 0; attempt < 50; attempt++) {
      std::string id = capture(prefix + "search --name '^dweaver$' 2>/dev/null");
      id = id.substr(0, id.find('\n'));
      if (!id.empty())
         return system((prefix + "key --window " + id + " space >/dev/null 2>&1").c_str()) == 0;
      usleep(100 * 1000);
   }
   return false;
}

// The time from just before the start until `output` is there (dweaver
// writes a file beside it and renames it, so it is there only once whole).
Outcome display_once(const std::string &dweaver, const std::string &display,
                     const std::string &depth, const std::string &dir, const std::string &errPath)
{
   Outcome o;
   const std::string name = "display-out.bmp";
   const std::string output = dir + "/" + name;
   unlink(output.c_str());
   const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
   if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
      give_up(std::string("the work directory cannot be watched: ") + strerror(errno));
   Job job;
   job.argv = {dweaver, depth, output, "42"};
   job.env = {"DISPLAY=" + display};
   const double start = now_ms();
   const pid_t pid = spawn(job, errPath, &o.why);
   if (pid < 0) {
      close(watch);
      return o;
   }
   const int pidfd = pidfd_open(pid);
   bool there = false, ended = false;
   while (!there && !ended && now_ms() - start < kRunTimeoutMs) {
      pollfd p[2] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}};
      poll(p, pidfd >= 0 ? 2 : 1, 100);
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
      there = file_size(output) >= 0;
      ended = p[1].revents != 0;
   }
   o.ms = now_ms() - start;
   close(watch);
   bool pressed = there && press_key(display);
   if (!pressed || pidfd < 0 || !wait_end(pidfd, 10000))
      kill(pid, SIGKILL);
   int status = 0;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
   if (pidfd >= 0)
      close(pidfd);
   if (!there) {
      const std::string line = first_line(errPath);
      o.why = (ended ? "it ended with " + status_text(status) : "it wrote nothing within the time") +
              (line.empty() ? "" : ": " + line);
      return o;
   }
   if (pressed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      o.why = "it ended with " + status_text(status) + " after the key";
      return o;
   }
   unlink(output.c_str());
   o.ok = true;
   return o;
}

// ---- peak memory

struct Peak {
   std::string name;  // argv[0]
   long hwmKb = 0;    // VmHWM as the process exits
};

std::string proc_text(pid_t pid, const char *file)
{
   std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

long status_field_kb(const std::string &status, const std::string &field)
{
   const size_t at = status.find("\n" + field + ":");
   return at == std::string::npos ? -1 : atol(status.c_str() + at + field.size() + 2);
}

// Runs `job` under ptrace, following it into the processes it starts, and
// reads each one's VmHWM from /proc as it exits (at the ptrace exit stop,
// before its memory is let go). wait4's ru_maxrss would not do: a process
// started by fork or posix_spawn takes over the high-water mark of the memory
// it shared with its parent until it ran a program of its own. Empty, with
// `why` set, when ptrace is refused or the run fails.
std::vector<Peak> traced_peaks(const Job &job, std::string *why)
{
   std::vector<Peak> peaks;
   std::vector<std::string> args = job.argv;
   std::vector<char *> argv = c_strings(args);
   const pid_t pid = fork();
   if (pid < 0) {
      *why = std::string("cannot start a process: ") + strerror(errno);
      return peaks;
   }
   if (pid == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
         _exit(126);
      const int null = open("/dev/null", O_RDWR);
      const int out = job.stdoutPath.empty()
                          ? null
                          : open(job.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
      raise(SIGSTOP);
      execvp(argv[0], argv.data());
      _exit(127);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   if (!WIFSTOPPED(status)) {
      *why = "ptrace is refused here";
      return peaks;
   }
   ptrace(PTRACE_SETOPTIONS, pid, nullptr,
          PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT |
              PTRACE_O_EXITKILL);
   ptrace(PTRACE_CONT, pid, nullptr, nullptr);
   std::map<pid_t, bool> seen = {{pid, true}};
   int topStatus = -1;
   for (;;) {
      const pid_t w = waitpid(-1, &status, __WALL);
      if (w < 0) {
         if (errno == EINTR)
            continue;
         break;
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
         if (w == pid)
            topStatus = status;
         continue;
      }
      if (!WIFSTOPPED(status))
         continue;
      int deliver = WSTOPSIG(status);
      const int event = status >> 16;
      if (event == PTRACE_EVENT_EXIT) {
         const std::string st = proc_text(w, "status");
         if (status_field_kb(st, "Tgid") == w) {
            const std::string cmd = proc_text(w, "cmdline");
            std::string name = cmd.substr(0, cmd.find('\0'));
            name = name.substr(name.find_last_of('/') + 1);
            peaks.push_back({name, status_field_kb(st, "VmHWM")});
         }
      }
      // A process it starts begins with a stop of its own, not meant for it.
      if (event != 0 || (deliver == SIGSTOP && !seen[w]))
         deliver = 0;
      seen[w] = true;
      ptrace(PTRACE_CONT, w, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
   }
   if (!(WIFEXITED(topStatus) && WEXITSTATUS(topStatus) == 0)) {
      *why = WIFEXITED(topStatus) && WEXITSTATUS(topStatus) == 126
                 ? "ptrace is refused here"
                 : "the traced run ended with " + status_text(topStatus);
      peaks.clear();
   }
   return peaks;
}

// ---- the report

std::string machine()
{
   cpu_set_t set;
   const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                               : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
   std::ifstream info("/proc/cpuinfo");
   std::string line, model = "unknown CPU";
   while (std::getline(info, line))
      if (line.rfind("model name", 0) == 0) {
         model = line.substr(line.find(':') + 2);
         break;
      }
   return std::to_string(cores) + " cores (nproc), " + model;
}

std::string filesystem(const std::string &dir)
{
   struct statfs fs;
   if (statfs(dir.c_str(), &fs) != 0)
      return "unknown";
   switch (static_cast<unsigned long>(fs.f_type)) {
   case 0x01021994: return "tmpfs";
   case 0xEF53: return "ext4";
   case 0x58465342: return "xfs";
   case 0x9123683E: return "btrfs";
   case 0x794C7630: return "overlayfs";
   default: {
      char hex[32];
      snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(fs.f_type));
      return hex;
   }
   }
}

std::string ms_cell(const Figure &f)
{
   if (f.failed || f.ms.empty())
      return "-";
   char text[64];
   snprintf(text, sizeof text, "%.0f ms (%.0f-%.0f)", median(f.ms),
            *std::min_element(f.ms.begin(), f.ms.end()), *std::max_element(f.ms.begin(), f.ms.end()));
   return text;
}

std::string mib(long kb)
{
   char text[32];
   snprintf(text, sizeof text, "%.1f MiB", kb / 1024.0);
   return text;
}

std::string joined(const std::vector<std::string> &argv)
{
   std::string out;
   for (const std::string &a : argv)
      out += (out.empty() ? "" : " ") + a;
   return out;
}


// ---- the cases

struct Case {
   std::string name;
   int side = 0;
   long long pixels = 0;  // written by each side
   std::string note;      // how the two sides' outputs compare
   double target = 0;     // dweaver / pamstereogram at most this; 0: none
   int runs = 0;
   std::vector<Job> jobs;  // dweaver, pamstereogram, plain floor, [library load], [before]
   std::vector<Figure> figures;
   int pam = -1, floorJob = -1, load = -1, old = -1;
};

double med(const Figure &f)
{
   return f.failed || f.ms.empty() ? NAN : median(f.ms);
}

std::string ratio_text(double a, double b)
{
   if (std::isnan(a) || std::isnan(b) || b <= 0)
      return "-";
   char text[32];
   snprintf(text, sizeof text, "%.2f", a / b);
   return text;
}

std::string verdict(double value, double most)
{
   if (std::isnan(value))
      return "not measured";
   return value <= most ? "holds" : "does not hold yet";
}

const Figure kNone = {{}, true, ""};

const Figure &figure(const Case &c, int job)
{
   return job >= 0 ? c.figures[static_cast<size_t>(job)] : kNone;
}

void print_case(const Case &c)
{
   const bool withOld = c.old >= 0;
   printf("%s: %s\n", c.name.c_str(), c.note.c_str());
   printf("| | dweaver%s | pamstereogram | plain floor | dweaver / pamstereogram%s | dweaver / floor |\n",
          withOld ? " | before" : "", withOld ? " | before / pamstereogram" : "");
   printf("|---|---|---|---|---|---|%s\n", withOld ? "---|---|" : "");
   printf("| %s | %s%s | %s | %s | %s%s | %s |\n", c.name.c_str(), ms_cell(c.figures[0]).c_str(),
          withOld ? (" | " + ms_cell(figure(c, c.old))).c_str() : "", ms_cell(figure(c, c.pam)).c_str(),
          ms_cell(figure(c, c.floorJob)).c_str(), ratio_text(med(c.figures[0]), med(figure(c, c.pam))).c_str(),
          withOld ? (" | " + ratio_text(med(figure(c, c.old)), med(figure(c, c.pam)))).c_str() : "",
          ratio_text(med(c.figures[0]), med(figure(c, c.floorJob))).c_str());
   printf("\n");
   fflush(stdout);
}

void measure_case(Case *c, const std::string &errPath)
{
   c->figures = measure(c->jobs, c->runs, errPath);
   for (size_t j = 0; j < c->jobs.size(); j++) {
      if (!c->figures[j].failed)
         continue;
      const bool needed = static_cast<int>(j) != c->pam;
      fprintf(stderr, "speed_compare: %s, %s: %s\n", c->name.c_str(), c->jobs[j].name.c_str(),
              c->figures[j].why.c_str());
      if (needed)
         give_up("a run that the figures need went wrong");
   }
}

// The display run's extra time for the big picture over its crop, for one
// build; NAN when a run goes wrong.
struct DisplayFigure {
   std::vector<double> whole, small;
   double extra() const { return median(whole) - median(small); }
};

long long free_bytes(const std::string &dir)
{
   struct statvfs fs;
   return statvfs(dir.c_str(), &fs) == 0 ? static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize)
                                         : 0;
}

long sum_kb(const std::vector<Peak> &peaks)
{
   long kb = 0;
   for (const Peak &p : peaks)
      kb += p.hwmKb;
   return kb;
}

}  // namespace

int main()
{
   const std::string dweaver = env_or("DWEAVER_BENCH_BINARY", DWEAVER_BINARY);
   const std::string oldDweaver = env_or("DWEAVER_BENCH_OLD", "");
   const std::string plainFloor = PLAIN_FLOOR, libraryFloor = LIBRARY_FLOOR;
   const int runs = std::max(1, std::min(99, atoi(env_or("DWEAVER_BENCH_RUNS", "11").c_str())));
   const int hugeRuns = std::max(1, std::min(99, atoi(env_or("DWEAVER_BENCH_HUGE_RUNS", "3").c_str())));
   std::vector<int> sides;
   {
      std::stringstream list(env_or("DWEAVER_BENCH_SIZES", "1024 4096 16384"));
      int side;
      while (list >> side)
         if (side >= 16 && side <= 16384)
            sides.push_back(side);
      if (sides.empty())
         give_up("DWEAVER_BENCH_SIZES names no side from 16 to 16384");
   }

   std::string dir = env_or("DWEAVER_BENCH_DIR", env_or("TMPDIR", "/tmp")) + "/dweaver-bench-XXXXXX";
   if (!mkdtemp(&dir[0]))
      give_up("no work directory can be made: " + std::string(strerror(errno)));
   const std::string errPath = dir + "/stderr.txt";
   madeFiles.push_back(errPath);

   const bool havePam = on_path("pamstereogram");
   printf("Speed of whole runs: dweaver against netpbm's pamstereogram and a plain read and write\n");
   printf("machine: %s\n", machine().c_str());
   printf("work files: %s (%s)\n", dir.c_str(), filesystem(dir).c_str());
   printf("each figure: the median wall time from start to end (fastest-slowest) of runs taken in turn\n"
          "  with the others of its case, after one untimed round\n");
   printf("depth pictures: a dome over flat ground, 8-bit paletted BMP in and out for dweaver, random dots;\n"
          "  depth values 0 to a quarter of dweaver's strip width (side / 12); pamstereogram reads the same\n"
          "  values as PGM and writes PAM; the plain floor reads the BMP and writes as many bytes as dweaver\n"
          "  writes, then fsync, as dweaver does\n");
   if (!oldDweaver.empty())
      printf("before: %s, timed in the same rounds\n", oldDweaver.c_str());
   if (!havePam)
      printf("(pamstereogram is not installed: its figures are left out)\n");
   printf("\n");
   fflush(stdout);

   std::vector<Case> cases;
   auto add_case = [&](const Picture &p, bool linked) {
      const std::string side = std::to_string(p.side);
      Case c;
      c.side = p.side;
      c.name = (linked ? "--linked " : "") + side + " x " + side;
      c.runs = p.side >= 16384 ? hugeRuns : runs;
      const int w = linked ? p.side : p.side + p.strip;
      c.pixels = static_cast<long long>(w) * p.side;
      c.target = linked ? (p.side == 4096 ? 0.3 : 0) : p.side == 1024 ? 0.6 : p.side == 4096 ? 0.15 : p.side == 16384 ? 0.1 : 0;
      c.note = std::to_string(c.runs) + " runs each";
      if (c.runs < runs)
         c.note += " (not " + std::to_string(runs) + ": each takes seconds; DWEAVER_BENCH_HUGE_RUNS)";
      c.note += ", both write " + std::to_string(w) + " x " + side + " pixels";
      if (!linked)
         c.note += " (pamstereogram's depth picture widened by dweaver's strip, of flat ground)";
      std::vector<std::string> args = {"--batch"};
      if (linked)
         args.push_back("--linked");
      Job weave;
      weave.name = "dweaver";
      weave.output = dir + "/dweaver-" + side + ".bmp";
      weave.argv = {dweaver};
      weave.argv.insert(weave.argv.end(), args.begin(), args.end());
      weave.argv.insert(weave.argv.end(), {p.bmp, weave.output, "42"});
      weave.outputBytes = bmp8_bytes(w, p.side);
      c.jobs.push_back(weave);
      if (havePam) {
         Job pam;
         pam.name = "pamstereogram";
         pam.output = pam.stdoutPath = dir + "/pamstereogram-" + side + ".pam";
         pam.argv = {"pamstereogram", "-grayscale", "-maxval=255",
                     "-planes=" + std::to_string(p.strip - p.top) + "," + std::to_string(p.strip),
                     "-randomseed=42", linked ? p.pgm : p.widePgm};
         c.pam = static_cast<int>(c.jobs.size());
         c.jobs.push_back(pam);
      }
      Job floor;
      floor.name = "plain floor";
      floor.output = dir + "/floor-" + side + ".bmp";
      floor.argv = {plainFloor, p.bmp, floor.output, std::to_string(weave.outputBytes)};
      floor.outputBytes = weave.outputBytes;
      c.floorJob = static_cast<int>(c.jobs.size());
      c.jobs.push_back(floor);
      if (!linked) {
         Job load;
         load.name = "load_bitmap";
         load.argv = {libraryFloor, p.bmp};
         c.load = static_cast<int>(c.jobs.size());
         c.jobs.push_back(load);
      }
      if (!oldDweaver.empty()) {
         Job old = weave;
         old.name = "before";
         old.argv[0] = oldDweaver;
         old.output = dir + "/before-" + side + ".bmp";
         old.argv[old.argv.size() - 2] = old.output;
         c.old = static_cast<int>(c.jobs.size());
         c.jobs.push_back(old);
      }
      for (const Job &j : c.jobs)
         if (!j.output.empty())
            madeFiles.push_back(j.output);
      cases.push_back(c);
   };

   std::vector<Picture> pictures;
   for (int side : sides) {
      // The depth picture, its PGM, its widened PGM and one output at a time.
      const long long need = 4 * bmp8_bytes(side + side / 12, side) + (64LL << 20);
      if (free_bytes(dir) < need) {
         printf("%d x %d: left out, %s has less than %lld MB free\n\n", side, side, dir.c_str(), need >> 20);
         continue;
      }
      pictures.push_back(make_picture(dir, side));
      add_case(pictures.back(), false);
      if (side == 4096)
         add_case(pictures.back(), true);
   }
   if (cases.empty())
      give_up("no picture could be made");
   printf("commands (for the %s picture):\n", cases.front().name.c_str());
   for (const Job &j : cases.front().jobs)
      printf("  %-14s %s%s\n", (j.name + ":").c_str(), joined(j.argv).c_str(),
             j.stdoutPath.empty() ? "" : (" > " + j.stdoutPath).c_str());
   printf("\n");
   for (Case &c : cases) {
      measure_case(&c, errPath);
      print_case(c);
   }

   // The display run and the bare load use the 4096 x 4096 picture, or the
   // largest one below 16384 when that is not measured.
   const Case *big = nullptr;
   for (const Case &c : cases)
      if (c.load >= 0 && (c.side == 4096 || (!big && c.side < 16384) ||
                          (big && big->side != 4096 && c.side < 16384 && c.side > big->side)))
         big = &c;
   double displayRatio = NAN, oldDisplayRatio = NAN;
   if (!big || big->side < kCropW || big->side < kCropH) {
      printf("display run: left out (no picture from %d x %d to 8192 x 8192)\n\n", kCropW, kCropH);
   } else {
      const Picture &p = *std::find_if(pictures.begin(), pictures.end(), [&](const Picture &q) { return q.side == big->side; });
      const std::string bigSide = std::to_string(p.side) + " x " + std::to_string(p.side);
      const std::string display = start_xvfb();
      if (display.empty()) {
         printf("display run: left out (Xvfb could not be started)\n\n");
      } else {
         const std::string crop = make_crop(dir, p);
         madeFiles.push_back(dir + "/display-out.bmp");
         std::vector<std::string> builds = {dweaver};
         if (!oldDweaver.empty())
            builds.push_back(oldDweaver);
         std::vector<DisplayFigure> shown(builds.size());
         for (int round = 0; round <= runs; round++)
            for (size_t b = 0; b < builds.size(); b++)
               for (int which = 0; which < 2; which++) {
                  const Outcome o = display_once(builds[b], display, which ? crop : p.bmp, dir, errPath);
                  if (!o.ok) {
                     stop_xvfb();
                     give_up("display run of " + (which ? crop : p.bmp) + ": " + o.why);
                  }
                  if (round > 0)
                     (which ? shown[b].small : shown[b].whole).push_back(o.ms);
               }
         stop_xvfb();
         const double load = med(figure(*big, big->load));
         printf("display run (Xvfb 640x480x24, the key pressed once the output is there), start until the\n"
                "output file is there, medians of %d runs each, in turn:\n", runs);
         for (size_t b = 0; b < builds.size(); b++) {
            printf("  %s%s picture %.0f ms, its %d x %d centre %.0f ms: the big picture costs %.0f ms more\n",
                   b ? "before: " : "", bigSide.c_str(), median(shown[b].whole), kCropW, kCropH,
                   median(shown[b].small), shown[b].extra());
            (b ? oldDisplayRatio : displayRatio) = shown[b].extra() / load;
         }
         printf("  the library's bare load_bitmap of the %s picture: %.0f ms\n", bigSide.c_str(), load);
         printf("  display run extra / bare load: %.2f%s\n\n", displayRatio,
                oldDweaver.empty() ? "" : (" (before: " + ratio_text(oldDisplayRatio, 1) + ")").c_str());
      }
   }
   fflush(stdout);

   // ---- peak memory, at the largest picture
   const Case *largest = nullptr;
   for (const Case &c : cases)
      if (c.load >= 0 && (!largest || c.side > largest->side))
         largest = &c;
   const std::string largestSide = std::to_string(largest->side) + " x " + std::to_string(largest->side);
   printf("peak memory, %s picture: each process's VmHWM (peak resident set) in /proc/PID/status,\n"
          "  read as the process exits, stopped there by ptrace; both of dweaver's processes together\n"
          "  as the sum of their peaks:\n",
          largestSide.c_str());
   long dweaverKb = -1, oldKb = -1;
   for (const Job &job : largest->jobs) {
      if (job.name == "load_bitmap" || job.name == "plain floor")
         continue;
      std::string why;
      const std::vector<Peak> peaks = traced_peaks(job, &why);
      if (!job.output.empty())
         unlink(job.output.c_str());
      if (peaks.empty()) {
         printf("  %-26s not measured: %s\n", job.name.c_str(), why.c_str());
         continue;
      }
      // The run's own process ends last.
      for (size_t i = peaks.size(); i-- > 0;) {
         const bool top = i + 1 == peaks.size();
         const std::string label = top ? job.name + (peaks.size() > 1 ? " (parent)" : "")
                                       : job.name + ": " + peaks[i].name + " (child)";
         printf("  %-36s %s\n", label.c_str(), mib(peaks[i].hwmKb).c_str());
      }
      if (peaks.size() > 1)
         printf("  %-36s %s\n", (job.name + ", together").c_str(), mib(sum_kb(peaks)).c_str());
      if (job.name == "dweaver")
         dweaverKb = sum_kb(peaks);
      if (job.name == "before")
         oldKb = sum_kb(peaks);
   }
   printf("\n");

   // ---- the targets
   printf("targets:\n");
   for (const Case &c : cases)
      if (c.target > 0) {
         const double r = med(c.figures[0]) / med(figure(c, c.pam));
         printf("  %-48s at most %.2f: %s (%s)%s\n", (c.name + ", dweaver / pamstereogram").c_str(), c.target,
                ratio_text(med(c.figures[0]), med(figure(c, c.pam))).c_str(), verdict(r, c.target).c_str(),
                c.old < 0 ? "" : (", before " + ratio_text(med(figure(c, c.old)), med(figure(c, c.pam)))).c_str());
      }
   if (largest->side == 16384)
      printf("  %-48s at most 64 MiB: %s (%s)%s\n", "16384 x 16384, peak memory of both",
             dweaverKb < 0 ? "-" : mib(dweaverKb).c_str(), verdict(dweaverKb < 0 ? NAN : dweaverKb / 1024.0, 64).c_str(),
             oldKb < 0 ? "" : (", before " + mib(oldKb)).c_str());
   if (!std::isnan(displayRatio))
      printf("  %-48s at most 0.80: %.2f (%s)\n", "display run extra / bare load", displayRatio,
             verdict(displayRatio, 0.8).c_str());

   for (const std::string &f : madeFiles)
      unlink(f.c_str());
   rmdir(dir.c_str());
   return 0;
}
