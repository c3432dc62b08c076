// Pictures made and read back by netpbm and ImageMagick, for the tests
// that check a file as those tools write and read it.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs `command` in the shell, its errors dropped; true when it succeeds.
inline bool run_tool(const std::string &command)
{
   return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A picture as 8-bit RGB.
struct RgbPicture {
   int w = 0;
   int h = 0;
   std::vector<uint8_t> rgb;  // r, g, b per pixel, rows top first
   bool empty() const { return w == 0; }
};

// Writes `picture` as a binary PPM.
inline bool write_ppm(const std::string &path, const RgbPicture &picture)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return false;
   fprintf(f, "P6\n%d %d\n255\n", picture.w, picture.h);
   const bool ok = fwrite(picture.rgb.data(), 1, picture.rgb.size(), f) == picture.rgb.size();
   return fclose(f) == 0 && ok;
}

// The file read by netpbm's reader for its extension (bmp, pcx, tga, lbm,
// png), brought to 8-bit RGB; empty when netpbm cannot read it. A maxval
// below 255 (tgatoppm gives 31 for 5-bit colours) is widened as bmptopnm
// widens 5 and 6-bit colours: v * 255 / maxval, rounded down. netpbm's own
// files (pbm, pgm, ppm, pam, pnm) are brought to maxval 255 by pamdepth,
// which rounds, their alpha dropped by pamtopnm.
inline RgbPicture read_with_netpbm_tools(const std::string &path)
{
   std::string ext = path.substr(path.rfind('.') + 1);
   for (char &c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
   const bool own = ext == "pbm" || ext == "pgm" || ext == "ppm" || ext == "pam" || ext == "pnm";
   const std::string tool = ext == "bmp"   ? "bmptopnm"
                            : ext == "pcx" ? "pcxtoppm"
                            : ext == "tga" ? "tgatoppm"
                            : ext == "lbm" ? "ilbmtoppm"
                            : ext == "jpg" || ext == "jpeg" ? "jpegtopnm"
                                           : "pngtopnm";
   const std::string source = own ? "pamdepth 255 '" + path + "' 2>/dev/null | pamtopnm" : tool + " '" + path + "'";
   RgbPicture picture;
   FILE *p = popen((source + " 2>/dev/null | ppmtoppm 2>/dev/null").c_str(), "r");
   if (!p)
      return picture;
   std::string text;
   char chunk[4096];
   for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
      text.append(chunk, n);
   if (pclose(p) != 0)
      return picture;
   int w = 0, h = 0, maxval = 0, used = 0;
   if (sscanf(text.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3 || maxval < 1 || maxval > 255)
      return picture;
   const size_t start = static_cast<size_t>(used) + 1, bytes = static_cast<size_t>(w) * h * 3;
   if (text.size() < start + bytes)
      return picture;
   picture.w = w;
   picture.h = h;
   picture.rgb.assign(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(start + bytes));
   for (uint8_t &v : picture.rgb)
      v = static_cast<uint8_t>(v * 255 / maxval);
   return picture;
}
