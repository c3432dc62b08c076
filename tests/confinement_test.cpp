// The decoder's confinement. The corpus of hostile files that make_malformed
// writes, read through load_picture in this process and through the real
// binary: each is refused with its reason (or, for stray run-length data
// and an odd-width PBM, read safely into the pixels worked out here),
// quickly and in bounded memory, and nothing crashes. A system call the
// filter does not allow is named.
#include <allegro.h>
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "pictures/confinement/guarded_heap.h"
#include "pictures/load.h"
#include "pictures/save.h"
#include "tests/load_checked.h"
#include "tests/e2e_support.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace {

const double kMaxSeconds = 5;
const long kMaxResidentKb = 100 * 1024;

const std::string kLarger = "the picture is larger than 16384 x 16384";
const std::string kDamaged = "the picture's data is damaged";
const std::string kTooLong = "reading the picture took too long";
const std::string kEndsEarly = "the picture's data ends early";

struct Expected {
   // Empty where the file is read safely all the same: run-length BMP data
   // that strays outside the picture, which the program expands itself before
   // the library sees it, dropping what falls outside; and a valid odd-width
   // PBM, whose one-byte overread stays inside the block's alignment.
   std::string reason;
   // An overrun inside the library that only the decoder's guarded heap
   // catches: without it (sanitizer builds) the file may load. With an empty
   // reason: an overread the sanitizer's checked copies catch, so that in
   // sanitizer builds the file may be refused as damaged.
   bool overrun;
};

const std::map<std::string, Expected> kExpected = {
   {"bmp_rle8_overflow.bmp", {"", false}},          {"bmp_rle8_delta.bmp", {"", false}},
   {"bmp_rle4_overflow.bmp", {"", false}},          {"bmp_huge.bmp", {kLarger, false}},
   {"bmp_int_overflow.bmp", {kLarger, false}},      {"tga_colormap_overflow.tga", {kDamaged, false}},
   {"tga_rle_past_end.tga", {kDamaged, false}},     {"tga_garbage.tga", {kDamaged, false}},
   {"pcx_negative.pcx", {kDamaged, false}},         {"pcx_huge_no_data.pcx", {kLarger, false}},
   {"lbm_byterun_overflow.lbm", {kDamaged, true}},  {"lbm_odd_width_pbm.lbm", {"", true}},
   {"lbm_colormap_overflow.lbm", {kDamaged, true}}, {"lbm_huge_chunk.lbm", {kEndsEarly, false}},
   {"lbm_no_planes.lbm", {kDamaged, false}},        {"lbm_signed_planes.lbm", {kDamaged, false}},
   {"lbm_short_body.lbm", {kDamaged, false}},
   {"png_huge.png", {kLarger, false}},              {"png_limit_no_data.png", {kDamaged, false}},
   {"bmp_truncated.bmp", {kEndsEarly, false}},      {"pcx_truncated.pcx", {kEndsEarly, false}},
   {"tga_truncated.tga", {kEndsEarly, false}},      {"lbm_truncated.lbm", {kEndsEarly, false}},
   {"png_truncated.png", {kEndsEarly, false}},
   // Refused before a decoder starts, which would otherwise fill a picture
   // of a quarter of a gigapixel from the missing data.
   {"tga_rle_claims_much.tga", {kEndsEarly, false}}, {"bmp_claims_much.bmp", {kEndsEarly, false}},
   {"pcx_claims_much.pcx", {kEndsEarly, false}},     {"lbm_claims_much.lbm", {kEndsEarly, false}},
   {"bmp_rle_claims_much.bmp", {kEndsEarly, false}},
   // Headers no BMP or TGA has, which the library's readers would make a
   // picture of: a blank one of the claimed size for an unknown bit depth.
   {"bmp_bits_3.bmp", {kDamaged, false}},            {"os2_bits_0.bmp", {kDamaged, false}},
   {"bmp_planes_2.bmp", {kDamaged, false}},          {"bmp_offset_0.bmp", {kDamaged, false}},
   {"tga_type_138.tga", {kDamaged, false}},
};

using Rows = std::vector<std::vector<int>>;

