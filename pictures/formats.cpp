/*
 * Expands the format list twice, once to declare each row's constant and once to gather their
 * addresses in an array, which both lookups and the message text walk in row order, so the first
 * match wins.
 */
#include "pictures/formats.h"

#define PICTURE_FORMAT(name) extern const PictureFormat name##_format;
#include "pictures/formats/list.h"
#undef PICTURE_FORMAT

namespace {

// The second inclusion works only while list.h has no include guard.
const PictureFormat *const kFormats[] = {
#define PICTURE_FORMAT(name) &name##_format,
#include "pictures/formats/list.h"
#undef PICTURE_FORMAT
};

}  // namespace

// The comparison is exact: "BMP" matches no lower-case row unless file_extension has lowered it
// first.
const PictureFormat *find_format(const std::string &ext)
{
   for (const PictureFormat *format : kFormats)
      if (ext == format->ext || (format->alias && ext == format->alias))
         return format;
   return nullptr;
}

const PictureFormat *recognise_format(const uint8_t *head, size_t size)
{
   for (const PictureFormat *format : kFormats)
      if (format->recognises && format->recognises(head, size))
         return format;
   return nullptr;
}

std::string file_extension(const std::string &path)
{
   const size_t slash = path.find_last_of('/');
   const size_t dot = path.find_last_of('.');
   // A dot before the last slash belongs to a directory: "a.b/c" gives "", but "a/.bmp" gives
   // "bmp".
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
   for (const PictureFormat *format : kFormats)
      if (use == FormatUse::Read || format->write)
         for (const char *ext : {format->ext, format->alias})
            if (ext)
               names.push_back(std::string(".") + ext);
   std::string text;
   // Testing i == 0 first keeps a lone name free of " or "; three names give ".bmp, .lbm or .pcx".
   for (size_t i = 0; i < names.size(); i++)
      text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
   return text;
}
