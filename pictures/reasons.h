// Why a picture could not be read or written: one list, one text for each.
#pragma once

#include <string>

enum class Reason {
   None,
   Unsupported,       // not a readable format; detail: the list of those that are
   NotWritable,       // not a writable format; detail: the list of those that are
   CannotOpen,        // detail: the system's text
   NotBmp,            // a .bmp file without the BMP signature
   BmpUnsupported,    // a BMP layout no reader here takes
   BmpOs2v2,          // kinds of BMP and TGA file not read, each named
   BmpJpeg,
   BmpPng,
   TgaGrey16,
   PcxUnsupported,    // a PCX of fewer than 8 bits a pixel, or not 1 or 3 planes
   IlbmDeep,          // an ILBM of 9 to 127 planes, 24-bit ones among them
   IlbmHam,           // an ILBM in hold-and-modify colours
   IlbmDirect,        // an ILBM of direct colour (a DCOL chunk)
   PamUnsupported,    // a PAM of tuples that are not grey or RGB pictures
   Damaged,
   EndsEarly,
   TooLarge,          // run-length data expanding past the limit
   LargerThanLimit,   // a header claiming more than kMaxPictureSide on a side
   Memory,
   TooLong,
   Confined,          // detail: the system call the confinement stopped
   ReaderNotStarted,  // detail: the system's text, when there is one
   WriteFailed,       // detail: what failed
   CannotCreate,      // detail: the system's text
};

// The one-line text given on standard error, with `detail` after it.
std::string reason_text(Reason reason, const std::string &detail = std::string());
