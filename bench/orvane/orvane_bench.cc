// Host benchmark of the orvane filter: a real photo scaled to several sizes,
// streamed in lock-step (one request, then its answer) and pipelined (a
// writer thread ahead of the reader), for both quality levels, against a null
// filter of the same protocol that shows the pipe's own floor. Then a long
// run over pictures of changing sizes that shows whether orvane's memory stays
// flat, with a CSV row per run of one size (plot it with plot_soak.sh); the
// exit status is 1 when it did not. Last, the peak memory of a run of
// pictures that alternate between 4096x4096 and 4095x4096 against a run of
// 4096x4096 alone: a size change must not hold two pictures' buffers at once,
// so the two peaks stay within 10% (exit status 1 when not).
//
//   orvane_bench [--seconds S] [--size WxH|none]
//                [--soak-frames N] [--soak-csv PATH] [--soak-quality balanced|accurate]
//                [--size-change-frames N] [--program PATH] [--photo PATH]
//
// --program times another orvane build in place of this one; --photo times
// another photo in place of basketball1.png (two men, one whole) in the
// lock-step and pipelined runs, such as a head-and-shoulders one.
#include <libyuv/scale_argb.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clients/cpp/frame_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Filter {
  const char* name;
  const char* path;
  bool accurate;
};

struct Figures {
  double fps = 0;
  double cpu_ms = 0;  // the filter's processor time (user and system) per frame
  double median_ms = 0;
  double p99_ms = 0;
  long peak_rss_kib = 0;
  int frames = 0;
};

Picture LoadScaled(const char* path, int width, int height) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* rgba = stbi_load(path, &w, &h, &channels, 4);
  if (rgba == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  Picture picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
  libyuv::ARGBScale(rgba, w * 4, w, h, picture.rgba.data(), width * 4, width, height,
                    libyuv::kFilterBilinear);
  stbi_image_free(rgba);
  return picture;
}

// A field of /proc/PID/status in KiB (VmHWM: peak resident set, VmRSS: now).
long StatusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// The processor time that process `pid` has used so far, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Summarise(std::vector<double> latencies_ms, Clock::duration total, Figures* figures) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  figures->frames = int(latencies_ms.size());
  figures->fps = double(latencies_ms.size()) / std::chrono::duration<double>(total).count();
  figures->median_ms = latencies_ms[latencies_ms.size() / 2];
  figures->p99_ms = latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
}

// How many frames to time for a picture of `bytes`: about `seconds` at a
// rough 1.5 GB/s through the pipe, within [30, 600].
int FramesFor(size_t bytes, double seconds) {
  return std::clamp(int(seconds * 1.5e9 / double(bytes)), 30, 600);
}

constexpr int kWarmUp = 5;

