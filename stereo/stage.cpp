#include "stereo/stage.h"

#include "process/huge_pages.h"

bool set_up_stage(BITMAP *depth, int width, int band, BITMAP *display, Stage *stage)
{
   *stage = Stage();
   const int height = depth->h + band;
   if (display) {
      stage->surface = display;
   } else {
      stage->surface = create_bitmap_ex(8, width, height);
      if (!stage->surface)
         return false;
      stage->ownsSurface = true;
      prefer_huge_pages(stage->surface->dat, static_cast<size_t>(width) * height);
      clear_to_color(stage->surface, 0);
   }
   blit(depth, stage->surface, 0, 0, 0, band, depth->w, depth->h);
   stage->view = create_sub_bitmap(stage->surface, 0, 0, width, height);
   stage->stereogram = band ? create_sub_bitmap(stage->surface, 0, band, width, depth->h) : stage->view;
   if (!stage->view || !stage->stereogram) {
      release_stage(stage);
      return false;
   }
   return true;
}

void reset_stage(Stage *stage, BITMAP *depth, int band)
{
   clear_to_color(stage->surface, 0);
   blit(depth, stage->surface, 0, 0, 0, band, depth->w, depth->h);
}

void release_stage(Stage *stage)
{
   if (stage->stereogram && stage->stereogram != stage->view)
      destroy_bitmap(stage->stereogram);
   if (stage->view)
      destroy_bitmap(stage->view);
   if (stage->ownsSurface)
      destroy_bitmap(stage->surface);
   *stage = Stage();
}
