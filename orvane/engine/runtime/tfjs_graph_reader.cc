/*
 * Turns the JSON and weight bytes of a TensorFlow.js graph model into a Model of tensors and
 * operators. ReadTfjsGraph parses the JSON for a GraphRead, which indexes weights and nodes by
 * name, orders the nodes the outputs need, inputs first, and evaluates them in that order. Each
 * result is kept as a Value: constants are folded while reading, and per-channel scales and
 * offsets wait on a tensor until TensorOf writes them as MUL and ADD operators. Operators enter
 * the model through Emit, which runs their shape check first. A failure reported at any step
 * leaves the model empty.
 */
#include "orvane/engine/runtime/tfjs_graph_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "orvane/engine/runtime/operator_table.h"

namespace orvane::engine {

namespace {

using Json = nlohmann::json;
using Shape = std::vector<int>;

// The largest input side one may ask for: the model reader's window bound.
constexpr int kMaxInputSide = kMaxWindow;

Status Fail(ErrorCode code, std::string message) { return {code, std::move(message)}; }

// A JSON value's member `key`, or null when the value is no object or lacks it.
const Json* Member(const Json& object, const char* key) {
  // The pointer leads into the parsed tree and lasts as long as the tree does. A member that is
  // present but JSON null still gives a non-null pointer, so presence says nothing of the type.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Base64 text (the GraphDef's bytes attributes) to bytes; nullopt when damaged.
std::optional<std::string> DecodeBase64(std::string_view text) {
  // Each character adds 6 bits and each byte takes 8. "QQ==" gives the values 16 and 16, twelve
  // bits 010000010000: the first eight are the byte 0x41, the last four are dropped.
  std::string dst;
  uint32_t bits = 0;
  int count = 0;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  // A padded group of four holds at least two characters of data, so more than two '=' signs mean
  // damage. Text without its padding is accepted.
  if (text.size() - end > 2) return std::nullopt;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    // The URL-safe alphabet, with '-' and '_', is read as well as the standard one, even mixed in
    // one text.
    if (c == '+' || c == '-') value = 62;
    if (c == '/' || c == '_') value = 63;
    if (value < 0) return std::nullopt;
    // At most 12 bits are pending at a time, 6 left over and 6 new, so the older ones that shift
    // out at the top of the 32 are no longer needed.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      dst.push_back(static_cast<char>((bits >> count) & 0xffu));
    }
  }
  return dst;
}

// A GraphDef integer: JSON writes int64 as a string, int32 as a number.
std::optional<int64_t> IntegerOf(const Json& value) {
  // A number written as 2.0 is a float to the JSON library, so it fails this test and gives
  // nullopt.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  int64_t parsed = 0;
  // from_chars skips no white space and takes no '+', and the whole text must be used up: "-1"
  // gives -1, while "", " 3" and "3x" give nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

// Converts an IEEE half-precision value to float; every half is exactly a float.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits = sign;
  // Exponent 31 marks infinity and NaN. The float's exponent becomes all ones too, and the
  // mantissa moves up 13 bits, from 10 bits wide to 23, so a NaN stays a NaN.
  if (exponent == 0x1f) {
    bits |= 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // The exponent biases are 15 and 127, hence the 112: 0x3c00 has exponent 15, which becomes
    // 127, and the result is 1.0.
    bits |= ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // A subnormal half is its mantissa times 2^-24, which a float holds as a normal number. The
    // mantissa is shifted until its leading one reaches bit 10, where it becomes the implicit one,
    // and the exponent drops by one per shift: 0x0001 takes ten shifts and ends at exponent 103,
    // that is 2^(103-127) = 2^-24. A zero takes none of the branches and keeps just its sign.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits |= (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

// Elements of a shape of non-negative dimensions; over kMaxTensorElements
// (without overflowing) when there are more.
int64_t ElementCount(const Shape& shape) {
  int64_t count = 1;
  for (int d : shape) {
    // The cap is applied after each factor, so the next product starts from at most
    // kMaxTensorElements + 1. A zero dimension still brings the count to 0 after the cap was
    // reached, and an empty shape, a scalar, counts 1.
    count = std::min(count * d, kMaxTensorElements + 1);
  }
  return count;
}

// One weight of the manifest: where its bytes are and how to read them.
struct Weight {
  TensorType type = TensorType::kFloat32;  // kFloat16: float32 stored as halves
  Shape shape;
  // A view of the caller's weight bytes, not a copy: the element count times 4 bytes, or times 2
  // when type is kFloat16.
  std::span<const uint8_t> bytes;
};

// What a node's result is while reading: a tensor of the model, perhaps with
// per-channel scaling and offset still to apply, or a constant we hold.
struct Value {
  int tensor = -1;  // a model tensor; -1 for a constant
  // Pending on the tensor: result = tensor * scale[c] + offset[c], per
  // channel c of the last dimension; empty when none.
  std::vector<float> scale;
  // Filled or left empty together with scale, and of the same length: TensorOf and Elementwise
  // test scale.empty() alone and then use both.
  std::vector<float> offset;
  int applied = -1;  // the tensor with the pending part applied, once made
  // A constant: its type (float32 or int32), shape and elements.
  TensorType type = TensorType::kFloat32;
  // Set for constants alone; the shape of a computed value is read from its model tensor. Empty
  // for a scalar.
  Shape shape;
  // The elements are in floats or in ints, as type says, with the last dimension running fastest.
  // Code that changes type must move them across, as Cast does.
  std::vector<float> floats;
  std::vector<int32_t> ints;

  // A fresh Value counts as a constant, so a handler with a computed result must set tensor. Shape
  // and StridedSlice leave it alone for that reason.
  bool is_constant() const { return tensor < 0; }
};

// attr points into the JSON tree, so a Node must not outlive the tree; name, op and inputs are
// copies. inputs keeps the operand order by which the handlers index.
struct Node {
  const Json* json = nullptr;
  std::string name;
  std::string op;
  std::vector<std::string> inputs;  // node names ("name:1" for a further result); no control inputs
  const Json* attr = nullptr;
};

// Reads one graph into *model_ and serves for one Read. The handlers get a node whose inputs
// already have values, fill a fresh Value and append tensors and operators to the model as they
// go. Nothing is undone on failure, because ReadTfjsGraph then discards the whole model. Weight
// bytes, options and JSON tree are referred to, not copied, and must outlive the object.
class GraphRead {
 public:
  GraphRead(std::span<const uint8_t> weights, const TfjsGraphOptions& options, Model* model)
      : weights_(weights), options_(options), model_(model) {}

  Status Read(const Json& root);

 private:
  Status ReadManifest(const Json& manifest);
  Status ReadNodes(const Json& nodes);
  Status Order(std::vector<const Node*>* order);
  Status Evaluate(const Node& node);
  Status EvaluateOp(const Node& node, Value* dst);

  // Operand `i` of `node`, evaluated before it.
  const Value& In(const Node& node, size_t i) { return values_.at(node.inputs[i]); }
  Status NeedInputs(const Node& node, size_t count) const;
  Status NeedFloat(const Node& node, const char* attr) const;
  // Attributes; a failure names the attribute, its value and the rule.
  Status AttrString(const Node& node, const char* key, std::string* dst) const;
  Status AttrInts(const Node& node, const char* key, std::vector<int64_t>* dst) const;
  Status AttrInt(const Node& node, const char* key, int64_t fallback, int64_t* dst) const;
  Status AttrBool(const Node& node, const char* key, bool* dst) const;
  Status AttrType(const Node& node, const char* key, std::string* dst) const;
  Status Padding(const Node& node, engine::Padding* dst) const;
  Status Window(const Node& node, const char* key, int* h, int* w) const;

  Status Placeholder(const Node& node, Value* dst);
  Status Constant(const Node& node, Value* dst);
  Status Convolution(const Node& node, OpKind kind, bool fused, Value* dst);
  Status Elementwise(const Node& node, Value* dst);
  Status FoldConstants(const Node& node, const Value& a, const Value& b, Value* dst);
  Status Resize(const Node& node, Value* dst);
  Status MaxPool(const Node& node, Value* dst);
  Status StridedSlice(const Node& node, Value* dst);

  // A new tensor: a computed constant when `data` is given.
  int AddTensor(Shape shape, TensorType type, std::vector<uint8_t> data, std::string_view name);
  int AddFloatConstant(Shape shape, const std::vector<float>& data, std::string_view name);
  // The tensor of a value, its pending part applied by MUL and ADD operators.
  Status TensorOf(const Node& node, const Value& value, int* tensor);
  Status Emit(Operator op);

  std::span<const uint8_t> weights_;
  const TfjsGraphOptions& options_;
  Model* model_;
  std::map<std::string, Weight, std::less<>> manifest_;
  // A std::map keeps its elements in place while others are added. Order relies on this: it hands
  // out pointers to these nodes and keys its marks by views of their names.
  std::map<std::string, Node, std::less<>> nodes_;
  // Results by node name, stored by Evaluate in the sequence Order gives. In looks them up with
  // at(), which throws for a missing name, so a node must not be evaluated before its inputs.
  // References obtained from In stay valid while later values are added.
  std::map<std::string, Value, std::less<>> values_;
};

// Names come from the model, so a message takes at most 200 characters of one and shows anything
// outside printable ASCII as '?'. Bytes from 0x80 up fail the test whether char is signed or not.
std::string Quoted(std::string_view name) {
  std::string text = "\"";
  for (char c : name.substr(0, 200)) text += (c >= 0x20 && c < 0x7f) ? c : '?';
  return text + "\"";
}

std::string NodeText(const Node& node) {
  return "node " + Quoted(node.name) + " (" + node.op + ")";
}

// "name:0" and "name" are the same result; "^name" a control input.
std::string_view NodeOf(std::string_view input) {
  // "conv:0" and "^conv" both become "conv", but "conv:1" keeps its suffix, by which Order
  // recognises a further result and refuses it.
  if (!input.empty() && input[0] == '^') input.remove_prefix(1);
  const size_t colon = input.rfind(':');
  if (colon != std::string_view::npos && input.substr(colon + 1) == "0")
    input = input.substr(0, colon);
  return input;
}

// The sequence matters: Order walks the nodes that ReadNodes indexed, and Evaluate needs that
// order and the manifest. The outputs are resolved after all nodes, since TensorOf may still have
// to append operators for a scale or offset pending on an output.
Status GraphRead::Read(const Json& root) {
  const Json* format = Member(root, "format");
  // A model that states no format is accepted; a stated one must be this string.
  if (format != nullptr && (!format->is_string() || *format != "graph-model")) {
    return Fail(ErrorCode::kUnsupported,
                "format " + Quoted(format->dump()) + " is not \"graph-model\"");
  }
  const Json* topology = Member(root, "modelTopology");
  const Json* nodes = topology != nullptr ? Member(*topology, "node") : nullptr;
  const Json* manifest = Member(root, "weightsManifest");
  if (nodes == nullptr || !nodes->is_array() || manifest == nullptr || !manifest->is_array()) {
    return Fail(ErrorCode::kMalformed,
                "no modelTopology.node list or no weightsManifest list: not a graph model");
  }
  // Placeholder makes these the shape of the input, and the shapes of later results are worked out
  // from it, so they are bounded before anything else is read.
  if (options_.input_width < 1 || options_.input_width > kMaxInputSide ||
      options_.input_height < 1 || options_.input_height > kMaxInputSide) {
    return Fail(ErrorCode::kUnsupported, "input size " + std::to_string(options_.input_width) +
                                             "x" + std::to_string(options_.input_height) +
                                             " is outside 1.." + std::to_string(kMaxInputSide) +
                                             " a side");
  }
  if (options_.outputs.empty() || options_.outputs.size() > kMaxOperands) {
    return Fail(ErrorCode::kUnsupported, std::to_string(options_.outputs.size()) +
                                             " output nodes asked for, not 1 to " +
                                             std::to_string(kMaxOperands));
  }
  if (Status status = ReadManifest(*manifest); !status.ok()) return status;
  if (Status status = ReadNodes(*nodes); !status.ok()) return status;
  std::vector<const Node*> order;
  if (Status status = Order(&order); !status.ok()) return status;
  for (const Node* node : order) {
    if (Status status = Evaluate(*node); !status.ok()) return status;
  }
  // Order starts from the outputs, so a Placeholder that none of them needs is not evaluated and
  // leaves this list empty, as a graph of constants does.
  if (model_->inputs.empty()) {
    return Fail(ErrorCode::kBadGraph, "no output node depends on a Placeholder input");
  }
  // Order has succeeded, so each output has a node and a value under its name without ":0". An
  // output listed twice is pushed twice with the same tensor, because TensorOf remembers what it
  // applied.
  for (const std::string& output : options_.outputs) {
    const std::string name(NodeOf(output));
    const Value& value = values_.at(name);
    if (value.is_constant()) {
      return Fail(ErrorCode::kBadGraph,
                  "output node " + Quoted(name) + " is a constant: outputs must be computed");
    }
    int tensor = -1;
    if (Status status = TensorOf(nodes_.at(name), value, &tensor); !status.ok()) return status;
    model_->outputs.push_back(tensor);
  }
  // Emit bounds the operators as they are added, but the tensors are counted here alone, once
  // TensorOf has added the last of them.
  if (model_->tensors.size() > kMaxTensors || model_->operators.size() > kMaxOperators) {
    return Fail(ErrorCode::kTooLarge, std::to_string(model_->tensors.size()) + " tensors and " +
                                          std::to_string(model_->operators.size()) +
                                          " operators, over " + std::to_string(kMaxTensors) +
                                          " or " + std::to_string(kMaxOperators));
  }
  return {};
}

// The manifest's groups hold their weights back to back, the groups one
// after another in the weights bytes, which they must cover exactly.
Status GraphRead::ReadManifest(const Json& manifest) {
  // Where the next weight starts, carried across groups. A float32 weight of shape [2,3] takes
  // bytes 0 to 24 and a float16 one of shape [4] after it takes 24 to 32, so the weights must then
  // be 32 bytes long.
  size_t offset = 0;
  for (const Json& group : manifest) {
    const Json* weights = Member(group, "weights");
    if (weights == nullptr || !weights->is_array()) {
      return Fail(ErrorCode::kMalformed, "a weightsManifest group has no weights list");
    }
    for (const Json& entry : *weights) {
      const Json* name = Member(entry, "name");
      const Json* shape = Member(entry, "shape");
      const Json* dtype = Member(entry, "dtype");
      if (name == nullptr || !name->is_string() || shape == nullptr || !shape->is_array() ||
          dtype == nullptr || !dtype->is_string()) {
        return Fail(ErrorCode::kMalformed, "weight " + std::to_string(manifest_.size()) +
                                               " lacks a name, shape list or dtype string");
      }
      const std::string& key = name->get_ref<const std::string&>();
      const std::string where = "weight " + Quoted(key);
      Weight weight;
      if (shape->size() > kMaxRank) {
        return Fail(ErrorCode::kUnsupported, where + ": rank " + std::to_string(shape->size()) +
                                                 " is over " + std::to_string(kMaxRank));
      }
      for (const Json& dim : *shape) {
        const std::optional<int64_t> size = IntegerOf(dim);
        // A dimension of 0 is allowed and gives a weight of no bytes. A -1 is refused: unlike the
        // input's shape, a weight's has no dynamic sizes.
        if (!size || *size < 0 || *size > kMaxTensorElements) {
          return Fail(ErrorCode::kMalformed, where + ": dimension " + dim.dump() +
                                                 " is not an integer in 0.." +
                                                 std::to_string(kMaxTensorElements));
        }
        weight.shape.push_back(static_cast<int>(*size));
      }
      const int64_t count = ElementCount(weight.shape);
      if (count > kMaxTensorElements) {
        return Fail(ErrorCode::kTooLarge, where + ": " + std::to_string(count) +
                                              " elements, over " +
                                              std::to_string(kMaxTensorElements));
      }
      size_t element_bytes = 4;
      if (*dtype == "int32") {
        weight.type = TensorType::kInt32;
      } else if (*dtype != "float32") {
        return Fail(ErrorCode::kUnsupported,
                    where + ": dtype " + dtype->dump() + " is neither float32 nor int32");
      }
      if (const Json* quantization = Member(entry, "quantization"); quantization != nullptr) {
        const Json* stored = Member(*quantization, "dtype");
        if (weight.type != TensorType::kFloat32 || stored == nullptr || *stored != "float16") {
          return Fail(ErrorCode::kUnsupported,
                      where + ": quantization " + quantization->dump() +
                          " is not float32 stored as float16, the only one read");
        }
        // Tells Constant to widen the halves. The constant it makes is float32 like the others, so
        // no handler sees this type.
        weight.type = TensorType::kFloat16;
        element_bytes = 2;
      }
      const size_t size = static_cast<size_t>(count) * element_bytes;
      // Put as a subtraction so that no sum can wrap; the first test keeps the unsigned difference
      // from wrapping in turn.
      if (offset > weights_.size() || size > weights_.size() - offset) {
        return Fail(ErrorCode::kBadBuffer, where + ": bytes [" + std::to_string(offset) + ", " +
                                               std::to_string(offset + size) +
                                               ") run past the end of the " +
                                               std::to_string(weights_.size()) + " weight bytes");
      }
      weight.bytes = weights_.subspan(offset, size);
      offset += size;
      // emplace keeps the first weight of a name and reports the second. Const nodes find their
      // data by name, so a name must mean one weight.
      if (!manifest_.emplace(key, std::move(weight)).second) {
        return Fail(ErrorCode::kMalformed, where + " is in the manifest twice");
      }
    }
  }
  // Each weight may fit and bytes still be left over; the manifest then does not describe these
  // weights, and the offsets cannot be relied on.
  if (offset != weights_.size()) {
    return Fail(ErrorCode::kBadBuffer, "the manifest's weights cover " + std::to_string(offset) +
                                           " bytes, the weights are " +
                                           std::to_string(weights_.size()) +
                                           ": they must be the same");
  }
  return {};
}

// Checks the form of the nodes and that names are unique. Names that lead nowhere, cycles and
// unknown operations come up later, and just for nodes an output depends on, so unused parts of a
// graph may hold operations this reader does not map.
Status GraphRead::ReadNodes(const Json& nodes) {
  if (nodes.size() > kMaxGraphNodes) {
    return Fail(ErrorCode::kTooLarge,
                std::to_string(nodes.size()) + " nodes, over " + std::to_string(kMaxGraphNodes));
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Json& json = nodes[i];
    const Json* name = Member(json, "name");
    const Json* op = Member(json, "op");
    if (name == nullptr || !name->is_string() || op == nullptr || !op->is_string()) {
      return Fail(ErrorCode::kMalformed,
                  "node " + std::to_string(i) + " lacks a name or op string");
    }
    Node node;
    node.json = &json;
    node.name = name->get<std::string>();
    node.op = op->get<std::string>();
    node.attr = Member(json, "attr");
    if (const Json* inputs = Member(json, "input"); inputs != nullptr) {
      if (!inputs->is_array()) {
        return Fail(ErrorCode::kMalformed, NodeText(node) + ": its input is not a list");
      }
      for (const Json& input : *inputs) {
        if (!input.is_string()) {
          return Fail(ErrorCode::kMalformed,
                      NodeText(node) + ": input " + input.dump() + " is not a node name");
        }
        const std::string& text = input.get_ref<const std::string&>();
        if (!text.empty() && text[0] == '^') continue;  // control inputs order nothing here
        // Stored without ":0", so that the text can serve as a key into nodes_ and values_ as it
        // is.
        node.inputs.emplace_back(NodeOf(text));
      }
    }
    // A copy, because the node moves into the map with its name, and the message below still needs
    // the text.
    const std::string key = node.name;
    if (!nodes_.emplace(key, std::move(node)).second) {
      return Fail(ErrorCode::kMalformed, "node " + Quoted(key) + " is in the graph twice");
    }
  }
  return {};
}

// The nodes the outputs depend on, each after its inputs; refuses names that
// resolve to no node and cycles.
Status GraphRead::Order(std::vector<const Node*>* order) {
  // kOpen means on the stack with inputs still to visit, so meeting an open node again is a cycle;
  // kDone means already in the order. For an output c with inputs a and b, where b also takes a: c
  // opens, a is visited and done, b opens and finds a done, then b and c follow. The order is a,
  // b, c.
  enum class Mark : uint8_t { kNone, kOpen, kDone };
  std::map<std::string_view, Mark> marks;
  // Depth-first, with an explicit stack: a graph's depth is no bound on ours.
  struct Frame {
    const Node* node;
    size_t next_input;
  };
  std::vector<Frame> stack;
  for (const std::string& output : options_.outputs) {
    const std::string_view name = NodeOf(output);
    const auto root = nodes_.find(name);
    if (root == nodes_.end()) {
      return Fail(ErrorCode::kBadIndex, "output node " + Quoted(output) + " is not in the graph");
    }
    // An earlier output already needed this node. Without the skip it would be ordered, and so
    // evaluated, a second time.
    if (marks[root->second.name] == Mark::kDone) continue;
    marks[root->second.name] = Mark::kOpen;
    stack.push_back({&root->second, 0});
    while (!stack.empty()) {
      // This reference is good until the push_back at the end of the loop body, which may move the
      // frames; nothing may use it after that.
      Frame& frame = stack.back();
      // All inputs are done, so the node may follow them. This is the one place that appends to
      // the order, which puts inputs first.
      if (frame.next_input == frame.node->inputs.size()) {
        marks[frame.node->name] = Mark::kDone;
        order->push_back(frame.node);
        stack.pop_back();
        continue;
      }
      // The index advances before the input is visited, so that this frame goes on with its next
      // input when it is on top again.
      const std::string& input = frame.node->inputs[frame.next_input++];
      if (input.find(':') != std::string::npos) {
        return Fail(ErrorCode::kUnsupported,
                    NodeText(*frame.node) + ": input " + Quoted(input) +
                        " is a further result of a node: the operations read have one");
      }
      const auto found = nodes_.find(input);
      if (found == nodes_.end()) {
        return Fail(ErrorCode::kBadIndex, NodeText(*frame.node) + ": input " + Quoted(input) +
                                              " names no node of the graph");
      }
      Mark& mark = marks[found->second.name];
      if (mark == Mark::kOpen) {
        return Fail(ErrorCode::kBadGraph, NodeText(*frame.node) + ": input " + Quoted(input) +
                                              " leads back to this node: a cycle");
      }
      if (mark == Mark::kNone) {
        mark = Mark::kOpen;
        stack.push_back({&found->second, 0});
      }
    }
  }
  return {};
}

// The value is stored once it is complete and within bounds, so a failing node leaves no entry in
// values_. The prefix names the node, which is why the handlers' own messages do not.
Status GraphRead::Evaluate(const Node& node) {
  Value value;
  if (Status status = EvaluateOp(node, &value); !status.ok()) {
    return status.Prepend(NodeText(node) + ": ");
  }
  if (!value.is_constant()) {
    const Tensor& tensor = model_->tensors[value.tensor];
    // Constants are bounded through their weights, but a computed shape can outgrow its inputs, by
    // broadcasting or a resize, so each result is measured here.
    if (tensor.element_count() > kMaxTensorElements) {
      return Fail(ErrorCode::kTooLarge, NodeText(node) + ": result " + ShapeText(tensor.shape) +
                                            " has over " + std::to_string(kMaxTensorElements) +
                                            " elements");
    }
  }
  values_[node.name] = std::move(value);
  return {};
}

// Handlers call this before In, which indexes node.inputs without a check of its own. Control
// inputs were left out by ReadNodes and do not count.
Status GraphRead::NeedInputs(const Node& node, size_t count) const {
  if (node.inputs.size() == count) return {};
  return Fail(ErrorCode::kBadGraph,
              std::to_string(node.inputs.size()) + " inputs, expected " + std::to_string(count));
}

const Json* AttrOf(const Node& node, const char* key) {
  return node.attr != nullptr ? Member(*node.attr, key) : nullptr;
}

// An absent attribute succeeds with an empty string, and the caller decides what that means:
// NeedFloat lets it pass, Placeholder and Cast refuse it.
Status GraphRead::AttrType(const Node& node, const char* key, std::string* dst) const {
  const Json* attr = AttrOf(node, key);
  const Json* type = attr != nullptr ? Member(*attr, "type") : nullptr;
  if (type == nullptr) {
    dst->clear();
    return {};
  }
  if (!type->is_string()) {
    return Fail(ErrorCode::kMalformed,
                "attribute " + std::string(key) + " " + type->dump() + " is not a type name");
  }
  *dst = type->get<std::string>();
  return {};
}

// The operation's element type, when it names one, must be float.
Status GraphRead::NeedFloat(const Node& node, const char* attr) const {
  std::string type;
  if (Status status = AttrType(node, attr, &type); !status.ok()) return status;
  if (type.empty() || type == "DT_FLOAT") return {};
  return Fail(ErrorCode::kUnsupported,
              "attribute " + std::string(attr) + " " + type + ": only DT_FLOAT is read");
}

// Absent gives an empty string here too. Text that is present must be a JSON string and decode;
// the message shows it as it was written, not decoded.
Status GraphRead::AttrString(const Node& node, const char* key, std::string* dst) const {
  const Json* attr = AttrOf(node, key);
  const Json* text = attr != nullptr ? Member(*attr, "s") : nullptr;
  if (text == nullptr) {
    dst->clear();
    return {};
  }
  std::optional<std::string> decoded;
  if (text->is_string()) decoded = DecodeBase64(text->get_ref<const std::string&>());
  if (!decoded) {
    return Fail(ErrorCode::kMalformed,
                "attribute " + std::string(key) + " " + text->dump() + " is not base64 text");
  }
  *dst = std::move(*decoded);
  return {};
}

// An attribute without a list, or whose list has no "i", gives an empty result, which Window takes
// as all ones. The length is capped before any value is parsed.
Status GraphRead::AttrInts(const Node& node, const char* key, std::vector<int64_t>* dst) const {
  dst->clear();
  const Json* attr = AttrOf(node, key);
  const Json* list = attr != nullptr ? Member(*attr, "list") : nullptr;
  if (list == nullptr) return {};
  const Json* values = Member(*list, "i");
  if (values == nullptr) return {};
  if (!values->is_array() || values->size() > kMaxRank) {
    return Fail(ErrorCode::kMalformed, "attribute " + std::string(key) + " " + values->dump() +
                                           " is not a list of up to " + std::to_string(kMaxRank) +
                                           " integers");
  }
  for (const Json& value : *values) {
    const std::optional<int64_t> parsed = IntegerOf(value);
    if (!parsed) {
      return Fail(ErrorCode::kMalformed,
                  "attribute " + std::string(key) + " holds " + value.dump() + ", no integer");
    }
    dst->push_back(*parsed);
  }
  return {};
}

// The fallback stands in when the attribute or its "i" member is absent. A value that is there but
// does not parse is an error, not a reason to fall back.
Status GraphRead::AttrInt(const Node& node, const char* key, int64_t fallback, int64_t* dst) const {
  const Json* attr = AttrOf(node, key);
  const Json* value = attr != nullptr ? Member(*attr, "i") : nullptr;
  if (value == nullptr) {
    *dst = fallback;
    return {};
  }
  const std::optional<int64_t> parsed = IntegerOf(*value);
  if (!parsed) {
    return Fail(ErrorCode::kMalformed,
                "attribute " + std::string(key) + " " + value->dump() + " is no integer");
  }
  *dst = *parsed;
  return {};
}

// Absent means false, so both resize options are off unless the node sets them.
Status GraphRead::AttrBool(const Node& node, const char* key, bool* dst) const {
  const Json* attr = AttrOf(node, key);
  const Json* value = attr != nullptr ? Member(*attr, "b") : nullptr;
  *dst = false;
  if (value == nullptr) return {};
  if (!value->is_boolean()) {
    return Fail(ErrorCode::kMalformed,
                "attribute " + std::string(key) + " " + value->dump() + " is no boolean");
  }
  *dst = value->get<bool>();
  return {};
}

// Padding SAME or VALID, and the layout, which must be NHWC.
Status GraphRead::Padding(const Node& node, engine::Padding* dst) const {
  // An absent data_format passes as NHWC. An absent padding is refused by the last branch below:
  // it arrives as an empty string, which is neither of the two names.
  std::string padding;
  std::string layout;
  if (Status status = AttrString(node, "padding", &padding); !status.ok()) return status;
  if (Status status = AttrString(node, "data_format", &layout); !status.ok()) return status;
  if (!layout.empty() && layout != "NHWC") {
    return Fail(ErrorCode::kUnsupported, "data_format " + Quoted(layout) + ": only NHWC is read");
  }
  if (padding == "SAME") {
    *dst = engine::Padding::kSame;
  } else if (padding == "VALID") {
    *dst = engine::Padding::kValid;
  } else {
    return Fail(ErrorCode::kUnsupported,
                "padding " + Quoted(padding) + " is neither SAME nor VALID");
  }
  return {};
}

// A [1, h, w, 1] window attribute (strides, dilations, ksize); absent is all 1.
Status GraphRead::Window(const Node& node, const char* key, int* h, int* w) const {
  std::vector<int64_t> values;
  if (Status status = AttrInts(node, key, &values); !status.ok()) return status;
  if (values.empty()) values = {1, 1, 1, 1};
  const auto in_range = [](int64_t v) { return v >= 1 && v <= kMaxWindow; };
  // The options hold a height and a width alone, so a stride or window over batch or channels has
  // nowhere to go and must be 1. [1,2,2,1] gives h = 2 and w = 2, while [1,1,2,2], which has the
  // spatial entries last, is refused for its last entry.
  if (values.size() != 4 || values[0] != 1 || values[3] != 1 || !in_range(values[1]) ||
      !in_range(values[2])) {
    std::string text;
    for (int64_t v : values) {
      if (!text.empty()) text += ',';
      text += std::to_string(v);
    }
    return Fail(ErrorCode::kUnsupported, std::string(key) + " [" + text +
                                             "] is not [1,h,w,1] with h and w in 1.." +
                                             std::to_string(kMaxWindow));
  }
  *h = static_cast<int>(values[1]);
  *w = static_cast<int>(values[2]);
  return {};
}

// Callers refer to the tensor by the index returned, which stays right as more tensors are added.
// Names need not be unique: a constant made for a node, and the steps of a pending scale and
// offset, share the node's name.
int GraphRead::AddTensor(Shape shape, TensorType type, std::vector<uint8_t> data,
                         std::string_view name) {
  Tensor tensor;
  tensor.shape = std::move(shape);
  tensor.type = type;
  // The model holds the bytes of constants made while reading. Inputs and operator results pass an
  // empty vector, which adds no entry to computed and leaves the tensor without data.
  if (!data.empty()) {
    model_->computed.push_back(std::move(data));
    tensor.data = model_->computed.back();
  }
  model_->names.emplace_back(name);
  tensor.name = model_->names.back();
  model_->tensors.push_back(std::move(tensor));
  return static_cast<int>(model_->tensors.size() - 1);
}

int GraphRead::AddFloatConstant(Shape shape, const std::vector<float>& data,
                                std::string_view name) {
  std::vector<uint8_t> bytes(data.size() * sizeof(float));
  std::memcpy(bytes.data(), data.data(), bytes.size());
  return AddTensor(std::move(shape), TensorType::kFloat32, std::move(bytes), name);
}

// The operator's tensors must be in the model already, outputs included, since it names them by
// index. Handlers work out an output shape without proving that the operands fit and rely on the
// check here to refuse those that do not. A refused operator is not appended.
Status GraphRead::Emit(Operator op) {
  if (model_->operators.size() >= kMaxOperators) {
    return Fail(ErrorCode::kTooLarge, "over " + std::to_string(kMaxOperators) + " operators");
  }
  if (Status status = RowOf(op.kind).check(*model_, op); !status.ok()) {
    return status.Prepend(std::string("as ") + OpKindName(op.kind) + ", ");
  }
  model_->operators.push_back(std::move(op));
  return {};
}

// Handlers whose operator reads a value's elements come through here, as Value::tensor alone
// misses a pending scale and offset. A constant becomes a new tensor on each call; a computed
// value gives its plain tensor, the one remembered in applied, or a chain of up to two new
// operators.
Status GraphRead::TensorOf(const Node& node, const Value& value, int* tensor) {
  if (value.is_constant()) {
    if (value.type != TensorType::kFloat32) {
      return Fail(ErrorCode::kUnsupported,
                  "an int32 constant as a computed operand: operands must be float32");
    }
    *tensor = AddFloatConstant(value.shape, value.floats, node.name);
    return {};
  }
  if (value.scale.empty()) {
    *tensor = value.tensor;
    return {};
  }
  if (value.applied >= 0) {
    *tensor = value.applied;
    return {};
  }
  // A copy, since apply adds tensors, and a reference into model_->tensors could dangle once the
  // list grows.
  const Shape shape = model_->tensors[value.tensor].shape;
  const int channels = static_cast<int>(value.scale.size());
  int current = value.tensor;
  // Appends one operator after `current` and moves `current` on to its result, so a second call
  // continues from the first. The constant has shape [channels], which broadcasts over the last
  // dimension and leaves the shape as it was.
  const auto apply = [&](OpKind kind, const std::vector<float>& constants) -> Status {
    Operator op;
    op.kind = kind;
    op.inputs = {current, AddFloatConstant({channels}, constants, node.name)};
    op.outputs = {AddTensor(shape, TensorType::kFloat32, {}, node.name)};
    current = op.outputs[0];
    return Emit(std::move(op));
  };
  // MUL must come before ADD, as the pending part means tensor * scale + offset. A step that would
  // change nothing is left out: scales of 1 with offsets of -1 give an ADD alone, and if both are
  // neutral the tensor itself is the result.
  if (std::any_of(value.scale.begin(), value.scale.end(), [](float s) { return s != 1.0f; })) {
    if (Status status = apply(OpKind::kMul, value.scale); !status.ok()) return status;
  }
  if (std::any_of(value.offset.begin(), value.offset.end(), [](float o) { return o != 0.0f; })) {
    if (Status status = apply(OpKind::kAdd, value.offset); !status.ok()) return status;
  }
  // Remembered in the stored value, so that further users of the node, or both sides of x + x,
  // share one MUL and ADD. The values In returns live in values_, which is not const, so the cast
  // may write to them.
  const_cast<Value&>(value).applied = current;
  *tensor = current;
  return {};
}

Status GraphRead::Placeholder(const Node& node, Value* dst) {
  // One input is the rule, and the inputs list itself serves as the flag that a Placeholder was
  // evaluated before.
  if (!model_->inputs.empty()) {
    return Fail(ErrorCode::kUnsupported, "a second input: the graph must have one");
  }
  std::string type;
  if (Status status = AttrType(node, "dtype", &type); !status.ok()) return status;
  // DT_INT32 is accepted, yet the tensor made below is float32 either way, which is why a Cast to
  // DT_FLOAT can leave a tensor as it is. A missing dtype fails here.
  if (type != "DT_FLOAT" && type != "DT_INT32") {
    return Fail(ErrorCode::kUnsupported,
                "dtype " + Quoted(type) + ": the input must be DT_FLOAT or DT_INT32");
  }
  const Json* attr = AttrOf(node, "shape");
  const Json* shape = attr != nullptr ? Member(*attr, "shape") : nullptr;
  const Json* dims = shape != nullptr ? Member(*shape, "dim") : nullptr;
  if (dims == nullptr || !dims->is_array() || dims->size() != 4) {
    return Fail(ErrorCode::kUnsupported,
                "shape " + (shape != nullptr ? shape->dump() : std::string("none")) +
                    ": the input must be 4-D, NHWC");
  }
  std::vector<int64_t> sizes;
  for (const Json& dim : *dims) {
    const Json* size = Member(dim, "size");
    const std::optional<int64_t> parsed = size != nullptr ? IntegerOf(*size) : std::nullopt;
    if (!parsed || *parsed < -1) {
      return Fail(ErrorCode::kMalformed, "shape dimension " + dim.dump() + " has no size");
    }
    sizes.push_back(*parsed);
  }
  // The input is given the size asked for. With dimensions [-1,-1,-1,3] and options of width 256
  // and height 192 this is [1,192,256,3]: height comes before width and the batch is 1. Channels
  // outside 1 to 4 become 0, which is refused further down.
  const Shape chosen = {1, options_.input_height, options_.input_width,
                        sizes[3] > 0 && sizes[3] <= 4 ? static_cast<int>(sizes[3]) : 0};
  for (size_t d = 0; d < 4; ++d) {
    if (sizes[d] != -1 && sizes[d] != chosen[d]) {
      return Fail(ErrorCode::kUnsupported, "dimension " + std::to_string(d) + " of the input is " +
                                               std::to_string(sizes[d]) + ", the size asked for " +
                                               std::to_string(chosen[d]) +
                                               ": it must be that or dynamic (-1)");
    }
  }
  // Reached when the model states -1 or 0 channels: both pass the loop above, -1 as dynamic and 0
  // as equal to the chosen 0. Channels cannot be picked by the caller, so the model must fix them.
  if (chosen[3] == 0) {
    return Fail(ErrorCode::kUnsupported,
                "the input's channels " + std::to_string(sizes[3]) + " are not fixed at 1 to 4");
  }
  dst->tensor = AddTensor(chosen, TensorType::kFloat32, {}, node.name);
  model_->inputs.push_back(dst->tensor);
  // The scale is left pending, not emitted, so that it can merge with the graph's own
  // normalisation: an input_scale of 2 followed by a Mul by 0.5 comes to 1 and costs no operator.
  // Offsets of 0 go with it because both lists must be filled together.
  if (options_.input_scale != 1.0f) {
    dst->scale.assign(static_cast<size_t>(chosen[3]), options_.input_scale);
    dst->offset.assign(static_cast<size_t>(chosen[3]), 0.0f);
  }
  return {};
}

// A Const node's elements come from the manifest weight of the same name. The node's attributes
// serve just as a cross-check of type and shape.
Status GraphRead::Constant(const Node& node, Value* dst) {
  const auto found = manifest_.find(node.name);
  if (found == manifest_.end()) {
    return Fail(ErrorCode::kBadIndex, "no weight of its name in the manifest");
  }
  const Weight& weight = found->second;
  std::string type;
  if (Status status = AttrType(node, "dtype", &type); !status.ok()) return status;
  const bool is_int = weight.type == TensorType::kInt32;
  if (!type.empty() && type != (is_int ? "DT_INT32" : "DT_FLOAT")) {
    return Fail(ErrorCode::kBadGraph, "dtype " + Quoted(type) + " disagrees with its weight's " +
                                          (is_int ? "int32" : "float32"));
  }
  // The node may state its shape too; it must be the weight's.
  const Json* attr = AttrOf(node, "value");
  const Json* tensor = attr != nullptr ? Member(*attr, "tensor") : nullptr;
  const Json* shape = tensor != nullptr ? Member(*tensor, "tensorShape") : nullptr;
  if (shape != nullptr) {
    Shape stated;
    if (const Json* dims = Member(*shape, "dim"); dims != nullptr) {
      for (const Json& dim : *dims) {
        const Json* size = Member(dim, "size");
        const std::optional<int64_t> parsed = size != nullptr ? IntegerOf(*size) : std::nullopt;
        // A size that is missing, unreadable or out of range becomes -1, which no weight dimension
        // equals, so the comparison below refuses it. A shape without "dim" stays empty and
        // matches a scalar weight.
        stated.push_back(parsed && *parsed >= 0 && *parsed <= kMaxTensorElements
                             ? static_cast<int>(*parsed)
                             : -1);
      }
    }
    if (stated != weight.shape) {
      return Fail(
          ErrorCode::kBadGraph,
          "shape " + ShapeText(stated) + " disagrees with its weight's " + ShapeText(weight.shape));
    }
  }
  dst->shape = weight.shape;
  const size_t count = static_cast<size_t>(ElementCount(weight.shape));
  const uint8_t* src = weight.bytes.data();
  if (is_int) {
    dst->type = TensorType::kInt32;
    dst->ints.resize(count);
    for (size_t i = 0; i < count; ++i) dst->ints[i] = LoadInt32(src + 4 * i);
    return {};
  }
  dst->floats.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (weight.type == TensorType::kFloat16) {
      // The low byte comes first: bytes 00 3c make 0x3c00, which is 1.0.
      dst->floats[i] = HalfToFloat(static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
    } else {
      dst->floats[i] = std::bit_cast<float>(static_cast<uint32_t>(LoadInt32(src + 4 * i)));
    }
  }
  return {};
}

// Convolution and depthwise convolution, with or without a fused bias and
// activation. TF filters are [KH, KW, I, O] (depthwise [KH, KW, C, M]).
Status GraphRead::Convolution(const Node& node, OpKind kind, bool fused, Value* dst) {
  // The count depends on the form: input and filter, plus the bias when fused. In(node, 2) further
  // down is within range because of this.
  if (Status status = NeedInputs(node, fused ? 3 : 2); !status.ok()) return status;
  if (Status status = NeedFloat(node, "T"); !status.ok()) return status;
  Operator op;
  op.kind = kind;
  OperatorOptions& o = op.options;
  if (Status status = Padding(node, &o.padding); !status.ok()) return status;
  if (Status status = Window(node, "strides", &o.stride_h, &o.stride_w); !status.ok()) {
    return status;
  }
  if (Status status = Window(node, "dilations", &o.dilation_h, &o.dilation_w); !status.ok()) {
    return status;
  }
  if (fused) {
    std::vector<std::string> fused_ops;
    const Json* attr = AttrOf(node, "fused_ops");
    const Json* list = attr != nullptr ? Member(*attr, "list") : nullptr;
    const Json* names = list != nullptr ? Member(*list, "s") : nullptr;
    if (names != nullptr && names->is_array()) {
      for (const Json& name : *names) {
        std::optional<std::string> decoded;
        if (name.is_string()) decoded = DecodeBase64(name.get_ref<const std::string&>());
        // Text that does not decode becomes "?", which matches no known operation, so the node is
        // refused below with the list in the message.
        fused_ops.push_back(decoded.value_or("?"));
      }
    }
    int64_t extra_args = 0;
    if (Status status = AttrInt(node, "num_args", 1, &extra_args); !status.ok()) return status;
    // The fused operations apply in list order, so the bias must come first, and num_args must be
    // 1 to match the single bias operand. ["BiasAdd"] and ["BiasAdd","Relu6"] pass; ["Relu"] does
    // not, and neither does a third operation.
    const bool bias_first = !fused_ops.empty() && fused_ops[0] == "BiasAdd" && extra_args == 1;
    const bool activation_known =
        fused_ops.size() == 1 ||
        (fused_ops.size() == 2 && (fused_ops[1] == "Relu" || fused_ops[1] == "Relu6"));
    if (!bias_first || !activation_known) {
      std::string text;
      for (const std::string& f : fused_ops) {
        if (!text.empty()) text += ',';
        text += Quoted(f);
      }
      return Fail(ErrorCode::kUnsupported,
                  "fused_ops [" + text + "] with " + std::to_string(extra_args) +
                      " argument: only BiasAdd, then optionally Relu or Relu6, is read");
    }
    if (fused_ops.size() == 2) {
      o.activation = fused_ops[1] == "Relu" ? Activation::kRelu : Activation::kRelu6;
    }
  }
  const Value& input = In(node, 0);
  const Value& filter = In(node, 1);
  if (input.is_constant()) {
    return Fail(ErrorCode::kUnsupported, "the input is a constant: it must be computed");
  }
  // The filter's layout is rearranged below while reading, which needs its elements now; a filter
  // computed by the graph has none yet.
  if (!filter.is_constant() || filter.type != TensorType::kFloat32 || filter.shape.size() != 4) {
    return Fail(ErrorCode::kUnsupported,
                "the filter " + Quoted(node.inputs[1]) + " must be a float constant [KH,KW,I,O]");
  }
  const Shape& f = filter.shape;
  const int kh = f[0], kw = f[1], fi = f[2], fo = f[3];
  if (std::any_of(f.begin(), f.end(), [](int d) { return d < 1; }) || kh > kMaxWindow ||
      kw > kMaxWindow) {
    return Fail(ErrorCode::kUnsupported, "filter shape " + ShapeText(f) +
                                             ": dimensions must be positive, the window at most " +
                                             std::to_string(kMaxWindow));
  }
  const bool depthwise = kind == OpKind::kDepthwiseConv2d;
  // A depthwise filter makes M outputs for each of the C inputs: [3,3,16,2] gives 32 channels,
  // where an ordinary filter's last dimension is the count itself.
  const int channels = depthwise ? fi * fo : fo;
  Shape filter_shape;
  std::vector<float> filter_data(filter.floats.size());
  if (depthwise) {
    // [KH, KW, C, M] is [1, KH, KW, C*M] element for element: channel c*M + m.
    filter_shape = {1, kh, kw, channels};
    filter_data = filter.floats;
  } else {
    // The output channel moves to the front: [KH,KW,I,O] becomes [O,KH,KW,I]. With a 1x1 window, I
    // = 2 and O = 3, the element i = 1, out = 0 moves from index 1*3 + 0 = 3 to index 0*2 + 1 = 1.
    // The casts to size_t carry the index arithmetic out of int.
    filter_shape = {fo, kh, kw, fi};
    for (int y = 0; y < kh; ++y) {
      for (int x = 0; x < kw; ++x) {
        for (int i = 0; i < fi; ++i) {
          for (int out = 0; out < fo; ++out) {
            const size_t src = ((static_cast<size_t>(y) * kw + x) * fi + i) * fo + out;
            const size_t dst_index = ((static_cast<size_t>(out) * kh + y) * kw + x) * fi + i;
            filter_data[dst_index] = filter.floats[src];
          }
        }
      }
    }
  }
  // The operator is given a bias operand in either form; without a fused one it is a zero per
  // output channel, which adds nothing.
  std::vector<float> bias(static_cast<size_t>(channels), 0.0f);
  Shape bias_shape = {channels};
  if (fused) {
    const Value& given = In(node, 2);
    if (!given.is_constant() || given.type != TensorType::kFloat32) {
      return Fail(ErrorCode::kUnsupported,
                  "the bias " + Quoted(node.inputs[2]) + " must be a float constant");
    }
    // The bias keeps the shape it came with; whether that fits the channels is left to the check
    // in Emit.
    bias = given.floats;
    bias_shape = given.shape;
  }
  int input_tensor = -1;
  if (Status status = TensorOf(node, input, &input_tensor); !status.ok()) return status;
  const Shape in = model_->tensors[input_tensor].shape;
  if (in.size() != 4) {
    return Fail(ErrorCode::kBadGraph, "input shape " + ShapeText(in) + " is not 4-D");
  }
  // Has to be tested here, as the converted filter keeps just the product C*M: a filter with C = 2
  // and M = 4 and one with C = 4 and M = 2 both have 8 channels afterwards.
  if (depthwise && fi != in[3]) {
    return Fail(ErrorCode::kBadGraph, "depthwise filter shape " + ShapeText(f) + " has " +
                                          std::to_string(fi) + " channels, the input " +
                                          std::to_string(in[3]) + ": they must be equal");
  }
  // SAME rounds size / stride up, so 7 at stride 2 gives 4. VALID counts the whole windows that
  // fit: a kernel of 3 at dilation 2 spans 5, so a size of 10 at stride 1 gives 6. The comparison
  // keeps a window larger than the input at 0, where integer division could round a negative
  // quotient to 0 and give 1.
  const auto windowed = [&](int size, int k, int stride, int dilation) {
    if (o.padding == engine::Padding::kSame) return (size + stride - 1) / stride;
    const int extent = (k - 1) * dilation + 1;
    return size >= extent ? (size - extent) / stride + 1 : 0;
  };
  op.inputs = {input_tensor, AddFloatConstant(filter_shape, filter_data, node.inputs[1]),
               AddFloatConstant(bias_shape, bias, fused ? node.inputs[2] : node.name)};
  const Shape out = {in[0], windowed(in[1], kh, o.stride_h, o.dilation_h),
                     windowed(in[2], kw, o.stride_w, o.dilation_w), channels};
  op.outputs = {AddTensor(out, TensorType::kFloat32, {}, node.name)};
  dst->tensor = op.outputs[0];
  return Emit(std::move(op));
}

// Constants of one type: elementwise, one of them may be a single element.
Status GraphRead::FoldConstants(const Node& node, const Value& a, const Value& b, Value* dst) {
  // The graph has to cast first; nothing is converted between int32 and float here.
  if (a.type != b.type) {
    return Fail(ErrorCode::kBadGraph, "constant operands of two types");
  }
  const size_t na = static_cast<size_t>(ElementCount(a.shape));
  const size_t nb = static_cast<size_t>(ElementCount(b.shape));
  if (na != nb && na != 1 && nb != 1) {
    return Fail(ErrorCode::kUnsupported, "constant operands " + ShapeText(a.shape) + " and " +
                                             ShapeText(b.shape) +
                                             ": folded only when equal or one is single");
  }
  dst->type = a.type;
  dst->shape = na >= nb ? a.shape : b.shape;
  const size_t n = std::max(na, nb);
  // Works for both types: int32 operands arrive widened to int64, floats as they are. Elementwise
  // passes four operation names, so what is neither Mul nor Sub is an addition.
  const auto fold = [&](auto x, auto y) {
    if (node.op == "Mul") return x * y;
    if (node.op == "Sub") return x - y;
    return x + y;
  };
  for (size_t i = 0; i < n; ++i) {
    if (a.type == TensorType::kInt32) {
      const int64_t r = fold(int64_t{a.ints[na == 1 ? 0 : i]}, int64_t{b.ints[nb == 1 ? 0 : i]});
      // The 64-bit result cannot overflow for two int32 operands, so the range can be tested
      // afterwards: 65536 * 65536 = 4294967296 is refused instead of wrapping to 0.
      if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) {
        return Fail(ErrorCode::kBadGraph, "int32 result " + std::to_string(r) + " overflows");
      }
      dst->ints.push_back(static_cast<int32_t>(r));
    } else {
      dst->floats.push_back(fold(a.floats[na == 1 ? 0 : i], b.floats[nb == 1 ? 0 : i]));
    }
  }
  return {};
}

// Whether constant `c` holds one value per channel of the last dimension
// (or one for all) for a tensor of `shape`: [C], [1,..,1,C] or a single value.
bool PerChannel(const Value& c, const Shape& shape) {
  // A constant of higher rank would broaden the result's shape, which a pending scale or offset
  // cannot express.
  if (c.type != TensorType::kFloat32 || shape.empty() || c.shape.size() > shape.size()) {
    return false;
  }
  for (size_t d = 0; d + 1 < c.shape.size(); ++d) {
    if (c.shape[d] != 1) return false;
  }
  // For a tensor of [1,8,8,3], constants of shape [], [3] and [1,1,1,3] pass. [8,1] does not: it
  // varies along the width, and its first dimension is not 1.
  const int64_t count = ElementCount(c.shape);
  return count == 1 || (!c.shape.empty() && c.shape.back() == shape.back());
}

// AddV2, Add, Sub, Mul: of constants folded; a per-channel constant on a
// tensor kept pending; else an ADD or MUL operator.
Status GraphRead::Elementwise(const Node& node, Value* dst) {
  if (Status status = NeedInputs(node, 2); !status.ok()) return status;
  const Value& a = In(node, 0);
  const Value& b = In(node, 1);
  const bool mul = node.op == "Mul";
  const bool sub = node.op == "Sub";
  // Comes before NeedFloat because sizes are computed from int32 constants, whose T is not
  // DT_FLOAT. From here on at least one side is a tensor.
  if (a.is_constant() && b.is_constant()) return FoldConstants(node, a, b, dst);
  if (Status status = NeedFloat(node, "T"); !status.ok()) return status;
  // A constant on one side, per channel: folded into the tensor's pending part.
  const bool a_const = a.is_constant();
  const Value& tensor_side = a_const ? b : a;
  const Value& constant = a_const ? a : b;
  const Shape shape = model_->tensors[tensor_side.tensor].shape;
  // Nothing is emitted in this branch, so a run of such nodes ends as at most one MUL and one ADD.
  // The shape stays the tensor's own. An int32 constant fails PerChannel and is refused further
  // down.
  if ((a_const || b.is_constant()) && PerChannel(constant, shape)) {
    const size_t channels = static_cast<size_t>(shape.back());
    *dst = Value();
    // The result shares the operand's tensor but has its own copy of the pending part, so other
    // users of the operand see no change. applied stays unset: what was applied for the operand
    // lacks this step.
    dst->tensor = tensor_side.tensor;
    dst->scale = tensor_side.scale;
    dst->offset = tensor_side.offset;
    if (dst->scale.empty()) {
      dst->scale.assign(channels, 1.0f);
      dst->offset.assign(channels, 0.0f);
    }
    // With the value so far t*s + o: times k gives s*k and o*k; minus k gives o - k; k minus it
    // gives -s and k - o; plus k gives o + k. From s = 2 and o = 0, subtracting 1 gives 2t - 1,
    // and 1 minus that gives s = -2 and o = 2, that is 2 - 2t.
    for (size_t c = 0; c < channels; ++c) {
      const float k = constant.floats[constant.floats.size() == 1 ? 0 : c];
      if (mul) {
        dst->scale[c] *= k;
        dst->offset[c] *= k;
      } else if (sub && !a_const) {
        dst->offset[c] -= k;
      } else if (sub) {
        dst->scale[c] = -dst->scale[c];
        dst->offset[c] = k - dst->offset[c];
      } else {
        dst->offset[c] += k;
      }
    }
    return {};
  }
  Value negated;
  const Value* right = &b;
  // Reached for a Sub whose constant is not per channel, or with two tensors. A constant b is
  // negated in a copy, as the stored value may have other users, and a - b becomes a + (-b).
  if (sub) {
    if (!b.is_constant() || b.type != TensorType::kFloat32) {
      return Fail(ErrorCode::kUnsupported,
                  "a computed subtrahend: only a constant one is read (as an ADD of its negation)");
    }
    negated = b;
    for (float& v : negated.floats) v = -v;
    right = &negated;
  }
  Operator op;
  op.kind = mul ? OpKind::kMul : OpKind::kAdd;
  int lhs = -1, rhs = -1;
  // When a and b are the same node, the first call applies the pending part and the second finds
  // it in applied, so both operands are one tensor.
  if (Status status = TensorOf(node, a, &lhs); !status.ok()) return status;
  if (Status status = TensorOf(node, *right, &rhs); !status.ok()) return status;
  const Shape sa = model_->tensors[lhs].shape;
  const Shape sb = model_->tensors[rhs].shape;
  // The broadcast shape where there is one; else the check below says why not.
  Shape out(std::max(sa.size(), sb.size()), 1);
  // Dimensions are matched from the last one backwards, and a missing one counts as 1: [1,8,8,16]
  // with [8,1] gives [1,8,8,16].
  for (size_t i = 0; i < out.size(); ++i) {
    const int da = i < sa.size() ? sa[sa.size() - 1 - i] : 1;
    const int db = i < sb.size() ? sb[sb.size() - 1 - i] : 1;
    out[out.size() - 1 - i] = da == 1 ? db : da;
  }
  op.inputs = {lhs, rhs};
  op.outputs = {AddTensor(out, TensorType::kFloat32, {}, node.name)};
  dst->tensor = op.outputs[0];
  return Emit(std::move(op));
}

Status GraphRead::Resize(const Node& node, Value* dst) {
  if (Status status = NeedInputs(node, 2); !status.ok()) return status;
  if (Status status = NeedFloat(node, "T"); !status.ok()) return status;
  const Value& size = In(node, 1);
  // The size fixes the output's shape, so it must be known now. Graphs often compute it, and
  // folding makes that work: the Shape of a [1,64,64,3] tensor, sliced from 1 to 3, is [64,64],
  // and a Mul by [2,2] makes it [128,128].
  if (!size.is_constant() || size.type != TensorType::kInt32 || size.ints.size() != 2 ||
      size.ints[0] < 1 || size.ints[1] < 1 || size.ints[0] > kMaxInputSide ||
      size.ints[1] > kMaxInputSide) {
    return Fail(ErrorCode::kUnsupported, "the size " + Quoted(node.inputs[1]) +
                                             " must come to two int32 values in 1.." +
                                             std::to_string(kMaxInputSide) + " while reading");
  }
  Operator op;
  op.kind = OpKind::kResizeBilinear;
  if (Status status = AttrBool(node, "align_corners", &op.options.align_corners); !status.ok()) {
    return status;
  }
  if (Status status = AttrBool(node, "half_pixel_centers", &op.options.half_pixel_centers);
      !status.ok()) {
    return status;
  }
  int input = -1;
  if (Status status = TensorOf(node, In(node, 0), &input); !status.ok()) return status;
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), size.ints.data(), 8);
  const Shape in = model_->tensors[input].shape;
  // The size is height, then width. The tests for an empty shape just avoid reading a dimension
  // that is not there; judging the input's rank is left to the check in Emit.
  const Shape out = {in.empty() ? 1 : in[0], size.ints[0], size.ints[1],
                     in.empty() ? 1 : in.back()};
  op.inputs = {input, AddTensor({2}, TensorType::kInt32, std::move(bytes), node.inputs[1])};
  op.outputs = {AddTensor(out, TensorType::kFloat32, {}, node.name)};
  dst->tensor = op.outputs[0];
  return Emit(std::move(op));
}