bool Start(const Filter& filter, orvane::host::FrameClient* client) {
  std::string error;
  if (!client->Start(filter.path, {.accurate = filter.accurate}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

// One request, then its answer, frame after frame.
Figures LockStep(const Filter& filter, const Picture& picture, int frames) {
  Figures figures;
  orvane::host::FrameClient client;
  if (!Start(filter, &client)) return figures;
  orvane::host::Mask mask;
  std::vector<double> latencies;
  Clock::time_point begin;
  double cpu_begin = 0;
  for (int i = 0; i < kWarmUp + frames; ++i) {
    if (i == kWarmUp) {
      begin = Clock::now();
      cpu_begin = CpuMs(client.pid());
    }
    const Clock::time_point sent = Clock::now();
    client.Send(uint32_t(picture.width), uint32_t(picture.height), picture.rgba.data());
    if (!client.Receive(&mask)) return figures;
    if (i >= kWarmUp) latencies.push_back(Ms(Clock::now() - sent));
  }
  const Clock::duration total = Clock::now() - begin;
  figures.cpu_ms = (CpuMs(client.pid()) - cpu_begin) / frames;
  figures.peak_rss_kib = StatusKiB(client.pid(), "VmHWM:");
  Summarise(latencies, total, &figures);
  return figures;
}

// A writer thread sends every request as fast as the pipe takes them while
// this thread reads the answers; latency is from the start of a request's
// write to the end of its answer.
Figures Pipelined(const Filter& filter, const Picture& picture, int frames) {
  Figures figures;
  orvane::host::FrameClient client;
  if (!Start(filter, &client)) return figures;
  const int total_frames = kWarmUp + frames;
  std::vector<Clock::time_point> sent(static_cast<size_t>(total_frames));
  std::thread writer([&] {
    for (int i = 0; i < total_frames; ++i) {
      sent[size_t(i)] = Clock::now();
      if (!client.Send(uint32_t(picture.width), uint32_t(picture.height), picture.rgba.data())) {
        break;
      }
    }
  });
  orvane::host::Mask mask;
  std::vector<double> latencies;
  Clock::time_point begin;
  double cpu_begin = 0;
  for (int i = 0; i < total_frames; ++i) {
    if (!client.Receive(&mask)) break;
    if (i == kWarmUp - 1) {
      begin = Clock::now();
      cpu_begin = CpuMs(client.pid());
    }
    if (i >= kWarmUp) latencies.push_back(Ms(Clock::now() - sent[size_t(i)]));
  }
  const Clock::duration total = Clock::now() - begin;
  figures.cpu_ms = (CpuMs(client.pid()) - cpu_begin) / frames;
  writer.join();
  figures.peak_rss_kib = StatusKiB(client.pid(), "VmHWM:");
  client.CloseInput();
  if (!latencies.empty()) Summarise(latencies, total, &figures);
  return figures;
}

void Print(const char* mode, const Filter& filter, const Picture& picture, const Figures& f,
           double floor_fps) {
  std::printf(
      "%-9s %-15s %4dx%-4d %7.1f fps  median %7.2f ms  p99 %7.2f ms  cpu %6.2f ms/frame  peak RSS "
      "%6.1f MiB",
      mode, filter.name, picture.width, picture.height, f.fps, f.median_ms, f.p99_ms, f.cpu_ms,
      double(f.peak_rss_kib) / 1024.0);
  if (floor_fps > 0) std::printf("  %.2f of null", f.fps / floor_fps);
  std::printf("\n");
  std::fflush(stdout);
}

// The soak run: runs of kSoakMinRun to kSoakMaxRun lock-step frames of one
// size, as a video would send them, among a handful of sizes. The first runs
// show every size once; after that each run picks another size at random.
constexpr std::pair<int, int> kSoakSizes[] = {{64, 48},   {320, 240}, {640, 480},
                                              {480, 640}, {960, 540}, {1280, 720}};
constexpr int kSoakSizeCount = int(std::size(kSoakSizes));
constexpr int kSoakMinRun = 100;
constexpr int kSoakMaxRun = 500;
constexpr long kSoakFlatKiB = 1024;  // allowed growth of the resident set

struct SoakRun {
  int size = 0;  // index into kSoakSizes
  int frames = 0;
  double seconds = 0;
  long rss_kib = 0;  // at the end of the run
  long hwm_kib = 0;
};

std::vector<SoakRun> SoakSchedule(int total_frames) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> run_length(kSoakMinRun, kSoakMaxRun);
  std::uniform_int_distribution<int> other_size(1, kSoakSizeCount - 1);
  std::vector<SoakRun> runs;
  for (int frames = 0; frames < total_frames;) {
    SoakRun run;
    if (runs.size() < size_t{kSoakSizeCount}) {
      run.size = int(runs.size());
    } else {
      run.size = (runs.back().size + other_size(random)) % kSoakSizeCount;
    }
    run.frames = std::min(run_length(random), total_frames - frames);
    frames += run.frames;
    runs.push_back(run);
  }
  return runs;
}

// The highest resident set at the end of runs [first, last).
long PeakRssKiB(const std::vector<SoakRun>& runs, size_t first, size_t last) {
  long peak = 0;
  for (size_t i = first; i < last; ++i) peak = std::max(peak, runs[i].rss_kib);
  return peak;
}

// Runs the soak schedule over `filter`, one CSV row per run into csv_path
// unless it is null. False when the filter failed or the resident set did not
// stay flat.
bool Soak(const Filter& filter, int total_frames, const char* csv_path) {
  std::vector<SoakRun> runs = SoakSchedule(total_frames);
  if (runs.size() <= size_t{kSoakSizeCount}) {
    std::fprintf(stderr, "soak: %d frames do not reach a run after every size was seen\n",
                 total_frames);
    return false;
  }
  std::vector<Picture> pictures;
  for (const auto& [width, height] : kSoakSizes) {
    pictures.push_back(LoadScaled(BENCH_PHOTO, width, height));
  }
  orvane::host::FrameClient client;
  if (!Start(filter, &client)) return false;
  orvane::host::Mask mask;
  std::FILE* csv = csv_path != nullptr ? std::fopen(csv_path, "w") : nullptr;
  if (csv_path != nullptr && csv == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", csv_path);
    return false;
  }
  if (csv != nullptr) std::fprintf(csv, "frame,seconds,width,height,fps,rss_kib,hwm_kib\n");
  const Clock::time_point begin = Clock::now();
  int frame = 0;
  int seen_all_frame = 0;
  for (SoakRun& run : runs) {
    const Picture& picture = pictures[size_t(run.size)];
    const Clock::time_point run_begin = Clock::now();
    for (int i = 0; i < run.frames; ++i) {
      client.Send(uint32_t(picture.width), uint32_t(picture.height), picture.rgba.data());
      if (!client.Receive(&mask)) {
        std::fprintf(stderr, "soak: the filter ended at frame %d\n", frame + i);
        if (csv != nullptr) std::fclose(csv);
        return false;
      }
    }
    frame += run.frames;
    if (&run == &runs[kSoakSizeCount - 1]) seen_all_frame = frame;
    run.seconds = Ms(Clock::now() - run_begin) / 1000.0;
    run.rss_kib = StatusKiB(client.pid(), "VmRSS:");
    run.hwm_kib = StatusKiB(client.pid(), "VmHWM:");
    if (csv != nullptr) {
      std::fprintf(csv, "%d,%.3f,%d,%d,%.2f,%ld,%ld\n", frame, Ms(Clock::now() - begin) / 1000.0,
                   picture.width, picture.height, run.frames / run.seconds, run.rss_kib,
                   run.hwm_kib);
    }
  }
  if (csv != nullptr) std::fclose(csv);
  const double seconds = Ms(Clock::now() - begin) / 1000.0;
  // Flat: once every size has been seen, the resident set never rises more
  // than kSoakFlatKiB above the peak it had reached by then. The allocator
  // keeps some memory freed by a large size while a smaller one runs, so it
  // moves with the sizes below that peak. The drift compares the peaks of the
  // two halves of the rest of the run, which a leak would set apart.
  const size_t seen_all = kSoakSizeCount;
  const size_t middle = seen_all + (runs.size() - seen_all) / 2;
  const long seen_all_peak = runs[seen_all - 1].hwm_kib;
  const long growth = PeakRssKiB(runs, seen_all, runs.size()) - seen_all_peak;
  const long drift = PeakRssKiB(runs, middle, runs.size()) - PeakRssKiB(runs, seen_all, middle);
  const bool flat = growth <= kSoakFlatKiB;
  std::printf("soak      %-15s %d frames in %d runs over %d sizes, %.1f s, %.1f fps\n", filter.name,
              frame, int(runs.size()), kSoakSizeCount, seconds, frame / seconds);
  std::printf("soak      RSS peak %.1f MiB when every size had been seen (frame %d), %.1f MiB "
              "after that: %+ld KiB (limit %ld KiB): %s; peak of the last half over the first "
              "half after that: %+ld KiB\n",
              double(seen_all_peak) / 1024.0, seen_all_frame,
              double(seen_all_peak + growth) / 1024.0, growth, kSoakFlatKiB,
              flat ? "flat" : "NOT FLAT", drift);
  return flat;
}

// The size-change run: `frames` lock-step pictures, each one `pictures[i %
// count]`, in a fresh filter; its peak resident set (VmHWM) in KiB, or -1
// when the filter failed.
long PeakOverSizes(const Filter& filter, const std::vector<const Picture*>& pictures, int frames) {
  orvane::host::FrameClient client;
  if (!Start(filter, &client)) return -1;
  orvane::host::Mask mask;
  for (int i = 0; i < frames; ++i) {
    const Picture& picture = *pictures[size_t(i) % pictures.size()];
    client.Send(uint32_t(picture.width), uint32_t(picture.height), picture.rgba.data());
    if (!client.Receive(&mask) || mask.width == 0) {
      std::fprintf(stderr, "size change: %s gave no mask for picture %d\n", filter.name, i);
      return -1;
    }
  }
  return StatusKiB(client.pid(), "VmHWM:");
}

constexpr double kSizeChangeMaxRatio = 1.10;

// Peak memory with alternating sizes against one size; false when the filter
// failed or the alternating peak exceeds the steady one by more than 10%.
bool SizeChange(const Filter& filter, int frames) {
  const Picture square = LoadScaled(BENCH_PHOTO, 4096, 4096);
  const Picture narrower = LoadScaled(BENCH_PHOTO, 4095, 4096);
  const long steady = PeakOverSizes(filter, {&square}, frames);
  const long alternating = PeakOverSizes(filter, {&square, &narrower}, frames);
  if (steady <= 0 || alternating <= 0) return false;
  const double ratio = double(alternating) / double(steady);
  const bool within = ratio <= kSizeChangeMaxRatio;
  std::printf("size change %-15s %d frames: peak RSS %.1f MiB at 4096x4096, %.1f MiB alternating "
              "with 4095x4096: %.2f of steady (limit %.2f): %s\n",
              filter.name, frames, double(steady) / 1024.0, double(alternating) / 1024.0, ratio,
              kSizeChangeMaxRatio, within ? "ok" : "TOO HIGH");
  std::fflush(stdout);
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  int soak_frames = 10000;
  const char* soak_csv = nullptr;  // no CSV unless asked for
  bool soak_accurate = false;
  double seconds = 1.5;
  std::string only_size;  // WxH: time this size alone; "none": time no size
  int size_change_frames = 6;
  const char* program = ORVANE_PROGRAM;
  const char* photo = BENCH_PHOTO;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--soak-frames") == 0) soak_frames = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--soak-csv") == 0) soak_csv = argv[i + 1];
    if (std::strcmp(argv[i], "--soak-quality") == 0) {
      soak_accurate = std::strcmp(argv[i + 1], "accurate") == 0;
    }
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--size") == 0) only_size = argv[i + 1];
    if (std::strcmp(argv[i], "--size-change-frames") == 0) {
      size_change_frames = std::atoi(argv[i + 1]);
    }
    if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
    if (std::strcmp(argv[i], "--photo") == 0) photo = argv[i + 1];
  }
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      std::printf("CPU: %s, %u threads\n", line.substr(line.find(':') + 2).c_str(),
                  std::thread::hardware_concurrency());
      break;
    }
  }
  const Filter null_filter{"null filter", NULL_FILTER_PROGRAM, false};
  const Filter balanced{"orvane", program, false};
  const Filter accurate{"orvane accurate", program, true};
  const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {4096, 4096}};
  for (const auto& [width, height] : sizes) {
    if (!only_size.empty() && only_size != std::to_string(width) + "x" + std::to_string(height)) {
      continue;
    }
    const Picture picture = LoadScaled(photo, width, height);
    const int frames = FramesFor(picture.rgba.size(), seconds);
    const Figures floor_lock = LockStep(null_filter, picture, frames);
    const Figures floor_pipe = Pipelined(null_filter, picture, frames);
    Print("lock-step", null_filter, picture, floor_lock, 0);
    Print("pipelined", null_filter, picture, floor_pipe, 0);
    for (const Filter* filter : {&balanced, &accurate}) {
      Print("lock-step", *filter, picture, LockStep(*filter, picture, frames), floor_lock.fps);
      Print("pipelined", *filter, picture, Pipelined(*filter, picture, frames), floor_pipe.fps);
    }
  }
  bool held = true;
  if (soak_frames > 0 && !Soak(soak_accurate ? accurate : balanced, soak_frames, soak_csv)) {
    held = false;
  }
  if (size_change_frames > 0) {
    for (const Filter* filter : {&balanced, &accurate}) {
      if (!SizeChange(*filter, size_change_frames)) held = false;
    }
  }
  return held ? 0 : 1;
}
