#include "app/frame_threads.h"

#include <sched.h>

#include <system_error>

#include "process/signals.h"

namespace {

// What a GIF is encoded from: the view, or brought to 256 colours, its copy.
BITMAP *gif_frame(const Stage &stage)
{
   return stage.indexed ? stage.indexed : stage.view;
}

FrameSlot *slot_of(FrameThreads *t, int index)
{
   for (FrameSlot &s : t->slots)
      if (s.index == index)
         return &s;
   return nullptr;
}

// Builds frame `index` in `slot` and, for a GIF, encodes it after the frame
// before, with `l` held on entry and on return but not while it works.
void make(FrameThreads *t, FrameSlot *slot, int index, std::unique_lock<std::mutex> &l)
{
   slot->index = index;
   slot->built = slot->done = slot->failed = false;
   slot->gif = GifFrame();
   slot->gifReason.clear();
   l.unlock();
   BITMAP *depth = nullptr;
   Failure failure;
   const bool made = t->build(index, &slot->stage, &depth, &failure);
   l.lock();
   slot->built = true;
   slot->failed = !made;
   slot->failure = failure;
   slot->depth = depth;
   t->changed.notify_all();
   if (made && t->encode) {
      // The frame before was started earlier, so it is being built or is
      // built, and it is let go only once this one is handed over.
      FrameSlot *before = nullptr;
      if (index > 1)
         t->changed.wait(l, [&] { return t->stopping || (before = slot_of(t, index - 1))->built; });
      BITMAP *previous = index == 1 ? t->first : before && !before->failed ? gif_frame(before->stage) : nullptr;
      if (!t->stopping && previous) {
         l.unlock();
         gif_encode_frame(previous, gif_frame(slot->stage), t->delayMs, &slot->gif, &slot->gifReason);
         l.lock();
      }
   }
   slot->done = true;
   t->changed.notify_all();
}

FrameSlot *free_slot(FrameThreads *t)
{
   return slot_of(t, -1);
}

void work(FrameThreads *t)
{
   std::unique_lock<std::mutex> l(t->lock);
   for (;;) {
      FrameSlot *slot = nullptr;
      t->changed.wait(l, [&] { return t->stopping || t->next >= t->count || (slot = free_slot(t)); });
      if (t->stopping || t->next >= t->count)
         return;
      make(t, slot, t->next++, l);
   }
}

void let_go(FrameSlot *slot)
{
   if (slot->depth)
      destroy_bitmap(slot->depth);
   slot->depth = nullptr;
   slot->index = -1;
   slot->gif = GifFrame();
}

}  // namespace

bool start_frames(FrameThreads *t, int count, int jobs, const FrameBuilder &build,
                  const std::function<bool(Stage *)> &make_stage, BITMAP *first, bool encode,
                  int delayMs)
{
   t->count = count;
   t->build = build;
   t->first = first;
   t->encode = encode;
   t->delayMs = delayMs;
   jobs = std::max(1, std::min(jobs, count - 1));
   t->slots = std::vector<FrameSlot>(static_cast<size_t>(jobs) + 1);
   size_t made = 0;
   while (made < t->slots.size() && make_stage(&t->slots[made].stage))
      made++;
   if (made < 2) {
      for (size_t k = 0; k < made; k++)
         release_stage(&t->slots[k].stage);
      t->slots.clear();
      return false;
   }
   t->slots.resize(made);
   // The threads hold back every signal that ends the process, so that one
   // comes to the thread that steps aside for it around its last writes.
   const sigset_t before = hold_ending_signals();
   for (size_t k = 0; k + 1 < made; k++) {
      try {
         t->threads.emplace_back(work, t);
      } catch (const std::system_error &) {
         break;
      }
   }
   release_held_signals(before);
   return true;
}

FrameSlot *take_frame(FrameThreads *t, int index)
{
   std::unique_lock<std::mutex> l(t->lock);
   if (t->threads.empty() && t->next == index)
      make(t, free_slot(t), t->next++, l);
   FrameSlot *slot = nullptr;
   t->changed.wait(l, [&] { return (slot = slot_of(t, index)) && slot->done; });
   for (FrameSlot &s : t->slots)
      if (s.index >= 0 && s.index < index)
         let_go(&s);
   t->changed.notify_all();
   return slot;
}

void stop_frames(FrameThreads *t)
{
   {
      std::lock_guard<std::mutex> l(t->lock);
      t->stopping = true;
   }
   t->changed.notify_all();
   for (std::thread &thread : t->threads)
      thread.join();
   t->threads.clear();
   for (FrameSlot &s : t->slots) {
      let_go(&s);
      release_stage(&s.stage);
   }
   t->slots.clear();
}

int available_cores()
{
   cpu_set_t cpus;
   if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
      return CPU_COUNT(&cpus);
   return std::max(1u, std::thread::hardware_concurrency());
}
