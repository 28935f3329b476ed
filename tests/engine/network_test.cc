#include "orvane/engine/runtime/network.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "model_file.h"
#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/model_reader.h"
#include "reference_network.h"

namespace orvane::engine::test {
namespace {

// A model the program embeds, or (embedded null) one read from the model
// folder, and the input it takes.
struct ModelCase {
  const char* name;
  std::span<const uint8_t> (*embedded)();
  const char* file;
  int input_width;
  int input_height;
};

void PrintTo(const ModelCase& model, std::ostream* os) { *os << model.name; }

const ModelCase kModels[] = {
    {"square", SquareModel, nullptr, 256, 256},
    {"landscape", nullptr, "selfie_segmentation_landscape.tflite", 256, 144},
};

// The case's model bytes: the embedded ones, or the file's read into *storage;
// empty, with *error set, when the file cannot be read.
std::span<const uint8_t> ModelBytes(const ModelCase& model_case, std::vector<uint8_t>* storage,
                                    std::string* error) {
  if (model_case.embedded != nullptr) return model_case.embedded();
  *storage = ReadModelFile(model_case.file, error);
  return *storage;
}

const char* const kPhotos[] = {
    TEST_PHOTO_DIR "/messi5.jpg",
    TEST_PHOTO_DIR "/basketball1.png",
    TEST_SKIMAGE_DIR "/astronaut.png",
    TEST_PHOTO_DIR "/fruits.jpg",
};

// Fills the network's input with the photo stretched to it (nearest pixel), RGB / 255.
bool LoadInput(const char* path, int width, int height, float* dst) {
  int src_width = 0, src_height = 0, channels = 0;
  std::unique_ptr<uint8_t, decltype(&stbi_image_free)> src(
      stbi_load(path, &src_width, &src_height, &channels, 3), &stbi_image_free);
  if (!src) return false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* pixel =
          src.get() +
          (static_cast<size_t>(y * src_height / height) * src_width + x * src_width / width) * 3;
      for (int c = 0; c < 3; ++c) *dst++ = pixel[c] / 255.0f;
    }
  }
  return true;
}

class NetworkMatchesReference
    : public ::testing::TestWithParam<std::tuple<ModelCase, const char*>> {};

// The XNNPACK graph computes what the plain interpreter computes on the same model.
TEST_P(NetworkMatchesReference, OnPhoto) {
  const auto& [model_case, photo] = GetParam();
  std::string error;
  std::vector<uint8_t> storage;
  const std::span<const uint8_t> bytes = ModelBytes(model_case, &storage, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  std::unique_ptr<Network> network;
  error = Network::Create(bytes, &network).message();
  ASSERT_NE(network, nullptr) << error;
  const int width = network->input_width();
  const int height = network->input_height();
  EXPECT_EQ(width, model_case.input_width);
  EXPECT_EQ(height, model_case.input_height);
  const size_t pixels = static_cast<size_t>(width) * height;
  ASSERT_TRUE(LoadInput(photo, width, height, network->input())) << photo;
  const std::vector<float> input(network->input(), network->input() + pixels * 3);
  error = network->Run().message();
  ASSERT_TRUE(error.empty()) << error;

  Model model;
  const Status read = ReadModel(bytes, &model);
  ASSERT_EQ(read.code(), ErrorCode::kOk) << read.message();
  ReferenceNetwork reference(model);
  std::vector<float> expected;
  ASSERT_TRUE(reference.Run(input, &expected, &error)) << error;
  ASSERT_EQ(expected.size(), pixels);

  float max_diff = 0;
  for (size_t i = 0; i < pixels; ++i) {
    max_diff = std::max(max_diff, std::fabs(network->output()[i] - expected[i]));
  }
  EXPECT_LE(max_diff, 1e-3f);
  // A graph that lost its weights could agree with the reference on a flat map.
  const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
  EXPECT_GT(*hi - *lo, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Models, NetworkMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(kModels),
                                            ::testing::ValuesIn(kPhotos)),
                         [](const auto& test_info) {
                           std::string photo = std::get<1>(test_info.param);
                           photo = photo.substr(photo.rfind('/') + 1);
                           photo = photo.substr(0, photo.find('.'));
                           return std::string(std::get<0>(test_info.param).name) + "_" + photo;
                         });

// Every output of a several-output network within a tolerance relative to
// the output's own range, against the reference's.
void ExpectOutputsMatch(const Network& network, const ReferenceNetwork& reference) {
  for (size_t k = 0; k < network.output_count(); ++k) {
    const std::vector<float>& expected = reference.output(k);
    const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
    const float range = std::max(*hi - *lo, 1.0f);
    float max_diff = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      max_diff = std::max(max_diff, std::fabs(network.output(k)[i] - expected[i]));
    }
    EXPECT_LE(max_diff, 1e-3f * range) << "output " << k << " range " << range;
  }
}

