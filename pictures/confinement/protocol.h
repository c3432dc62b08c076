// What the loading process hands a decoder process and what the decoder
// hands back: the descriptors, the marker that starts a decoder, the start
// palette as an argument, and the answer, a picture or a failure.
#pragma once

#include <allegro.h>

#include "pictures/formats.h"

#include <cstdint>
#include <string>

const char kDecoderMarker[] = "DWEAVER_DECODE";
const char kDecoderName[] = "dweaver-decoder";  // its argv[0]
const int kAnswerFd = 3;
const int kPictureFd = 4;  // the picture file, opened by the loading process

// The first four bytes of an answer tell which it is.
const uint32_t kPictureMagic = 0x58505744;  // "DWPX"
const uint32_t kFailureMagic = 0x46505744;  // "DWPF"

// A picture: this header, then w * h pixel values (red, green and blue for
// each pixel when `channels` is 3), row by row.
struct AnswerHeader {
   uint32_t magic;
   int32_t w;
   int32_t h;
   uint8_t defined[256];
   uint8_t rgb[256][3];
   uint8_t greyLevels;
   uint8_t channels;
};

// A role as the decoder's argument names it, and back.
const char *role_text(PictureRole role);
PictureRole parse_role(const char *text);

// A failure, in place of a picture: its reason (a Reason), and for a
// decoder its confinement stopped, the system call; for one that could not
// set a bound, the resource and the errno. Small enough to be written whole
// or not at all.
struct Failure {
   uint32_t magic = kFailureMagic;
   int32_t reason = 0;
   int32_t call = -1;
   uint32_t arch = 0;
   int32_t resource = -1;
   int32_t err = 0;
};

// A failure met once part of a picture was sent (its file cut short as it
// is read) cannot follow it in the pipe: the decoder then ends with this
// status plus the reason's number.
const int kLateFailureStatus = 64;

// What the marker names: the loading process and the two descriptors it
// hands over, so that a marker alone, as a user's environment may hold one,
// starts no decoder.
struct DecoderMarker {
   long long parent = 0;
   unsigned long long answerPipe = 0;  // the answer pipe's inode
   unsigned long long pictureDev = 0;
   unsigned long long pictureIno = 0;
};

std::string marker_text(const DecoderMarker &m);
bool parse_marker(const char *text, DecoderMarker *m);

// A palette as an argument: two hexadecimal digits for each component.
std::string palette_text(const RGB *palette);
bool parse_palette(const char *text, RGB *palette);
