// The TensorFlow.js graph reader: a small graph of every node kind the
// reader maps, read and run against a plain evaluation of TensorFlow's own
// semantics (HWIO filters, HWCM depthwise filters, SAME padding, half-pixel
// resizing), and that graph damaged in one way per refusal.

#include "orvane/engine/runtime/tfjs_graph_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

// Writes a complete graph model in memory, JSON and packed weight bytes, and hands both to
// ReadTfjsGraph. Fixture keeps its own copies of the weight values it wrote, so Evaluate can
// compute the expected output from them without going through the reader or the network. GraphFile
// appends manifest entries and weight bytes together, and that shared order is what ties a weight
// to its bytes. The parameterised test builds a fresh Fixture for each Damage, lets the damage
// edit the fixture or the options, and only then turns the JSON into text. The last test reads an
// embedded graph instead.
void PrintTo(ErrorCode error, std::ostream* os) { *os << ErrorCodeName(error); }

namespace {

using Json = nlohmann::json;

// Base64 of a short ASCII text (attribute strings).
std::string Base64(const std::string& text) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string dst;
  for (size_t i = 0; i < text.size(); i += 3) {
    // Three bytes make four digits of six bits, first byte highest, and '=' fills the digits that
    // have no byte behind them. "SAME" gives "U0FNRQ==": S, A and M make U0FN, and the lone E
    // makes RQ and two fill characters. The casts to uint8_t keep a negative char from spreading
    // its sign bits.
    uint32_t bits = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) bits |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + 1])) << 8;
    if (i + 2 < text.size()) bits |= static_cast<uint8_t>(text[i + 2]);
    dst += kDigits[(bits >> 18) & 63];
    dst += kDigits[(bits >> 12) & 63];
    dst += i + 1 < text.size() ? kDigits[(bits >> 6) & 63] : '=';
    dst += i + 2 < text.size() ? kDigits[bits & 63] : '=';
  }
  return dst;
}

// Half-precision bits of a float that a half holds exactly (the fixture's
// float16 weights are multiples of 1/64 in [-1, 1]).
uint16_t ExactHalf(float value) {
  // Zero needs its own way out: its exponent field is 0, which the rebias below would turn into
  // -112 and spill over the other bits. Negative zero compares equal and comes back as plain 0.
  if (value == 0) return 0;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  // The exponent moves from bias 127 to bias 15, and the mantissa drops its low 13 bits, which are
  // zero for these values. -0.75 has sign 0x8000, exponent -1 + 15 = 14 (0x3800) and mantissa bits
  // 0x200, so it gives 0xba00. The smallest non-zero magnitude, 1/64, has exponent -6 + 15 = 9, so
  // no subnormal half arises.
  const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) |
                               ((bits >> 13) & 0x3ffu));
}

// A graph model being written: its JSON and its weight bytes.
struct GraphFile {
  Json json = {
      {"format", "graph-model"},
      {"modelTopology", {{"node", Json::array()}}},
      {"weightsManifest", Json::array({{{"paths", {"weights.bin"}}, {"weights", Json::array()}}})}};
  // All weights back to back without padding, in manifest order. An entry carries no offset, so
  // its place follows from the sizes of those before it.
  std::vector<uint8_t> weights;
  std::vector<std::vector<float>> floats;  // each float weight's values, in order of adding

  Json& nodes() { return json["modelTopology"]["node"]; }
  Json& manifest() { return json["weightsManifest"][0]["weights"]; }
  // Finds a node by name for editing in place. The reference points into the JSON array, so adding
  // another node may invalidate it. A misspelt name throws, so a damage cannot silently leave the
  // graph whole.
  Json& node(const std::string& name) {
    for (Json& n : nodes()) {
      if (n["name"] == name) return n;
    }
    throw std::runtime_error("no node " + name);
  }
  Json& weight(const std::string& name) {
    for (Json& w : manifest()) {
      if (w["name"] == name) return w;
    }
    throw std::runtime_error("no weight " + name);
  }

