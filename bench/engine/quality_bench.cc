// Mask quality per quality level: composites whose truth was cut out by hand
// (head and shoulders: large, a third, an eighth of the height, two people;
// whole bodies at 1/4 to 3/4 of the height, one to three per picture) at
// 640x480, 1280x720, 1920x1080 and 1080x1920, and the whole bodies over a
// still sequence of each composite; ghost levels in known regions
// of sample photos; person-free photos; flicker on a noisy still clip; people
// cut by the picture's edge.
// Each composite gets a fresh segmenter (no state from other pictures); the
// engine time per picture is the fastest of a few calls after the measured
// one: a rough figure beside the quality (segmenter_bench is the speed
// benchmark).
//
// Usage: quality_bench [--quick] [--street] [--edge] [--dump DIR]
//   --quick: 640x480 and 1280x720 only
//   --street: the street scene only
//   --edge:  the people cut by the picture's edge only
//   --dump:  write each photo's and composite's mask to DIR as PGM, to look at,
//            and name the people each level missed

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace {

using orvane::engine::Quality;
using orvane::engine::Segmenter;
using namespace orvane::engine::test;
using Clock = std::chrono::steady_clock;

constexpr int kTimedCalls = 3;
constexpr int kClipFrames = 30;
constexpr int kClipWarmUp = 2;
constexpr int kSequencePictures = 20;
constexpr int kSequenceNoise = 3;
constexpr int kEdgeSequencePictures = 10;

// Sums of one group's measures.
struct Tally {
  int pictures = 0, people = 0, missed = 0;
  double iou = 0, boundary_coarse = 0, boundary_fine = 0, legs = 0;
  std::vector<double> ms;
};

std::string dump_dir;

// Writes a plane as a binary PGM under --dump's directory, if given.
void DumpPlane(const std::string& name, const Plane& mask) {
  if (dump_dir.empty()) return;
  if (std::FILE* f = std::fopen((dump_dir + "/" + name + ".pgm").c_str(), "wb")) {
    std::fprintf(f, "P5\n%d %d\n255\n", mask.width, mask.height);
    std::fwrite(mask.data.data(), 1, mask.data.size(), f);
    std::fclose(f);
  }
}

// Writes a mask of `quality` under --dump's directory, if given.
void Dump(const std::string& name, Quality quality, const Plane& mask) {
  DumpPlane(name + (quality == Quality::kBalanced ? "_balanced" : "_accurate"), mask);
}

// Writes a composite as a binary PPM under --dump's directory, if given.
void DumpPicture(const std::string& name, const Picture& picture) {
  if (dump_dir.empty()) return;
  if (std::FILE* f = std::fopen((dump_dir + "/" + name + ".ppm").c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const uint8_t* px = &picture.bgra[static_cast<size_t>(y) * picture.stride + 4 * x];
        const uint8_t rgb[3] = {px[2], px[1], px[0]};
        std::fwrite(rgb, 1, 3, f);
      }
    }
    std::fclose(f);
  }
}

const char* Name(Quality quality) {
  return quality == Quality::kBalanced ? "balanced" : "accurate";
}

std::unique_ptr<Segmenter> Make(Quality quality) {
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  if (!segmenter) std::fprintf(stderr, "%s\n", error.c_str());
  return segmenter;
}

// Share of the truth inside `box` that the mask covers.
double Covered(const Plane& mask, const Plane& truth, const Box& box) {
  size_t total = 0, hit = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      if (truth.at(x, y) < 128) continue;
      ++total;
      hit += mask.at(x, y) >= 128;
    }
  }
  return total == 0 ? 1.0 : static_cast<double>(hit) / static_cast<double>(total);
}

void PrintRow(const char* quality, const std::string& group, const std::string& size,
              const Tally& t) {
  const double n = t.pictures, p = std::max(1, t.people - t.missed);
  std::printf("%-9s %-7s %-10s %4d %4d %6d %7.3f %7.3f %7.3f %7.3f %8.2f %8.2f\n", quality,
              group.c_str(), size.c_str(), t.pictures, t.people, t.missed, t.iou / n,
              t.boundary_coarse / n, t.boundary_fine / n, t.legs / p, bench::Quantile(t.ms, 0.5),
              bench::Quantile(t.ms, 1.0));
}

