/*
 * Lays out a stereogram's drawing surface and takes it down again. Both set-up routes end in
 * cut_views, which copies the depth picture in and cuts sub-bitmaps that share the surface's
 * pixels, so drawing in one shows in the others.
 */
#include "stereo/stage.h"

#include "process/huge_pages.h"

namespace {

// The views of the stage on its surface, the depth picture copied in.
bool cut_views(BITMAP *depth, int width, int band, Stage *stage)
{
   const int height = depth->h + band;
   blit(depth, stage->surface, 0, 0, 0, band, depth->w, depth->h);
   stage->view = create_sub_bitmap(stage->surface, 0, 0, width, height);
   // With no band both pointers name one bitmap, which release_stage must destroy once.
   stage->stereogram = band ? create_sub_bitmap(stage->surface, 0, band, width, depth->h) : stage->view;
   if (!stage->view || !stage->stereogram) {
      release_stage(stage);
      return false;
   }
   return true;
}

bool set_up_in_memory(BITMAP *depth, int width, int band, int surfaceW, int surfaceH, int bits, Stage *stage)
{
   *stage = Stage();
   stage->surface = create_bitmap_ex(bits, surfaceW, surfaceH);
   if (!stage->surface)
      return false;
   // Set before cut_views, whose failure path releases the stage and frees the surface only if it
   // is owned.
   stage->ownsSurface = true;
   prefer_huge_pages(stage->surface->dat, static_cast<size_t>(surfaceW) * surfaceH * (bits / 8));
   clear_to_color(stage->surface, 0);
   return cut_views(depth, width, band, stage);
}

}  // namespace

bool set_up_stage(BITMAP *depth, int width, int band, BITMAP *display, Stage *stage, int bits)
{
   if (!display)
      return set_up_in_memory(depth, width, band, width, depth->h + band, bits, stage);
   *stage = Stage();
   stage->surface = display;
   return cut_views(depth, width, band, stage);
}

bool set_up_stage_like(const Stage &like, BITMAP *depth, int width, int band, Stage *stage)
{
   // The surface takes the size of `like`'s view, and create_sub_bitmap clips to its parent: 800
   // columns asked of a 640-wide surface give a 640-wide view.
   return set_up_in_memory(depth, width, band, like.view->w, like.view->h, bitmap_color_depth(like.view), stage);
}

void reset_stage(Stage *stage, BITMAP *depth)
{
   // The depth picture is narrower than a full stereogram, so without this the columns right of it
   // would keep old pixels.
   clear_to_color(stage->stereogram, 0);
   blit(depth, stage->stereogram, 0, 0, 0, 0, depth->w, depth->h);
}

void release_stage(Stage *stage)
{
   if (stage->indexed)
      destroy_bitmap(stage->indexed);
   // Sub-bitmaps go before the surface whose pixels they share.
   if (stage->stereogram && stage->stereogram != stage->view)
      destroy_bitmap(stage->stereogram);
   if (stage->view)
      destroy_bitmap(stage->view);
   if (stage->ownsSurface)
      destroy_bitmap(stage->surface);
   *stage = Stage();
}
