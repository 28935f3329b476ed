/*
 * Builds the progress lines and draws them in place on standard error. The Format functions only
 * make strings from their arguments, while ProgressBar holds the clock readings, works out the
 * rate and draws. Update may skip a redraw, so Finish is what shows the final count and ends the
 * line.
 */
#include "tools/preview/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvane::preview {
namespace {

constexpr int kBarCells = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// The time left is shown once the rate has been measured this long.
constexpr double kSettleSeconds = 1.0;

// "[####....] 40%  40/100 frames" (the total at least `done`).
std::string Bar(int64_t done, int64_t total) {
  // Keeps done / total at 1 or less, so that the '#' cells cannot run past the bar.
  total = std::max(total, done);
  // Division rounds down, so the bar is full only at the end: 40 of 100 fills 960 / 100 = 9 cells.
  const int cells = total > 0 ? int(done * kBarCells / total) : 0;
  const int percent = total > 0 ? int(done * 100 / total) : 0;
  // Two brackets, the cells and a final zero, which the memset below leaves in place.
  char bar[kBarCells + 3] = {};
  std::memset(bar, '.', kBarCells + 2);
  std::memset(bar + 1, '#', size_t(cells));
  bar[0] = '[';
  bar[kBarCells + 1] = ']';
  char text[96];
  std::snprintf(text, sizeof(text), "%s %3d%%  %lld/%lld frames", bar, percent,
                static_cast<long long>(done), static_cast<long long>(total));
  return text;
}

}  // namespace

std::string FormatDuration(double seconds) {
  // Rounding comes before the split, so 59.6 shows as "1:00" and not "0:60".
  const int64_t whole = std::llround(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return text;
}

std::string FormatProgress(int64_t done, int64_t total, double fps, bool left_known) {
  char rate[32];
  std::snprintf(rate, sizeof(rate), "  %.1f fps", fps);
  if (total <= 0) return std::to_string(done) + " frames" + rate;
  // A frame count that was estimated from the duration may fall short.
  total = std::max(total, done);
  std::string text = Bar(done, total) + rate;
  // 100 frames left at 25 fps show as "0:04 left". A rate of 0 would divide by zero.
  if (left_known && fps > 0 && done < total) {
    text += "  " + FormatDuration(double(total - done) / fps) + " left";
  }
  return text;
}

std::string FormatFinal(int64_t done, int64_t total, double seconds) {
  const double fps = seconds > 0 ? double(done) / seconds : 0;
  return FormatProgress(done, total, fps, false) + "  " + FormatDuration(seconds) + " elapsed";
}

std::string FormatLive(int64_t done, int64_t dropped, double seconds, double fps) {
  // The share is of all frames seen: 3 dropped beside 360 done is 3 / 363, or 0.8%.
  const int64_t seen = done + dropped;
  char text[128];
  std::snprintf(text, sizeof(text), "live  %s  %lld frames  %.1f fps  %lld dropped (%.1f%%)",
                FormatDuration(seconds).c_str(), static_cast<long long>(done), fps,
                static_cast<long long>(dropped),
                seen > 0 ? 100.0 * double(dropped) / double(seen) : 0.0);
  return text;
}

ProgressBar::ProgressBar(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}

double ProgressBar::Elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressBar::Update(int64_t done) {
  const Clock::time_point now = Clock::now();
  // The first call only sets the mark, even when drawing is disabled.
  if (first_ == Clock::time_point{}) {
    first_ = now;
    first_done_ = done;
  }
  if (!enabled_ || now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  const double measured = std::chrono::duration<double>(now - first_).count();
  // Frames done before the mark are left out: from 1 to 51 frames in 2 seconds is 25 fps.
  const double fps = measured > 0 ? double(done - first_done_) / measured : 0;
  // Back to the line's start, the text, then clear what a longer text left.
  std::fprintf(stderr, "\r%s\033[K",
               FormatProgress(done, total_, fps, measured >= kSettleSeconds).c_str());
  std::fflush(stderr);
}

void ProgressBar::Finish(int64_t done) {
  if (!enabled_) return;
  // Elapsed counts from construction, so this average includes the start-up time that Update
  // leaves out.
  std::fprintf(stderr, "\r%s\033[K\n", FormatFinal(done, total_, Elapsed()).c_str());
  std::fflush(stderr);
}

}  // namespace orvane::preview
