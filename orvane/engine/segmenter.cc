#include "orvane/engine/segmenter.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "orvane/engine/body_tracker.h"
#include "orvane/engine/crop_tracker.h"
#include "orvane/engine/embedded_models.h"
#include "orvane/engine/network.h"
#include "orvane/engine/preprocess.h"
#include "orvane/engine/resample.h"
#include "orvane/engine/temporal_filter.h"

namespace orvane::engine {

namespace {

// Largest picture side accepted.
constexpr int kMaxSide = 4096;
// Longest mask side in balanced quality.
constexpr int kBalancedMaxSide = 512;

// Makes a description safe to hand out as one line: control characters
// become spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// The size of a mask with the picture's aspect ratio whose long side is at
// most max_side.
void FitMaskSize(int width, int height, int max_side, int* mask_width, int* mask_height) {
  const int long_side = std::max(width, height);
  if (long_side <= max_side) {
    *mask_width = width;
    *mask_height = height;
    return;
  }
  const auto scaled = [&](int side) {
    return std::max(1, static_cast<int>((static_cast<int64_t>(side) * max_side * 2 + long_side) /
                                        (2 * static_cast<int64_t>(long_side))));
  };
  *mask_width = scaled(width);
  *mask_height = scaled(height);
}

// The pipeline around one network: area-average the picture (or a crop of it)
// to the network's input, run it, smooth the probabilities over time, and
// resample them to the mask. In accurate quality a second pass looks closer
// at the people that the first pass finds and replaces that part of the mask.
class PipelineSegmenter final : public Segmenter {
 public:
  PipelineSegmenter(Quality quality, std::unique_ptr<Network> network)
      : quality_(quality), network_(std::move(network)) {}

  bool Segment(const uint8_t* src_bgra, int src_stride, int width, int height, MaskView* mask,
               std::string* error) override {
    std::string message;
    if (src_bgra == nullptr || mask == nullptr) {
      message = "no picture or no mask given";
    } else if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
      message = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside 1.." + std::to_string(kMaxSide);
    } else if (src_stride / 4 < width) {
      message = "row stride " + std::to_string(src_stride) + " is shorter than 4 x width " +
                std::to_string(width);
    } else {
      try {
        if (SegmentPicture(src_bgra, src_stride, width, height, &message) &&
            MergeBodies(src_bgra, src_stride, width, height, &message)) {
          *mask = MaskView{mask_.data(), mask_width_, mask_height_, mask_width_};
          return true;
        }
      } catch (const std::exception& e) {
        message = std::string("segmentation failed: ") + e.what();
      }
      // Whatever state the failure left behind is rebuilt by the next picture.
      width_ = 0;
      height_ = 0;
    }
    if (error != nullptr) *error = OneLine(std::move(message));
    return false;
  }

 private:
  // Sizes every buffer for pictures of width x height and starts the sequence
  // afresh. The only place that allocates.
  void Prepare(int width, int height) {
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    width_ = width;
    height_ = height;
    if (quality_ == Quality::kBalanced) {
      FitMaskSize(width, height, kBalancedMaxSide, &mask_width_, &mask_height_);
    } else {
      mask_width_ = width;
      mask_height_ = height;
    }
    mask_.assign(static_cast<size_t>(mask_width_) * mask_height_, 0);
    rows_.assign(2 * static_cast<size_t>(mask_width_), 0.0f);
    row_sums_.assign(4 * static_cast<size_t>(width), 0);
    const size_t map_size = static_cast<size_t>(in_w) * in_h;
    full_prob_.assign(map_size, 0.0f);
    full_filter_.Reset(static_cast<int>(map_size));
    ComputeAreaTaps(0, width, in_w, &full_x_);
    ComputeAreaTaps(0, height, in_h, &full_y_);
    ComputeLinearTaps(in_w, mask_width_, &mask_x_);
    ComputeLinearTaps(in_h, mask_height_, &mask_y_);
    if (quality_ == Quality::kAccurate) {
      crop_prob_.assign(map_size, 0.0f);
      crop_filter_.Reset(static_cast<int>(map_size));
      tracker_.Reset(width, height, in_w, in_h);
      ReserveAreaTaps(width, in_w, &crop_x_);
      ReserveAreaTaps(height, in_h, &crop_y_);
      ReserveLinearTaps(width, &crop_mask_x_);
      ReserveLinearTaps(height, &crop_mask_y_);
    }
  }

