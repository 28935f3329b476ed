#pragma once

// The preview tool's command line.

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/preview/compose.h"

namespace orvane::preview {

struct Options {
  std::string input;
  std::string output;
  Output output_kind = Output::kComposite;
  Background::Kind background = Background::Kind::kBlur;
  uint8_t rgb[3] = {0, 0, 0};  // --color
  std::string picture;         // --image
  int blur_radius = 0;         // --blur=RADIUS; 0: a thirtieth of the picture's short side
  MaskSettings mask;
  double start = 0;      // --start, seconds
  double duration = -1;  // --duration, seconds; -1: to the end
  bool live = false;
  std::string input_format;   // --input-format: ffmpeg's -f before the input
  std::string output_format;  // --output-format: ffmpeg's -f before the output
  bool accurate = false;
  std::string orvane;  // --orvane; empty: the orvane beside this tool, else PATH
  bool stats = false;  // --stats: where each frame's time went, at the end
  bool help = false;
  bool version = false;
};

extern const char kUsage[];

// Parses the arguments after the program name, as --opt=value or --opt
// value. False with a one-line message when they do not make a command.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// "RRGGBB" or "#RRGGBB" in hexadecimal, or a colour name ("green", "white").
bool ParseColor(std::string_view text, uint8_t rgb[3]);

// Seconds as "90", "1.5", "1:30" or "0:01:30.5".
bool ParseTime(std::string_view text, double* seconds);

}  // namespace orvane::preview
