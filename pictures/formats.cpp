#include "pictures/formats.h"

#include <loadpng.h>

#include "pictures/bmp_rows.h"
#include "pictures/grey_levels.h"
#include "pictures/reader_walk.h"
#include "pictures/readers.h"

namespace {

const PictureFormat kFormats[] = {
   {"bmp", bmp_claim, read_bmp, nullptr, save_bmp_pf, true, bmp_rows_fit, write_bmp_rows, false, 0},
   {"lbm", lbm_claim, read_lbm, nullptr, nullptr, false, nullptr, nullptr, true, kLbmRewriteGrowth},
   {"pcx", pcx_claim, read_pcx, nullptr, save_pcx_pf, true, nullptr, nullptr, false, 0},
   {"tga", tga_claim, read_tga, tga_holds_grey_levels, save_tga_pf, true, nullptr, nullptr, false, 0},
   {"png", png_claim, read_png, png_holds_grey_levels, nullptr, true, nullptr, nullptr, false, 0},
};

}  // namespace

const PictureFormat *find_format(const std::string &ext)
{
   for (const PictureFormat &format : kFormats)
      if (ext == format.ext)
         return &format;
   return nullptr;
}

std::string file_extension(const std::string &path)
{
   const size_t slash = path.find_last_of('/');
   const size_t dot = path.find_last_of('.');
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
      return "";
   std::string ext = path.substr(dot + 1);
   for (char &c : ext)
      if (c >= 'A' && c <= 'Z')
         c = static_cast<char>(c - 'A' + 'a');
   return ext;
}

std::string format_list(FormatUse use)
{
   std::vector<std::string> names;
   for (const PictureFormat &format : kFormats)
      if (use == FormatUse::Read || format.writable)
         names.push_back(std::string(".") + format.ext);
   std::string text;
   for (size_t i = 0; i < names.size(); i++)
      text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
   return text;
}