// The person detector: sparse filters made dense, DEPTH_TO_SPACE, and its
// anchors' values assembled in place by CONCATENATION.
TEST(MultiOutputNetwork, DetectorMatchesReference) {
  std::string error;
  std::unique_ptr<Network> network;
  error = Network::CreateMultiOutput(PoseDetectorModel(), &network).message();
  ASSERT_NE(network, nullptr) << error;
  ASSERT_EQ(network->output_count(), 2u);
  EXPECT_EQ(network->output_shape(0), (std::vector<int>{1, 2254, 12}));
  EXPECT_EQ(network->output_shape(1), (std::vector<int>{1, 2254, 1}));
  const int width = network->input_width();
  const int height = network->input_height();
  ASSERT_TRUE(LoadInput(TEST_PHOTO_DIR "/basketball1.png", width, height, network->input()));
  std::vector<float> input(network->input(),
                           network->input() + static_cast<size_t>(width) * height * 3);
  for (float& v : input) v = 2 * v - 1;  // the detector reads [-1, 1]
  std::copy(input.begin(), input.end(), network->input());
  error = network->Run().message();
  ASSERT_TRUE(error.empty()) << error;

  Model model;
  const Status read = ReadModel(PoseDetectorModel(), &model);
  ASSERT_EQ(read.code(), ErrorCode::kOk) << read.message();
  ReferenceNetwork reference(model);
  std::vector<float> first;
  ASSERT_TRUE(reference.Run(input, &first, &error)) << error;
  ExpectOutputsMatch(*network, reference);
}

// The short-range face detector: its anchors' values gathered by RESHAPE
// operators that have no shape operand (the new shape is the output's).
TEST(MultiOutputNetwork, FaceDetectorMatchesReference) {
  std::string error;
  std::unique_ptr<Network> network;
  error = Network::CreateMultiOutput(FaceShortModel(), &network).message();
  ASSERT_NE(network, nullptr) << error;
  ASSERT_EQ(network->output_count(), 2u);
  EXPECT_EQ(network->output_shape(0), (std::vector<int>{1, 896, 16}));
  EXPECT_EQ(network->output_shape(1), (std::vector<int>{1, 896, 1}));
  const int width = network->input_width();
  const int height = network->input_height();
  ASSERT_TRUE(LoadInput(TEST_PHOTO_DIR "/messi5.jpg", width, height, network->input()));
  std::vector<float> input(network->input(),
                           network->input() + static_cast<size_t>(width) * height * 3);
  for (float& v : input) v = 2 * v - 1;  // the detector reads [-1, 1]
  std::copy(input.begin(), input.end(), network->input());
  error = network->Run().message();
  ASSERT_TRUE(error.empty()) << error;

  Model model;
  const Status read = ReadModel(FaceShortModel(), &model);
  ASSERT_EQ(read.code(), ErrorCode::kOk) << read.message();
  ReferenceNetwork reference(model);
  std::vector<float> first;
  ASSERT_TRUE(reference.Run(input, &first, &error)) << error;
  ExpectOutputsMatch(*network, reference);
}

// The whole-body landmark model: every output (landmarks, presence,
// segmentation, heatmap, world landmarks) agrees with the plain interpreter,
// within a tolerance relative to the output's own range. One photo: the
// reference run of this model takes seconds.
TEST(MultiOutputNetwork, LandmarkModelMatchesReference) {
  std::string error;
  std::unique_ptr<Network> network;
  error = Network::CreateMultiOutput(PoseLiteModel(), &network).message();
  ASSERT_NE(network, nullptr) << error;
  ASSERT_EQ(network->output_count(), 5u);
  EXPECT_EQ(network->output_shape(0), (std::vector<int>{1, 195}));
  EXPECT_EQ(network->output_shape(1), (std::vector<int>{1, 1}));
  EXPECT_EQ(network->output_shape(2), (std::vector<int>{1, 256, 256, 1}));
  EXPECT_EQ(network->output_shape(3), (std::vector<int>{1, 64, 64, 39}));
  EXPECT_EQ(network->output_shape(4), (std::vector<int>{1, 117}));
  EXPECT_EQ(network->output_name(1), "Identity_1");
  const int width = network->input_width();
  const int height = network->input_height();
  ASSERT_TRUE(LoadInput(TEST_PHOTO_DIR "/messi5.jpg", width, height, network->input()));
  const std::vector<float> input(network->input(),
                                 network->input() + static_cast<size_t>(width) * height * 3);
  error = network->Run().message();
  ASSERT_TRUE(error.empty()) << error;

  Model model;
  const Status read = ReadModel(PoseLiteModel(), &model);
  ASSERT_EQ(read.code(), ErrorCode::kOk) << read.message();
  ReferenceNetwork reference(model);
  std::vector<float> first;
  ASSERT_TRUE(reference.Run(input, &first, &error)) << error;
  ExpectOutputsMatch(*network, reference);
}

}  // namespace
}  // namespace orvane::engine::test
