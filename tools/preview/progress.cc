#include "tools/preview/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvane::preview {
namespace {

constexpr int kBarCells = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string FormatProgress(int64_t done, int64_t total, double fps) {
  char text[160];
  if (total <= 0) {
    std::snprintf(text, sizeof(text), "%lld frames  %.1f fps", static_cast<long long>(done), fps);
    return text;
  }
  // A frame count that was estimated from the duration may fall short.
  total = std::max(total, done);
  const int cells = int(done * kBarCells / total);
  const int percent = int(done * 100 / total);
  char bar[kBarCells + 3] = {};
  std::memset(bar, '.', kBarCells + 2);
  std::memset(bar + 1, '#', size_t(cells));
  bar[0] = '[';
  bar[kBarCells + 1] = ']';
  if (fps > 0 && done < total) {
    const int64_t left = std::llround(double(total - done) / fps);
    std::snprintf(text, sizeof(text), "%s %3d%%  %lld/%lld frames  %.1f fps  %lld:%02lld left", bar,
                  percent, static_cast<long long>(done), static_cast<long long>(total), fps,
                  static_cast<long long>(left / 60), static_cast<long long>(left % 60));
  } else {
    std::snprintf(text, sizeof(text), "%s %3d%%  %lld/%lld frames  %.1f fps", bar, percent,
                  static_cast<long long>(done), static_cast<long long>(total), fps);
  }
  return text;
}

ProgressBar::ProgressBar(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}

void ProgressBar::Update(int64_t done) {
  if (!enabled_ || Clock::now() - drawn_ < kRedrawEvery) return;
  Draw(done);
}

void ProgressBar::Finish(int64_t done) {
  if (!enabled_) return;
  Draw(done);
  std::fputc('\n', stderr);
}

void ProgressBar::Draw(int64_t done) {
  drawn_ = Clock::now();
  const double seconds = std::chrono::duration<double>(drawn_ - start_).count();
  const double fps = seconds > 0 ? double(done) / seconds : 0;
  // Back to the line's start, the text, then clear what a longer text left.
  std::fprintf(stderr, "\r%s\033[K", FormatProgress(done, total_, fps).c_str());
  std::fflush(stderr);
}

}  // namespace orvane::preview
