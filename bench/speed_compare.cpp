// Whole runs timed side by side on the same pictures: dweaver --batch,
// netpbm's pamstereogram doing a comparable job, and the library's bare
// load_bitmap + save_bitmap (library_floor); then the extra cost of a display
// run of a big picture over a small one, and the peak memory of a batch run's
// two processes. It prints figures and judges none of them: it fails only
// when it cannot run at all (dweaver or library_floor cannot be run, or a
// dweaver run goes wrong). Missing peers (pamstereogram, Xvfb, xdotool,
// ptrace) leave their figures out.
//
// Settings (environment):
//   DWEAVER_BENCH_RUNS   timed runs of each command, after one untimed (7)
//   DWEAVER_BENCH_SIZES  picture sides, square pictures ("1024 4096")
//   DWEAVER_BENCH_HUGE   1 adds 16384 x 16384 (slow; about 1.5 GB of files)
//   DWEAVER_BENCH_DIR    where the work directory is made ($TMPDIR or /tmp)
//   DWEAVER_BENCH_BINARY the dweaver to time (the one built beside this)
#include <allegro.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// A dome of height `top` over a flat ground, radius 0.4 of the side.
BITMAP *dome(int side, int top)
{
   BITMAP *b = create_bitmap_ex(8, side, side);
   if (!b)
      give_up("not enough memory for the depth pictures");
   const double r = 0.4 * side, c = (side - 1) / 2.0;
   for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
         const double q = ((x - c) * (x - c) + (y - c) * (y - c)) / (r * r);
         b->line[y][x] = q < 1 ? static_cast<unsigned char>(std::lround(top * std::sqrt(1 - q))) : 0;
      }
   return b;
}

void save_bmp(const std::string &path, BITMAP *b)
{
   PALETTE grey;
   for (int i = 0; i < 256; i++)
      grey[i].r = grey[i].g = grey[i].b = static_cast<unsigned char>(i / 4);
   madeFiles.push_back(path);
   if (save_bitmap(path.c_str(), b, grey) != 0)
      give_up(path + ": the picture cannot be written");
}

// The same values, with the dome's top as the maximum value.
void save_pgm(const std::string &path, BITMAP *b, int maxval)
{
   madeFiles.push_back(path);
   FILE *f = fopen(path.c_str(), "wb");
   bool ok = f && fprintf(f, "P5\n%d %d\n%d\n", b->w, b->h, maxval) > 0;
   for (int y = 0; ok && y < b->h; y++)
      ok = fwrite(b->line[y], 1, static_cast<size_t>(b->w), f) == static_cast<size_t>(b->w);
   if (!f || fclose(f) != 0 || !ok)
      give_up(path + ": the picture cannot be written");
}

long long bmp8_bytes(int w, int h)
{
   return 14 + 40 + 256 * 4 + static_cast<long long>((w + 3) / 4 * 4) * h;
}

struct Picture {
   int side = 0;
   int strip = 0;  // dweaver's strip width with the default 12 columns
   int top = 0;    // the largest depth value
   std::string bmp, pgm;
};

Picture make_picture(const std::string &dir, int side)
{
   Picture p;
   p.side = side;
   p.strip = side / 12;
   p.top = std::max(1, std::min(255, p.strip / 4));
   p.bmp = dir + "/depth-" + std::to_string(side) + ".bmp";
   p.pgm = dir + "/depth-" + std::to_string(side) + ".pgm";
   BITMAP *b = dome(side, p.top);
   save_bmp(p.bmp, b);
   save_pgm(p.pgm, b, p.top);
   destroy_bitmap(b);
   return p;
}