  void Node(const std::string& name, const std::string& op, std::vector<std::string> inputs,
            Json attr = Json::object()) {
    nodes().push_back({{"name", name}, {"op", op}, {"input", inputs}, {"attr", attr}});
  }
  // Sizes are written as strings, as protobuf's JSON form does for 64-bit integers. A size of -1
  // is one left open, and an empty shape gives an empty dim list, which is a scalar.
  static Json ShapeOf(const std::vector<int>& shape) {
    Json dims = Json::array();
    for (int d : shape) dims.push_back({{"size", std::to_string(d)}});
    return {{"dim", dims}};
  }
  // Adds the node alone, with its dtype and shape but no values. FloatValues and IntConst add the
  // manifest entry and the bytes under the same name, so shape and dtype are stated twice, which
  // the disagreement cases below rely on.
  void Const(const std::string& name, const std::vector<int>& shape, const char* dtype) {
    Node(name, "Const", {},
         {{"dtype", {{"type", dtype}}},
          {"value", {{"tensor", {{"dtype", dtype}, {"tensorShape", ShapeOf(shape)}}}}}});
  }
  // A float constant of values k/64 in [-1, 1] (deterministic), stored as
  // halves when `half`; returns its values.
  const std::vector<float>& FloatConst(const std::string& name, const std::vector<int>& shape,
                                       bool half, uint32_t seed) {
    size_t count = 1;
    for (int d : shape) count *= static_cast<size_t>(d);
    std::vector<float> values(count);
    for (float& v : values) {
      // Unsigned overflow wraps by definition, so a seed gives the same values everywhere. The
      // high half of the seed modulo 129 is 0 to 128, and less 64 it is -64 to 64; a remainder of
      // 80 gives 16 / 64 = 0.25.
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<int>((seed >> 16) % 129) - 64) / 64.0f;
    }
    return FloatValues(name, shape, values, half);
  }
  // The returned reference points into `floats` and may dangle once another float constant is
  // added, so the fixture copies the values at once. The caller supplies as many values as the
  // shape holds.
  const std::vector<float>& FloatValues(const std::string& name, const std::vector<int>& shape,
                                        const std::vector<float>& values, bool half) {
    Const(name, shape, "DT_FLOAT");
    Json entry = {{"name", name}, {"shape", shape}, {"dtype", "float32"}};
    for (float v : values) {
      // Halves go out low byte first by hand: 0xba00 becomes 00 ba. Full floats are copied in
      // memory order, which is the same order on a little-endian host.
      if (half) {
        const uint16_t h = ExactHalf(v);
        weights.push_back(static_cast<uint8_t>(h & 0xff));
        weights.push_back(static_cast<uint8_t>(h >> 8));
      } else {
        uint8_t bytes[4];
        std::memcpy(bytes, &v, 4);
        weights.insert(weights.end(), bytes, bytes + 4);
      }
    }
    // The dtype stays float32, and only this entry tells that each value takes two bytes in the
    // weights instead of four.
    if (half) entry["quantization"] = {{"dtype", "float16"}, {"original_dtype", "float32"}};
    manifest().push_back(entry);
    floats.push_back(values);
    return floats.back();
  }
  // An empty shape is a scalar and still takes one value, as for `k`.
  void IntConst(const std::string& name, const std::vector<int>& shape,
                const std::vector<int32_t>& values) {
    Const(name, shape, "DT_INT32");
    manifest().push_back({{"name", name}, {"shape", shape}, {"dtype", "int32"}});
    for (int32_t v : values) {
      uint8_t bytes[4];
      std::memcpy(bytes, &v, 4);
      weights.insert(weights.end(), bytes, bytes + 4);
    }
  }
};

Json Ints(std::vector<int> values) {
  Json list = Json::array();
  for (int v : values) list.push_back(std::to_string(v));
  return {{"list", {{"i", list}}}};
}
Json Text(const std::string& text) { return {{"s", Base64(text)}}; }
Json FusedOps(std::vector<std::string> ops) {
  Json list = Json::array();
  for (const std::string& op : ops) list.push_back(Base64(op));
  return {{"list", {{"s", list}}}};
}

// The stride-2 convolution halves this to 4 and the doubling resize brings it back to 8, so input
// and output have the same side.
constexpr int kSide = 8;  // the fixture's input side

