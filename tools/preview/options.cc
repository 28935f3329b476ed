/*
 * Turns command-line words into an Options value in two passes: a loop that handles the words one
 * by one, then checks that need the whole command. The loop sorts words into files and options,
 * looks each option up in kRules to learn whether a value belongs to it, and hands the pair to
 * Apply, which converts it and stores it. Everything collects in a local Options that is copied to
 * the caller only on success, so a failed parse leaves the caller's untouched. Apply also counts
 * the background and output choices, since the stored settings can't show that a default was asked
 * for or that two choices collided.
 */
#include "tools/preview/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace orvane::preview {

// Plain text that nothing ties to the parser: a new option needs a line here, an entry in kRules
// and a branch in Apply.
const char kUsage[] =
    "usage: orvane-preview [OPTIONS] INPUT OUTPUT\n"
    "Runs every frame of INPUT (a picture or a video) through orvane and writes\n"
    "OUTPUT: a picture when its name ends in .png, .jpg, .bmp, .tif or .webp, else\n"
    "a video, with its sound.\n"
    "\n"
    "What to write (one of; the default is the person over a new background):\n"
    "  --side-by-side        the result and the mask beside it\n"
    "  --mask-only           the mask in grey\n"
    "  --transparent         the person over transparency (.png, .webm, .mkv, .mov)\n"
    "Background (one of):\n"
    "  --blur[=RADIUS]       the picture blurred (the default; RADIUS in pixels)\n"
    "  --color=COLOUR        a colour: a name (green, white) or RRGGBB in hex\n"
    "  --image=FILE          a picture, scaled to cover the frame\n"
    "Mask:\n"
    "  --threshold=T         0 to 1: person at or above T, 0 keeps the soft mask (0.5)\n"
    "  --feather=PIXELS      width of the soft edge (2)\n"
    "  --grow=PIXELS, --shrink=PIXELS   move the edge out or in (0)\n"
    "  --accurate            orvane's full-size masks, at a higher cost per frame\n"
    "Time:\n"
    "  --start=TIME, --duration=TIME    seconds or [H:]M:S\n"
    "Live (a webcam, a stream, a virtual camera):\n"
    "  --live                real-time pace: frames are dropped when behind\n"
    "  --input-format=FMT, --output-format=FMT   ffmpeg's -f, e.g. v4l2, lavfi\n"
    "Other:\n"
    "  --orvane=PROGRAM      the orvane to run (default: beside this tool, or PATH)\n"
    "  --stats               at the end, where each frame's time went: per stage\n"
    "                        (read, orvane, compose, write) and the latency\n"
    "  --help, --version\n"
    "Options take their value as --opt=value or --opt value.\n";

namespace {

// The names must be in lower case, because ParseColor lowers the user's text before comparing it
// with them.
struct NamedColor {
  const char* name;
  uint8_t rgb[3];
};

// Common names, plus the studio keying colours.
constexpr NamedColor kColors[] = {
    {"black", {0, 0, 0}},         {"white", {255, 255, 255}},    {"grey", {128, 128, 128}},
    {"gray", {128, 128, 128}},    {"red", {255, 0, 0}},          {"green", {0, 177, 64}},
    {"blue", {0, 71, 187}},       {"yellow", {255, 255, 0}},     {"cyan", {0, 255, 255}},
    {"magenta", {255, 0, 255}},   {"orange", {255, 165, 0}},     {"purple", {128, 0, 128}},
    {"pink", {255, 192, 203}},    {"brown", {139, 69, 19}},      {"navy", {0, 0, 128}},
    {"lime", {0, 255, 0}},        {"chroma-green", {0, 177, 64}}, {"chroma-blue", {0, 71, 187}},
};

// The whole text must be the number: "12px" fails because parsing stops before the end, and so do
// an empty text, a leading space and a leading "+". The target may already be overwritten when
// this returns false, as "12px" stores 12 first. With a double, "nan" and "inf" do parse, so
// callers have to rule them out by range.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  const auto [stop, fault] = std::from_chars(text.data(), end, *value);
  return !text.empty() && fault == std::errc() && stop == end;
}

// An option and whether it takes a value; a value is optional for --blur.
struct OptionRule {
  const char* name;
  enum { kFlag, kValue, kOptionalValue } takes;
};

