#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::engine {

// One person-segmentation network, read from TFLite model bytes and run with
// XNNPACK on the calling thread. Input and output stay at fixed addresses for
// the network's life, so callers fill and read them in place.
class Network {
 public:
  // Reads the model and builds its runtime. Returns null and sets *error to a
  // one-line description when the bytes are damaged or use something we do not
  // support. `model` must outlive the network.
  static std::unique_ptr<Network> Create(std::span<const uint8_t> model, std::string* error);

  virtual ~Network() = default;

  virtual int input_width() const = 0;
  virtual int input_height() const = 0;

  // NHWC input, RGB order, values in [0, 1]: input_height * input_width * 3 floats.
  virtual float* input() = 0;

  // Person probability per input pixel, written by Run(): input_height * input_width floats.
  virtual const float* output() const = 0;

  // Runs one inference. False with *error set on failure.
  virtual bool Run(std::string* error) = 0;
};

}  // namespace orvane::engine