// What one level made of one street frame.
struct StreetCount {
  int people = 0, whole = 0, partly = 0, missed = 0;
  double false_area = 0;
  std::vector<bool> found_whole, found_some;  // per person

  void Add(const StreetCount& other) {
    people += other.people, whole += other.whole, partly += other.partly, missed += other.missed;
    false_area += other.false_area;
  }
};

StreetCount CountStreet(const Plane& mask, const StreetFrame& frame) {
  StreetCount count;
  std::vector<Box> boxes;
  for (const StreetPerson& person : frame.people) {
    const bool whole = FoundWhole(mask, person.box);
    const bool some = whole || FoundSome(mask, person.box);
    ++count.people;
    count.whole += whole;
    count.partly += some && !whole;
    count.missed += !some;
    count.found_whole.push_back(whole);
    count.found_some.push_back(some);
    boxes.push_back(person.box);
  }
  count.false_area = FalseArea(mask, boxes);
  return count;
}

// The street of vtest.avi: every person boxed by hand in 8 frames far apart
// in time. Each level sees the frames fresh (a new segmenter per frame), as a
// sequence (one segmenter, the boxed frames in order, as a camera would show
// them with long gaps) and as a clip (one segmenter, every frame of the clip
// in order, counted at the boxed ones). Returns false on failure.
bool StreetScene(const Quality (&qualities)[2]) {
  std::string error;
  const std::vector<StreetFrame> frames = LoadStreetFrames(&error);
  if (frames.empty()) {
    std::fprintf(stderr, "street scene: %s\n", error.c_str());
    return false;
  }
  std::printf(
      "Street scene (vtest.avi, 768x576, every person in view boxed by hand; whole: mask >= 128\n"
      "on >= %.0f%% of the box's upper 60%% and >= %.0f%% of its lower 40%%; partly: on >= %.0f%%\n"
      "of the box but not whole; missed: less; false: mask outside every box grown by 10%%, as a\n"
      "share of the picture; hid/edge: people partly behind something or cut by the picture's\n"
      "edge; fresh: a new segmenter per frame; sequence: one segmenter, the boxed frames in\n"
      "order; clip: one segmenter, every frame of the clip in order)\n",
      100 * kUpperFloor, 100 * kLegsFloor, 100 * kSomeFloor);
  std::printf("%-9s %-8s %5s %4s %8s %5s %6s %6s %7s\n", "quality", "run", "frame", "ppl",
              "hid/edge", "whole", "partly", "missed", "false");
  // counts[level][run][frame]; runs as named in kRuns.
  static constexpr const char* kRuns[] = {"fresh", "sequence", "clip"};
  std::vector<std::vector<StreetCount>> counts[2];
  std::vector<double> clip_ms[2];
  const auto print_count = [&](size_t q, const char* run, const StreetFrame& frame,
                               const StreetCount& c) {
    const auto hidden = std::count_if(frame.people.begin(), frame.people.end(),
                                      [](const StreetPerson& p) { return p.view != "whole"; });
    std::printf("%-9s %-8s %5d %4d %8d %5d %6d %6d %6.2f%%\n", Name(qualities[q]), run,
                frame.number, c.people, static_cast<int>(hidden), c.whole, c.partly, c.missed,
                100 * c.false_area);
  };
  for (size_t q = 0; q < 2; ++q) {
    for (const bool sequence : {false, true}) {
      std::vector<StreetCount> run;
      std::unique_ptr<Segmenter> segmenter;
      for (const StreetFrame& frame : frames) {
        if (!sequence || !segmenter) segmenter = Make(qualities[q]);
        if (!segmenter) return false;
        const Plane mask = SegmentAtPictureSize(segmenter.get(), frame.picture, &error);
        if (mask.width == 0) {
          std::fprintf(stderr, "street frame %d: %s\n", frame.number, error.c_str());
          return false;
        }
        const std::string name = "street_" + std::to_string(frame.number);
        if (!sequence) {
          Dump(name, qualities[q], mask);
          if (q == 0) DumpPicture(name, frame.picture);
        }
        run.push_back(CountStreet(mask, frame));
        print_count(q, kRuns[sequence ? 1 : 0], frame, run.back());
      }
      counts[q].push_back(std::move(run));
    }
    // The clip as a camera shows it: every frame in order, counted at the
    // boxed ones.
    std::vector<StreetCount> run;
    std::unique_ptr<Segmenter> segmenter = Make(qualities[q]);
    if (!segmenter) return false;
    size_t next = 0;
    const bool played = PlayStreetClip(
        frames.back().number,
        [&](int number, const Picture& picture) {
          const auto start = Clock::now();
          const Plane mask = SegmentAtPictureSize(segmenter.get(), picture, &error);
          clip_ms[q].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (mask.width == 0) return false;
          if (number != frames[next].number) return true;
          Dump("street_clip_" + std::to_string(number), qualities[q], mask);
          run.push_back(CountStreet(mask, frames[next]));
          print_count(q, kRuns[2], frames[next], run.back());
          ++next;
          return true;
        },
        &error);
    if (!played) {
      std::fprintf(stderr, "street clip: %s\n", error.c_str());
      return false;
    }
    counts[q].push_back(std::move(run));
  }
  std::printf("\nStreet scene totals (%zu frames; false: mean per frame)\n", frames.size());
  std::printf("%-9s %-8s %4s %5s %6s %6s %7s\n", "quality", "run", "ppl", "whole", "partly",
              "missed", "false");
  for (size_t q = 0; q < 2; ++q) {
    for (size_t r = 0; r < std::size(kRuns); ++r) {
      StreetCount total;
      for (const StreetCount& c : counts[q][r]) total.Add(c);
      std::printf("%-9s %-8s %4d %5d %6d %6d %6.2f%%\n", Name(qualities[q]), kRuns[r], total.people,
                  total.whole, total.partly, total.missed,
                  100 * total.false_area / static_cast<double>(frames.size()));
    }
  }
  for (size_t q = 0; q < 2; ++q) {
    std::printf(
        "%-9s clip: %zu pictures, ms per picture median %.1f, p99 %.1f, first %.1f, "
        "most after it %.1f\n",
        Name(qualities[q]), clip_ms[q].size(), bench::Quantile(clip_ms[q], 0.5),
        bench::Quantile(clip_ms[q], 0.99), clip_ms[q].front(),
        *std::max_element(clip_ms[q].begin() + 1, clip_ms[q].end()));
  }
  // People one level finds whole where the other finds nothing (qualities[0]
  // is balanced, [1] accurate).
  for (size_t r = 0; r < std::size(kRuns); ++r) {
    for (size_t q = 0; q < 2; ++q) {
      std::string who;
      int n = 0;
      for (size_t f = 0; f < frames.size(); ++f) {
        const StreetCount& mine = counts[q][r][f];
        const StreetCount& other = counts[1 - q][r][f];
        for (size_t p = 0; p < frames[f].people.size(); ++p) {
          if (!mine.found_whole[p] || other.found_some[p]) continue;
          const Box& b = frames[f].people[p].box;
          ++n;
          // Appended piece by piece: GCC 12 takes a chain of operator+ on
          // temporaries here for an overlapping memcpy (-Wrestrict).
          who.append(" ").append(std::to_string(frames[f].number)).append(":");
          who.append(std::to_string(b.x)).append(",").append(std::to_string(b.y)).append("(");
          who.append(std::to_string(b.width)).append("x").append(std::to_string(b.height));
          who.append(")");
        }
      }
      std::printf("%-8s: people %s finds whole that %s misses: %d%s\n", kRuns[r],
                  Name(qualities[q]), Name(qualities[1 - q]), n, who.c_str());
    }
  }
  std::printf("\n");
  return true;
}

