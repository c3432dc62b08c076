// The random dots. The copy method draws them as one running sequence
// from a 64-bit state, so that a seed always yields the same dots whatever
// the platform's rand() does; the linked method takes each dot from the
// generator's start and the dot's place, so that a pixel keeps its dot
// wherever the rest of the picture changes. Each picture (each frame of an
// animation) has a generator of its own.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

struct Dots {
   uint64_t state = 1;  // before any seeding
};

Dots seeded_dots(int32_t seed);
uint32_t draw_random(Dots *dots);    // below 2^31
// The generator as `draws` draws from `start` leave it, in O(log draws)
// steps: rows of dots can be made apart, each from its own first draw.
Dots dots_after(const Dots &start, uint64_t draws);
unsigned char next_dot(Dots *dots);  // palette index 0..15

// The dot of place (x, y) for a generator that starts at `start`, 0..15:
// the top four bits of a mix of the start and the place, so that every
// place of one start has a value of its own, and neighbouring places and
// starts unrelated ones.
unsigned char dot_at(const Dots &start, int x, int y);

// The pixel values random dots take, each as likely: palette indices in an
// 8-bit picture, makecol32 colours in a true-colour one; with `anyColour`,
// every 24-bit colour. By default the palette's first sixteen entries.
struct DotValues {
   std::vector<uint32_t> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
   bool anyColour = false;
};

// The dot a draw of the running generator gives: value draw % n of the n
// values (so the default's is next_dot's), or with any colour its low 24
// bits.
uint32_t dot_value(const DotValues &dots, uint32_t draw);

// The dot of place (x, y) for a generator that starts at `start`: value
// (m * n) >> 32 of the n values, m being the top 32 bits of the mix dot_at
// takes its four from (so the default's is dot_at's), or with any colour
// its top 24 bits.
uint32_t dot_value_at(const DotValues &dots, const Dots &start, int x, int y);

// How --dots colours the dots: as before (the palette's first sixteen
// entries), black and white, grey levels, or colours.
enum class DotStyle { Palette, BlackWhite, Grey, Colour };

// The 256-colour palette of a run with a dot style of its own: entries 0 to
// 215 a 6 x 6 x 6 cube (entry 36 r + 6 g + b has components r, g and b
// fifths of full, in 6 bits rounded to the nearest), 216 to 255 greys
// between the cube's own six, none of them the same.
void dot_palette(RGB *palette);

// The values of `style`'s dots. In true colour: black and white, the 256
// grey levels, or any colour; the palette's first sixteen entries, as the
// writers widen them, for DotStyle::Palette. In 256 colours, entries of
// dot_palette: 0 (black) and 215 (white), its 46 greys darkest first, or its
// 216 cube colours; entries 0 to 15 for DotStyle::Palette.
DotValues dot_values(DotStyle style, bool trueColour, const RGB *palette);