std::string make_crop(const std::string &dir, const Picture &p)
{
   BITMAP *whole = load_bitmap(p.bmp.c_str(), nullptr);
   if (!whole)
      give_up(p.bmp + ": the picture cannot be read back");
   BITMAP *crop = create_bitmap_ex(8, kCropW, kCropH);
   blit(whole, crop, (p.side - kCropW) / 2, (p.side - kCropH) / 2, 0, 0, kCropW, kCropH);
   const std::string path = dir + "/depth-crop.bmp";
   save_bmp(path, crop);
   destroy_bitmap(crop);
   destroy_bitmap(whole);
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

std::string ratio_cell(const Figure &a, const Figure &b)
{
   if (a.failed || b.failed || a.ms.empty() || b.ms.empty())
      return "-";
   char text[32];
   snprintf(text, sizeof text, "%.2f", median(a.ms) / median(b.ms));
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

}  // namespace

int main()
{
   const std::string dweaver = env_or("DWEAVER_BENCH_BINARY", DWEAVER_BINARY);
   const std::string floorTool = LIBRARY_FLOOR;
   const int runs = std::max(1, std::min(99, atoi(env_or("DWEAVER_BENCH_RUNS", "7").c_str())));
   std::vector<int> sides;
   {
      std::stringstream list(env_or("DWEAVER_BENCH_SIZES", "1024 4096"));
      int side;
      while (list >> side)
         if (side >= 16 && side <= 16384)
            sides.push_back(side);
      if (env_or("DWEAVER_BENCH_HUGE", "0") == "1")
         sides.push_back(16384);
      if (sides.empty())
         give_up("DWEAVER_BENCH_SIZES names no side from 16 to 16384");
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      give_up("the library could not be started");
   set_color_depth(8);

   std::string dir = env_or("DWEAVER_BENCH_DIR", env_or("TMPDIR", "/tmp")) + "/dweaver-bench-XXXXXX";
   if (!mkdtemp(&dir[0]))
      give_up("no work directory can be made: " + std::string(strerror(errno)));
   const std::string errPath = dir + "/stderr.txt";
   madeFiles.push_back(errPath);

   const bool havePam = on_path("pamstereogram");
   printf("Speed of whole runs: dweaver against netpbm's pamstereogram and the library's floor\n");
   printf("machine: %s\n", machine().c_str());
   printf("work files: %s (%s)\n", dir.c_str(), filesystem(dir).c_str());
   printf("each figure: the median wall time from start to end of %d runs (fastest-slowest), after "
          "one untimed run\n",
          runs);
   printf("depth pictures: a dome over flat ground, 8-bit paletted BMP and the same values as PGM;\n"
          "  depth values 0 to a quarter of dweaver's strip width (side / 12)\n\n");

   std::vector<Picture> pictures;
   for (int side : sides)
      pictures.push_back(make_picture(dir, side));

   // ---- batch runs
   struct Row {
      Picture p;
      std::vector<Job> jobs;
      std::vector<Figure> figures;
   };
   std::vector<Row> rows;
   for (const Picture &p : pictures) {
      const std::string side = std::to_string(p.side);
      Row row;
      row.p = p;
      Job weave;
      weave.name = "dweaver";
      weave.output = dir + "/dweaver-" + side + ".bmp";
      weave.argv = {dweaver, "--batch", p.bmp, weave.output, "42"};
      weave.outputBytes = bmp8_bytes(p.side + p.strip, p.side);
      Job pam;
      pam.name = "pamstereogram";
      pam.output = pam.stdoutPath = dir + "/pamstereogram-" + side + ".pam";
      pam.argv = {"pamstereogram", "-grayscale", "-maxval=255",
                  "-planes=" + std::to_string(p.strip - p.top) + "," + std::to_string(p.strip),
                  "-randomseed=42", p.pgm};
      Job both;
      both.name = "load + save";
      both.output = dir + "/floor-" + side + ".bmp";
      both.argv = {floorTool, p.bmp, both.output};
      both.outputBytes = bmp8_bytes(p.side, p.side);
      Job load;
      load.name = "load";
      load.argv = {floorTool, p.bmp};
      for (const Job *j : {&weave, &pam, &both})
         madeFiles.push_back(j->output);
      row.jobs = {weave, both, load};
      if (havePam)
         row.jobs.push_back(pam);
      if (&p == &pictures.front()) {
         printf("commands (for the %s x %s picture):\n", side.c_str(), side.c_str());
         for (const Job *j : {&weave, &pam, &both, &load})
            printf("  %-14s %s%s\n", (j->name + ":").c_str(), joined(j->argv).c_str(),
                   j->stdoutPath.empty() ? "" : (" > " + j->stdoutPath).c_str());
         if (!havePam)
            printf("  (pamstereogram is not installed: its figures are left out)\n");
         printf("\n");
      }
      fflush(stdout);
      row.figures = measure(row.jobs, runs, errPath);
      if (row.figures[0].failed || row.figures[1].failed || row.figures[2].failed) {
         for (size_t j = 0; j < 3; j++)
            if (row.figures[j].failed)
               fprintf(stderr, "speed_compare: %s on the %s picture: %s\n", row.jobs[j].name.c_str(),
                       side.c_str(), row.figures[j].why.c_str());
         give_up("a run that every figure needs went wrong");
      }
      if (havePam && row.figures[3].failed)
         printf("pamstereogram failed on the %s picture: %s\n", side.c_str(),
                row.figures[3].why.c_str());
      for (const Job *j : {&weave, &pam, &both})
         unlink(j->output.c_str());
      rows.push_back(row);
   }
   const Figure none = {{}, true, ""};
   printf("| picture | dweaver --batch | pamstereogram | load + save | load | "
          "dweaver / pamstereogram | dweaver / (load + save) |\n");
   printf("|---|---|---|---|---|---|---|\n");
   for (const Row &r : rows) {
      const Figure &pam = havePam ? r.figures[3] : none;
      printf("| %d x %d | %s | %s | %s | %s | %s | %s |\n", r.p.side, r.p.side,
             ms_cell(r.figures[0]).c_str(), ms_cell(pam).c_str(), ms_cell(r.figures[1]).c_str(),
             ms_cell(r.figures[2]).c_str(), ratio_cell(r.figures[0], pam).c_str(),
             ratio_cell(r.figures[0], r.figures[1]).c_str());
   }
   printf("\n");
   fflush(stdout);

   // The display run and the memory figure use the 4096 x 4096 picture, or
   // the largest one below 16384 when that is not measured.
   const Row *big = nullptr;
   for (const Row &r : rows)
      if (r.p.side == 4096)
         big = &r;
   for (const Row &r : rows)
      if (!big || (big->p.side != 4096 && r.p.side < 16384 && r.p.side > big->p.side))
         big = &r;
   const std::string bigSide = std::to_string(big->p.side) + " x " + std::to_string(big->p.side);

   // ---- the display run
   if (big->p.side < kCropW || big->p.side < kCropH) {
      printf("display run: left out (no picture larger than %d x %d)\n\n", kCropW, kCropH);
   } else {
      const std::string display = start_xvfb();
      if (display.empty()) {
         printf("display run: left out (Xvfb could not be started)\n\n");
      } else {
         const std::string crop = make_crop(dir, big->p);
         madeFiles.push_back(dir + "/display-out.bmp");
         std::vector<double> whole, small;
         for (int round = 0; round <= runs; round++)
            for (int which = 0; which < 2; which++) {
               const Outcome o = display_once(dweaver, display, which ? crop : big->p.bmp, dir, errPath);
               if (!o.ok) {
                  stop_xvfb();
                  give_up("display run of " + (which ? crop : big->p.bmp) + ": " + o.why);
               }
               if (round > 0)
                  (which ? small : whole).push_back(o.ms);
            }
         stop_xvfb();
         const double extra = median(whole) - median(small);
         const double load = median(big->figures[2].ms);
         printf("display run (Xvfb 640x480x24, the key pressed once the output is there), start "
                "until the output file is there, medians:\n");
         printf("  %s picture %.0f ms, its %d x %d centre %.0f ms: the big picture costs %.0f ms more\n",
                bigSide.c_str(), median(whole), kCropW, kCropH, median(small), extra);
         printf("  the library's bare load_bitmap of the %s picture: %.0f ms\n", bigSide.c_str(), load);
         printf("  display run extra / bare load: %.2f\n\n", extra / load);
      }
   }
   fflush(stdout);

   // ---- peak memory
   printf("peak memory, %s picture: each process's VmHWM (peak resident set) in "
          "/proc/PID/status,\n  read as the process exits, stopped there by ptrace:\n",
          bigSide.c_str());
   for (const Job &job : big->jobs) {
      if (job.name == "load")
         continue;
      std::string why;
      const std::vector<Peak> peaks = traced_peaks(job, &why);
      if (!job.output.empty())
         unlink(job.output.c_str());
      if (peaks.empty())
         printf("  %-16s not measured: %s\n", job.name.c_str(), why.c_str());
      // The run's own process ends last.
      for (size_t i = peaks.size(); i-- > 0;) {
         const bool top = i + 1 == peaks.size();
         const std::string label = top ? job.name + (peaks.size() > 1 ? " (parent)" : "")
                                       : peaks[i].name + " (child)";
         printf("  %-26s %s\n", label.c_str(), mib(peaks[i].hwmKb).c_str());
      }
   }

   for (const std::string &f : madeFiles)
      unlink(f.c_str());
   rmdir(dir.c_str());
   return 0;
}