// A photo of a person cut by its edge as the segmenter is shown it.
struct EdgeView {
  std::string size;
  Picture picture;
  Plane truth;
  Box box;
};

// The photo stretched to width x height, as Resize makes composites' backgrounds.
EdgeView Stretched(const EdgePerson& person, int width, int height) {
  const double sx = static_cast<double>(width) / person.photo.width;
  const double sy = static_cast<double>(height) / person.photo.height;
  const Box& b = person.box;
  const int x0 = static_cast<int>(std::lround(b.x * sx)),
            y0 = static_cast<int>(std::lround(b.y * sy));
  const int x1 = static_cast<int>(std::lround((b.x + b.width) * sx));
  const int y1 = static_cast<int>(std::lround((b.y + b.height) * sy));
  return EdgeView{std::to_string(width) + "x" + std::to_string(height) + "s",
                  Resize(person.photo, width, height), Resize(person.truth, width, height),
                  Box{x0, y0, x1 - x0, y1 - y0}};
}

// The whole photo scaled to fit width x height without changing its shape,
// flush with the picture's edges at the edges the person is cut by (so they
// stay cut by the picture's edge), the rest black.
EdgeView Fitted(const EdgePerson& person, int width, int height) {
  const int pw = person.photo.width, ph = person.photo.height;
  const double scale = std::min(static_cast<double>(width) / pw, static_cast<double>(height) / ph);
  const int w = std::min(width, static_cast<int>(std::lround(pw * scale)));
  const int h = std::min(height, static_cast<int>(std::lround(ph * scale)));
  const Box& b = person.box;
  const int left = b.x == 0 ? 0 : b.x + b.width == pw ? width - w : (width - w) / 2;
  const int top = b.y + b.height == ph ? height - h : b.y == 0 ? 0 : (height - h) / 2;
  const Picture photo = Resize(person.photo, w, h);
  const Plane truth = Resize(person.truth, w, h);
  EdgeView view{std::to_string(width) + "x" + std::to_string(height) + "f",
                Picture{width, height, 4 * width,
                        std::vector<uint8_t>(static_cast<size_t>(4) * width * height, 0)},
                Plane{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)},
                {}};
  for (int y = 0; y < h; ++y) {
    std::copy_n(&photo.bgra[static_cast<size_t>(y) * photo.stride], 4 * w,
                &view.picture.bgra[static_cast<size_t>(top + y) * view.picture.stride + 4 * left]);
    std::copy_n(&truth.data[static_cast<size_t>(y) * w], w,
                &view.truth.data[static_cast<size_t>(top + y) * width + left]);
  }
  for (size_t i = 3; i < view.picture.bgra.size(); i += 4) view.picture.bgra[i] = 255;
  const int x0 = left + static_cast<int>(std::lround(b.x * scale));
  const int y0 = top + static_cast<int>(std::lround(b.y * scale));
  const int x1 = left + static_cast<int>(std::lround((b.x + b.width) * scale));
  const int y1 = top + static_cast<int>(std::lround((b.y + b.height) * scale));
  view.box = Box{x0, y0, std::min(x1, left + w) - x0, std::min(y1, top + h) - y0};
  return view;
}

