// How fast the stereogram is built, on memory bitmaps: pixels per second for
// random dots and for a stretched pattern, at display size and beyond.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "stereo/dots.h"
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

void run(benchmark::State &state, bool pattern)
{
   const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
   BITMAP *depth = depth_picture(w, h);
   BITMAP *tile = create_bitmap_ex(8, 64, 64);
   clear_to_color(tile, 7);
   const int stripWidth = w / 12, stripHeight = h / 6;
   BITMAP *surface = create_bitmap_ex(8, w + stripWidth, h);
   std::vector<unsigned char> dots(static_cast<size_t>(stripWidth) + 1);
   for (auto _ : state) {
      clear_to_color(surface, 0);
      blit(depth, surface, 0, 0, 0, 0, w, h);
      seed_dots(42);
      synthesise_rows(depth, surface, surface, pattern ? tile : nullptr, stripWidth, stripHeight,
                      6, dots.data());
      benchmark::DoNotOptimize(surface->line[0][0]);
   }
   state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
   state.SetLabel(std::to_string(w) + " x " + std::to_string(h));
   destroy_bitmap(surface);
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
BENCHMARK(BM_RandomDots)->Arg(640)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern)->Arg(640)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   return 0;
}