// The pictures of the files read safely, top row first, worked out from what
// make_malformed writes. Their palettes are grey ramps, entry i holding
// level i, so index and grey level agree.
const std::map<std::string, Rows> kReadSafely = {
   // 8 x 2, bottom row first: runs of 255 pixels of 0xAB and no end of line;
   // the first fills the bottom row and the rest fall outside.
   {"bmp_rle8_overflow.bmp", {{0, 0, 0, 0, 0, 0, 0, 0}, {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}}},
   // Two deltas of 4 to the right take the position past the bottom row's
   // end; the runs written from there fall outside.
   {"bmp_rle8_delta.bmp", {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
   // 4-bit runs alternate their two nibbles, 1 and 2.
   {"bmp_rle4_overflow.bmp", {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 1, 2, 1, 2, 1, 2}}},
   // 3 x 3, each row 1 2 3 and a padding byte.
   {"lbm_odd_width_pbm.lbm", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
};

Rows rows_of(BITMAP *b)
{
   Rows rows(b->h, std::vector<int>(b->w));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         rows[y][x] = b->line[y][x];
   return rows;
}

// Whether this build may let the file through.
bool may_load(const Expected &e)
{
   return e.overrun && !guarded_heap_supported();
}

// Whether this build may refuse a file that loads elsewhere.
bool may_refuse(const Expected &e)
{
   return e.reason.empty() && e.overrun && !guarded_heap_supported();
}

double now()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Corpus {
   TempDir dir;
   Corpus()
   {
      const std::string command = std::string(MAKE_MALFORMED) + " " + dir.path;
      EXPECT_EQ(system(command.c_str()), 0);
   }
};

}  // namespace

TEST(Malformed, EveryFileHasAnExpectedReason)
{
   Corpus corpus;
   std::set<std::string> expected;
   for (const auto &e : kExpected)
      expected.insert(e.first);
   EXPECT_EQ(corpus.dir.names(), expected);
}

TEST(Malformed, LoadPictureRefusesEachFile)
{
   Corpus corpus;
   for (const auto &e : kExpected) {
      PALETTE pal = {};
      std::string reason;
      const double start = now();
      BITMAP *got = load_checked(corpus.dir.file(e.first), PictureRole::Depth, pal, &reason);
      const double seconds = now() - start;
      if (got && (may_load(e.second) || e.second.reason.empty())) {
         EXPECT_LT(seconds, kMaxSeconds) << e.first;
         if (e.second.reason.empty()) {
            EXPECT_EQ(rows_of(got), kReadSafely.at(e.first)) << e.first;
         }
         destroy_bitmap(got);
         continue;
      }
      EXPECT_EQ(got, nullptr) << e.first;
      EXPECT_EQ(reason, may_refuse(e.second) ? kDamaged : e.second.reason) << e.first;
      EXPECT_LT(seconds, kMaxSeconds) << e.first;
      printf("  %-28s %6.3f s  %s\n", e.first.c_str(), seconds, reason.c_str());
   }
}

// Run as a user would, in batch: the message on standard output, the reason
// on standard error, exit status 1. The resident size counts the decoder
// process too, since the binary waits for it.
TEST(Malformed, TheBinaryRefusesEachFile)
{
   Corpus corpus;
   for (const auto &e : kExpected) {
      const std::string path = corpus.dir.file(e.first);
      const std::string result = corpus.dir.file("result.bmp");
      unlink(result.c_str());
      const RunResult r = run_batch({"--batch", path, result}, corpus.dir.path);

      ASSERT_TRUE(r.exited) << e.first;
      if (e.second.reason.empty() && !(may_refuse(e.second) && r.status == 1)) {
         EXPECT_EQ(r.status, 0) << e.first << ": " << r.err;
         EXPECT_EQ(access(result.c_str(), F_OK), 0) << e.first;
         EXPECT_LT(r.maxResidentKb, kMaxResidentKb) << e.first;
         continue;
      }
      if (r.status == 0 && may_load(e.second))
         continue;
      EXPECT_EQ(r.status, 1) << e.first;
      EXPECT_EQ(r.out, "Error opening file " + path + "\n") << e.first;
      EXPECT_EQ(r.err, "dweaver: " + path + ": " + (may_refuse(e.second) ? kDamaged : e.second.reason) + "\n")
          << e.first;
      EXPECT_LT(r.seconds, kMaxSeconds) << e.first;
      EXPECT_LT(r.maxResidentKb, kMaxResidentKb) << e.first;
      EXPECT_EQ(access(result.c_str(), F_OK), -1) << e.first;
      printf("  %-28s %6.3f s %7ld KB\n", e.first.c_str(), r.seconds, r.maxResidentKb);
   }
}

// A reader that makes a system call the decoder's filter does not allow (a
// stand-in for the PCX reader, preloaded into the decoder) stops the
// decoder: the reason names the call, in either role, and says it is the
// confinement's doing rather than the file's.
TEST(Confinement, AStrayCallIsNamed)
{
   TempDir dir;
   BITMAP *source = pattern_picture(16, 8);
   save_with_library(dir.file("a.pcx"), source);
   destroy_bitmap(source);
   const char *asan = getenv("ASAN_OPTIONS");
   const std::string asanBefore = asan ? asan : "";
   setenv("LD_PRELOAD", STRAY_CALL, 1);
   // A sanitizer's runtime otherwise insists on being loaded first.
   setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
   for (const PictureRole role : {PictureRole::Depth, PictureRole::Repeat}) {
      PALETTE pal, before;
      pattern_palette(pal, 3);
      memcpy(before, pal, sizeof pal);
      std::string reason;
      EXPECT_EQ(load_picture(dir.file("a.pcx"), role, pal, &reason), nullptr);
      EXPECT_EQ(reason, "the picture reader was stopped by its confinement at system call getppid");
      EXPECT_EQ(memcmp(pal, before, sizeof pal), 0);
   }
   unsetenv("LD_PRELOAD");
   if (asan)
      setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
   else
      unsetenv("ASAN_OPTIONS");
}
