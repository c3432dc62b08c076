// Names of numbered frames: a file name holding one printf-style number,
// as walk-%03d.png or f%d.bmp.
#pragma once

#include <functional>
#include <string>

struct NumberedName {
   std::string before;  // the text before the number, "%%" already made "%"
   std::string after;
   int width = 0;       // %0Nd: at least N digits, zero-padded; 0 for %d
};

// True when `name` holds a '%' that is not half of "%%": it is meant as a
// numbered name, whether or not parse_numbered_name accepts it.
bool holds_number(const std::string &name);

// Accepts exactly one %d or %0Nd (N from 1 to 10) and "%%" for a percent
// sign; refuses every other directive, flags, sizes and a lone '%'. False
// with a one-line reason. The name is never given to printf.
bool parse_numbered_name(const std::string &name, NumberedName *out, std::string *reason);

// The name of frame `number` (0 or more).
std::string frame_name(const NumberedName &name, int number);

// The frames of a sequence: the first number that exists, 0 or else 1, and
// the count of numbers from there up to the first that does not.
struct FrameRun {
   int first = -1;  // -1: neither 0 nor 1 exists
   int count = 0;
   int missing = -1;         // the number that ended the run
   bool laterExists = false; // the number after the missing one exists
};

// What a lookup of a frame's name says: something is there; nothing is; or
// the lookup itself failed (a folder it may not search, a name too long, a
// loop of links), which the frame's reading will then report.
enum class FrameLookup { There, Missing, Failed };

// A name whose lookup failed is read as the run's last frame, so the run
// stops there with the reason rather than counting on past it.
FrameRun find_frames(const NumberedName &name,
                     const std::function<FrameLookup(const std::string &path)> &look_up);

FrameLookup look_up_frame(const std::string &path);

// What find_frames found, for standard error: how many frames were read,
// from which to which, and where the sequence ended.
std::string describe_frames(const NumberedName &name, const FrameRun &run);