// The fixture: a picture normalised ((x - mean) * scale), a strided 3x3
// convolution with bias and Relu6 (half-precision filter), a depthwise 3x3 of
// multiplier 2, a resize to twice the size that shape arithmetic computes, a
// 1x1 convolution added back to its input, and a sigmoid, which is the
// output; past it, a tail node the reader cannot map.
struct Fixture {
  GraphFile file;
  std::vector<float> mean = {100, 120, 140};
  float scale = 1.0f / 128;
  std::vector<float> conv_w, conv_b, dw_w, pw_w, pw_b;

  // Each weight's bytes are appended where its node is added, so reordering these calls changes
  // the byte layout too. The maps are 8x8x3 at the input, 4x4x4 after conv, 4x4x8 after dw and
  // 8x8x8 from the resize on.
  Fixture() {
    GraphFile& f = file;
    f.Node("input", "Placeholder", {},
           {{"dtype", {{"type", "DT_INT32"}}},
            {"shape", {{"shape", GraphFile::ShapeOf({1, -1, -1, 3})}}}});
    f.Node("cast", "Cast", {"input"},
           {{"SrcT", {{"type", "DT_INT32"}}}, {"DstT", {{"type", "DT_FLOAT"}}}});
    f.FloatValues("mean", {1, 1, 1, 3}, mean, false);
    f.Node("sub", "Sub", {"cast", "mean"});
    f.FloatValues("scale", {}, {scale}, false);
    f.Node("mul", "Mul", {"sub", "scale"});
    conv_w = f.FloatConst("conv_w", {3, 3, 3, 4}, true, 1);
    conv_b = f.FloatConst("conv_b", {4}, false, 2);
    const Json conv_attr = {
        {"T", {{"type", "DT_FLOAT"}}}, {"strides", Ints({1, 2, 2, 1})},
        {"padding", Text("SAME")},     {"data_format", Text("NHWC")},
        {"num_args", {{"i", "1"}}},    {"fused_ops", FusedOps({"BiasAdd", "Relu6"})}};
    f.Node("conv", "_FusedConv2D", {"mul", "conv_w", "conv_b"}, conv_attr);
    dw_w = f.FloatConst("dw_w", {3, 3, 4, 2}, true, 3);
    f.Node("dw", "DepthwiseConv2dNative", {"conv", "dw_w"},
           {{"strides", Ints({1, 1, 1, 1})}, {"padding", Text("SAME")}});
    // The shape of dw is [1,4,4,8]; the slice from 1 to 3 keeps [4,4], and times [2,2] that gives
    // [8,8], the size the resize takes. The graph states no output size as a constant, so the
    // reader has to work it out from the input size.
    f.Node("shape", "Shape", {"dw"});
    f.IntConst("begin", {1}, {1});
    f.IntConst("end", {1}, {3});
    f.IntConst("stride", {1}, {1});
    f.Node("hw", "StridedSlice", {"shape", "begin", "end", "stride"});
    f.IntConst("two", {2}, {2, 2});
    f.Node("size", "Mul", {"hw", "two"});
    f.Node("up", "ResizeBilinear", {"dw", "size"},
           {{"align_corners", {{"b", false}}}, {"half_pixel_centers", {{"b", true}}}});
    // Stored as full floats while the other two filters are halves, so both weight encodings take
    // part in the run.
    pw_w = f.FloatConst("pw_w", {1, 1, 8, 8}, false, 4);
    pw_b = f.FloatConst("pw_b", {8}, false, 5);
    f.Node("pw", "_FusedConv2D", {"up", "pw_w", "pw_b"},
           {{"strides", Ints({1, 1, 1, 1})},
            {"padding", Text("VALID")},
            {"num_args", {{"i", "1"}}},
            {"fused_ops", FusedOps({"BiasAdd"})}});
    f.Node("sum", "AddV2", {"up", "pw"});
    f.Node("out", "Sigmoid", {"sum"});
    // The last weight added, so its four bytes end the weight data: dropping four bytes leaves
    // exactly this entry without its value.
    f.IntConst("k", {}, {6});
    f.Node("tail", "TopKV2", {"out", "k"});
  }

