#include "tools/preview/options.h"

#include <charconv>
#include <vector>

namespace orvane::preview {

const char kUsage[] =
    "usage: orvane-preview [--accurate] [--blur | --color=RRGGBB | --image=FILE]\n"
    "                      [--orvane=PROGRAM] INPUT OUTPUT\n"
    "Runs every frame of INPUT (a picture or a video) through orvane and writes\n"
    "OUTPUT (a picture when its name ends in .png, .jpg, .bmp, .tif or .webp, else\n"
    "a video) with the background blurred or replaced and the mask beside it.\n";

bool ParseColor(std::string_view text, uint8_t rgb[3]) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return false;
  for (int i = 0; i < 3; ++i) {
    const char* begin = text.data() + 2 * i;
    const auto [end, fault] = std::from_chars(begin, begin + 2, rgb[i], 16);
    if (fault != std::errc() || end != begin + 2) return false;
  }
  return true;
}

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  Options parsed;
  std::vector<std::string> files;
  int backgrounds = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--accurate") {
      parsed.accurate = true;
    } else if (arg == "--blur") {
      parsed.background = Background::Kind::kBlur;
      ++backgrounds;
    } else if (arg.starts_with("--color=")) {
      if (!ParseColor(arg.substr(8), parsed.rgb)) {
        *error =
            "--color takes a colour as RRGGBB in hexadecimal, not " + std::string(arg.substr(8));
        return false;
      }
      parsed.background = Background::Kind::kColor;
      ++backgrounds;
    } else if (arg.starts_with("--image=") && arg.size() > 8) {
      parsed.picture = arg.substr(8);
      parsed.background = Background::Kind::kPicture;
      ++backgrounds;
    } else if (arg.starts_with("--orvane=") && arg.size() > 9) {
      parsed.orvane = arg.substr(9);
    } else if (arg.starts_with("-") && arg.size() > 1) {
      *error = "unknown option " + std::string(arg);
      return false;
    } else {
      files.emplace_back(arg);
    }
  }
  if (parsed.help) {
    *options = parsed;
    return true;
  }
  if (backgrounds > 1) {
    *error = "give one of --blur, --color and --image";
    return false;
  }
  if (files.size() != 2) {
    *error = "give an INPUT and an OUTPUT file";
    return false;
  }
  parsed.input = files[0];
  parsed.output = files[1];
  *options = parsed;
  return true;
}

}  // namespace orvane::preview