Status GraphRead::MaxPool(const Node& node, Value* dst) {
  if (Status status = NeedInputs(node, 1); !status.ok()) return status;
  if (Status status = NeedFloat(node, "T"); !status.ok()) return status;
  Operator op;
  op.kind = OpKind::kMaxPool2d;
  OperatorOptions& o = op.options;
  if (Status status = Padding(node, &o.padding); !status.ok()) return status;
  if (Status status = Window(node, "ksize", &o.filter_h, &o.filter_w); !status.ok()) {
    return status;
  }
  if (Status status = Window(node, "strides", &o.stride_h, &o.stride_w); !status.ok()) {
    return status;
  }
  int input = -1;
  if (Status status = TensorOf(node, In(node, 0), &input); !status.ok()) return status;
  const Shape in = model_->tensors[input].shape;
  if (in.size() != 4) {
    return Fail(ErrorCode::kBadGraph, "input shape " + ShapeText(in) + " is not 4-D");
  }
  // As in Convolution but without dilation: a size of 7 with a window of 3 at stride 2 gives 4 for
  // SAME and (7 - 3) / 2 + 1 = 3 for VALID.
  const auto windowed = [&](int size, int k, int stride) {
    if (o.padding == engine::Padding::kSame) return (size + stride - 1) / stride;
    return size >= k ? (size - k) / stride + 1 : 0;
  };
  const Shape out = {in[0], windowed(in[1], o.filter_h, o.stride_h),
                     windowed(in[2], o.filter_w, o.stride_w), in[3]};
  op.inputs = {input};
  op.outputs = {AddTensor(out, TensorType::kFloat32, {}, node.name)};
  dst->tensor = op.outputs[0];
  return Emit(std::move(op));
}