  TfjsGraphOptions Options() const {
    TfjsGraphOptions options;
    options.input_width = kSide;
    options.input_height = kSide;
    // The graph subtracts means in byte units, while the test feeds the network picture / 255. The
    // factor of 255 bridges the two ranges.
    options.input_scale = 255;
    // Stopping here keeps tail, whose operation is refused, outside the part that has to be
    // mapped.
    options.outputs = {"out"};
    return options;
  }
};

// TensorFlow's semantics, plainly: NHWC maps of one picture.
struct Map {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;
  float& at(int y, int x, int ch) { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
  float get(int y, int x, int ch) const { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
};

Map Make(int h, int w, int c) {
  return {h, w, c, std::vector<float>(static_cast<size_t>(h) * w * c)};
}

// Convolution of HWIO `filter` (depthwise: HWCM) with TF's SAME or VALID padding.
Map Convolve(const Map& in, const std::vector<float>& filter, int k, int out_c, int stride,
             bool same, bool depthwise) {
  // SAME rounds the size up and puts an odd row or column of padding at the bottom or right. Side
  // 8 with k 3 and stride 2 gives 9 / 2 = 4; the padding is 3 * 2 + 3 - 8 = 1, and half of it,
  // rounded down, is 0 before the picture. Side 4 with stride 1 needs 2, one on each side.
  const int out_h = same ? (in.h + stride - 1) / stride : (in.h - k) / stride + 1;
  const int out_w = same ? (in.w + stride - 1) / stride : (in.w - k) / stride + 1;
  const int pad_y = same ? std::max((out_h - 1) * stride + k - in.h, 0) / 2 : 0;
  const int pad_x = same ? std::max((out_w - 1) * stride + k - in.w, 0) / 2 : 0;
  // A depthwise output channel reads a single input channel. With 4 in and 8 out the multiplier is
  // 2, so output 5 uses input channel 2 with its filter 1.
  const int multiplier = depthwise ? out_c / in.c : 1;
  Map out = Make(out_h, out_w, out_c);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      for (int o = 0; o < out_c; ++o) {
        // Summed in double to keep the reference's own rounding small beside the test's tolerance.
        double sum = 0;
        for (int ky = 0; ky < k; ++ky) {
          for (int kx = 0; kx < k; ++kx) {
            const int sy = y * stride + ky - pad_y, sx = x * stride + kx - pad_x;
            // Samples in the padding count as zero, so skipping them leaves the sum right.
            if (sy < 0 || sx < 0 || sy >= in.h || sx >= in.w) continue;
            if (depthwise) {
              const int ch = o / multiplier, m = o % multiplier;
              sum += in.get(sy, sx, ch) *
                     filter[((static_cast<size_t>(ky) * k + kx) * in.c + ch) * multiplier + m];
            } else {
              for (int i = 0; i < in.c; ++i) {
                sum += in.get(sy, sx, i) *
                       filter[((static_cast<size_t>(ky) * k + kx) * in.c + i) * out_c + o];
              }
            }
          }
        }
        out.at(y, x, o) = static_cast<float>(sum);
      }
    }
  }
  return out;
}

// Bilinear resize with half-pixel centres, as TF computes it.
Map ResizeHalfPixel(const Map& in, int out_h, int out_w) {
  Map out = Make(out_h, out_w, in.c);
  const auto axis = [](int o, int in_len, int out_len, int* lo, int* hi, float* t) {
    // Going from 4 to 8, output 0 falls at 0.5 * 4 / 8 - 0.5 = -0.25: its floor of -1 is lifted to
    // 0 and its ceiling is 0, so both ends are the edge sample and t = 0.75 has no effect. Output
    // 1 falls at 0.25, between samples 0 and 1, and output 7 at 3.25, where hi is held at 3.
    const float f =
        (static_cast<float>(o) + 0.5f) * static_cast<float>(in_len) / static_cast<float>(out_len) -
        0.5f;
    const float fl = std::floor(f);
    *lo = std::max(static_cast<int>(fl), 0);
    *hi = std::min(static_cast<int>(std::ceil(f)), in_len - 1);
    *t = f - fl;
  };
  for (int y = 0; y < out_h; ++y) {
    int y0, y1;
    float ty;
    axis(y, in.h, out_h, &y0, &y1, &ty);
    for (int x = 0; x < out_w; ++x) {
      int x0, x1;
      float tx;
      axis(x, in.w, out_w, &x0, &x1, &tx);
      for (int c = 0; c < in.c; ++c) {
        const float top = in.get(y0, x0, c) + (in.get(y0, x1, c) - in.get(y0, x0, c)) * tx;
        const float bottom = in.get(y1, x0, c) + (in.get(y1, x1, c) - in.get(y1, x0, c)) * tx;
        out.at(y, x, c) = top + (bottom - top) * ty;
      }
    }
  }
  return out;
}

