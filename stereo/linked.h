// The linked synthesis: symmetric linking with hidden-surface removal, after
// H. W. Thimbleby, S. Inglis and I. H. Witten, "Displaying 3D Images:
// Algorithms for Single-Image Random-Dot Stereograms", IEEE Computer 27(10),
// 1994. Each scene point links the two picture points that show it to the
// two eyes; pixels no link reaches are free and take a fresh value, so
// nothing is copied across a slope and hidden points leave no echo.
#pragma once

#include "stereo/layout.h"
#include "stereo/rows_done.h"

#include <cstdint>
#include <vector>

struct BITMAP;
struct Dots;
struct RGB;

// The geometry in pixels, for eyes 2 x farSeparation apart and the near
// plane `field` (mu) of the viewing distance in front of the far plane. A
// depth value v stands for z = v / 255 (0 far, 1 near).
struct LinkedGeometry {
   std::vector<int> separation;  // s(z) for each depth value
   // For each depth value, the smallest depth value that hides it from an
   // eye when it stands t pixels to either side, for t = 1, 2, ...
   std::vector<std::vector<unsigned char>> hiding;
};

LinkedGeometry linked_geometry(int farSeparation, double field);

// s(z) for depth value v alone: the pixels apart that a point at z = v / 255
// is shown to the two eyes.
int linked_separation(int farSeparation, double field, int v);

// How many depth planes the geometry can show: the distinct separations of
// the 256 depth values.
int linked_planes(int farSeparation, double field);

// The constraints of one row of depth values: same[x] is x for a pixel
// with no partner to its right, otherwise the pixel it must equal. `y` is
// the row's number: odd separations are split the other way on odd rows.
void link_row(const unsigned char *depth, int w, int y, const LinkedGeometry &g, int *same);

// The same for a row of a mapped texture: `texture` holds the scene's
// colour at each point of the row (as pixel values), and a link that would
// put two colours in one chain is cut, its point left unlinked as a hidden
// point is, and counted in `*cut`. `tag` (w values) receives each pixel's
// chain colour, -1 for a pixel no link reaches. With `wrap` the row is
// taken as going round: a link's pixels, and the neighbours that can hide
// its point, are counted modulo w, so a link may join the two ends; such a
// link is made after the others, and only where one of its pixels is in no
// link yet.
void link_row(const unsigned char *depth, int w, int y, const LinkedGeometry &g, int *same,
              const uint32_t *texture, int64_t *tag, long long *cut, bool wrap = false);

// Builds the stereogram of `depth` (8 bits, w x h) into `view` (w x h, 8
// bits, or 32 for true colour). The pixels of a row that must be equal (a
// chain of links, see link_row) take the value of one place, the member of
// the chain nearest the row's middle (the left one of two): at (x, y) the
// dot dot_value_at(layout.dots, start, x, y), or with a `pattern` the pixel
// (x mod stripWidth, y mod its height) of the pattern as the strip takes it
// (pattern_tile). With a texture (layout.texture, from map_texture), the
// pixels of a chain of links take the texture's colour at the chain's scene
// points instead (a link that would join two colours is cut), and only the
// pixels no link reaches take dots or the pattern. So each row is made from
// its own depth row and number alone, and a pixel whose chain is the same
// in two pictures has the same value in both. stripWidth is the far-plane
// separation; both must be 1 or more. layout.start moves the member a
// chain takes its value from: nearest the left or the right edge instead
// of the middle; layout.tileable wraps the links round each row (link_row),
// so that the picture repeats without a seam, where a row's repeats meet at
// its ends, when it is a whole number of far-plane separations wide; layout.oversample n > 1, with a 32-bit view,
// works each row n times wider, the separations in 1/n pixel, the places of
// the dots and the pattern's columns those of the wide row, the texture
// mapped n times wider, and averages it down. Returns false, with `view` untouched,
// when there is no memory for the pattern or a row. `done` is told after
// each row; `*cut`, when given, receives the number of links cut. A view in
// memory has its rows made on up to `jobs` threads, each a band of rows,
// `done` told on this thread of the rows made so far.
bool synthesise_linked(BITMAP *depth, BITMAP *view, const StripLayout &layout, double field,
                       const Dots &start, const RowsDone &done = nullptr, long long *cut = nullptr,
                       int jobs = 1);

// The texture `texture` (32-bit) as the linked method maps it onto a scene
// w x h: stretched to that size by the 16.16 rule (smoothing would give
// every pixel of an edge a colour of its own, and so cut every link
// there), as 32-bit colours, or with a `palette` as the index of the
// nearest entry by the library's 32768-colour table (create_rgb_table).
// Null when there is no memory.
BITMAP *map_texture(BITMAP *texture, int w, int h, const RGB *palette);
