/*
 * Evaluates a neural network graph by walking its operators in list order and computing each
 * result with nested loops. Every tensor has one flat float vector in values_, indexed by its
 * tensor number: constants are expanded first, then the caller's input is stored, then each
 * operator reads its inputs' vectors and fills its output's. An operator must therefore come after
 * those that produce its inputs. Shapes come from the model, are widened to four dimensions by
 * Dims4 and turned into flat indices by Offset. Sums are gathered in double and narrowed to float
 * once at the end, which keeps rounding small.
 */
#include "reference_network.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvane::engine::test {

namespace {

using Shape = std::vector<int>;
using Dims = std::array<int, 4>;

// The shape right-aligned in four dimensions, as broadcasting reads it.
Dims Dims4(const Shape& shape) {
  // Missing leading dimensions count as 1: {8} becomes {1, 1, 1, 8} and a scalar becomes all ones.
  // The rank must not exceed 4, or the copy would start before the array.
  Dims dims = {1, 1, 1, 1};
  std::copy(shape.begin(), shape.end(), dims.end() - static_cast<long>(shape.size()));
  return dims;
}

// Flat row-major index, last dimension fastest; with dims {1, 4, 5, 3}, (0, 2, 1, 2) gives (2 * 5
// + 1) * 3 + 2 = 35. Filters use it too, with an output channel in place of n. The cast comes
// first so that the whole product is computed in size_t rather than int.
size_t Offset(const Dims& dims, int n, int y, int x, int c) {
  return ((static_cast<size_t>(n) * dims[1] + y) * dims[2] + x) * dims[3] + c;
}

// Half precision by its definition: sign, 5-bit exponent (bias 15), 10-bit fraction.
float HalfValue(uint16_t half) {
  const int exponent = (half >> 10) & 31;
  const int fraction = half & 1023;
  double value;
  if (exponent == 0) {
    // Zero and subnormals have no implicit leading one, so the fraction alone counts in steps of
    // 2^-24.
    value = std::ldexp(fraction, -24);
  } else if (exponent == 31) {
    value = fraction == 0 ? std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::quiet_NaN();
  } else {
    // 1024 restores the implicit leading one, and 25 is the bias of 15 plus the 10 fraction bits.
    // For 0x3C00 the exponent is 15 and the fraction 0, giving 1024 * 2^-10 = 1.
    value = std::ldexp(1024 + fraction, exponent - 25);
  }
  return static_cast<float>((half & 0x8000) ? -value : value);
}

// Clamps while the value is still a double, so the only rounding to float happens on return.
float Activate(double value, Activation activation) {
  switch (activation) {
    case Activation::kNone:
      break;
    case Activation::kRelu:
      value = std::max(value, 0.0);
      break;
    case Activation::kReluN1To1:
      value = std::clamp(value, -1.0, 1.0);
      break;
    case Activation::kRelu6:
      value = std::clamp(value, 0.0, 6.0);
      break;
  }
  return static_cast<float>(value);
}

// TensorFlow "SAME" puts the smaller half of the padding before the data.
int PaddingBefore(Padding padding, int in, int out, int kernel, int stride, int dilation) {
  if (padding == Padding::kValid) return 0;
  // The input span the windows need, less what the input has. For in 5, out 3, kernel 3, stride 2
  // it is 4 + 2 + 1 - 5 = 2, so 1 goes before; for in 4, out 2 it is 1, so 0 goes before and the
  // odd cell falls after. It turns negative when the windows leave input over, hence the max with
  // 0.
  const int needed = (out - 1) * stride + (kernel - 1) * dilation + 1 - in;
  return std::max(needed, 0) / 2;
}

int32_t Int32At(const Tensor& tensor, int64_t i) {
  int32_t value;
  // `i` counts elements, not bytes. memcpy is used because the byte buffer need not be aligned for
  // int32_t.
  std::memcpy(&value, tensor.data.data() + 4 * i, sizeof(value));
  return value;
}

}  // namespace