// The fixture's output for a picture of byte values, by TF's semantics.
Map Evaluate(const Fixture& fx, const std::vector<uint8_t>& picture) {
  Map x = Make(kSide, kSide, 3);
  // Channels are interleaved, so i % 3 is the channel and picks its mean; i % 4 and i % 8 below
  // pick biases the same way.
  for (size_t i = 0; i < x.v.size(); ++i) x.v[i] = (picture[i] - fx.mean[i % 3]) * fx.scale;
  Map conv = Convolve(x, fx.conv_w, 3, 4, 2, true, false);
  for (size_t i = 0; i < conv.v.size(); ++i) {
    conv.v[i] = std::clamp(conv.v[i] + fx.conv_b[i % 4], 0.0f, 6.0f);
  }
  const Map dw = Convolve(conv, fx.dw_w, 3, 8, 1, true, true);
  Map up = ResizeHalfPixel(dw, 2 * dw.h, 2 * dw.w);
  // Must be computed before the loop below, which overwrites up in place with the sigmoid of the
  // sum.
  const Map pw = Convolve(up, fx.pw_w, 1, 8, 1, false, false);
  for (size_t i = 0; i < up.v.size(); ++i) {
    up.v[i] = 1.0f / (1.0f + std::exp(-(up.v[i] + pw.v[i] + fx.pw_b[i % 8])));
  }
  return up;
}

Status Read(const GraphFile& file, const TfjsGraphOptions& options, Model* model) {
  const std::string text = file.json.dump();
  return ReadTfjsGraph(text, file.weights, options, model);
}

// Read and run, the network's output matches TF's semantics: a transposed
// filter, a lost normalisation or a misread size would not.
TEST(TfjsGraphReader, RunsAsTensorFlowComputes) {
  const Fixture fx;
  Model model;
  ASSERT_TRUE(Read(fx.file, fx.Options(), &model).ok());
  std::unique_ptr<Network> network;
  const Status status = Network::CreateFromModel(model, &network);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(network->output_shape(0), (std::vector<int>{1, kSide, kSide, 8}));
  EXPECT_EQ(network->output_name(0), "out");
  std::vector<uint8_t> picture(kSide * kSide * 3);
  // 37 is odd, so the pattern repeats only after 256 elements and the 192 bytes are all different;
  // a swapped pixel or channel changes the input.
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
  for (size_t i = 0; i < picture.size(); ++i) network->input()[i] = picture[i] / 255.0f;
  ASSERT_TRUE(network->Run().ok());
  const Map expected = Evaluate(fx, picture);
  for (size_t i = 0; i < expected.v.size(); ++i) {
    ASSERT_NEAR(network->output()[i], expected.v[i], 1e-4) << "element " << i;
  }
}

// One damage to the fixture and the refusal it must meet: its code and words
// that name the node or weight, the value and the rule.
struct Damage {
  const char* name;
  // Edits a fresh fixture or its options before the JSON becomes text, which is why damage to the
  // text itself needs the flag below.
  std::function<void(Fixture*, TfjsGraphOptions*)> apply;
  bool cut_text = false;  // the JSON text cut in half
  ErrorCode code;
  // Substrings that must each occur in the message; their order is not checked.
  std::vector<const char*> words;
};

void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

