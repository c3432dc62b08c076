// Peak memory and time of an animation run: 100 depth frames of 1024 x 768
// made into one GIF and into numbered PNGs by the real binary in batch,
// beside a single run on one of the frames; then the GIF timed on 1, 2, 4
// and every core (--jobs), each the median of 11 runs taken in turn with
// the others, and, when DWEAVER_BENCH_OLD names another build, beside that
// build's GIF of the same frames. Prints the figures and fails on none.
#include <allegro.h>
#include <loadpng.h>

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct Figures {
   int status = -1;
   double seconds = 0;
   long peakKb = 0;
};

// The binary's largest resident size, its decoder processes' included.
Figures run(const std::string &dir, std::vector<std::string> args, const char *binary = DWEAVER_BINARY)
{
   args.insert(args.begin(), binary);
   std::vector<char *> argv;
   for (std::string &a : args)
      argv.push_back(&a[0]);
   argv.push_back(nullptr);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   Figures f;
   timespec start, end;
   clock_gettime(CLOCK_MONOTONIC, &start);
   pid_t pid;
   if (posix_spawn(&pid, binary, &actions, nullptr, argv.data(), environ) != 0)
      return f;
   int status = 0;
   rusage usage = {};
   wait4(pid, &status, 0, &usage);
   clock_gettime(CLOCK_MONOTONIC, &end);
   f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   f.seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
   f.peakKb = usage.ru_maxrss;
   return f;
}

void print(const char *what, const Figures &f, long bytes)
{
   printf("%-34s status %d  %7.2f s  peak %7.1f MB  output %7.1f MB\n", what, f.status, f.seconds,
          f.peakKb / 1024.0, bytes / 1048576.0);
}

long size_of(const std::string &path)
{
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return 0;
   fseek(f, 0, SEEK_END);
   const long n = ftell(f);
   fclose(f);
   return n;
}

}  // namespace

int main()
{
   const int w = 1024, h = 768, frames = 100;
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   register_png_file_type();
   char name[] = "/tmp/dweaver-bench-XXXXXX";
   const std::string dir = mkdtemp(name);

   // A raised disc that circles the picture, on grey levels 0..20.
   PALETTE grey;
   for (int i = 0; i < 256; i++)
      grey[i].r = grey[i].g = grey[i].b = static_cast<unsigned char>(i >> 2);
   BITMAP *b = create_bitmap_ex(8, w, h);
   for (int k = 0; k < frames; k++) {
      const double a = 2 * M_PI * k / frames;
      const double cx = w / 2 + w / 4 * std::cos(a), cy = h / 2 + h / 4 * std::sin(a);
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++) {
            const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (150.0 * 150.0);
            b->line[y][x] = static_cast<unsigned char>(d2 < 1 ? 20 * std::sqrt(1 - d2) : 0);
         }
      char frame[64];
      snprintf(frame, sizeof frame, "/depth-%03d.png", k);
      save_png((dir + frame).c_str(), b, grey);
   }

   printf("%d depth frames of %d x %d, the stereogram %d x %d, random dots\n", frames, w, h,
          w + w / 12, h);
   const Figures one = run(dir, {"--batch", "depth-000.png", "one.png", "42"});
   print("one frame, one PNG", one, size_of(dir + "/one.png"));
   const Figures gif = run(dir, {"--batch", "--frames", "depth-%03d.png", "all.gif", "42"});
   print("100 frames, one GIF", gif, size_of(dir + "/all.gif"));
   long numbered = 0;
   const Figures f = run(dir, {"--batch", "--frames", "depth-%03d.png", "out-%03d.png", "42"});
   for (int k = 0; k < frames; k++) {
      char frame[64];
      snprintf(frame, sizeof frame, "/out-%03d.png", k);
      numbered += size_of(dir + frame);
   }
   print("100 frames, numbered PNGs", f, numbered);
   printf("all 100 stereograms held at once would take %.1f MB\n",
          frames * static_cast<double>(w + w / 12) * h / 1048576.0);

   // The GIF on so many threads, and by the other build, in turn: round r
   // runs each once, so that a change in the machine's load meets all alike.
   struct Timed {
      std::string what;
      const char *binary;
      std::vector<std::string> jobs;
      std::vector<double> seconds;
      Figures last;
   };
   // The cores this process may run on (taskset limits them), of the machine's.
   cpu_set_t cpus;
   const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
   const unsigned cores = std::thread::hardware_concurrency();
   std::vector<Timed> timed = {{"--jobs 1", DWEAVER_BINARY, {"--jobs", "1"}, {}, {}},
                               {"--jobs 2", DWEAVER_BINARY, {"--jobs", "2"}, {}, {}},
                               {"--jobs 4", DWEAVER_BINARY, {"--jobs", "4"}, {}, {}},
                               {"every core", DWEAVER_BINARY, {}, {}, {}}};
   const char *old = getenv("DWEAVER_BENCH_OLD");
   if (old && *old)
      timed.insert(timed.begin(), Timed{"the other build", old, {}, {}, {}});
   const int rounds = 11;
   for (int r = 0; r < rounds; r++)
      for (Timed &t : timed) {
         std::vector<std::string> args = {"--batch", "--frames"};
         args.insert(args.end(), t.jobs.begin(), t.jobs.end());
         args.insert(args.end(), {"depth-%03d.png", "timed.gif", "42"});
         t.last = run(dir, args, t.binary);
         t.seconds.push_back(t.last.seconds);
      }
   printf("100 frames into one GIF, median of %d runs taken in turn, on %d of the machine's %u cores:\n",
          rounds, usable, cores);
   double base = 0;
   for (Timed &t : timed) {
      std::sort(t.seconds.begin(), t.seconds.end());
      const double median = t.seconds[t.seconds.size() / 2];
      if (base == 0)
         base = median;
      printf("  %-16s status %d  %6.2f s (%.2f to %.2f)  %5.2f of the first  peak %6.1f MB\n", t.what.c_str(),
             t.last.status, median, t.seconds.front(), t.seconds.back(), median / base, t.last.peakKb / 1024.0);
   }
   const std::string clean = "rm -rf '" + dir + "'";
   return system(clean.c_str()) == 0 ? 0 : 1;
}
