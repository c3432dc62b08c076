// Outputs that would replace the pictures the run reads.
#pragma once

#include <string>

#include "app/animation.h"
#include "app/settings.h"

// The message refusing a run whose output is one of its own pictures, the
// depth picture or the repeated one (the same file by whatever name or
// link); with --frames, whose GIF or numbered outputs include the repeated
// picture (the depth frames are output_among_frames's). "" when none is.
std::string output_replacing_input(const RunSettings &settings, const AnimationOutput &animation,
                                   const FrameSequence &sequence);