const Damage kDamages[] = {
    {"truncated JSON",
     [](Fixture*, TfjsGraphOptions*) {},
     true,
     ErrorCode::kMalformed,
     {"does not parse"}},
    {"input naming no node",
     [](Fixture* fx, TfjsGraphOptions*) { fx->file.node("conv")["input"][0] = "nowhere"; },
     false,
     ErrorCode::kBadIndex,
     {"node \"conv\" (_FusedConv2D)", "\"nowhere\"", "names no node"}},
    {"cycle",
     [](Fixture* fx, TfjsGraphOptions*) { fx->file.node("cast")["input"][0] = "dw"; },
     false,
     ErrorCode::kBadGraph,
     {"\"dw\"", "cycle"}},
    {"output naming no node",
     [](Fixture*, TfjsGraphOptions* options) { options->outputs = {"nope"}; },
     false,
     ErrorCode::kBadIndex,
     {"output node \"nope\"", "not in the graph"}},
    {"weight past the end of the weights",
     [](Fixture* fx, TfjsGraphOptions*) {
       // The last float of the weights goes (pop_back: GCC's sanitizer build
       // cannot prove a resize to size() - 4 stays in bounds).
       for (int i = 0; i < 4; ++i) fx->file.weights.pop_back();
     },
     false,
     ErrorCode::kBadBuffer,
     {"weight \"k\"", "run past the end", "weight bytes"}},
    {"weights longer than the manifest",
     [](Fixture* fx, TfjsGraphOptions*) { fx->file.weights.push_back(0); },
     false,
     ErrorCode::kBadBuffer,
     {"cover", "must be the same"}},
    {"node shape disagreeing with its weight",
     [](Fixture* fx, TfjsGraphOptions*) {
       // [4,2] holds 8 values just as [8] does, so the byte count still fits and only comparing
       // the shapes shows the damage.
       fx->file.node("pw_b")["attr"]["value"]["tensor"]["tensorShape"] = GraphFile::ShapeOf({4, 2});
     },
     false,
     ErrorCode::kBadGraph,
     {"node \"pw_b\" (Const)", "[4,2]", "[8]", "disagrees"}},
    {"node dtype disagreeing with its weight",
     [](Fixture* fx, TfjsGraphOptions*) {
       // Changes the node alone; the manifest still says float32.
       fx->file.node("conv_b")["attr"]["dtype"]["type"] = "DT_INT32";
     },
     false,
     ErrorCode::kBadGraph,
     {"node \"conv_b\"", "DT_INT32", "float32"}},
    {"filter not matching the input's channels",
     [](Fixture* fx, TfjsGraphOptions*) {
       // 1 * 1 * 4 * 16 is 64 values, as many as 1 * 1 * 8 * 8, and node and manifest are changed
       // alike. Size and agreement therefore hold, and what fails is 4 filter channels against 8
       // input channels. The message gives the shape with output channels first.
       fx->file.weight("pw_w")["shape"] = {1, 1, 4, 16};
       fx->file.node("pw_w")["attr"]["value"]["tensor"]["tensorShape"] =
           GraphFile::ShapeOf({1, 1, 4, 16});
     },
     false,
     ErrorCode::kBadGraph,
     {"node \"pw\"", "[16,1,1,4]", "8 input channels"}},
    {"depthwise filter of other channels than its input",
     [](Fixture* fx, TfjsGraphOptions*) {
       // Again the count is kept, 72 values either way, and both statements of the shape agree, so
       // the refusal has to come from the depthwise channel check.
       fx->file.weight("dw_w")["shape"] = {3, 3, 2, 4};
       fx->file.node("dw_w")["attr"]["value"]["tensor"]["tensorShape"] =
           GraphFile::ShapeOf({3, 3, 2, 4});
     },
     false,
     ErrorCode::kBadGraph,
     {"node \"dw\"", "[3,3,2,4]", "2 channels, the input 4"}},
    {"operation the reader does not map",
     [](Fixture* fx, TfjsGraphOptions*) { fx->file.node("up")["op"] = "ResizeArea"; },
     false,
     ErrorCode::kUnsupported,
     {"node \"up\"", "\"ResizeArea\"", "not one this reader maps"}},
    {"cut past an unmapped node",
     [](Fixture*, TfjsGraphOptions* options) { options->outputs = {"tail"}; },
     false,
     ErrorCode::kUnsupported,
     {"node \"tail\" (TopKV2)", "not one this reader maps"}},
    {"explicit padding",
     [](Fixture* fx, TfjsGraphOptions*) {
       fx->file.node("conv")["attr"]["padding"] = Text("EXPLICIT");
     },
     false,
     ErrorCode::kUnsupported,
     {"node \"conv\"", "\"EXPLICIT\"", "neither SAME nor VALID"}},
    {"fused activation we do not run",
     [](Fixture* fx, TfjsGraphOptions*) {
       // BiasAdd stays and num_args still matches the one bias input, so Elu is the only thing out
       // of place.
       fx->file.node("conv")["attr"]["fused_ops"] = FusedOps({"BiasAdd", "Elu"});
     },
     false,
     ErrorCode::kUnsupported,
     {"node \"conv\"", "\"Elu\"", "only BiasAdd"}},
    {"8-bit quantised weight",
     [](Fixture* fx, TfjsGraphOptions*) {
       // The 32 bytes of pw_b stay as they were, though eight uint8 values would take 8. The
       // expected code is the one for an unsupported type, not the one for a wrong byte count.
       fx->file.weight("pw_b")["quantization"] = {{"dtype", "uint8"}, {"scale", 0.1}, {"min", 0}};
     },
     false,
     ErrorCode::kUnsupported,
     {"weight \"pw_b\"", "uint8", "float16"}},
    {"input of fixed size other than asked",
     [](Fixture* fx, TfjsGraphOptions*) {
       // The fixture's own shape leaves height and width open at -1, which accepts the size in the
       // options; here both are fixed at 16 while the options still ask for 8.
       fx->file.node("input")["attr"]["shape"]["shape"] = GraphFile::ShapeOf({1, 16, 16, 3});
     },
     false,
     ErrorCode::kUnsupported,
     {"node \"input\"", "16", "the size asked for 8"}},
};