// A slice of a 1-D int32 constant (a shape): begin, end and strides of one
// element, begin and end masks, and the shrinking of a single element.
Status GraphRead::StridedSlice(const Node& node, Value* dst) {
  if (Status status = NeedInputs(node, 4); !status.ok()) return status;
  const Value& src = In(node, 0);
  // The operands after the first each hold one number for the one axis; a scalar and a list of one
  // both pass, as just the element count is tested.
  const auto single = [&](size_t i) {
    const Value& v = In(node, i);
    return v.is_constant() && v.type == TensorType::kInt32 && v.ints.size() == 1;
  };
  if (!src.is_constant() || src.type != TensorType::kInt32 || src.shape.size() != 1 || !single(1) ||
      !single(2) || !single(3)) {
    return Fail(ErrorCode::kUnsupported,
                "only a slice of a 1-D int32 constant by single begin, end and stride is read");
  }
  int64_t begin_mask = 0, end_mask = 0, ellipsis = 0, new_axis = 0, shrink = 0;
  if (Status s = AttrInt(node, "begin_mask", 0, &begin_mask); !s.ok()) return s;
  if (Status s = AttrInt(node, "end_mask", 0, &end_mask); !s.ok()) return s;
  if (Status s = AttrInt(node, "ellipsis_mask", 0, &ellipsis); !s.ok()) return s;
  if (Status s = AttrInt(node, "new_axis_mask", 0, &new_axis); !s.ok()) return s;
  if (Status s = AttrInt(node, "shrink_axis_mask", 0, &shrink); !s.ok()) return s;
  const int64_t stride = In(node, 3).ints[0];
  // The source has one axis, so bit 0 is the one shrink bit with a meaning. A stride of 0 would
  // keep the loop below from ending, and a negative one would need other bounds.
  if (ellipsis != 0 || new_axis != 0 || (shrink & ~int64_t{1}) != 0 || stride < 1) {
    return Fail(ErrorCode::kUnsupported,
                "ellipsis_mask " + std::to_string(ellipsis) + ", new_axis_mask " +
                    std::to_string(new_axis) + ", shrink_axis_mask " + std::to_string(shrink) +
                    ", stride " + std::to_string(stride) +
                    ": only a positive stride with no ellipsis or new axis is read");
  }
  const int64_t n = static_cast<int64_t>(src.ints.size());
  // Negative indexes count from the end, and what still lies outside 0..n is clamped: with n = 4,
  // -1 becomes 3 and 9 becomes 4. An end of n is valid, being exclusive.
  const auto clamp = [n](int64_t i) { return std::clamp(i < 0 ? i + n : i, int64_t{0}, n); };
  int64_t begin = (begin_mask & 1) != 0 ? 0 : clamp(In(node, 1).ints[0]);
  int64_t end = (end_mask & 1) != 0 ? n : clamp(In(node, 2).ints[0]);
  // Shrinking picks the single element at begin, whatever end says. If begin was clamped to n, the
  // loop takes nothing and the size test after it fails.
  if ((shrink & 1) != 0) end = begin + 1;
  dst->type = TensorType::kInt32;
  for (int64_t i = begin; i < end && i < n; i += stride) dst->ints.push_back(src.ints[i]);
  if ((shrink & 1) != 0 && dst->ints.size() != 1) {
    return Fail(ErrorCode::kBadGraph, "shrinks an empty slice to one element");
  }
  // A shrunk result is a scalar with an empty shape, otherwise a 1-D list: with values
  // [1,64,48,3], 1 to 3 gives [64,48] of shape [2], and a shrink at 1 gives the scalar 64.
  dst->shape = (shrink & 1) != 0 ? Shape{} : Shape{static_cast<int>(dst->ints.size())};
  return {};
}