bool ReferenceNetwork::Run(const std::vector<float>& input, std::vector<float>* output,
                           std::string* error) {
  const auto& tensors = model_.tensors;
  // Drops the previous run's values. The outer vector keeps this size for the whole run, so
  // references to its elements stay valid while the vectors inside are filled.
  values_.assign(tensors.size(), {});
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Tensor& t = tensors[i];
    if (!t.is_constant()) continue;
    std::vector<float>& v = values_[i];
    v.resize(static_cast<size_t>(t.element_count()));
    // Constants of other types stay as zeros here; kPad and kMean read their integer operands from
    // the tensor's raw bytes through Int32At instead.
    if (t.type == TensorType::kFloat32) std::memcpy(v.data(), t.data.data(), v.size() * 4);
    if (t.type == TensorType::kFloat16) {
      for (size_t k = 0; k < v.size(); ++k) {
        // The two bytes of a half are stored low byte first.
        v[k] = HalfValue(static_cast<uint16_t>(t.data[2 * k] | (t.data[2 * k + 1] << 8)));
      }
    }
  }
  // Only the first graph input is fed; its length has to match that tensor's element count, since
  // the loops index by the model's shapes.
  values_[model_.inputs[0]] = input;

  for (const Operator& op : model_.operators) {
    const OperatorOptions& o = op.options;
    const Tensor& out_tensor = tensors[op.outputs[0]];
    std::vector<float>& out = values_[op.outputs[0]];
    // The zero fill matters to kPad, which writes only the cells that receive input and leaves the
    // border as it is here.
    out.assign(static_cast<size_t>(out_tensor.element_count()), 0.0f);
    const std::vector<float>& a = values_[op.inputs[0]];
    const Dims id = Dims4(tensors[op.inputs[0]].shape);
    const Dims od = Dims4(out_tensor.shape);

    switch (op.kind) {
      case OpKind::kDequantize:
        // Half-precision constants were already widened to float while loading, so a copy is
        // enough.
        out = a;
        break;
      case OpKind::kRelu:
        for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(a[i], 0.0f);
        break;
      case OpKind::kLogistic:
        for (size_t i = 0; i < out.size(); ++i) {
          out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(a[i]))));
        }
        break;
      case OpKind::kHardSwish:
        for (size_t i = 0; i < out.size(); ++i) {
          const double x = a[i];
          // Gives 0 up to x = -3 and x itself from 3 on; in between, x = 1 gives 1 * 4 / 6, about
          // 0.667.
          out[i] = static_cast<float>(x * std::clamp(x + 3.0, 0.0, 6.0) / 6.0);
        }
        break;
      case OpKind::kAdd:
      case OpKind::kMul: {
        const std::vector<float>& b = values_[op.inputs[1]];
        const Dims bd = Dims4(tensors[op.inputs[1]].shape);
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y)
            for (int x = 0; x < od[2]; ++x)
              for (int c = 0; c < od[3]; ++c) {
                // The modulo does the broadcasting: a dimension of size 1 always yields index 0,
                // while a full-sized one keeps its index. An operand of dims {1, 1, 1, 8} thus
                // repeats its 8 values at every pixel.
                const double va = a[Offset(id, n % id[0], y % id[1], x % id[2], c % id[3])];
                const double vb = b[Offset(bd, n % bd[0], y % bd[1], x % bd[2], c % bd[3])];
                out[Offset(od, n, y, x, c)] =
                    Activate(op.kind == OpKind::kAdd ? va + vb : va * vb, o.activation);
              }
        break;
      }
      case OpKind::kConv2d:
      case OpKind::kDepthwiseConv2d: {
        const bool depthwise = op.kind == OpKind::kDepthwiseConv2d;
        const std::vector<float>& filter = values_[op.inputs[1]];
        const std::vector<float>& bias = values_[op.inputs[2]];
        const Dims fd = Dims4(tensors[op.inputs[1]].shape);
        // Both filter layouts keep height and width in dimensions 1 and 2: (output, row, column,
        // input) for the plain convolution, (1, row, column, output) for the depthwise one.
        const int kh = fd[1], kw = fd[2];
        const int top = PaddingBefore(o.padding, id[1], od[1], kh, o.stride_h, o.dilation_h);
        const int left = PaddingBefore(o.padding, id[2], od[2], kw, o.stride_w, o.dilation_w);
        // Depthwise outputs per input channel: 8 in and 16 out give 2, so outputs 0 and 1 both
        // read input channel 0. It may be 0 for a plain convolution, which never divides by it.
        const int multiplier = od[3] / id[3];
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y)
            for (int x = 0; x < od[2]; ++x)
              for (int oc = 0; oc < od[3]; ++oc) {
                double sum = bias[oc];
                for (int ky = 0; ky < kh; ++ky)
                  for (int kx = 0; kx < kw; ++kx) {
                    const int iy = y * o.stride_h - top + ky * o.dilation_h;
                    const int ix = x * o.stride_w - left + kx * o.dilation_w;
                    // Padding cells count as zero, so skipping them leaves the sum right and keeps
                    // Offset within the input.
                    if (iy < 0 || iy >= id[1] || ix < 0 || ix >= id[2]) continue;
                    if (depthwise) {
                      sum += double{a[Offset(id, n, iy, ix, oc / multiplier)]} *
                             filter[Offset(fd, 0, ky, kx, oc)];
                    } else {
                      for (int ic = 0; ic < id[3]; ++ic) {
                        sum += double{a[Offset(id, n, iy, ix, ic)]} *
                               filter[Offset(fd, oc, ky, kx, ic)];
                      }
                    }
                  }
                out[Offset(od, n, y, x, oc)] = Activate(sum, o.activation);
              }
        break;
      }
      case OpKind::kTransposeConvBias: {
        // Each input pixel scatters its weighted kernel into the output.
        const std::vector<float>& weights = values_[op.inputs[1]];
        const std::vector<float>& bias = values_[op.inputs[2]];
        const Dims wd = Dims4(tensors[op.inputs[1]].shape);
        // Input and output swap places, because the padding is that of the forward convolution
        // that would shrink this output to this input. Input 2, output 4, kernel 4, stride 2 need
        // 2 + 3 + 1 - 4 = 2, so top is 1.
        const int top = PaddingBefore(o.padding, od[1], id[1], wd[1], o.stride_h, 1);
        const int left = PaddingBefore(o.padding, od[2], id[2], wd[2], o.stride_w, 1);
        // Kernels of neighbouring input pixels overlap when larger than the stride, so a cell is
        // final only after the whole scatter. The bias is therefore laid down once per cell
        // beforehand, not added per contribution.
        std::vector<double> sum(out.size());
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y)
            for (int x = 0; x < od[2]; ++x)
              for (int oc = 0; oc < od[3]; ++oc) sum[Offset(od, n, y, x, oc)] = bias[oc];
        for (int n = 0; n < id[0]; ++n)
          for (int iy = 0; iy < id[1]; ++iy)
            for (int ix = 0; ix < id[2]; ++ix)
              for (int ky = 0; ky < wd[1]; ++ky)
                for (int kx = 0; kx < wd[2]; ++kx) {
                  const int y = iy * o.stride_h + ky - top;
                  const int x = ix * o.stride_w + kx - left;
                  // Drops the part of the kernel that falls into the padding; with top 1, row 0 of
                  // the kernel at iy 0 would land on y = -1.
                  if (y < 0 || y >= od[1] || x < 0 || x >= od[2]) continue;
                  for (int oc = 0; oc < od[3]; ++oc)
                    for (int ic = 0; ic < id[3]; ++ic) {
                      sum[Offset(od, n, y, x, oc)] += double{a[Offset(id, n, iy, ix, ic)]} *
                                                      weights[Offset(wd, oc, ky, kx, ic)];
                    }
                }
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(sum[i]);
        break;
      }
      case OpKind::kMaxPool2d: {
        // The largest of the window's cells that lie inside the input.
        const int top = PaddingBefore(o.padding, id[1], od[1], o.filter_h, o.stride_h, 1);
        const int left = PaddingBefore(o.padding, id[2], od[2], o.filter_w, o.stride_w, 1);
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y)
            for (int x = 0; x < od[2]; ++x)
              for (int c = 0; c < od[3]; ++c) {
                // Starting below every number lets a window of only negative cells return its true
                // maximum; starting at 0 would hide it.
                double best = -std::numeric_limits<double>::infinity();
                for (int iy = y * o.stride_h - top; iy < y * o.stride_h - top + o.filter_h; ++iy)
                  for (int ix = x * o.stride_w - left; ix < x * o.stride_w - left + o.filter_w;
                       ++ix) {
                    if (iy < 0 || iy >= id[1] || ix < 0 || ix >= id[2]) continue;
                    best = std::max(best, double{a[Offset(id, n, iy, ix, c)]});
                  }
                out[Offset(od, n, y, x, c)] = Activate(best, o.activation);
              }
        break;
      }
      case OpKind::kPad: {
        // Each input element lands at its index plus the padding before it; the rest is zero.
        const Tensor& paddings = tensors[op.inputs[1]];
        const int rank = static_cast<int>(tensors[op.inputs[0]].shape.size());
        Dims before = {0, 0, 0, 0};
        // The operand holds a (before, after) pair per dimension, so element 2 * d is the padding
        // before; the one after shows only in the output's shape. The index 4 - rank + d matches
        // the right alignment of Dims4: at rank 3, d = 0 sets before[1].
        for (int d = 0; d < rank; ++d) before[4 - rank + d] = Int32At(paddings, 2 * d);
        for (int n = 0; n < id[0]; ++n)
          for (int y = 0; y < id[1]; ++y)
            for (int x = 0; x < id[2]; ++x)
              for (int c = 0; c < id[3]; ++c) {
                out[Offset(od, n + before[0], y + before[1], x + before[2], c + before[3])] =
                    a[Offset(id, n, y, x, c)];
              }
        break;
      }
      case OpKind::kDensify:  // folded by the reader; a copy if it were here
        out = a;
        break;
      case OpKind::kConcatenation: {
        // Each input's elements in turn, along the axis: an input's slice of
        // `inner` elements for every position of the dimensions before the axis.
        const Shape& out_shape = out_tensor.shape;
        const int rank = static_cast<int>(out_shape.size());
        // A negative axis counts from the end: -1 at rank 4 is 3.
        const int axis = o.axis < 0 ? o.axis + rank : o.axis;
        size_t outer = 1;
        for (int d = 0; d < axis; ++d) outer *= static_cast<size_t>(out_shape[d]);
        const size_t out_row = out.size() / outer;
        size_t at = 0;
        for (int part_index : op.inputs) {
          const std::vector<float>& part = values_[part_index];
          const size_t row = part.size() / outer;
          for (size_t k = 0; k < outer; ++k) {
            // Joining {1, 2, 2, 3} and {1, 2, 2, 5} on axis 3 gives outer 4 and out_row 8: the
            // first input fills places 0 to 2 of each row, the second places 3 to 7.
            std::copy_n(part.data() + k * row, row, out.data() + k * out_row + at);
          }
          at += row;
        }
        break;
      }
      case OpKind::kDepthToSpace: {
        // Output pixel (y, x) channel c reads input pixel (y / b, x / b) channel
        // ((y % b) * b + x % b) * C + c.
        const int b = o.block_size;
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y)
            for (int x = 0; x < od[2]; ++x)
              for (int c = 0; c < od[3]; ++c) {
                // With b = 2 and one output channel, output pixel (1, 0) reads input pixel (0, 0),
                // channel (1 * 2 + 0) * 1 + 0 = 2.
                out[Offset(od, n, y, x, c)] =
                    a[Offset(id, n, y / b, x / b, ((y % b) * b + x % b) * od[3] + c)];
              }
        break;
      }
      case OpKind::kReshape:
        // Row-major order is kept; only the shape changes.
        out = a;
        break;
      case OpKind::kAveragePool2d: {
        // The mean of the window's cells that lie inside the input.
        const int top = PaddingBefore(o.padding, id[1], od[1], o.filter_h, o.stride_h, 1);
        const int left = PaddingBefore(o.padding, id[2], od[2], o.filter_w, o.stride_w, 1);
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y)
            for (int x = 0; x < od[2]; ++x)
              for (int c = 0; c < od[3]; ++c) {
                double sum = 0;
                int count = 0;
                for (int iy = y * o.stride_h - top; iy < y * o.stride_h - top + o.filter_h; ++iy)
                  for (int ix = x * o.stride_w - left; ix < x * o.stride_w - left + o.filter_w;
                       ++ix) {
                    if (iy < 0 || iy >= id[1] || ix < 0 || ix >= id[2]) continue;
                    sum += a[Offset(id, n, iy, ix, c)];
                    ++count;
                  }
                // Dividing by the cells actually visited, not the window's area, keeps padding
                // from pulling the mean towards zero: a 3x3 window centred on a corner pixel
                // divides by 4.
                out[Offset(od, n, y, x, c)] = Activate(sum / count, o.activation);
              }
        break;
      }
      case OpKind::kMean: {
        // Sums each input element into the output cell with its reduced axes at 0.
        const Tensor& axes = tensors[op.inputs[1]];
        const int rank = static_cast<int>(tensors[op.inputs[0]].shape.size());
        // The input's dimensions with the reduced ones set to 1. The output's own shape may have
        // dropped those axes, which would shift its right-aligned dimensions, yet the flat order
        // of the cells is the same.
        Dims keep = id;
        for (int64_t i = 0; i < axes.element_count(); ++i) {
          // Maps negative axes to positive ones, -1 at rank 4 becoming 3. An axis listed twice
          // just sets the same entry again.
          const int axis = (Int32At(axes, i) + rank) % rank;
          keep[4 - rank + axis] = 1;
        }
        std::vector<double> sum(out.size());
        for (int n = 0; n < id[0]; ++n)
          for (int y = 0; y < id[1]; ++y)
            for (int x = 0; x < id[2]; ++x)
              for (int c = 0; c < id[3]; ++c) {
                sum[Offset(keep, n % keep[0], y % keep[1], x % keep[2], c % keep[3])] +=
                    a[Offset(id, n, y, x, c)];
              }
        // Input cells per output cell: averaging {1, 4, 4, 8} over height and width gives 128 / 8
        // = 16.
        const double count = static_cast<double>(a.size()) / static_cast<double>(out.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(sum[i] / count);
        break;
      }
      case OpKind::kResizeBilinear: {
        // Other options sample at different positions, so the run stops here, before *output is
        // assigned.
        if (!o.half_pixel_centers || o.align_corners) {
          *error = "reference: only half-pixel centres are implemented";
          return false;
        }
        // Output pixel centres mapped onto the input grid, clamped to its edge pixels.
        auto source = [](int dst, int in_size, int out_size, int* lo, int* hi, double* frac) {
          // Enlarging 2 pixels to 4, dst 1 maps to 1.5 * 2 / 4 - 0.5 = 0.25, a quarter of the way
          // from pixel 0 to pixel 1. dst 0 maps to -0.25 and dst 3 to 1.25, which the clamp moves
          // to 0 and 1.
          double s = (dst + 0.5) * in_size / out_size - 0.5;
          s = std::clamp(s, 0.0, in_size - 1.0);
          *lo = static_cast<int>(std::floor(s));
          *hi = std::min(*lo + 1, in_size - 1);
          *frac = s - *lo;
        };
        for (int n = 0; n < od[0]; ++n)
          for (int y = 0; y < od[1]; ++y) {
            int y0, y1;
            double fy;
            source(y, id[1], od[1], &y0, &y1, &fy);
            for (int x = 0; x < od[2]; ++x) {
              int x0, x1;
              double fx;
              source(x, id[2], od[2], &x0, &x1, &fx);
              for (int c = 0; c < od[3]; ++c) {
                // Blends along x in the two source rows first, then along y between the results.
                // At the last row or column both neighbours are the same pixel, so the edge value
                // comes through unchanged.
                const double top =
                    a[Offset(id, n, y0, x0, c)] * (1 - fx) + a[Offset(id, n, y0, x1, c)] * fx;
                const double bottom =
                    a[Offset(id, n, y1, x0, c)] * (1 - fx) + a[Offset(id, n, y1, x1, c)] * fx;
                out[Offset(od, n, y, x, c)] = static_cast<float>(top * (1 - fy) + bottom * fy);
              }
            }
          }
        break;
      }
    }
  }
  *output = values_[model_.outputs[0]];
  // values_ is kept after the run, so output() can still hand out the other graph outputs until
  // the next call.
  return true;
}

}  // namespace orvane::engine::test