class DamagedGraph : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedGraph, IsRefusedNamingWhereWhatAndWhy) {
  Fixture fx;
  TfjsGraphOptions options = fx.Options();
  GetParam().apply(&fx, &options);
  std::string text = fx.file.json.dump();
  // Half of the text cannot be a whole document, because the outermost brace closes only at its
  // last character.
  if (GetParam().cut_text) text.resize(text.size() / 2);
  Model model;
  const Status status = ReadTfjsGraph(text, fx.file.weights, options, &model);
  ASSERT_EQ(status.code(), GetParam().code) << status.message();
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(status.message().rfind("tfjs graph: ", 0), 0u) << status.message();
  for (const char* word : GetParam().words) {
    EXPECT_NE(status.message().find(word), std::string::npos)
        << "\"" << word << "\" missing in: " << status.message();
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedGraph, ::testing::ValuesIn(kDamages),
                         [](const auto& damage) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and they must differ from one another after the replacement too.
                           // "8-bit quantised weight" becomes "8_bit_quantised_weight". The cast
                           // is needed because isalnum is undefined for negative values.
                           std::string name = damage.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The real model at a size that is no multiple of its coarsest stride: the
// residual sums of its feature pyramid disagree, and the refusal names one.
TEST(TfjsGraphReader, RealGraphOffItsStrideIsRefusedAtTheSum) {
  const std::span<const uint8_t> graph = MultiposeGraphModel();
  TfjsGraphOptions options;
  options.input_width = 200;
  options.input_height = 200;
  options.outputs = {"StatefulPartitionedCall/Sigmoid"};
  Model model;
  const Status status =
      ReadTfjsGraph(std::string_view(reinterpret_cast<const char*>(graph.data()), graph.size()),
                    MultiposeWeightsModel(), options, &model);
  ASSERT_EQ(status.code(), ErrorCode::kBadGraph) << status.message();
  EXPECT_NE(status.message().find("(AddV2)"), std::string::npos) << status.message();
  EXPECT_NE(status.message().find("do not broadcast"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace orvane::engine
