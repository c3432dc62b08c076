// Feeds arbitrary bytes, as a picture file of one format, through the whole
// in-process load path: the header's size claim is checked as the program
// checks it before starting a decoder process, and a file that passes goes
// to decode_picture, as a decoder process would read it (without the
// confinement, so that faults in the readers show up here).
//
// The format is fixed at build time (DWEAVER_FUZZ_EXT, e.g. "bmp").

#include <allegro.h>
#include <fcntl.h>
#include <loadpng.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/input_file.h"
#include "pictures/decoder.h"
#include "pictures/formats.h"
#include "pictures/limits.h"
#include "pictures/load.h"

#ifndef DWEAVER_FUZZ_EXT
#error "DWEAVER_FUZZ_EXT must name the picture format"
#endif

namespace {

std::string g_path;
int g_fd = -1;
long long g_maxPixels = 0;
bool g_verbose = false;

// Pictures up to this many pixels are decoded by default. The program takes
// claims up to kMaxPictureSide on a side, but a few bytes claiming that many pixels
// make a reader spend seconds filling a bitmap from the end of the file,
// which says nothing new; DWEAVER_FUZZ_MAX_PIXELS raises the bound.
const long long kDefaultMaxPixels = 1LL << 18;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   g_fd = fuzz_input::open_file("dweaver-fuzz", DWEAVER_FUZZ_EXT);
   g_path = fuzz_input::path();

   const char *bound = getenv("DWEAVER_FUZZ_MAX_PIXELS");
   g_maxPixels = bound && *bound ? atoll(bound) : kDefaultMaxPixels;
   if (g_maxPixels <= 0 || g_maxPixels > kMaxPictureSide * kMaxPictureSide)
      g_maxPixels = kMaxPictureSide * kMaxPictureSide;

   // DWEAVER_FUZZ_VERBOSE=1 tells what became of each input, to check
   // that the seeds decode.
   const char *verbose = getenv("DWEAVER_FUZZ_VERBOSE");
   g_verbose = verbose && *verbose && *verbose != '0';

   // As a decoder process sets the library up.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "the library cannot be installed\n");
      exit(1);
   }
   register_png_file_type();
   set_color_depth(8);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (!fuzz_input::write_input(g_fd, data, size))
      abort();

   // As the loading process checks the claim.
   HeaderClaim claim = find_format(DWEAVER_FUZZ_EXT)->claim(g_fd, static_cast<long long>(size));
   claim.fileBytes = static_cast<long long>(size);
   const Reason refusal = refuse_claim(claim);
   if (refusal != Reason::None || (claim.known && claim.w * claim.h > g_maxPixels)) {
      if (g_verbose)
         fprintf(stderr, "dweaver-fuzz: refused before decoding: %s\n",
                 refusal == Reason::None ? "larger than the fuzzing bound"
                                         : reason_text(refusal).c_str());
      return -1;  // never decoded: keep it out of the corpus
   }

   for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat, PictureRole::Colour}) {
      DecodedPicture *picture = new DecodedPicture;
      Reason reason = Reason::None;
      const bool decoded = decode_picture(g_path, role, picture, &reason);
      if (g_verbose) {
         if (decoded)
            fprintf(stderr, "dweaver-fuzz: decoded %d x %d\n", picture->w, picture->h);
         else
            fprintf(stderr, "dweaver-fuzz: not decoded: %s\n", reason_text(reason).c_str());
      }
      if (decoded) {
         // What the program does with an answer: every pixel is read.
         if (picture->w <= 0 || picture->h <= 0 ||
             picture->pixels.size() !=
                 static_cast<size_t>(picture->w) * static_cast<size_t>(picture->h) * static_cast<size_t>(picture->channels))
            abort();
         unsigned sum = 0;
         for (const uint8_t v : picture->pixels)
            sum += v;
         volatile unsigned sink = sum;
         (void)sink;
      } else if (reason == Reason::None) {
         abort();
      }
      delete picture;
   }
   return 0;
}