  // Area-averages the part of the picture that the taps read into the
  // network's input, runs it and copies the probabilities to prob.
  bool Infer(const uint8_t* src_bgra, int src_stride, const AreaTaps& x_taps,
             const AreaTaps& y_taps, std::vector<float>* prob, std::string* error) {
    ScaleBgraToRgbFloat(src_bgra, src_stride, x_taps, y_taps, row_sums_.data(),
                        network_->input());
    if (!network_->Run(error)) return false;
    std::copy_n(network_->output(), prob->size(), prob->begin());
    return true;
  }

  // Runs the passes for one picture, leaving its mask in mask_.
  bool SegmentPicture(const uint8_t* src_bgra, int src_stride, int width, int height,
                      std::string* error) {
    if (width != width_ || height != height_) Prepare(width, height);
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    if (!Infer(src_bgra, src_stride, full_x_, full_y_, &full_prob_, error)) return false;
    full_filter_.Apply(full_prob_.data());
    ScaleProbabilityToMask(full_prob_.data(), in_w, in_h, mask_x_, mask_y_, rows_.data(),
                           mask_.data(), mask_width_);
    if (quality_ == Quality::kBalanced) return true;

    if (tracker_.Update(full_prob_.data())) {
      // A new crop sees the people anew: its history no longer applies.
      crop_filter_.Restart();
      const Rect& crop = tracker_.crop();
      if (!crop.empty()) {
        ComputeAreaTaps(crop.x, crop.width, in_w, &crop_x_);
        ComputeAreaTaps(crop.y, crop.height, in_h, &crop_y_);
        ComputeLinearTaps(in_w, crop.width, &crop_mask_x_);
        ComputeLinearTaps(in_h, crop.height, &crop_mask_y_);
      }
    }
    const Rect& crop = tracker_.crop();
    if (crop.empty()) return true;
    if (!Infer(src_bgra, src_stride, crop_x_, crop_y_, &crop_prob_, error)) return false;
    crop_filter_.Apply(crop_prob_.data());
    ScaleProbabilityToMask(crop_prob_.data(), in_w, in_h, crop_mask_x_, crop_mask_y_,
                           rows_.data(),
                           mask_.data() + static_cast<ptrdiff_t>(crop.y) * mask_width_ + crop.x,
                           mask_width_);
    return true;
  }

  // Accurate quality, after the selfie passes: each confident person's whole
  // body, from the body model, raised into the mask.
  bool MergeBodies(const uint8_t* src_bgra, int src_stride, int width, int height,
                   std::string* error) {
    if (quality_ != Quality::kAccurate) return true;
    return bodies_.Update(src_bgra, src_stride, width, height, full_prob_.data(),
                          network_->input_width(), network_->input_height(), mask_.data(),
                          mask_width_, error);
  }
  BodyTracker bodies_;

  const Quality quality_;
  const std::unique_ptr<Network> network_;

  // Size of the pictures in the current sequence; 0 before the first.
  int width_ = 0;
  int height_ = 0;
  int mask_width_ = 0;
  int mask_height_ = 0;
  std::vector<uint8_t> mask_;

  AreaTaps full_x_, full_y_;        // whole picture to network input
  LinearTaps mask_x_, mask_y_;      // network output to the whole mask
  std::vector<uint16_t> row_sums_;  // area-average scratch
  std::vector<float> rows_;         // mask resampling scratch
  std::vector<float> full_prob_;
  TemporalFilter full_filter_;

  // Accurate quality: the closer look at the people.
  CropTracker tracker_;
  AreaTaps crop_x_, crop_y_;
  LinearTaps crop_mask_x_, crop_mask_y_;
  std::vector<float> crop_prob_;
  TemporalFilter crop_filter_;
};

}  // namespace

std::unique_ptr<Segmenter> Segmenter::Create(Quality quality, std::string* error) {
  if (quality != Quality::kAccurate && quality != Quality::kBalanced) {
    *error = "unknown quality level " + std::to_string(static_cast<int>(quality));
    return nullptr;
  }
  try {
    std::unique_ptr<Network> network = Network::Create(SquareModel(), error);
    if (network == nullptr) return nullptr;
    const int in_w = network->input_width();
    const int in_h = network->input_height();
    if (in_w < 1 || in_h < 1 || int64_t{kMaxAreaRatio} * std::min(in_w, in_h) < kMaxSide) {
      *error = "network input " + std::to_string(in_w) + "x" + std::to_string(in_h) +
               " is too small for pictures of up to " + std::to_string(kMaxSide) + " pixels";
      return nullptr;
    }
    return std::make_unique<PipelineSegmenter>(quality, std::move(network));
  } catch (const std::exception& e) {
    *error = OneLine(std::string("cannot start the segmenter: ") + e.what());
    return nullptr;
  }
}

}  // namespace orvane::engine