// Picks the handler by operation name. Identity, Cast and Shape add nothing to the model; they
// copy a value or read a shape. A name that matches no branch fails at the end, so mapping a new
// operation starts with a branch here.
Status GraphRead::EvaluateOp(const Node& node, Value* dst) {
  const std::string& op = node.op;
  if (op == "Const") return Constant(node, dst);
  if (op == "Placeholder") return Placeholder(node, dst);
  if (op == "Identity" || op == "Cast") {
    if (Status status = NeedInputs(node, 1); !status.ok()) return status;
    if (op == "Cast") {
      std::string from, to;
      if (Status status = AttrType(node, "SrcT", &from); !status.ok()) return status;
      if (Status status = AttrType(node, "DstT", &to); !status.ok()) return status;
      const Value& in = In(node, 0);
      // Our tensors are float already; an int32 tensor can only be the input.
      if ((from != "DT_INT32" && from != "DT_FLOAT") || to != "DT_FLOAT") {
        return Fail(ErrorCode::kUnsupported, "cast from " + Quoted(from) + " to " + Quoted(to) +
                                                 ": only DT_INT32 or DT_FLOAT to DT_FLOAT is read");
      }
      *dst = in;
      // An int32 constant is converted here, so that it can serve as a float operand, which
      // TensorOf demands. ints is cleared to keep the elements in one list. A tensor or float
      // constant passes on as copied, pending part included.
      if (in.is_constant() && in.type == TensorType::kInt32) {
        dst->type = TensorType::kFloat32;
        dst->floats.assign(in.ints.begin(), in.ints.end());
        dst->ints.clear();
      }
      return {};
    }
    *dst = In(node, 0);
    return {};
  }
  if (op == "_FusedConv2D") return Convolution(node, OpKind::kConv2d, true, dst);
  if (op == "FusedDepthwiseConv2dNative") {
    return Convolution(node, OpKind::kDepthwiseConv2d, true, dst);
  }
  if (op == "DepthwiseConv2dNative") {
    return Convolution(node, OpKind::kDepthwiseConv2d, false, dst);
  }
  if (op == "AddV2" || op == "Add" || op == "Sub" || op == "Mul") return Elementwise(node, dst);
  if (op == "ResizeBilinear") return Resize(node, dst);
  if (op == "MaxPool") return MaxPool(node, dst);
  if (op == "StridedSlice") return StridedSlice(node, dst);
  if (op == "Shape") {
    if (Status status = NeedInputs(node, 1); !status.ok()) return status;
    const Value& in = In(node, 0);
    dst->type = TensorType::kInt32;
    // Sizes are settled as soon as the input has its shape, so this is a constant that later nodes
    // can fold. A pending scale or offset does not matter, as neither changes the shape.
    const Shape& shape = in.is_constant() ? in.shape : model_->tensors[in.tensor].shape;
    dst->ints.assign(shape.begin(), shape.end());
    dst->shape = {static_cast<int>(shape.size())};
    return {};
  }
  if (op == "Sigmoid" || op == "Relu") {
    if (Status status = NeedInputs(node, 1); !status.ok()) return status;
    if (Status status = NeedFloat(node, "T"); !status.ok()) return status;
    Operator unary;
    unary.kind = op == "Sigmoid" ? OpKind::kLogistic : OpKind::kRelu;
    int input = -1;
    // Neither function is linear, so a pending scale and offset cannot be carried past it and must
    // be applied to the operand first. The result starts with nothing pending.
    if (Status status = TensorOf(node, In(node, 0), &input); !status.ok()) return status;
    unary.inputs = {input};
    unary.outputs = {AddTensor(model_->tensors[input].shape, TensorType::kFloat32, {}, node.name)};
    dst->tensor = unary.outputs[0];
    return Emit(std::move(unary));
  }
  return Fail(ErrorCode::kUnsupported, "operation " + Quoted(op) + " is not one this reader maps");
}

}  // namespace

