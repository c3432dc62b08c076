/*
 * Turns the marker, start palette and role into text for a decoder's environment and arguments,
 * and back; each writer and its parser share one layout and must change together.
 */
#include "pictures/confinement/protocol.h"

#include <cstdio>
#include <cstring>

std::string marker_text(const DecoderMarker &m)
{
   return std::to_string(m.parent) + ":" + std::to_string(m.answerPipe) + ":" +
          std::to_string(m.pictureDev) + ":" + std::to_string(m.pictureIno);
}

bool parse_marker(const char *text, DecoderMarker *m)
{
   char end = 0;
   // The %c matches only when something follows the fourth number, so "7:1:2:3x" counts 5 and is
   // refused.
   return sscanf(text, "%lld:%llu:%llu:%llu%c", &m->parent, &m->answerPipe, &m->pictureDev,
                 &m->pictureIno, &end) == 4 &&
          m->parent > 0;
}

std::string palette_text(const RGB *palette)
{
   static const char kDigits[] = "0123456789abcdef";
   std::string text;
   for (int i = 0; i < 256; i++)
      for (unsigned char c : {palette[i].r, palette[i].g, palette[i].b}) {
         text += kDigits[c >> 4];
         text += kDigits[c & 15];
      }
   return text;
}

bool parse_palette(const char *text, RGB *palette)
{
   // With exactly 1536 characters assured, the loops below need no check for the end of the text.
   if (strlen(text) != 256 * 6)
      return false;
   // Expects the lower-case digits palette_text writes: "3f" gives 3 << 4 | 15 = 63.
   const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
   for (int i = 0; i < 256; i++) {
      unsigned char c[3];
      for (int k = 0; k < 3; k++, text += 2)
         c[k] = static_cast<unsigned char>(digit(text[0]) << 4 | digit(text[1]));
      palette[i].r = c[0];
      palette[i].g = c[1];
      palette[i].b = c[2];
      palette[i].filler = 0;
   }
   return true;
}

const char *role_text(PictureRole role)
{
   return role == PictureRole::Depth ? "depth" : role == PictureRole::Colour ? "colour" : "repeat";
}

PictureRole parse_role(const char *text)
{
   // Any other text gives Repeat, so a new role needs its own test here.
   return strcmp(text, "depth") == 0    ? PictureRole::Depth
          : strcmp(text, "colour") == 0 ? PictureRole::Colour
                                        : PictureRole::Repeat;
}
