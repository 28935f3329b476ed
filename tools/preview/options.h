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
  Background::Kind background = Background::Kind::kBlur;
  uint8_t rgb[3] = {0, 0, 0};  // --color
  std::string picture;         // --image
  bool accurate = false;
  std::string orvane;  // --orvane; empty: the orvane installed beside this tool
  bool help = false;
};

extern const char kUsage[];

// Parses the arguments after the program name. False with a message when
// they do not make a command.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// "RRGGBB" or "#RRGGBB" in hexadecimal.
bool ParseColor(std::string_view text, uint8_t rgb[3]);

}  // namespace orvane::preview