// The table decides only how a word gets its value; the meaning is in Apply. A name listed here
// without a branch there would be accepted and do nothing, since Apply ends by returning true.
constexpr OptionRule kRules[] = {
    {"help", OptionRule::kFlag},          {"version", OptionRule::kFlag},
    {"accurate", OptionRule::kFlag},      {"side-by-side", OptionRule::kFlag},
    {"mask-only", OptionRule::kFlag},     {"transparent", OptionRule::kFlag},
    {"live", OptionRule::kFlag},          {"blur", OptionRule::kOptionalValue},
    {"color", OptionRule::kValue},        {"colour", OptionRule::kValue},
    {"image", OptionRule::kValue},        {"threshold", OptionRule::kValue},
    {"feather", OptionRule::kValue},      {"grow", OptionRule::kValue},
    {"shrink", OptionRule::kValue},       {"start", OptionRule::kValue},
    {"duration", OptionRule::kValue},     {"input-format", OptionRule::kValue},
    {"output-format", OptionRule::kValue}, {"orvane", OptionRule::kValue},
    {"stats", OptionRule::kFlag},
};

// Pixels for --feather, --grow and --shrink: 0 to 1000.
bool ParsePixels(std::string_view name, std::string_view value, int* pixels, std::string* error) {
  if (!ParseNumber(value, pixels) || *pixels < 0 || *pixels > 1000) {
    *error = "--" + std::string(name) + " takes whole pixels from 0 to 1000, not '" +
             std::string(value) + "'";
    return false;
  }
  return true;
}

// Applies one option with its value to *parsed.
bool Apply(std::string_view name, std::string_view value, bool has_value, Options* parsed,
           int* backgrounds, int* outputs, std::string* error) {
  // Returns false so that a branch can set the message and fail in one statement.
  const auto bad = [&](const char* what) {
    *error = "--" + std::string(name) + " takes " + what + ", not '" + std::string(value) + "'";
    return false;
  };
  if (name == "help") {
    parsed->help = true;
  } else if (name == "version") {
    parsed->version = true;
  } else if (name == "accurate") {
    parsed->accurate = true;
  } else if (name == "live") {
    parsed->live = true;
  } else if (name == "stats") {
    parsed->stats = true;
  } else if (name == "side-by-side" || name == "mask-only" || name == "transparent") {
    // The kind is overwritten by each of these options; the count is what lets ParseOptions refuse
    // two of them, or the same one twice.
    parsed->output_kind = name == "side-by-side" ? Output::kSideBySide
                          : name == "mask-only"  ? Output::kMask
                                                 : Output::kTransparent;
    ++*outputs;
  } else if (name == "blur") {
    // A bare --blur skips the check and leaves the radius at 0, which stands for the automatic
    // one. An explicit 0 is refused, and so is "--blur=", whose empty value is not a number.
    if (has_value && (!ParseNumber(value, &parsed->blur_radius) || parsed->blur_radius < 1 ||
                      parsed->blur_radius > 1000)) {
      return bad("a radius in pixels from 1 to 1000");
    }
    parsed->background = Background::Kind::kBlur;
    ++*backgrounds;
  } else if (name == "color" || name == "colour") {
    if (!ParseColor(value, parsed->rgb)) return bad("a colour name or RRGGBB in hexadecimal");
    parsed->background = Background::Kind::kColor;
    ++*backgrounds;
  } else if (name == "image") {
    if (value.empty()) return bad("a picture file");
    parsed->picture = value;
    parsed->background = Background::Kind::kPicture;
    ++*backgrounds;
  } else if (name == "threshold") {
    double threshold = 0;
    // The range is tested as a negated "inside" so that NaN, for which both comparisons are false,
    // is refused too.
    if (!ParseNumber(value, &threshold) || !(threshold >= 0 && threshold <= 1)) {
      return bad("a number from 0 to 1");
    }
    parsed->mask.threshold = threshold;
  } else if (name == "feather") {
    return ParsePixels(name, value, &parsed->mask.feather, error);
  } else if (name == "grow" || name == "shrink") {
    int pixels = 0;
    if (!ParsePixels(name, value, &pixels, error)) return false;
    // Both options share one signed field, positive outwards, so the last one given wins: --grow=3
    // --shrink=2 leaves -2, not 1.
    parsed->mask.grow = name == "grow" ? pixels : -pixels;
  } else if (name == "start" || name == "duration") {
    double seconds = 0;
    // ParseTime refuses negative times, so a user can't enter the -1 that means "to the end". A
    // start of 0 is fine, but a duration of 0 is not.
    if (!ParseTime(value, &seconds) || (name == "duration" && seconds <= 0)) {
      return bad("a time in seconds or as [H:]M:S");
    }
    (name == "start" ? parsed->start : parsed->duration) = seconds;
  } else if (name == "input-format" || name == "output-format") {
    if (value.empty()) return bad("an ffmpeg format name");
    (name == "input-format" ? parsed->input_format : parsed->output_format) = value;
  } else if (name == "orvane") {
    if (value.empty()) return bad("a program");
    parsed->orvane = value;
  }
  return true;
}

}  // namespace