// IoU of mask and truth within `box` grown on every side by 10% of its width
// and height (the person alone where the photo holds others far from them).
double IoUNear(const Plane& mask, const Plane& truth, const Box& box) {
  const int dx = (box.width + 5) / 10, dy = (box.height + 5) / 10;
  const int x0 = std::max(0, box.x - dx), y0 = std::max(0, box.y - dy);
  const int x1 = std::min(truth.width, box.x + box.width + dx);
  const int y1 = std::min(truth.height, box.y + box.height + dy);
  size_t both = 0, either = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const bool m = mask.at(x, y) >= 128, t = truth.at(x, y) >= 128;
      both += m && t;
      either += m || t;
    }
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

// People cut by the picture's edge (large, one per photo): each at its
// photo's size, stretched to 1280x720 and 1080x1920 as the composites'
// backgrounds are, and fitted whole into those sizes flush with the edges
// that cut them. Per level: IoU over the picture and near the person, and the share of the truth in
// the lower 40% of the person's box that the mask covers, each from a fresh segmenter, and over a
// still sequence with sensor noise the last picture's. Returns false on failure.
bool EdgeCutScene(const Quality (&qualities)[2]) {
  std::string error;
  const std::vector<EdgePerson> people = EdgeCutPeople(&error);
  if (people.empty()) {
    std::fprintf(stderr, "people cut by the edge: %s\n", error.c_str());
    return false;
  }
  std::printf(
      "People cut by the picture's edge (s: stretched; f: fitted whole, flush with the cutting\n"
      "edges, the rest black; IoU: over the picture, against every person with a true mask;\n"
      "near: within the person's box grown by 10%%; lower: truth in the lower 40%% of the box\n"
      "covered; first three: a fresh segmenter; seq: %d pictures with sensor noise %d, the last\n"
      "one's; least: the sequence's lowest IoU near the person)\n",
      kEdgeSequencePictures, kSequenceNoise);
  std::printf("%-20s %-11s %-9s %6s %6s %6s %7s %6s %6s %6s\n", "person", "size", "quality", "IoU",
              "near", "lower", "seq IoU", "near", "lower", "least");
  for (const EdgePerson& person : people) {
    std::vector<EdgeView> views = {
        EdgeView{std::to_string(person.photo.width) + "x" + std::to_string(person.photo.height),
                 person.photo, person.truth, person.box}};
    for (const Size size : {Size{1280, 720}, Size{1080, 1920}})
      views.push_back(Stretched(person, size.width, size.height));
    for (const Size size : {Size{1280, 720}, Size{1080, 1920}})
      views.push_back(Fitted(person, size.width, size.height));
    for (const EdgeView& view : views) {
      for (const Quality quality : qualities) {
        std::unique_ptr<Segmenter> fresh = Make(quality);
        if (!fresh) return false;
        const Plane mask = SegmentAtPictureSize(fresh.get(), view.picture, &error);
        if (mask.width == 0) {
          std::fprintf(stderr, "%s %s: %s\n", person.name.c_str(), view.size.c_str(),
                       error.c_str());
          return false;
        }
        const std::string name = "edge_" + person.name + "_" + view.size;
        Dump(name, quality, mask);
        if (quality == qualities[0]) DumpPicture(name, view.picture);
        std::unique_ptr<Segmenter> segmenter = Make(quality);
        if (!segmenter) return false;
        Plane last;
        double least = 1;
        for (int t = 0; t < kEdgeSequencePictures; ++t) {
          last = SegmentAtPictureSize(
              segmenter.get(),
              AddSensorNoise(view.picture, kSequenceNoise, static_cast<uint32_t>(t)), &error);
          if (last.width == 0) {
            std::fprintf(stderr, "%s %s: %s\n", person.name.c_str(), view.size.c_str(),
                         error.c_str());
            return false;
          }
          least = std::min(least, IoUNear(last, view.truth, view.box));
        }
        std::printf("%-20s %-11s %-9s %6.3f %6.3f %6.3f %7.3f %6.3f %6.3f %6.3f\n",
                    person.name.c_str(), view.size.c_str(), Name(quality), IoU(mask, view.truth),
                    IoUNear(mask, view.truth, view.box), LegRecall(mask, view.truth, view.box),
                    IoU(last, view.truth), IoUNear(last, view.truth, view.box),
                    LegRecall(last, view.truth, view.box), least);
      }
    }
  }
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, street_only = false, edge_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--street") == 0) {
      street_only = true;
    } else if (std::strcmp(argv[i], "--edge") == 0) {
      edge_only = true;
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: quality_bench [--quick] [--street] [--edge] [--dump DIR]\n");
      return 2;
    }
  }
  std::printf("CPU: %s\n\n", bench::CpuName().c_str());
  const Quality qualities[] = {Quality::kBalanced, Quality::kAccurate};
  if (street_only) return StreetScene(qualities) ? 0 : 1;
  if (edge_only) return EdgeCutScene(qualities) ? 0 : 1;
  if (LoadWholeBodies().empty()) {
    std::fprintf(stderr, "cannot read the whole-body truth in %s\n", TEST_DATA_DIR);
    return 1;
  }

  std::printf(
      "Composites (IoU and boundary F per picture; legs: lower 40%% of each found person's box;\n"
      "missed: people with under 25%% of their truth covered; ms: engine call, median and max)\n");
  std::printf("%-9s %-7s %-10s %4s %4s %6s %7s %7s %7s %7s %8s %8s\n", "quality", "group", "size",
              "pics", "ppl", "missed", "IoU", "BF.5%", "BF.15%", "legs", "ms med", "ms max");
  for (const Quality quality : qualities) {
    std::map<std::string, Tally> all;
    std::vector<std::string> order;
    for (const Size& size : kQualitySizes) {
      if (quick && size.width * size.height > 1280 * 720) continue;
      std::map<std::string, Tally> tallies;
      std::vector<std::string> groups;
      for (const QualityScene& scene : QualityScenes(size.width, size.height)) {
        std::unique_ptr<Segmenter> segmenter = Make(quality);
        if (!segmenter) return 1;
        std::string error;
        const Picture& picture = scene.composite.picture;
        const Plane& truth = scene.composite.truth;
        const Plane mask = SegmentAtPictureSize(segmenter.get(), picture, &error);
        if (mask.width == 0) {
          std::fprintf(stderr, "%s: %s\n", scene.name.c_str(), error.c_str());
          return 1;
        }
        const std::string dump_name =
            scene.name + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
        Dump(dump_name, quality, mask);
        if (quality == Quality::kBalanced) {
          DumpPicture(dump_name, picture);
          DumpPlane(dump_name + "_truth", truth);
        }
        double fastest = 1e9;
        for (int i = 0; i < kTimedCalls; ++i) {
          orvane::engine::MaskView view;
          const Clock::time_point start = Clock::now();
          if (!segmenter->Segment(picture.bgra.data(), picture.stride, picture.width,
                                  picture.height, &view, &error)) {
            std::fprintf(stderr, "%s: %s\n", scene.name.c_str(), error.c_str());
            return 1;
          }
          fastest = std::min(
              fastest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (!tallies.contains(scene.group)) groups.push_back(scene.group);
        if (!all.contains(scene.group)) order.push_back(scene.group);
        for (Tally* t : {&tallies[scene.group], &all[scene.group]}) {
          ++t->pictures;
          t->iou += IoU(mask, truth);
          t->boundary_coarse += BoundaryFAt(mask, truth, 0.005);
          t->boundary_fine += BoundaryFAt(mask, truth, 0.0015);
          t->ms.push_back(fastest);
          for (const Box& box : scene.people) {
            ++t->people;
            if (Covered(mask, truth, box) < 0.25) {
              ++t->missed;
              if (t == &all[scene.group] && !dump_dir.empty()) {
                std::fprintf(stderr, "%s %s: missed the person at %d,%d (%dx%d)\n", Name(quality),
                             dump_name.c_str(), box.x, box.y, box.width, box.height);
              }
              continue;
            }
            t->legs += LegRecall(mask, truth, box);
          }
        }
      }
      const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
      for (const std::string& group : groups) PrintRow(Name(quality), group, label, tallies[group]);
    }
    for (const std::string& group : order) PrintRow(Name(quality), group, "all", all[group]);
    std::printf("\n");
  }

  // Whole bodies over a still sequence, as a camera shows them: from the
  // second picture on the people are followed, several with the lite model.
  std::printf(
      "Whole bodies over a still sequence (accurate; %d pictures of each composite with sensor\n"
      "noise of %d levels; IoU of the first and the last picture, and the least on the way)\n",
      kSequencePictures, kSequenceNoise);
  std::printf("%-10s %4s %7s %7s %7s\n", "size", "pics", "first", "last", "least");
  for (const Size& size : kQualitySizes) {
    if (quick && size.width * size.height > 1280 * 720) continue;
    int pictures = 0;
    double first = 0, last = 0, least = 0;
    for (const QualityScene& scene : QualityScenes(size.width, size.height)) {
      if (scene.group != "body") continue;
      std::unique_ptr<Segmenter> segmenter = Make(Quality::kAccurate);
      if (!segmenter) return 1;
      double lowest = 1;
      for (int t = 0; t < kSequencePictures; ++t) {
        std::string error;
        const Plane mask = SegmentAtPictureSize(
            segmenter.get(),
            AddSensorNoise(scene.composite.picture, kSequenceNoise, static_cast<uint32_t>(t)),
            &error);
        if (mask.width == 0) {
          std::fprintf(stderr, "%s: %s\n", scene.name.c_str(), error.c_str());
          return 1;
        }
        const double iou = IoU(mask, scene.composite.truth);
        if (t == 0) first += iou;
        if (t + 1 == kSequencePictures) last += iou;
        lowest = std::min(lowest, iou);
      }
      least += lowest;
      ++pictures;
    }
    std::printf("%4dx%-5d %4d %7.3f %7.3f %7.3f\n", size.width, size.height, pictures,
                first / pictures, last / pictures, least / pictures);
  }
  std::printf("\n");

  std::printf("Ghost regions (mask level 0..255 inside each box: max / mean)\n");
  for (const GhostPhoto& photo : LoadGhostPhotos()) {
    if (photo.picture.width == 0) {
      std::fprintf(stderr, "cannot read %s\n", photo.name.c_str());
      return 1;
    }
    for (const Quality quality : qualities) {
      std::unique_ptr<Segmenter> segmenter = Make(quality);
      if (!segmenter) return 1;
      std::string error;
      const Plane mask = SegmentAtPictureSize(segmenter.get(), photo.picture, &error);
      if (mask.width == 0) return 1;
      Dump(photo.name, quality, mask);
      std::printf("%-12s %-9s", photo.name.c_str(), Name(quality));
      for (const Box& box : photo.ghosts) {
        const Level level = MaskLevel(mask, box);
        std::printf("  %3d / %5.1f", level.max, level.mean);
      }
      std::printf("\n");
    }
  }

  std::printf("\nPerson-free photos (whole picture: max / mean level, share >= 128)\n");
  for (const GhostPhoto& photo : LoadPersonFreePhotos()) {
    for (const Quality quality : qualities) {
      std::unique_ptr<Segmenter> segmenter = Make(quality);
      if (!segmenter) return 1;
      std::string error;
      const Plane mask = SegmentAtPictureSize(segmenter.get(), photo.picture, &error);
      if (mask.width == 0) return 1;
      Dump(photo.name, quality, mask);
      const Level level = MaskLevel(mask, photo.ghosts[0]);
      const double on = static_cast<double>(std::count_if(mask.data.begin(), mask.data.end(),
                                                          [](uint8_t v) { return v >= 128; })) /
                        static_cast<double>(mask.data.size());
      std::printf("%-12s %-9s  %3d / %5.1f  %6.2f%%\n", photo.name.c_str(), Name(quality),
                  level.max, level.mean, 100 * on);
    }
  }

  std::printf(
      "\nNoisy still clip, 1280x720, %d frames, noise like ffmpeg noise=alls=10:allf=t\n"
      "(changed: pixels changing > 32 levels frame to frame; far: of those, > 8 px from the "
      "outline)\n",
      kClipFrames);
  for (const char* file : {TEST_PHOTO_DIR "/messi5.jpg", TEST_PHOTO_DIR "/basketball2.png"}) {
    const Picture still = Resize(LoadPicture(file), 1280, 720);
    for (const Quality quality : qualities) {
      std::unique_ptr<Segmenter> segmenter = Make(quality);
      if (!segmenter) return 1;
      std::vector<Plane> masks;
      for (int f = 0; f < kClipWarmUp + kClipFrames; ++f) {
        std::string error;
        Plane mask = SegmentAtPictureSize(
            segmenter.get(), AddSensorNoise(still, 10, static_cast<uint32_t>(f)), &error);
        if (mask.width == 0) return 1;
        if (f >= kClipWarmUp) masks.push_back(std::move(mask));
      }
      const Flicker flicker = MeasureFlicker(masks);
      std::printf("%-16s %-9s changed %6.3f%%  far %5.1f%%\n", std::strrchr(file, '/') + 1,
                  Name(quality), 100 * flicker.changed, 100 * flicker.far);
    }
  }
  std::printf("\n");
  if (!EdgeCutScene(qualities)) return 1;
  return StreetScene(qualities) ? 0 : 1;
}
