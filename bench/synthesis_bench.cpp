// How fast the stereogram is built, on memory bitmaps: pixels per second for
// random dots and for a stretched pattern, at display size and beyond, by the
// copy method and by the linked method.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "stereo/dots.h"
#include "stereo/linked.h"
#include "stereo/stage.h"
#include "stereo/synthesis.h"

namespace {

BITMAP *depth_picture(int w, int h)
{
   BITMAP *b = create_bitmap_ex(8, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         const int dx = x - w / 2, dy = y - h / 2;
         putpixel(b, x, y, dx * dx + dy * dy < (h / 3) * (h / 3) ? 12 : 0);
      }
   return b;
}

// The linked method's depth: a dome over the whole range 0..255 on the far
// plane, with steep edges where the far plane is hidden.
BITMAP *full_range_picture(int w, int h)
{
   BITMAP *b = create_bitmap_ex(8, w, h);
   const double r = h / 3.0;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         const double dx = x - w / 2, dy = y - h / 2, d2 = (dx * dx + dy * dy) / (r * r);
         putpixel(b, x, y, d2 < 1 ? 128 + static_cast<int>(127 * std::sqrt(1 - d2)) : 0);
      }
   return b;
}

void label(benchmark::State &state, int w, int h)
{
   state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
   state.SetLabel(std::to_string(w) + " x " + std::to_string(h));
}

void run(benchmark::State &state, bool pattern)
{
   const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
   BITMAP *depth = depth_picture(w, h);
   BITMAP *tile = create_bitmap_ex(8, 64, 64);
   clear_to_color(tile, 7);
   const StripLayout layout = strip_layout(depth, 12, 6, pattern ? tile : nullptr);
   Stage stage;
   for (auto _ : state) {
      // The run's own set-up, as a batch run makes it.
      set_up_stage(depth, w + layout.stripWidth, 0, nullptr, &stage);
      Dots dots = seeded_dots(42);
      synthesise_rows(depth, stage.stereogram, layout, &dots);
      benchmark::DoNotOptimize(stage.surface->line[0][0]);
      release_stage(&stage);
   }
   label(state, w, h);
   destroy_bitmap(tile);
   destroy_bitmap(depth);
}

void run_linked(benchmark::State &state, bool pattern)
{
   const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
   BITMAP *depth = full_range_picture(w, h);
   BITMAP *tile = create_bitmap_ex(8, 64, 64);
   for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++)
         putpixel(tile, x, y, (x * 7 + y * 3) & 255);
   BITMAP *view = create_bitmap_ex(8, w, h);
   for (auto _ : state) {
      synthesise_linked(depth, view, strip_layout(depth, 12, 6, pattern ? tile : nullptr), 1.0 / 3,
                        seeded_dots(42));
      benchmark::DoNotOptimize(view->line[0][0]);
   }
   label(state, w, h);
   destroy_bitmap(view);
   destroy_bitmap(tile);
   destroy_bitmap(depth);
}

void BM_RandomDots(benchmark::State &state)
{
   run(state, false);
}
void BM_Pattern(benchmark::State &state)
{
   run(state, true);
}
void BM_LinkedRandomDots(benchmark::State &state)
{
   run_linked(state, false);
}
void BM_LinkedPattern(benchmark::State &state)
{
   run_linked(state, true);
}
void sizes(benchmark::internal::Benchmark *b)
{
   b->Args({640, 480})->Args({2048, 1536})->Args({1920, 1080})->Args({4096, 4096});
   b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RandomDots)->Apply(sizes);
BENCHMARK(BM_Pattern)->Apply(sizes);
BENCHMARK(BM_LinkedRandomDots)->Apply(sizes);
BENCHMARK(BM_LinkedPattern)->Apply(sizes);

}  // namespace

int main(int argc, char **argv)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   return 0;
}