// Tries the names first, in any case, then hexadecimal digits. On failure rgb may be partly
// written: "12zz00" stores the first byte before the second one fails.
bool ParseColor(std::string_view text, uint8_t rgb[3]) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const NamedColor& color : kColors) {
    if (lower == color.name) {
      std::copy(color.rgb, color.rgb + 3, rgb);
      return true;
    }
  }
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return false;
  for (int i = 0; i < 3; ++i) {
    const char* begin = text.data() + 2 * i;
    // Two hexadecimal digits reach at most 255, so the byte can't overflow. Checking the end
    // catches a pair such as "1g", where parsing succeeds after a single digit.
    const auto [end, fault] = std::from_chars(begin, begin + 2, rgb[i], 16);
    if (fault != std::errc() || end != begin + 2) return false;
  }
  return true;
}

// Each further field multiplies what came before by 60: "0:01:30.5" goes 0, 1, 90.5. Fields are
// not held below 60, so "0:90" is 90 seconds as well. An empty field, as in "1:", fails in
// ParseNumber, and a fourth field runs out of the loop and fails.
bool ParseTime(std::string_view text, double* seconds) {
  double total = 0;
  for (int part = 0; part < 3; ++part) {
    const size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    double value = 0;
    if (!ParseNumber(field, &value) || value < 0) return false;
    total = total * 60 + value;
    if (colon == std::string_view::npos) {
      *seconds = total;
      // Refuses "inf" and "nan", which ParseNumber accepts and the test for negative values lets
      // through.
      return std::isfinite(total);
    }
    text.remove_prefix(colon + 1);
  }
  return false;
}

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  Options parsed;
  std::vector<std::string> files;
  int backgrounds = 0;
  int outputs = 0;
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" counts as a file name, and after "--" so does every word, which allows names that
    // begin with a dash.
    if (options_end || !arg.starts_with("-") || arg == "-") {
      files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "-h") {
      parsed.help = true;
      continue;
    }
    const size_t equals = arg.find('=');
    // Cuts the name out between the dashes and the first "=": for "--blur=25" the "=" is at 6, so
    // 4 characters from 2 give "blur". Later "=" signs stay in the value, as in --image=a=b.png.
    const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.npos
                                                                                 : equals - 2);
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : kRules) {
      if (arg.starts_with("--") && name == candidate.name) rule = &candidate;
    }
    if (rule == nullptr) {
      *error = "unknown option " + std::string(arg.substr(0, equals)) + " (see --help)";
      return false;
    }
    std::string_view value;
    bool has_value = equals != std::string_view::npos;
    if (has_value) {
      value = arg.substr(equals + 1);
      if (rule->takes == OptionRule::kFlag) {
        *error = "--" + std::string(name) + " takes no value";
        return false;
      }
    } else if (rule->takes == OptionRule::kOptionalValue) {
      // "--blur 25": the next word is its value when it is a number.
      int number = 0;
      // Only a whole number is taken, so in "--blur in.mp4 out.mp4" the next word stays a file. An
      // input whose name is just a number would be taken as the radius; "--blur -- 25 out.mp4"
      // avoids that.
      if (i + 1 < argc && ParseNumber(std::string_view(argv[i + 1]), &number)) {
        value = argv[++i];
        has_value = true;
      }
    } else if (rule->takes == OptionRule::kValue) {
      if (i + 1 >= argc) {
        *error = "--" + std::string(name) + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, even with leading dashes, so "--color
      // --live" tries "--live" as a colour.
      value = argv[++i];
      has_value = true;
    }
    if (!Apply(name, value, has_value, &parsed, &backgrounds, &outputs, error)) return false;
  }
  // Help and version need no files and skip the checks below, but a bad option anywhere on the
  // line has already failed in the loop.
  if (parsed.help || parsed.version) {
    *options = parsed;
    return true;
  }
  if (backgrounds > 1) {
    *error = "give one of --blur, --color and --image";
    return false;
  }
  if (outputs > 1) {
    *error = "give one of --side-by-side, --mask-only and --transparent";
    return false;
  }
  // The count is tested rather than the background kind, which is blur by default and would make
  // these outputs impossible. Side by side still shows the result, so it may have a background.
  if (backgrounds > 0 &&
      (parsed.output_kind == Output::kMask || parsed.output_kind == Output::kTransparent)) {
    *error = "--mask-only and --transparent show no background";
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
