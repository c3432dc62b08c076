/*
 * Turns a failure code and an optional detail into one line of English. A switch picks the
 * sentence; most cases only store it and break, so that a single return at the end joins the
 * detail on in one way. Cases that word the detail differently return from inside the switch.
 */
#include "pictures/reasons.h"

#include "pictures/limits.h"

std::string reason_text(Reason reason, const std::string &detail)
{
   // Stays empty until a case fills it. The switch has no default, so an enumerator added without
   // a case of its own would give an empty string, or just a colon and the detail.
   std::string text;
   switch (reason) {
   // No failure, no text: a detail passed along with it is dropped.
   case Reason::None:
      return "";
   // The detail is part of the sentence here and in the next case, so the caller has to pass one:
   // an empty detail would leave "(use )".
   case Reason::Unsupported:
      return "the picture's format is not supported (use " + detail + ")";
   case Reason::NotWritable:
      return "pictures can only be written as " + detail;
   case Reason::CannotOpen:
      text = "the file cannot be opened";
      break;
   case Reason::NotBmp:
      text = "this is not a BMP file";
      break;
   case Reason::BmpUnsupported:
      text = "this kind of BMP file is not supported";
      break;
   case Reason::BmpOs2v2:
      text = "this kind of BMP file is not supported (OS/2 2.x)";
      break;
   case Reason::BmpJpeg:
      text = "this kind of BMP file is not supported (JPEG-compressed)";
      break;
   case Reason::BmpPng:
      text = "this kind of BMP file is not supported (PNG-compressed)";
      break;
   case Reason::TgaGrey16:
      text = "this kind of TGA file is not supported (16-bit grey)";
      break;
   case Reason::PcxUnsupported:
      text = "this kind of PCX file is not supported (only 8 bits a pixel, in 1 or 3 planes; "
             "netpbm's ppmtopcx -8bit writes one)";
      break;
   case Reason::IlbmDeep:
      text = "this kind of LBM file is not supported (a deep ILBM, of more than 8 planes; only "
             "colour-mapped ones of up to 8 planes)";
      break;
   case Reason::IlbmHam:
      text = "this kind of LBM file is not supported (a HAM ILBM, in hold-and-modify colours; only "
             "colour-mapped ones of up to 8 planes)";
      break;
   case Reason::IlbmDirect:
      text = "this kind of LBM file is not supported (a direct colour ILBM; only colour-mapped ones "
             "of up to 8 planes)";
      break;
   case Reason::PamUnsupported:
      text = "this kind of PAM file is not supported (only GRAYSCALE, BLACKANDWHITE or RGB tuples, "
             "with or without alpha)";
      break;
   case Reason::Damaged:
      text = "the picture's data is damaged";
      break;
   case Reason::EndsEarly:
      text = "the picture's data ends early";
      break;
   case Reason::TooLarge:
      text = "the picture is too large";
      break;
   // Built from the constant, so the message follows when the limit changes.
   case Reason::LargerThanLimit:
      text = "the picture is larger than " + std::to_string(kMaxPictureSide) + " x " +
             std::to_string(kMaxPictureSide);
      break;
   case Reason::Memory:
      text = "reading the picture needed too much memory";
      break;
   case Reason::TooLong:
      text = "reading the picture took too long";
      break;
   // Returns by itself because its detail is joined by words, not a colon: "openat" gives "...
   // confinement at system call openat".
   case Reason::Confined:
      text = "the picture reader was stopped by its confinement";
      return detail.empty() ? text : text + " at system call " + detail;
   case Reason::ReaderNotStarted:
      text = "the picture reader could not be started";
      break;
   case Reason::WriteFailed:
      text = "the write failed";
      break;
   case Reason::CannotCreate:
      text = "cannot create a file there";
      break;
   }
   // "the file cannot be opened" with the detail "Permission denied" becomes "the file cannot be
   // opened: Permission denied"; without a detail no colon is left hanging.
   return detail.empty() ? text : text + ": " + detail;
}