Status ReadTfjsGraph(std::string_view json, std::span<const uint8_t> weights,
                     const TfjsGraphOptions& options, Model* model) {
  *model = Model();
  // Both sizes are tested before the parse, so oversized input costs no tree. The model was
  // emptied first, so these early returns leave it empty too.
  if (json.size() > kMaxGraphJsonBytes) {
    return {ErrorCode::kTooLarge, "tfjs graph: " + std::to_string(json.size()) +
                                      " bytes of JSON, over " + std::to_string(kMaxGraphJsonBytes)};
  }
  if (weights.size() > kMaxModelBytes) {
    return {ErrorCode::kTooLarge, "tfjs graph: " + std::to_string(weights.size()) +
                                      " weight bytes, over " + std::to_string(kMaxModelBytes)};
  }
  // No callback and no exceptions: a syntax error gives a discarded value, tested next. The tree
  // must stay alive while GraphRead works, as nodes and attributes point into it.
  const Json root = Json::parse(json.begin(), json.end(), nullptr, false);
  if (root.is_discarded()) {
    return {ErrorCode::kMalformed, "tfjs graph: the JSON does not parse"};
  }
  Status status;
  {
    // The braces end the reader's life, and free its maps of weights, nodes and values, before the
    // model is reset below and while the tree they point into still exists.
    GraphRead read(weights, options, model);
    // Two kinds of exception become a Status: those of the JSON library and a failed allocation.
    // The std::out_of_range of a map's at() is neither, so the lookups in values_ and nodes_
    // depend on Order having found each name.
    try {
      status = read.Read(root).Prepend("tfjs graph: ");
    } catch (const Json::exception& e) {
      status = {ErrorCode::kMalformed,
                std::string("tfjs graph: unexpected JSON structure: ") + e.what()};
    } catch (const std::bad_alloc&) {
      status = {ErrorCode::kOutOfMemory, "tfjs graph: out of memory"};
    }
  }
  // The weights read so far go before the JSON tree: destroying the tree
  // allocates, and without memory to do so the program would end.
  if (!status.ok()) *model = Model();
  return status;
}

}  // namespace orvane::engine
