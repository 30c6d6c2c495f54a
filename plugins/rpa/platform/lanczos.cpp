/*
 * Resizes an image in two one-dimensional passes, first across each row and then down each column.
 * `taps` works out once per axis which input positions feed each output position and with what
 * weights, and both passes take weighted sums from those lists. Values stay in doubles between the
 * passes and are rounded to bytes only at the end.
 */
#include "plugins/rpa/platform/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tavio::rpa {
namespace {

constexpr double kLobes = 3.0;

double lanczos(double x) {
  // The formula below would be 0/0 at zero; its limit there is 1.
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The weights apply to consecutive input positions beginning at `first`.
struct Tap {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// For each output position, the input positions it reads and their normalised weights.
std::vector<Tap> taps(std::uint32_t in, std::uint32_t out) {
  std::vector<Tap> result(out);
  const double ratio = static_cast<double>(in) / out;
  // When shrinking, the filter widens with the ratio so that no input position is skipped: 200 to
  // 100 gives a ratio of 2 and a support of 6. When enlarging, it stays at 3.
  const double support = kLobes * std::max(ratio, 1.0);
  const double scale = std::max(ratio, 1.0);
  for (std::uint32_t i = 0; i < out; ++i) {
    // Pixel centres lie at half positions. With ratio 2, output 0 is centred at 1.0, its range of
    // -5 to 7 is cut to start at 0, and input 0 is weighed at (0.5 - 1.0) / 2 = -0.25.
    const double centre = (i + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, std::int64_t{in} - 1);
    Tap& tap = result[i];
    tap.first = static_cast<std::uint32_t>(first);
    double sum = 0;
    for (std::int64_t j = first; j <= last; ++j) {
      const double w = lanczos((j + 0.5 - centre) / scale);
      tap.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum makes the weights add up to 1, so a flat colour keeps its value even
    // where the image edge cuts the filter short.
    if (sum != 0) {
      for (double& w : tap.weights) w /= sum;
    }
  }
  return result;
}

std::uint8_t clamp_byte(double v) {
  // The filter has negative weights, so sums near sharp edges can fall below 0 or above 255 and
  // would wrap in the cast without the clamp.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

}  // namespace

image::RgbaImage lanczos3_resize(const image::RgbaImage& from, std::uint32_t width,
                                 std::uint32_t height) {
  image::RgbaImage out{width, height, {}};
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  // An empty source yields a zeroed image of the requested size; returning here also keeps a zero
  // size from reaching `taps`.
  if (from.width == 0 || from.height == 0 || width == 0 || height == 0) return out;
  // Horizontal pass into doubles, then vertical.
  const auto across = taps(from.width, width);
  // Already has the new width but still the old height, so the second pass indexes its rows by
  // source row.
  std::vector<double> middle(std::size_t{width} * from.height * 4);
  for (std::uint32_t y = 0; y < from.height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Tap& tap = across[x];
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
          v += tap.weights[k] * from.pixels[(std::size_t{y} * from.width + tap.first + k) * 4 + c];
        }
        middle[(std::size_t{y} * width + x) * 4 + c] = v;
      }
    }
  }
  const auto down = taps(from.height, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
          v += tap.weights[k] * middle[((tap.first + k) * width + x) * 4 + c];
        }
        out.pixels[(std::size_t{y} * width + x) * 4 + c] = clamp_byte(v);
      }
    }
  }
  return out;
}

}  // namespace tavio::rpa
